// The backend and the clean stores the project-flow and wrapper tests share:
// two projects, /a and /b, with openspec/, one, /plain, without it, and
// /missing, which does not exist.

import { vi } from 'vitest';
import { setBridge } from '$lib/shell/bridge';
import { stopWatching } from '$lib/project';
import * as store from '$lib/stores/project';
import type { ChangeInfo, ProjectInfo } from '$lib/types';
import { FakeBridge } from './fakeBridge';

export function info(path: string, hasOpenspec = true, extra: Partial<ProjectInfo> = {}): ProjectInfo {
  return {
    path,
    name: path.split('/').pop() ?? path,
    has_openspec: hasOpenspec,
    specs_count: 0,
    changes_count: 0,
    archived_count: 0,
    frontmatter_updated: false,
    ...extra
  };
}

export function change(id: string, modified: number | null = null): ChangeInfo {
  return { id, path: `/p/openspec/changes/${id}`, name: id, modified, has_proposal: true, has_tasks: false, tasks_total: 0, tasks_done: 0 };
}

function backend(): FakeBridge {
  return new FakeBridge({
    get_project_info: ({ path }) => {
      if (path === '/missing') throw new Error('No such file or directory (os error 2)');
      return info(path as string, path !== '/plain');
    },
    list_specs: () => [{ id: 's', path: '/a/openspec/specs/s', name: 's', modified: 1 }],
    list_changes: () => [change('c1'), change('c2')],
    list_archived: () => [],
    read_config_context: () => 'context',
    get_todos: () => [{ id: '1', text: 'x', completed: false, created_at: 1, order: 0 }],
    detect_legacy_openspec: () => false,
    list_installed_agents: () => [],
    detect_openspec_cli: () => ({ installed: true, version: '1.0.0', meets_minimum: true, minimum_version: '1.0.0' }),
    init_search_db: () => null,
    save_recent_projects: () => null,
    load_recent_projects: () => [],
    start_file_watcher: () => null,
    stop_file_watcher: () => null
  });
}

function resetStores() {
  store.currentProject.set(null);
  for (const s of [store.specs, store.changes, store.archived, store.recentProjects, store.todos, store.searchResults, store.migrateTools]) s.set([]);
  store.configContext.set('');
  store.isLoading.set(false);
  store.searchDbStatus.set('idle');
  store.showInitModal.set(false);
  store.showMigrateModal.set(false);
  store.todosProject.set(null);
}

// For `beforeEach`. Every opening leaves a 100 ms timer behind; fake timers
// keep it from firing into a later test.
export function startProjectBackend(): FakeBridge {
  vi.useFakeTimers();
  resetStores();
  const fake = backend();
  setBridge(fake);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  return fake;
}

// For `afterEach`.
export async function stopProjectBackend(): Promise<void> {
  vi.useRealTimers();
  await stopWatching().catch(() => {});
  setBridge(null);
}

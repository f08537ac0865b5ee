import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import type { FakeBridge } from '$lib/testing/fakeBridge';
import { change, info, startProjectBackend, stopProjectBackend } from '$lib/testing/projectBackend';
import * as api from './api';
import * as project from './project';
import * as store from './stores/project';

vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));
vi.mock('$lib/tour', () => ({ startNavTour: vi.fn() }));

let fake: FakeBridge;

beforeEach(() => {
  fake = startProjectBackend();
});

afterEach(stopProjectBackend);

describe('without a project', () => {
  const projectWrappers: [string, () => Promise<unknown>][] = [
    ['saveConfigContext', () => api.saveConfigContext('x')],
    ['saveTodos', () => api.saveTodos([])],
    ['previewArchive', () => api.previewArchive('c')],
    ['archiveChange', () => api.archiveChange('c')],
    ['validateChange', () => api.validateChange('c')],
    ['deleteChange', () => api.deleteChange('c')],
    ['unarchiveChange', () => api.unarchiveChange('a')],
    ['deleteArchived', () => api.deleteArchived('a')],
    ['initOpenspec', () => api.initOpenspec()],
    ['listInstalledAgents', () => api.listInstalledAgents()],
    ['addAgents', () => api.addAgents(['claude'])],
    ['removeAgents', () => api.removeAgents(['claude'])]
  ];

  it.each(projectWrappers)('%s fails with "No project selected" and sends nothing', async (_name, call) => {
    await expect(call()).rejects.toThrow(/^No project selected$/);
    expect(fake.calls).toEqual([]);
  });

  it('answers empty results without sending', async () => {
    store.todos.set([{ id: '1', text: 'x', completed: false, created_at: 1, order: 0 }]);
    expect(await api.canUnarchive('a')).toBe(false);
    expect(await api.searchContent('q')).toEqual([]);
    await project.refreshProject();
    await project.loadTodos();
    expect(get(store.todos)).toEqual([]);
    expect(fake.calls).toEqual([]);
    expect(get(store.stats)).toEqual({ specsCount: 0, changesCount: 0, archivedCount: 0, staleChangesCount: 0, incompleteTodosCount: 0 });
  });
});

describe('wrappers', () => {
  beforeEach(() => store.currentProject.set(info('/a')));

  const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    ['readFile', () => api.readFile('/a/f.md'), 'read_file', { filePath: '/a/f.md' }],
    ['writeFile', () => api.writeFile('/a/f.md', 'x'), 'write_file', { filePath: '/a/f.md', content: 'x' }],
    ['getChangeDeltas', () => api.getChangeDeltas('/a/c'), 'get_change_deltas', { changePath: '/a/c' }],
    ['getTracesForSpec', () => api.getTracesForSpec('/a/s'), 'get_spec_traces', { specPath: '/a/s' }],
    ['validateDeltaSpecContent', () => api.validateDeltaSpecContent('t'), 'validate_delta_spec_content', { content: 't' }],
    ['searchContent', () => api.searchContent('q'), 'search_content', { projectPath: '/a', query: 'q', scope: null }],
    ['searchContent scope', () => api.searchContent('q', 'spec'), 'search_content', { projectPath: '/a', query: 'q', scope: 'spec' }],
    ['saveTodos', () => api.saveTodos([]), 'save_todos', { projectPath: '/a', todos: [] }],
    ['previewArchive', () => api.previewArchive('c'), 'preview_archive', { projectPath: '/a', changeId: 'c' }],
    ['archiveChange', () => api.archiveChange('c'), 'archive_change_full', { projectPath: '/a', changeId: 'c', skipSpecs: false, markTasksComplete: false }],
    ['archiveChange flags', () => api.archiveChange('c', true, true), 'archive_change_full', { projectPath: '/a', changeId: 'c', skipSpecs: true, markTasksComplete: true }],
    ['validateChange', () => api.validateChange('c'), 'validate_change_cmd', { projectPath: '/a', changeId: 'c' }],
    ['canUnarchive', () => api.canUnarchive('x'), 'can_unarchive', { projectPath: '/a', archivedId: 'x' }],
    ['unarchiveChange', () => api.unarchiveChange('x'), 'unarchive_change', { projectPath: '/a', archivedId: 'x' }],
    ['deleteArchived', () => api.deleteArchived('x'), 'delete_archived', { projectPath: '/a', archivedId: 'x' }],
    ['initOpenspec', () => api.initOpenspec(), 'init_openspec', { projectPath: '/a', tools: ['claude'] }],
    ['addAgents', () => api.addAgents(['cursor']), 'add_agents', { projectPath: '/a', agents: ['cursor'] }],
    ['removeAgents', () => api.removeAgents(['cursor']), 'remove_agents', { projectPath: '/a', agents: ['cursor'] }],
    ['updateRecentProject', () => project.updateRecentProject('/a', { starred: true }), 'update_recent_project', { path: '/a', name: null, starred: true }],
    ['getCliStatus', () => api.getCliStatus(), 'get_cli_status', {}],
    ['getProjectInfo', () => api.getProjectInfo('/b'), 'get_project_info', { path: '/b' }],
    ['initSearchDb', () => api.initSearchDb('/b'), 'init_search_db', { projectPath: '/b' }],
    ['detectLegacyOpenspec', () => api.detectLegacyOpenspec('/b'), 'detect_legacy_openspec', { projectPath: '/b' }],
    ['listInstalledAgents of a folder', () => api.listInstalledAgents('/b'), 'list_installed_agents', { projectPath: '/b' }],
    ['listInstalledAgents', () => api.listInstalledAgents(), 'list_installed_agents', { projectPath: '/a' }],
    ['migrateToOpsx', () => api.migrateToOpsx('/b', ['claude']), 'migrate_to_opsx', { projectPath: '/b', tools: ['claude'] }],
    ['detectOpenspecCli', () => api.detectOpenspecCli(), 'detect_openspec_cli', {}],
    ['startFileWatcher', () => api.startFileWatcher('/b'), 'start_file_watcher', { projectPath: '/b' }],
    ['stopFileWatcher', () => api.stopFileWatcher(), 'stop_file_watcher', {}],
    ['listSpecs', () => api.listSpecs('/b'), 'list_specs', { projectPath: '/b' }],
    ['listChanges', () => api.listChanges('/b'), 'list_changes', { projectPath: '/b' }],
    ['listArchived', () => api.listArchived('/b'), 'list_archived', { projectPath: '/b' }],
    ['readConfigContext', () => api.readConfigContext('/b'), 'read_config_context', { projectPath: '/b' }],
    ['getTodos', () => api.getTodos('/b'), 'get_todos', { projectPath: '/b' }],
    ['readRecentProjects', () => api.readRecentProjects(), 'load_recent_projects', {}],
    ['writeRecentProjects', () => api.writeRecentProjects([]), 'save_recent_projects', { projects: [] }],
    ['updateRecentEntry', () => api.updateRecentEntry('/b', '', null), 'update_recent_project', { path: '/b', name: '', starred: null }]
  ];

  it.each(cases)('%s sends its argument object', async (_label, call, name, args) => {
    fake.handlers[name] ??= () => null;
    fake.handlers.update_recent_project = () => null;
    await call().catch(() => {});
    expect(fake.calls[0]).toEqual({ name, args });
  });

  it('pass a command failure on and skip the refresh', async () => {
    fake.handlers.delete_change = () => {
      throw new Error('Change not found: c');
    };
    await expect(api.deleteChange('c')).rejects.toThrow('Change not found: c');
    expect(fake.names()).toEqual(['delete_change']);
  });

  it('refresh after a successful archive and answer its result', async () => {
    fake.handlers.archive_change_full = () => ({ archived_id: '2025-01-01-c' });
    expect(await api.archiveChange('c')).toEqual({ archived_id: '2025-01-01-c' });
    expect(fake.names()).toEqual(['archive_change_full', 'list_specs', 'list_changes', 'list_archived', 'read_config_context']);
    expect(get(store.changes)).toHaveLength(2);
  });

  it('keep the search results when a search fails', async () => {
    store.searchResults.set([{ file_path: 'f', file_name: 'f', category: 'spec', line_number: 1, line_content: '', context_before: [], context_after: [] }]);
    fake.handlers.search_content = () => {
      throw new Error('boom');
    };
    await expect(api.searchContent('q')).rejects.toThrow('boom');
    expect(get(store.isSearching)).toBe(false);
    expect(get(store.searchResults)).toHaveLength(1);
  });
});

describe('after set-up and import', () => {
  it('watches the folder that initOpenspec made', async () => {
    await project.openProject('/plain');
    fake.calls = [];
    fake.handlers.init_openspec = () => null;
    await api.initOpenspec(['claude']);
    expect(fake.names()[0]).toBe('init_openspec');
    expect(fake.names()).toContain('get_project_info');
    expect(fake.names().at(-1)).toBe('start_file_watcher');
    expect(fake.listenerCount('openspec-changed')).toBe(1);
  });

  it('reopens the project in place after an import, and not after a refused one', async () => {
    const { goto } = await import('$app/navigation');
    vi.mocked(goto).mockClear();
    await project.openProject('/plain');
    fake.calls = [];
    fake.handlers.import_openspec = ({ zipPath }) => {
      if (zipPath === '/bad.zip') throw new Error('Failed to read ZIP file: not a ZIP archive');
      return null;
    };
    await expect(api.importOpenspec('/plain', '/bad.zip')).rejects.toThrow('Failed to read ZIP file');
    expect(fake.names()).toEqual(['import_openspec']);
    await api.importOpenspec('/plain', '/good.zip');
    expect(fake.names().slice(1, 3)).toEqual(['import_openspec', 'get_project_info']);
    expect(fake.names().at(-1)).toBe('start_file_watcher');
    expect(goto).not.toHaveBeenCalled();
  });
});

describe('stats', () => {
  it('counts stale changes by their modification time', () => {
    const now = 2_000_000_000_000;
    const week = store.STALE_CHANGE_AGE / 1000;
    const list = [change('never', null), change('zero', 0), change('exact', now / 1000 - week), change('old', now / 1000 - week - 1)];
    const s = store.computeStats(info('/a'), [], list, [], [], now);
    expect(s.staleChangesCount).toBe(1);
    expect(s.changesCount).toBe(4);
    expect(store.computeStats(null, [], list, [], [], now).changesCount).toBe(0);
  });
});

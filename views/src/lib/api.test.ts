import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { setBridge } from '$lib/shell/bridge';
import { FakeBridge } from '$lib/testing/fakeBridge';
import type { ChangeInfo, ProjectInfo, RecentProject } from '$lib/types';
import * as api from './api';
import * as store from './stores/project';

vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));
vi.mock('$lib/tour', () => ({ startNavTour: vi.fn() }));

function info(path: string, hasOpenspec = true, extra: Partial<ProjectInfo> = {}): ProjectInfo {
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

function change(id: string, modified: number | null = null): ChangeInfo {
  return { id, path: `/p/openspec/changes/${id}`, name: id, modified, has_proposal: true, has_tasks: false, tasks_total: 0, tasks_done: 0 };
}

// A backend with two projects: /a and /b have openspec/, /plain has not.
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

let fake: FakeBridge;

beforeEach(() => {
  // Every opening leaves a 100 ms timer behind; fake timers keep it from
  // firing into a later test.
  vi.useFakeTimers();
  resetStores();
  fake = backend();
  setBridge(fake);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(async () => {
  vi.useRealTimers();
  await api.stopWatching().catch(() => {});
  setBridge(null);
});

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
    await api.refreshProject();
    await api.loadTodos();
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
    ['updateRecentProject', () => api.updateRecentProject('/a', { starred: true }), 'update_recent_project', { path: '/a', name: null, starred: true }],
    ['getCliStatus', () => api.getCliStatus(), 'get_cli_status', {}]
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

describe('refreshProject', () => {
  beforeEach(() => {
    store.currentProject.set(info('/a'));
    store.configContext.set('old');
  });

  it('counts a failed context as empty', async () => {
    fake.handlers.read_config_context = () => {
      throw new Error('config.yaml unreadable');
    };
    await api.refreshProject();
    expect(get(store.changes)).toHaveLength(2);
    expect(get(store.configContext)).toBe('');
    expect(get(store.isLoading)).toBe(false);
  });

  it('changes nothing when a list fails', async () => {
    fake.handlers.list_changes = () => {
      throw new Error('Permission denied (os error 13)');
    };
    await api.refreshProject();
    expect(get(store.specs)).toEqual([]);
    expect(get(store.configContext)).toBe('old');
    expect(get(store.isLoading)).toBe(false);
  });
});

describe('openProject', () => {
  it('loads, then starts the index 100 ms later and saves the recent projects', async () => {
    await api.openProject('/a');
    expect(fake.names().slice(0, 1)).toEqual(['get_project_info']);
    expect(new Set(fake.names().slice(1))).toEqual(
      new Set(['list_specs', 'list_changes', 'list_archived', 'read_config_context', 'get_todos', 'detect_legacy_openspec', 'detect_openspec_cli'])
    );
    expect(get(store.currentProject)?.path).toBe('/a');
    expect(get(store.changes)).toHaveLength(2);
    expect(get(store.todos)).toHaveLength(1);
    expect(get(store.isLoading)).toBe(false);
    expect(fake.names()).not.toContain('init_search_db');

    await vi.advanceTimersByTimeAsync(100);
    expect(fake.names().slice(-2)).toEqual(['init_search_db', 'save_recent_projects']);
    expect(fake.callsOf('init_search_db')[0].args).toEqual({ projectPath: '/a' });
    expect(get(store.searchDbStatus)).toBe('initializing');
    const saved = fake.callsOf('save_recent_projects')[0].args.projects as RecentProject[];
    expect(saved.map((p) => p.path)).toEqual(['/a']);
    expect(saved[0].last_opened_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it('skips the index of a project no longer open when its timer fires', async () => {
    await api.openProject('/a');
    await api.openProject('/b');
    await vi.advanceTimersByTimeAsync(100);
    expect(fake.callsOf('init_search_db').map((c) => c.args.projectPath)).toEqual(['/b']);
    expect(fake.callsOf('save_recent_projects')).toHaveLength(2);
  });

  it('marks the index as failed when init_search_db is refused', async () => {
    fake.handlers.init_search_db = () => {
      throw new Error('refused');
    };
    await api.openProject('/a');
    await vi.advanceTimersByTimeAsync(100);
    expect(get(store.searchDbStatus)).toBe('error');
  });

  it('empties the lists of a project without openspec/, loads its memos and neither indexes nor saves', async () => {
    await api.openProject('/a');
    await vi.advanceTimersByTimeAsync(100);
    fake.calls = [];
    fake.handlers.get_todos = ({ projectPath }) => (projectPath === '/plain' ? [] : [{ id: '1', text: 'x', completed: false, created_at: 1, order: 0 }]);
    await api.openProject('/plain');
    await vi.advanceTimersByTimeAsync(500);
    expect(fake.names()).toEqual(['get_project_info', 'get_todos']);
    expect(fake.callsOf('get_todos')[0].args).toEqual({ projectPath: '/plain' });
    expect(get(store.changes)).toEqual([]);
    expect(get(store.todos)).toEqual([]);
    expect(get(store.todosProject)).toBe('/plain');
    expect(get(store.stats).incompleteTodosCount).toBe(0);
    expect(get(store.recentProjects).map((p) => p.path)).toEqual(['/plain', '/a']);
  });

  it('leaves the open project when get_project_info fails', async () => {
    await api.openProject('/a');
    store.searchDbStatus.set('ready');
    await expect(api.openProject('/missing')).rejects.toThrow('No such file or directory (os error 2)');
    expect(get(store.currentProject)?.path).toBe('/a');
    expect(get(store.changes)).toHaveLength(2);
    expect(get(store.isLoading)).toBe(false);
    expect(get(store.searchDbStatus)).toBe('idle');
  });

  it('asks for the migration with the installed tools of a legacy project', async () => {
    fake.handlers.detect_legacy_openspec = () => true;
    fake.handlers.list_installed_agents = () => [
      { id: 'claude', installed: true },
      { id: 'cursor', installed: false },
      { id: 'cline', installed: true }
    ];
    await api.openProject('/a');
    expect(get(store.migrateTools)).toEqual(['claude', 'cline']);
    expect(get(store.showMigrateModal)).toBe(true);
  });
});

describe('loadTodos', () => {
  const item = { id: '1', text: 'x', completed: false, created_at: 1, order: 0 };

  it('records the project whose list loaded, and forgets it after a failure', async () => {
    store.currentProject.set(info('/a'));
    fake.handlers.get_todos = () => [item];
    await api.loadTodos();
    expect(get(store.todosProject)).toBe('/a');
    fake.handlers.get_todos = () => {
      throw new Error('trailing characters at line 1 column 3');
    };
    await api.loadTodos();
    expect(get(store.todos)).toEqual([]);
    expect(get(store.todosProject)).toBeNull();
  });

  it('drops an answer that arrives after another project was opened', async () => {
    let answer: (list: unknown) => void = () => {};
    fake.handlers.get_todos = () => new Promise((resolve) => (answer = resolve));
    store.currentProject.set(info('/a'));
    const loading = api.loadTodos();
    await vi.advanceTimersByTimeAsync(0);
    store.currentProject.set(info('/b'));
    answer([item]);
    await loading;
    expect(get(store.todos)).toEqual([]);
    expect(get(store.todosProject)).toBeNull();
  });
});

describe('after set-up and import', () => {
  it('watches the folder that initOpenspec made', async () => {
    await api.openProject('/plain');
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
    await api.openProject('/plain');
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

describe('the opening sequence', () => {
  it('opens, watches, goes to the overview and offers the set-up without openspec/', async () => {
    const { goto } = await import('$app/navigation');
    await api.openProjectSequence('/plain');
    expect(fake.names()).toEqual(['get_project_info', 'get_todos', 'start_file_watcher']);
    expect(fake.callsOf('start_file_watcher')[0].args).toEqual({ projectPath: '/plain' });
    expect(goto).toHaveBeenCalledWith('/');
    expect(get(store.showInitModal)).toBe(true);
  });

  it('stops at the first step that fails', async () => {
    fake.handlers.start_file_watcher = () => {
      throw new Error('watch failed');
    };
    await expect(api.openProjectSequence('/plain')).rejects.toThrow('watch failed');
    expect(get(store.showInitModal)).toBe(false);
  });

  it('runs for a non-empty "open-project" event', async () => {
    await api.listenOpenProject();
    fake.emit('open-project', '');
    fake.emit('open-project', '/plain');
    await vi.waitFor(() => expect(get(store.currentProject)?.path).toBe('/plain'));
    expect(fake.callsOf('get_project_info')).toHaveLength(1);
  });
});

describe('events', () => {
  it.each([
    ['ready', 'ready'],
    ['error', 'error'],
    ['other', 'error'],
    [null, 'error']
  ])('"search-db-ready" %s sets %s', async (payload, want) => {
    await api.listenSearchDbReady();
    fake.emit('search-db-ready', payload);
    expect(get(store.searchDbStatus)).toBe(want);
  });

  it('refreshes once, 300 ms after the last of a burst of file events', async () => {
    store.currentProject.set(info('/a'));
    await api.startWatching('/a');
    for (let i = 0; i < 20; i++) {
      fake.emit('openspec-changed', null);
      await vi.advanceTimersByTimeAsync(50);
    }
    expect(fake.callsOf('list_specs')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(249);
    expect(fake.callsOf('list_specs')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.callsOf('list_specs')).toHaveLength(1);
  });

  it('keeps one subscription and drops it with a pending refresh on stop', async () => {
    store.currentProject.set(info('/a'));
    await api.startWatching('/a');
    await api.startWatching('/a');
    expect(fake.listenerCount('openspec-changed')).toBe(1);
    fake.emit('openspec-changed', null);
    await api.stopWatching();
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.callsOf('list_specs')).toHaveLength(0);
    expect(fake.listenerCount('openspec-changed')).toBe(0);
    expect(fake.names().at(-1)).toBe('stop_file_watcher');
  });
});

describe('recent projects', () => {
  function entry(path: string, at: string, starred = false, name: string | null = null): RecentProject {
    return { path, name, starred, last_opened_at: at };
  }

  it('moves a project opened again to the top with its name and star', () => {
    store.recentProjects.set([entry('/x', '2024-01-02T00:00:00.000Z'), entry('/a', '2024-01-01T00:00:00.000Z', true, 'Mine')]);
    api.touchRecentProject('/a');
    const list = get(store.recentProjects);
    expect(list.map((p) => p.path)).toEqual(['/a', '/x']);
    expect(list[0]).toMatchObject({ name: 'Mine', starred: true });
  });

  it('keeps ten unstarred entries and every starred one', () => {
    const old = Array.from({ length: 10 }, (_, i) => entry(`/u${i}`, `2024-01-${String(20 - i).padStart(2, '0')}T00:00:00.000Z`));
    const starred = [entry('/s1', '2023-01-01T00:00:00.000Z', true), entry('/s2', '2023-01-02T00:00:00.000Z', true)];
    store.recentProjects.set([...old, ...starred]);
    api.touchRecentProject('/new');
    const paths = get(store.recentProjects).map((p) => p.path);
    expect(paths).toHaveLength(12);
    expect(paths[0]).toBe('/new');
    expect(paths).not.toContain('/u9');
    expect(paths.slice(-2)).toEqual(['/s2', '/s1']);
  });

  it('names an entry by its custom name or the last part of its path', () => {
    expect(api.getProjectDisplayName(entry('/a/b', ''))).toBe('b');
    expect(api.getProjectDisplayName(entry('C:\\work\\proj', ''))).toBe('proj');
    expect(api.getProjectDisplayName(entry('/a/b', '', false, 'Named'))).toBe('Named');
    expect(api.getProjectDisplayName(entry('/a/b/', ''))).toBe('/a/b/');
  });

  it('loads as empty when the backend fails, and reloads after an update', async () => {
    fake.handlers.load_recent_projects = () => {
      throw new Error('Could not determine home directory');
    };
    store.recentProjects.set([entry('/a', '')]);
    await api.loadRecentProjects();
    expect(get(store.recentProjects)).toEqual([]);
    fake.handlers.load_recent_projects = () => [entry('/a', '', true)];
    fake.handlers.update_recent_project = () => null;
    await api.toggleRecentProjectStar('/a');
    expect(fake.callsOf('update_recent_project')[0].args).toEqual({ path: '/a', name: null, starred: true });
    expect(get(store.recentProjects)[0].starred).toBe(true);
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

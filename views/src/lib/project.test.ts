import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import type { FakeBridge } from '$lib/testing/fakeBridge';
import type { RecentProject } from '$lib/types';
import { info, startProjectBackend, stopProjectBackend } from '$lib/testing/projectBackend';
import * as project from './project';
import { getProjectDisplayName } from './recentProjects';
import * as store from './stores/project';

vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));
vi.mock('$lib/tour', () => ({ startNavTour: vi.fn() }));

let fake: FakeBridge;

beforeEach(() => {
  fake = startProjectBackend();
});

afterEach(stopProjectBackend);

describe('refreshProject', () => {
  beforeEach(() => {
    store.currentProject.set(info('/a'));
    store.configContext.set('old');
  });

  it('counts a failed context as empty', async () => {
    fake.handlers.read_config_context = () => {
      throw new Error('config.yaml unreadable');
    };
    await project.refreshProject();
    expect(get(store.changes)).toHaveLength(2);
    expect(get(store.configContext)).toBe('');
    expect(get(store.isLoading)).toBe(false);
  });

  it('changes nothing when a list fails, and writes the failure to the console', async () => {
    const failure = new Error('Permission denied (os error 13)');
    fake.handlers.list_changes = () => {
      throw failure;
    };
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    await project.refreshProject();
    expect(get(store.specs)).toEqual([]);
    expect(get(store.configContext)).toBe('old');
    expect(get(store.isLoading)).toBe(false);
    expect(logged.mock.calls.map(([text, error]) => [text, (error as Error).message])).toEqual([
      ['Failed to refresh project:', failure.message]
    ]);
  });
});

describe('openProject', () => {
  it('loads, then starts the index 100 ms later and saves the recent projects', async () => {
    await project.openProject('/a');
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
    await project.openProject('/a');
    await project.openProject('/b');
    await vi.advanceTimersByTimeAsync(100);
    expect(fake.callsOf('init_search_db').map((c) => c.args.projectPath)).toEqual(['/b']);
    expect(fake.callsOf('save_recent_projects')).toHaveLength(2);
  });

  it('marks the index as failed when init_search_db is refused', async () => {
    fake.handlers.init_search_db = () => {
      throw new Error('refused');
    };
    await project.openProject('/a');
    await vi.advanceTimersByTimeAsync(100);
    expect(get(store.searchDbStatus)).toBe('error');
  });

  it('empties the lists of a project without openspec/, loads its memos and neither indexes nor saves', async () => {
    await project.openProject('/a');
    await vi.advanceTimersByTimeAsync(100);
    fake.calls = [];
    fake.handlers.get_todos = ({ projectPath }) => (projectPath === '/plain' ? [] : [{ id: '1', text: 'x', completed: false, created_at: 1, order: 0 }]);
    await project.openProject('/plain');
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
    await project.openProject('/a');
    store.searchDbStatus.set('ready');
    await expect(project.openProject('/missing')).rejects.toThrow('No such file or directory (os error 2)');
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
    await project.openProject('/a');
    expect(get(store.migrateTools)).toEqual(['claude', 'cline']);
    expect(get(store.showMigrateModal)).toBe(true);
  });
});

describe('loadTodos', () => {
  const item = { id: '1', text: 'x', completed: false, created_at: 1, order: 0 };

  it('records the project whose list loaded, and forgets it after a failure', async () => {
    store.currentProject.set(info('/a'));
    fake.handlers.get_todos = () => [item];
    await project.loadTodos();
    expect(get(store.todosProject)).toBe('/a');
    fake.handlers.get_todos = () => {
      throw new Error('trailing characters at line 1 column 3');
    };
    await project.loadTodos();
    expect(get(store.todos)).toEqual([]);
    expect(get(store.todosProject)).toBeNull();
  });

  it('drops an answer that arrives after another project was opened', async () => {
    let answer: (list: unknown) => void = () => {};
    fake.handlers.get_todos = () => new Promise((resolve) => (answer = resolve));
    store.currentProject.set(info('/a'));
    const loading = project.loadTodos();
    await vi.advanceTimersByTimeAsync(0);
    store.currentProject.set(info('/b'));
    answer([item]);
    await loading;
    expect(get(store.todos)).toEqual([]);
    expect(get(store.todosProject)).toBeNull();
  });
});

describe('openFolder', () => {
  it('opens, watches, goes to the overview and offers the set-up without openspec/', async () => {
    const { goto } = await import('$app/navigation');
    await project.openFolder('/plain');
    expect(fake.names()).toEqual(['get_project_info', 'get_todos', 'start_file_watcher']);
    expect(fake.callsOf('start_file_watcher')[0].args).toEqual({ projectPath: '/plain' });
    expect(goto).toHaveBeenCalledWith('/');
    expect(get(store.showInitModal)).toBe(true);
  });

  it('stops at the first step that fails', async () => {
    fake.handlers.start_file_watcher = () => {
      throw new Error('watch failed');
    };
    await expect(project.openFolder('/plain')).rejects.toThrow('watch failed');
    expect(get(store.showInitModal)).toBe(false);
  });

  it('runs for a non-empty "open-project" event', async () => {
    await project.listenOpenProject();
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
    await project.listenSearchDbReady();
    fake.emit('search-db-ready', payload);
    expect(get(store.searchDbStatus)).toBe(want);
  });

  it('refreshes once, 300 ms after the last of a burst of file events', async () => {
    store.currentProject.set(info('/a'));
    await project.startWatching('/a');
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
    await project.startWatching('/a');
    await project.startWatching('/a');
    expect(fake.listenerCount('openspec-changed')).toBe(1);
    fake.emit('openspec-changed', null);
    await project.stopWatching();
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
    project.touchRecentProject('/a');
    const list = get(store.recentProjects);
    expect(list.map((p) => p.path)).toEqual(['/a', '/x']);
    expect(list[0]).toMatchObject({ name: 'Mine', starred: true });
  });

  it('keeps ten unstarred entries and every starred one', () => {
    const old = Array.from({ length: 10 }, (_, i) => entry(`/u${i}`, `2024-01-${String(20 - i).padStart(2, '0')}T00:00:00.000Z`));
    const starred = [entry('/s1', '2023-01-01T00:00:00.000Z', true), entry('/s2', '2023-01-02T00:00:00.000Z', true)];
    store.recentProjects.set([...old, ...starred]);
    project.touchRecentProject('/new');
    const paths = get(store.recentProjects).map((p) => p.path);
    expect(paths).toHaveLength(12);
    expect(paths[0]).toBe('/new');
    expect(paths).not.toContain('/u9');
    expect(paths.slice(-2)).toEqual(['/s2', '/s1']);
  });

  it('names an entry by its custom name or the last part of its path', () => {
    expect(getProjectDisplayName(entry('/a/b', ''))).toBe('b');
    expect(getProjectDisplayName(entry('C:\\work\\proj', ''))).toBe('proj');
    expect(getProjectDisplayName(entry('/a/b', '', false, 'Named'))).toBe('Named');
    expect(getProjectDisplayName(entry('/a/b/', ''))).toBe('/a/b/');
  });

  it('loads as empty when the backend fails, and reloads after an update', async () => {
    fake.handlers.load_recent_projects = () => {
      throw new Error('Could not determine home directory');
    };
    store.recentProjects.set([entry('/a', '')]);
    await project.loadRecentProjects();
    expect(get(store.recentProjects)).toEqual([]);
    fake.handlers.load_recent_projects = () => [entry('/a', '', true)];
    fake.handlers.update_recent_project = () => null;
    await project.toggleRecentProjectStar('/a');
    expect(fake.callsOf('update_recent_project')[0].args).toEqual({ path: '/a', name: null, starred: true });
    expect(get(store.recentProjects)[0].starred).toBe(true);
  });
});

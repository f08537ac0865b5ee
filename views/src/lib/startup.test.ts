import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { setBridge } from '$lib/shell/bridge';
import { FakeBridge } from '$lib/testing/fakeBridge';
import { currentProject } from '$lib/stores/project';
import { runStartUp } from './startup';

vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));

function deferred() {
  let settle!: (fail: boolean) => void;
  let settled = false;
  const promise = new Promise<null>((resolve, reject) => {
    settle = (fail) => {
      settled = true;
      if (fail) reject(new Error('Could not resolve host'));
      else resolve(null);
    };
  });
  return { promise, settle, settled: () => settled };
}

// `asked` is called as the first-argument path is asked for.
function backend(check: Promise<null>, firstArgument: string | null, asked: () => void = () => {}) {
  let handedOut = false;
  return new FakeBridge({
    load_recent_projects: () => [],
    'plugin:updater|check': () => check,
    get_initial_project_path_cmd: () => {
      asked();
      const path = handedOut ? null : firstArgument;
      handedOut = true;
      return path;
    },
    get_project_info: ({ path }) => ({ path, name: 'p', has_openspec: false, specs_count: 0, changes_count: 0, archived_count: 0, frontmatter_updated: false }),
    get_todos: () => [],
    start_file_watcher: () => null
  });
}

afterEach(() => {
  setBridge(null);
  currentProject.set(null);
});

describe('runStartUp', () => {
  it.each([
    ['fails', true],
    ['finds nothing', false]
  ])('opens the first-argument folder only once the update check %s', async (_label, fail) => {
    const check = deferred();
    const settledWhenAsked: boolean[] = [];
    const fake = backend(check.promise, '/work/p', () => settledWhenAsked.push(check.settled()));
    setBridge(fake);
    const done = runStartUp();
    await vi.waitFor(() => expect(fake.names()).toContain('plugin:updater|check'));
    check.settle(fail);
    await done;
    expect(settledWhenAsked).toEqual([true]);
    expect(fake.names()).toEqual([
      'load_recent_projects',
      'plugin:updater|check',
      'get_initial_project_path_cmd',
      'get_project_info',
      'get_todos',
      'start_file_watcher'
    ]);
    expect(get(currentProject)?.path).toBe('/work/p');
  });

  it('opens nothing on a later start in the same process', async () => {
    const fake = backend(Promise.resolve(null), '/work/p');
    setBridge(fake);
    await runStartUp();
    currentProject.set(null);
    fake.calls = [];
    await runStartUp();
    expect(fake.names()).toEqual(['load_recent_projects', 'plugin:updater|check', 'get_initial_project_path_cmd']);
    expect(get(currentProject)).toBeNull();
  });
});

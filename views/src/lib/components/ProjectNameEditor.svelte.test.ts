import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { setBridge } from '$lib/shell/bridge';
import { FakeBridge } from '$lib/testing/fakeBridge';
import { currentProject, recentProjects } from '$lib/stores/project';
import type { RecentProject } from '$lib/types';
import ProjectNameEditor from './ProjectNameEditor.svelte';

vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));

let mounted: ReturnType<typeof mount> | null = null;
let stored: RecentProject[];
let bridge: FakeBridge;

beforeEach(() => {
  stored = [{ path: '/p/app', name: 'Custom', starred: false, last_opened_at: '2026-01-01T00:00:00Z' }];
  bridge = new FakeBridge({
    update_recent_project: ({ path, name }) => {
      const entry = stored.find((p) => p.path === path);
      if (!entry) throw new Error(`Project not found: ${path}`);
      entry.name = name === '' ? null : (name as string);
      return null;
    },
    load_recent_projects: () => structuredClone(stored)
  });
  setBridge(bridge);
  currentProject.set({ path: '/p/app', name: 'app', has_openspec: true, specs_count: 0, changes_count: 0, archived_count: 0, frontmatter_updated: false });
  recentProjects.set(structuredClone(stored));
  mounted = mount(ProjectNameEditor, { target: document.body });
  flushSync();
});

afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  setBridge(null);
  currentProject.set(null);
  recentProjects.set([]);
});

const shown = () => document.querySelector('[data-project-name]')?.textContent;
const field = () => document.querySelector<HTMLInputElement>('[data-project-name-field]');

async function rename(text: string, key = 'Enter') {
  document.querySelector<HTMLButtonElement>('[title="Click to edit project name"]')!.click();
  await vi.waitFor(() => expect(document.activeElement).toBe(field()));
  field()!.value = text;
  field()!.dispatchEvent(new Event('input', { bubbles: true }));
  field()!.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
  await vi.waitFor(() => expect(field()).toBeNull());
}

describe('ProjectNameEditor', () => {
  it('starts from the custom name and stores the trimmed text', async () => {
    expect(shown()).toBe('Custom');
    document.querySelector<HTMLButtonElement>('[title="Click to edit project name"]')!.click();
    flushSync();
    expect(field()!.value).toBe('Custom');
    field()!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    flushSync();
    await rename('  Shiny  ');
    await vi.waitFor(() => expect(shown()).toBe('Shiny'));
    expect(bridge.callsOf('update_recent_project')[0].args).toEqual({ path: '/p/app', name: 'Shiny', starred: null });
  });

  it.each([['app'], [''], ['   ']])('renaming to %j clears the custom name', async (text) => {
    await rename(text);
    await vi.waitFor(() => expect(shown()).toBe('app'));
    expect(bridge.callsOf('update_recent_project')[0].args.name).toBe('');
  });

  it('Escape leaves without saving', async () => {
    await rename('Other', 'Escape');
    expect(bridge.callsOf('update_recent_project')).toHaveLength(0);
    expect(shown()).toBe('Custom');
  });

  it('a project missing from the stored list keeps its name and logs the failure', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    stored = [];
    await rename('New');
    expect(logged.mock.calls.some((call) => call[0] === 'Failed to save project name:')).toBe(true);
    expect(shown()).toBe('Custom');
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { setBridge } from '$lib/shell/bridge';
import { FakeBridge } from '$lib/testing/fakeBridge';
import { notifications } from '$lib/stores/notifications';
import { configContext, currentProject, openspecCliStatus, todos } from '$lib/stores/project';
import type { ProjectInfo } from '$lib/types';
import OverviewPage from './+page.svelte';

vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));

const project = (hasOpenspec = true): ProjectInfo => ({
  path: '/p',
  name: 'p',
  has_openspec: hasOpenspec,
  specs_count: 0,
  changes_count: 0,
  archived_count: 0,
  frontmatter_updated: false
});

let mounted: ReturnType<typeof mount> | null = null;
let bridge: FakeBridge;
let written: string[];
let failWrite: boolean;

beforeEach(() => {
  written = [];
  failWrite = false;
  bridge = new FakeBridge({
    write_config_context: ({ context }) => {
      if (failWrite) throw new Error('config.yaml does not exist');
      written.push(context as string);
      return null;
    }
  });
  setBridge(bridge);
  currentProject.set(project());
  configContext.set('');
  todos.set([]);
  openspecCliStatus.set(null);
});

afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  setBridge(null);
  currentProject.set(null);
  configContext.set('');
  openspecCliStatus.set(null);
  notifications.set([]);
});

function show() {
  mounted = mount(OverviewPage, { target: document.body });
  flushSync();
}

const button = (text: string) =>
  Array.from(document.querySelectorAll<HTMLButtonElement>('[data-context-card] button')).find((b) => b.textContent?.trim() === text);
const editor = () => document.querySelector<HTMLTextAreaElement>('[data-context-editor]');
const view = () => document.querySelector('[data-context-view] .prose')?.textContent ?? null;

function edit(text: string) {
  editor()!.value = text;
  editor()!.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

async function settle() {
  for (let i = 0; i < 5; i++) await tick();
  flushSync();
}

const lines = (n: number) => Array.from({ length: n }, (_, i) => `line${i + 1}`).join('\n');

describe('the overview context card', () => {
  it('shows eight lines whole and cuts nine until expanded', () => {
    configContext.set(lines(8));
    show();
    expect(view()).toContain('line8');
    expect(button('Show more')).toBeUndefined();
    configContext.set(lines(9));
    flushSync();
    expect(view()).not.toContain('line9');
    button('Show more')!.click();
    flushSync();
    expect(view()).toContain('line9');
    expect(button('Show less')).toBeDefined();
  });

  it('keeps the edit text when the file changes meanwhile, and saves it over', async () => {
    configContext.set('old');
    show();
    button('Edit')!.click();
    flushSync();
    edit('mine');
    configContext.set('changed on disk');
    flushSync();
    expect(editor()!.value).toBe('mine');
    button('Save')!.click();
    await settle();
    expect(written).toEqual(['mine']);
    expect(editor()).toBeNull();
    expect(view()).toContain('mine');
    expect(get(notifications).map((n) => n.message)).toEqual(['Saved!']);
  });

  it('a failed save keeps editing with the text as typed', async () => {
    configContext.set('old');
    show();
    button('Edit')!.click();
    flushSync();
    edit('typed');
    failWrite = true;
    button('Save')!.click();
    await settle();
    expect(editor()!.value).toBe('typed');
    expect(get(notifications).map((n) => [n.kind, n.message])).toEqual([['error', 'Failed to save']]);
    button('Cancel')!.click();
    flushSync();
    expect(view()).toContain('old');
  });

  it('an empty context offers "Add description" and no "Edit"; saving empty brings it back', async () => {
    configContext.set('');
    show();
    expect(button('Edit')).toBeUndefined();
    button('Add description')!.click();
    flushSync();
    button('Save')!.click();
    await settle();
    expect(written).toEqual(['']);
    expect(button('Add description')).toBeDefined();
  });

  it('a project without openspec/ has neither the context card nor the tool warning', () => {
    currentProject.set(project(false));
    openspecCliStatus.set({ installed: false, version: null, meets_minimum: false, minimum_version: '1.0.0' });
    show();
    expect(document.querySelector('[data-counters]')).not.toBeNull();
    expect(document.querySelector('[data-context-card]')).toBeNull();
    expect(document.querySelector('[data-cli-warning]')).toBeNull();
  });

  it.each([
    [null, false],
    [{ installed: true, version: '0.1.0', meets_minimum: true, minimum_version: '1.0.0' }, false],
    [{ installed: false, version: null, meets_minimum: false, minimum_version: '1.0.0' }, true]
  ])('tool status %j shows a warning: %s', (status, shown) => {
    openspecCliStatus.set(status);
    show();
    expect(document.querySelector('[data-cli-warning]') !== null).toBe(shown);
  });
});

describe('the tool warning', () => {
  afterEach(() => {
    Reflect.deleteProperty(navigator, 'clipboard');
  });

  it.each([
    ['not installed', { installed: false, version: null, meets_minimum: false, minimum_version: '1.0.0' }, 'npm install -g @fission-ai/openspec'],
    ['too old', { installed: true, version: '0.9.2', meets_minimum: false, minimum_version: '1.0.0' }, 'npm update -g @fission-ai/openspec']
  ])('with the tool %s shows and copies the command of the package that brings the CLI', async (_state, status, command) => {
    const copied: string[] = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: async (text: string) => void copied.push(text) }
    });
    openspecCliStatus.set(status);
    show();
    expect(document.querySelector('[data-cli-warning] code')?.textContent).toBe(command);
    document.querySelector<HTMLButtonElement>('[data-cli-warning] [data-copy]')!.click();
    await settle();
    expect(copied).toEqual([command]);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { setBridge } from '$lib/shell/bridge';
import { FakeBridge } from '$lib/testing/fakeBridge';
import { notifications } from '$lib/stores/notifications';
import { currentProject } from '$lib/stores/project';
import type { AgentInfo, ProjectInfo } from '$lib/types';
import Page from './+page.svelte';

vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));

let mounted: ReturnType<typeof mount> | null = null;
let fake: FakeBridge;
let installed: Set<string>;

const status = (is_installed: boolean) => ({ is_installed, install_path: '/h/.local/bin/brevora', target_path: '/x', path_contains_local_bin: true, is_dev: false, platform: 'macos' });

function project(hasOpenspec: boolean): ProjectInfo {
  return { path: '/p', name: 'p', has_openspec: hasOpenspec, specs_count: 0, changes_count: 0, archived_count: 0, frontmatter_updated: false };
}

function agents(): AgentInfo[] {
  return ['claude', 'cursor', 'github-copilot'].map((id) => ({ id, name: id, description: '', installed: installed.has(id), recommended: true, global: false }));
}

const el = <T extends HTMLElement>(selector: string) => document.querySelector<T>(selector);
const toasts = () => get(notifications).map((n) => `${n.kind}: ${n.message}`);

async function settle() {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  flushSync();
}

beforeEach(() => {
  installed = new Set(['claude', 'github-copilot']);
  fake = new FakeBridge({
    get_cli_status: () => status(true),
    install_cli_command: () => ({ status: status(true), message_code: 'already_installed' }),
    'plugin:app|version': () => '1.1.2',
    list_installed_agents: () => agents(),
    refresh_openspec_skills: () => null,
    get_default_export_filename: () => 'p-openspec-2026-12-16.zip',
    'plugin:dialog|save': () => null
  });
  setBridge(fake);
  notifications.set([]);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  setBridge(null);
  currentProject.set(null);
});

function show(p: ProjectInfo | null) {
  currentProject.set(p);
  mounted = mount(Page, { target: document.body });
  flushSync();
}

describe('the settings page', () => {
  it('without a project: no backup, no agents card, the other cards work', async () => {
    show(null);
    await settle();
    expect(el<HTMLButtonElement>('[data-backup-export]')!.disabled).toBe(true);
    expect(el<HTMLButtonElement>('[data-backup-import]')!.disabled).toBe(true);
    expect(el('[data-agents-card]')).toBeNull();
    expect(el('[data-cli-status]')?.textContent?.trim()).toBe('Installed');
    expect(el('[data-update-version]')?.textContent).toBe('Current version: 1.1.2');
  });

  it('without openspec/: export off, import on, the agents card asks for the set-up', async () => {
    show(project(false));
    await settle();
    expect(el<HTMLButtonElement>('[data-backup-export]')!.disabled).toBe(true);
    expect(el<HTMLButtonElement>('[data-backup-import]')!.disabled).toBe(false);
    expect(el('[data-agents-card]')?.textContent).toContain('Initialize OpenSpec first');
    expect(el('[data-agents-count]')).toBeNull();
    expect(el<HTMLButtonElement>('[data-agents-manage]')!.disabled).toBe(true);
    expect(el<HTMLButtonElement>('[data-agents-refresh]')!.disabled).toBe(true);
    expect(fake.callsOf('list_installed_agents')).toEqual([]);
  });

  it('a cancelled save dialog ends the export silently', async () => {
    show(project(true));
    await settle();
    el<HTMLButtonElement>('[data-backup-export]')!.click();
    await settle();
    expect(fake.names()).toContain('plugin:dialog|save');
    expect(fake.callsOf('plugin:dialog|save')[0].args).toMatchObject({ defaultPath: 'p-openspec-2026-12-16.zip', filters: [{ name: 'ZIP files', extensions: ['zip'] }] });
    expect(fake.names()).not.toContain('export_openspec');
    expect(toasts()).toEqual([]);
  });

  it('an existing launcher installs as "CLI already installed"', async () => {
    fake.handlers.get_cli_status = () => status(false);
    show(project(true));
    await settle();
    el<HTMLButtonElement>('[data-cli-install]')!.click();
    await settle();
    expect(toasts()).toEqual(['success: CLI already installed']);
    expect(el('[data-cli-status]')?.textContent?.trim()).toBe('Installed');
  });

  it('Update Skills sends the installed tools in list order', async () => {
    show(project(true));
    await settle();
    expect(el('[data-agents-count]')?.textContent).toBe('(2 installed)');
    el<HTMLButtonElement>('[data-agents-refresh]')!.click();
    await settle();
    expect(fake.callsOf('refresh_openspec_skills')[0].args).toEqual({ projectPath: '/p', tools: ['claude', 'github-copilot'] });
    expect(toasts()).toEqual(['success: Skills updated']);
  });

  it('after a failed add the card shows what the removal left', async () => {
    fake.handlers.remove_agents = ({ agents: ids }) => {
      for (const id of ids as string[]) installed.delete(id);
      return null;
    };
    fake.handlers.add_agents = () => {
      throw new Error('Permission denied (os error 13)');
    };
    show(project(true));
    await settle();
    el<HTMLButtonElement>('[data-agents-manage]')!.click();
    await settle();
    el<HTMLElement>('[data-agent="claude"]')!.click();
    el<HTMLElement>('[data-agent="cursor"]')!.click();
    flushSync();
    expect(el('[data-agents-apply]')?.textContent?.trim()).toBe('Apply Changes (+1 / -1)');
    el<HTMLButtonElement>('[data-agents-apply]')!.click();
    await settle();
    expect(fake.names().filter((n) => /^(add|remove)_agents$/.test(n))).toEqual(['remove_agents', 'add_agents']);
    expect(toasts()).toEqual(['error: Failed to update agents']);
    expect(el('[data-agents-count]')?.textContent).toBe('(1 installed)');
    expect(el('[data-agent-chip="claude"]')).toBeNull();
  });
});

// The shell's own services, called by their "plugin:" names.

import { bridge, invoke, listen } from './bridge';
import { askForPath, inFolder } from './pathPrompt';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
  title?: string;
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
  title?: string;
}

export type UpdateProgress =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface UpdateHandle {
  id: string | number;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

export interface Update extends UpdateHandle {
  downloadAndInstall(onProgress: (message: UpdateProgress) => void): Promise<void>;
}

export function appVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

export function homeDir(): Promise<string> {
  return invoke<string>('plugin:path|home_dir');
}

// The in-page prompt of the HTTP door: a default name and a relative answer
// are both taken in the user's home folder, never in the program's working
// folder, so the backend always receives an absolute path.
async function promptForPath(title: string, defaultName: string): Promise<string | null> {
  const home = await homeDir();
  const answer = await askForPath(title, defaultName === '' ? '' : inFolder(home, defaultName));
  return answer === null ? null : inFolder(home, answer);
}

// A path, or null when the user cancels.
export async function openDialog(options: OpenDialogOptions): Promise<string | null> {
  if (bridge().door === 'http') return promptForPath(options.title ?? '', '');
  return invoke<string | null>('plugin:dialog|open', {
    directory: options.directory ?? false,
    multiple: options.multiple ?? false,
    filters: options.filters ?? [],
    title: options.title ?? ''
  });
}

export async function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  if (bridge().door === 'http') return promptForPath(options.title ?? '', options.defaultPath ?? '');
  return invoke<string | null>('plugin:dialog|save', {
    defaultPath: options.defaultPath ?? '',
    filters: options.filters ?? [],
    title: options.title ?? ''
  });
}

// Asks the update server; null when no newer version is offered.
export async function checkUpdate(): Promise<Update | null> {
  const handle = await invoke<UpdateHandle | null>('plugin:updater|check');
  if (!handle) return null;
  return {
    ...handle,
    async downloadAndInstall(onProgress) {
      const stop = await listen<UpdateProgress & { id: UpdateHandle['id'] }>('updater-progress', (message) => {
        if (message && message.id === handle.id) onProgress(message);
      });
      try {
        await invoke('plugin:updater|download_and_install', { id: handle.id });
      } finally {
        stop();
      }
    }
  };
}

export function restartApp(): Promise<void> {
  return invoke('plugin:process|restart');
}

export function setBadgeCount(count: number | null): Promise<void> {
  return invoke('plugin:window|set_badge_count', { count });
}

export function startDragging(): Promise<void> {
  return invoke('plugin:window|start_dragging');
}

export function toggleMaximize(): Promise<void> {
  return invoke('plugin:window|toggle_maximize');
}

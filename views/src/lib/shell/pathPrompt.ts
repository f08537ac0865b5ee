// Behind the HTTP door there is no native dialog: the views ask for a path
// in the page instead. `PathPrompt.svelte` draws the pending request.

import { writable } from 'svelte/store';

export interface PathRequest {
  title: string;
  defaultPath: string;
  resolve: (path: string | null) => void;
}

export const pathRequest = writable<PathRequest | null>(null);

// `path` as it stands when absolute, else taken inside `folder`.
export function inFolder(folder: string, path: string): string {
  if (path.startsWith('/')) return path;
  return `${folder.replace(/\/+$/, '')}/${path}`;
}

export function askForPath(title: string, defaultPath = ''): Promise<string | null> {
  return new Promise((resolve) => {
    pathRequest.update((pending) => {
      pending?.resolve(null);
      return {
        title,
        defaultPath,
        resolve: (path) => {
          pathRequest.set(null);
          resolve(path);
        }
      };
    });
  });
}

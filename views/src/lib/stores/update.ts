// The application's own updates: checks, the download with its progress and
// the periodic check.

import { derived, get, writable } from 'svelte/store';
import { checkUpdate, errorText, type Update } from '$lib/shell';

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'error';

export interface UpdateState {
  status: UpdateStatus;
  version: string | null;
  progress: number;
  error: string | null;
}

export const UPDATE_CHECK_INTERVAL = 21_600_000;

export const updateState = writable<UpdateState>({ status: 'idle', version: null, progress: 0, error: null });

export const hasUpdate = derived(updateState, (s) => s.status === 'available');

let pendingUpdate: Update | null = null;

function offer(update: Update): void {
  pendingUpdate = update;
  updateState.update((s) => ({ ...s, status: 'available', version: update.version }));
}

// True when an update is offered; never fails.
export async function checkForUpdates(): Promise<boolean> {
  updateState.update((s) => ({ ...s, status: 'checking', error: null }));
  try {
    const update = await checkUpdate();
    if (update) {
      offer(update);
      return true;
    }
    updateState.update((s) => ({ ...s, status: 'idle' }));
    return false;
  } catch (error) {
    updateState.update((s) => ({ ...s, status: 'error', error: errorText(error) }));
    return false;
  }
}

// Downloads and installs the offered update. The call's own answer settles
// it: a success is the finished download even when the finished message was
// lost on the way, a failure is the error; messages after the answer change
// nothing.
export async function downloadAndInstallUpdate(): Promise<void> {
  const update = pendingUpdate;
  if (!update || get(updateState).status !== 'available') return;
  updateState.update((s) => ({ ...s, status: 'downloading', progress: 0 }));
  let total = 0;
  let received = 0;
  let finished = false;
  let answered = false;
  try {
    await update.downloadAndInstall((message) => {
      if (answered) return;
      if (message.event === 'Started') {
        total = message.data.contentLength ?? 0;
        received = 0;
      } else if (message.event === 'Progress') {
        received += message.data.chunkLength;
        if (total > 0) {
          const progress = Math.round((received * 100) / total);
          updateState.update((s) => ({ ...s, progress }));
        }
      } else if (message.event === 'Finished') {
        finished = true;
        updateState.update((s) => ({ ...s, status: 'ready', progress: 100 }));
      }
    });
    answered = true;
    if (!finished) updateState.update((s) => ({ ...s, status: 'ready', progress: 100 }));
  } catch (error) {
    answered = true;
    updateState.update((s) => ({ ...s, status: 'error', error: errorText(error) }));
  }
}

// A silent check every interval, the first one interval after the start;
// answers the function that stops it. A download in progress is left alone:
// its handle stays the one being installed and the card keeps its progress.
export function startPeriodicUpdateCheck(): () => void {
  const downloading = () => get(updateState).status === 'downloading';
  const timer = setInterval(async () => {
    if (downloading()) return;
    try {
      const update = await checkUpdate();
      if (update && !downloading()) offer(update);
    } catch {
      // the periodic check shows no failure
    }
  }, UPDATE_CHECK_INTERVAL);
  return () => clearInterval(timer);
}

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { FakeBridge } from '$lib/testing/fakeBridge';
import { setBridge } from './bridge';
import { pathRequest } from './pathPrompt';
import { openDialog, saveDialog } from './services';

let fake: FakeBridge;

beforeEach(() => {
  fake = new FakeBridge({ 'plugin:path|home_dir': () => '/home/someone/' });
  fake.door = 'http';
  setBridge(fake);
});

afterEach(() => setBridge(null));

// Answers the prompt with `typed` once it shows; the result is the text the
// prompt showed first and the path the dialog answered.
async function respond<T>(asked: Promise<T>, typed: string | null): Promise<{ shown: string; path: T }> {
  await vi.waitFor(() => expect(get(pathRequest)).not.toBeNull());
  const request = get(pathRequest)!;
  request.resolve(typed);
  return { shown: request.defaultPath, path: await asked };
}

describe('the path prompt behind the HTTP door', () => {
  const save = () => saveDialog({ defaultPath: 'backup-2026.zip' });
  const open = () => openDialog({ directory: true });
  it.each([
    ['a save prompt', 'backups/mine.zip', save, '/home/someone/backup-2026.zip', '/home/someone/backups/mine.zip'],
    ['a save prompt', '/tmp/mine.zip', save, '/home/someone/backup-2026.zip', '/tmp/mine.zip'],
    ['an open prompt', 'projects/p', open, '', '/home/someone/projects/p'],
    ['an open prompt', null, open, '', null]
  ])('%s answered %j: a default name and a relative answer are taken in the home folder', async (_kind, typed, ask, shown, path) => {
    expect(await respond(ask(), typed)).toEqual({ shown, path });
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { createRawSnippet, flushSync, mount, unmount } from 'svelte';
import { setLocale } from '$lib/i18n';
import ConfirmDialog from './ConfirmDialog.svelte';
import Modal from './Modal.svelte';

const html = (markup: string) => createRawSnippet(() => ({ render: () => markup }));

let mounted: ReturnType<typeof mount>[] = [];
let opener: HTMLButtonElement;

// A page with a button outside the dialog that opened it and had the focus.
function openModal(extra: { busy?: boolean; onClose?: () => void } = {}) {
  opener = document.createElement('button');
  opener.textContent = 'opener';
  document.body.append(opener);
  opener.focus();
  const props = $state({
    show: true,
    label: 'Dialog',
    header: html('<span>Title</span>'),
    children: html('<div><input data-name="field" /><button data-name="middle" disabled>off</button></div>'),
    footer: html('<div><button data-name="cancel">Cancel</button><button data-name="ok">OK</button></div>'),
    ...extra
  });
  mounted.push(mount(Modal, { target: document.body, props }));
  flushSync();
  return props;
}

// jsdom moves no focus on Tab by itself: where the focus lands is the trap's
// doing alone.
function tab(shift = false) {
  (document.activeElement ?? document.body).dispatchEvent(
    new KeyboardEvent('keydown', { key: 'Tab', shiftKey: shift, bubbles: true, cancelable: true })
  );
}

function focused(): string {
  const active = document.activeElement as HTMLElement | null;
  if (active?.hasAttribute('data-modal-close')) return 'close';
  return active?.dataset.name ?? active?.getAttribute('role') ?? active?.tagName ?? 'none';
}

afterEach(() => {
  for (const m of mounted.reverse()) unmount(m);
  mounted = [];
  document.body.replaceChildren();
  setLocale('en');
});

describe('Modal keeps the focus', () => {
  it('takes the focus when it opens, and Tab and Shift+Tab go round its enabled controls only', () => {
    openModal();
    expect(focused()).toBe('dialog');
    const forward = Array.from({ length: 5 }, () => (tab(), focused()));
    expect(forward).toEqual(['close', 'field', 'cancel', 'ok', 'close']);
    const back = Array.from({ length: 4 }, () => (tab(true), focused()));
    expect(back).toEqual(['ok', 'cancel', 'field', 'close']);
  });

  it('brings a focus that left the dialog back in on the next Tab', () => {
    openModal();
    opener.focus();
    tab();
    expect(focused()).toBe('close');
    opener.focus();
    tab(true);
    expect(focused()).toBe('ok');
  });

  it.each([
    ['its close button', () => document.querySelector<HTMLElement>('[data-modal-close]')!.click(), 1],
    ['Escape', () => document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })), 1],
    ['the owner hiding it', (props: { show: boolean }) => (props.show = false), 0]
  ])('gives the focus back to the opener when closed by %s', (_how, close, closeCalls) => {
    const onClose = vi.fn();
    const props = openModal({ onClose });
    close(props);
    flushSync();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(document.activeElement).toBe(opener);
    expect(onClose).toHaveBeenCalledTimes(closeCalls);
  });

  it('gives the focus back to an opener disabled while it closes once the opener is enabled again', async () => {
    const props = openModal();
    opener.disabled = true;
    props.show = false;
    flushSync();
    expect(document.activeElement).toBe(document.body);
    opener.disabled = false;
    await Promise.resolve();
    expect(document.activeElement).toBe(opener);
  });

  it('names its close button in the current language', () => {
    setLocale('zh-TW');
    openModal();
    expect(document.querySelector('[data-modal-close]')!.getAttribute('aria-label')).toBe('關閉');
  });

  it('leaves the focus to a dialog opened above it until that one closes', () => {
    const modal = openModal();
    tab();
    tab();
    expect(focused()).toBe('field');
    const confirm = $state({ show: true, title: 'Sure?', message: 'm', onConfirm: vi.fn(), onCancel: vi.fn() });
    mounted.push(mount(ConfirmDialog, { target: document.body, props: confirm }));
    flushSync();
    const inner = Array.from({ length: 4 }, () => {
      tab();
      const active = document.activeElement as HTMLElement;
      return active.closest('[data-confirm-dialog]') !== null;
    });
    expect(inner).toEqual([true, true, true, true]);
    confirm.show = false;
    flushSync();
    expect(focused()).toBe('field');
    expect(modal.show).toBe(true);
    tab();
    expect(focused()).toBe('cancel');
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { setLocale } from '$lib/i18n';
import ConfirmDialog from './ConfirmDialog.svelte';

let mounted: ReturnType<typeof mount> | null = null;

function open(extra: { confirmText?: string; cancelText?: string; variant?: 'default' | 'danger' } = {}) {
  const onConfirm = vi.fn();
  const onCancel = vi.fn();
  const props = $state({ show: true, title: 'Delete', message: 'Delete "a"?', onConfirm, onCancel, ...extra });
  mounted = mount(ConfirmDialog, { target: document.body, props });
  flushSync();
  return { props, onConfirm, onCancel };
}

function press(key: string, target: EventTarget = window) {
  target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  flushSync();
}

const dialog = () => document.querySelector('[data-confirm-dialog]');

afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  setLocale('en');
});

const button = (mark: string) => document.querySelector<HTMLButtonElement>(`[${mark}]`)!;

describe('ConfirmDialog', () => {
  // Where the focus is when Enter or Escape comes, and what the key does.
  it.each([
    ['Enter', 'the cancel button', 'cancel', () => button('data-confirm-cancel')],
    ['Enter', 'the close button', 'cancel', () => button('data-modal-close')],
    ['Enter', 'the confirm button', 'confirm', () => button('data-confirm-ok')],
    ['Enter', 'the dialog itself', 'confirm', () => dialog() as HTMLElement],
    ['Enter', 'the page behind', 'confirm', () => document.body],
    ['Escape', 'the cancel button', 'cancel', () => button('data-confirm-cancel')],
    ['Escape', 'the confirm button', 'cancel', () => button('data-confirm-ok')],
    ['Escape', 'the page behind', 'cancel', () => document.body]
  ])('%s with the focus on %s: %s, once', (key, _where, outcome, focus) => {
    const { props, onConfirm, onCancel } = open();
    const target = focus();
    target.focus();
    press(key, target);
    expect(props.show).toBe(false);
    expect(dialog()).toBeNull();
    // A second delivery after the dialog has closed does nothing.
    press(key);
    press(key === 'Enter' ? 'Escape' : 'Enter');
    expect(onConfirm).toHaveBeenCalledTimes(outcome === 'confirm' ? 1 : 0);
    expect(onCancel).toHaveBeenCalledTimes(outcome === 'cancel' ? 1 : 0);
  });

  it.each([
    ['the backdrop', () => (dialog() as HTMLElement).click()],
    ['the close button', () => button('data-modal-close').click()],
    ['the cancel button', () => button('data-confirm-cancel').click()]
  ])('%s cancels', (_name, act) => {
    const { props, onConfirm, onCancel } = open();
    act();
    flushSync();
    expect(props.show).toBe(false);
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it('a click inside the panel does not close it', () => {
    const { props, onCancel } = open();
    document.querySelector<HTMLElement>('[data-confirm-dialog] p')!.click();
    flushSync();
    expect(props.show).toBe(true);
    expect(onCancel).not.toHaveBeenCalled();
  });

  it('keys do nothing while hidden', () => {
    const { props, onConfirm, onCancel } = open();
    props.show = false;
    flushSync();
    press('Enter');
    press('Escape');
    expect(onConfirm).not.toHaveBeenCalled();
    expect(onCancel).not.toHaveBeenCalled();
  });

  it('shows the default button texts in the current language, and the danger variant', () => {
    setLocale('zh-TW');
    open({ variant: 'danger' });
    const ok = document.querySelector('[data-confirm-ok]')!;
    expect(ok.textContent?.trim()).toBe('確認');
    expect(document.querySelector('[data-confirm-cancel]')!.textContent?.trim()).toBe('取消');
    expect(ok.classList.contains('btn-danger')).toBe(true);
  });

  it('shows given button texts', () => {
    open({ confirmText: 'Remove', cancelText: 'Keep' });
    expect(document.querySelector('[data-confirm-ok]')!.textContent?.trim()).toBe('Remove');
    expect(document.querySelector('[data-confirm-cancel]')!.textContent?.trim()).toBe('Keep');
  });
});

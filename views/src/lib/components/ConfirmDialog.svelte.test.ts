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

describe('ConfirmDialog', () => {
  it('Enter confirms wherever the focus is, even on the cancel button, and only once', () => {
    const { props, onConfirm, onCancel } = open();
    const cancel = document.querySelector<HTMLButtonElement>('[data-confirm-cancel]')!;
    cancel.focus();
    press('Enter', cancel);
    expect(props.show).toBe(false);
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onCancel).not.toHaveBeenCalled();
    expect(dialog()).toBeNull();
    press('Enter');
    press('Escape');
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onCancel).not.toHaveBeenCalled();
  });

  it.each([
    ['Escape', () => press('Escape')],
    ['the backdrop', () => (dialog() as HTMLElement).click()],
    ['the cancel button', () => document.querySelector<HTMLButtonElement>('[data-confirm-cancel]')!.click()]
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

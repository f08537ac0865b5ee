import { afterEach, describe, expect, it, vi } from 'vitest';
import { createRawSnippet, flushSync, mount, unmount } from 'svelte';
import ListRow from './ListRow.svelte';

const html = (text: string) => createRawSnippet(() => ({ render: () => text }));

let mounted: ReturnType<typeof mount> | null = null;

// A row whose toggle flips `open`, as a page's selection does.
function show(withPinned: boolean) {
  const props = $state({
    mark: 'data-item' as const,
    id: 'a',
    open: false,
    onToggle: vi.fn(() => (props.open = !props.open)),
    title: html('<div><span>a</span><button data-inner>copy</button></div>'),
    actions: html('<button data-action>delete</button>'),
    body: html('<div data-body>text</div>'),
    ...(withPinned ? { pinned: html('<div data-pinned>tabs</div>') } : {})
  });
  mounted = mount(ListRow, { target: document.body, props });
  flushSync();
  return props;
}

const header = () => document.querySelector<HTMLElement>('[data-item-header]')!;

function click(target: HTMLElement) {
  target.click();
  flushSync();
}

function press(target: HTMLElement, key: string) {
  target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  flushSync();
}

afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
});

describe('ListRow', () => {
  it.each([
    ['a click on the header', 1, () => click(header())],
    ['Enter on the header', 1, () => press(header(), 'Enter')],
    ['Space on the header', 1, () => press(header(), ' ')],
    ['another key on the header', 0, () => press(header(), 'a')],
    ['Enter on a control in the title', 0, () => press(document.querySelector<HTMLElement>('[data-inner]')!, 'Enter')]
  ])('%s toggles it %i times', (_label, times, act) => {
    const props = show(false);
    act();
    expect(props.onToggle).toHaveBeenCalledTimes(times);
    expect(header().getAttribute('aria-expanded')).toBe(times === 1 ? 'true' : 'false');
  });

  it.each([
    [false, '[data-item-header]'],
    [true, '[data-item-sticky]']
  ])('open with pinned %s: shows the body, and pins %s', (withPinned, pinnedPart) => {
    show(withPinned);
    expect(document.querySelector('[data-body]')).toBeNull();
    click(header());
    expect(document.querySelector('[data-body]')).not.toBeNull();
    expect(document.querySelector('.sticky-header')).toBe(document.querySelector(pinnedPart));
    expect(document.querySelector('.sticky-header [data-pinned]') !== null).toBe(withPinned);
  });
});

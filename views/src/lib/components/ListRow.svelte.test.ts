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
    title: html('<span data-title>a</span>'),
    beside: html('<button data-beside>copy</button>'),
    details: html('<span data-details>3 days ago</span>'),
    actions: html('<button data-action>delete</button>'),
    body: html('<div data-body>text</div>'),
    ...(withPinned ? { pinned: html('<div data-pinned>tabs</div>') } : {})
  });
  mounted = mount(ListRow, { target: document.body, props });
  flushSync();
  return props;
}

const header = () => document.querySelector<HTMLElement>('[data-item-header]')!;
const toggle = () => header().querySelector<HTMLButtonElement>('button[aria-expanded]')!;
const part = (mark: string) => document.querySelector<HTMLElement>(`[${mark}]`)!;

function click(target: HTMLElement) {
  target.click();
  flushSync();
}

afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
});

describe('ListRow', () => {
  it('draws the title in a toggle button of its own, with the controls beside it and the actions outside it', () => {
    show(false);
    expect(toggle().type).toBe('button');
    expect(toggle().contains(part('data-title'))).toBe(true);
    for (const mark of ['data-beside', 'data-details', 'data-action']) {
      expect(toggle().contains(part(mark))).toBe(false);
      expect(header().contains(part(mark))).toBe(true);
    }
    expect(header().getAttribute('role')).toBeNull();
  });

  it.each([
    ['the toggle button', () => toggle()],
    ['the title', () => part('data-title')],
    ['the lines under the title', () => part('data-details')],
    ['the header beside its parts', () => header()]
  ])('a click on %s toggles the row once', (_label, target) => {
    const props = show(false);
    click(target());
    expect(props.onToggle).toHaveBeenCalledTimes(1);
    expect(toggle().getAttribute('aria-expanded')).toBe('true');
    click(target());
    expect(toggle().getAttribute('aria-expanded')).toBe('false');
  });

  it.each([
    [false, '[data-item-header]'],
    [true, '[data-item-sticky]']
  ])('open with pinned %s: shows the body, and pins %s', (withPinned, pinnedPart) => {
    show(withPinned);
    expect(document.querySelector('[data-body]')).toBeNull();
    click(toggle());
    expect(document.querySelector('[data-body]')).not.toBeNull();
    expect(document.querySelector('.sticky-header')).toBe(document.querySelector(pinnedPart));
    expect(document.querySelector('.sticky-header [data-pinned]') !== null).toBe(withPinned);
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import Pagination from './Pagination.svelte';

let mounted: ReturnType<typeof mount> | null = null;

function show(totalItems: number, currentPage = 1) {
  const onPageChange = vi.fn();
  const props = $state({ totalItems, currentPage, onPageChange });
  mounted = mount(Pagination, { target: document.body, props });
  flushSync();
  return { props, onPageChange };
}

const bar = () => document.querySelector('.pagination');
const entries = () =>
  Array.from(document.querySelectorAll('.pagination-page, .pagination-ellipsis')).map((e) =>
    e.classList.contains('active') ? `[${e.textContent}]` : e.textContent
  );
const button = (label: string) => document.querySelector<HTMLButtonElement>(`[aria-label="${label}"]`)!;

afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
});

describe('Pagination', () => {
  it('shows no bar for one page and two entries for 31 items', () => {
    show(30);
    expect(bar()).toBeNull();
    unmount(mounted!);
    show(31);
    expect(entries()).toEqual(['[1]', '2']);
  });

  it('goes to a pressed page, writes it back and reports it', () => {
    const { props, onPageChange } = show(8 * 30, 4);
    expect(entries()).toEqual(['1', '2', '3', '[4]', '5', '...', '8']);
    (Array.from(document.querySelectorAll<HTMLButtonElement>('.pagination-page')).find((b) => b.textContent === '5'))!.click();
    flushSync();
    expect(props.currentPage).toBe(5);
    expect(onPageChange).toHaveBeenCalledWith(5);
    expect(entries()).toEqual(['1', '...', '4', '[5]', '6', '7', '8']);
  });

  it('pressing the current page reports nothing', () => {
    const { onPageChange } = show(90, 2);
    document.querySelector<HTMLButtonElement>('.pagination-page.active')!.click();
    flushSync();
    expect(onPageChange).not.toHaveBeenCalled();
  });

  it('disables Previous on the first page and Next on the last', () => {
    const { props, onPageChange } = show(61, 1);
    expect(button('Previous').disabled).toBe(true);
    expect(button('Next').disabled).toBe(false);
    button('Next').click();
    button('Next').click();
    flushSync();
    expect(props.currentPage).toBe(3);
    expect(onPageChange.mock.calls).toEqual([[2], [3]]);
    expect(button('Next').disabled).toBe(true);
    expect(button('Previous').disabled).toBe(false);
  });

  it('leaves an out-of-range page as the owner set it', () => {
    const { props } = show(90, 3);
    props.totalItems = 31;
    flushSync();
    expect(props.currentPage).toBe(3);
  });

  it.each([
    ['Next to the last page', 31, 1, 'Next', '2'],
    ['Previous to the first page', 31, 2, 'Previous', '1']
  ])('%s goes disabled and gives the focus to the page shown', async (_label, items, from, label, page) => {
    show(items, from);
    button(label).focus();
    button(label).click();
    flushSync();
    await vi.waitFor(() => expect(document.activeElement?.textContent).toBe(page));
    expect(document.activeElement?.classList.contains('active')).toBe(true);
  });
});

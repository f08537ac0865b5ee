import { describe, expect, it } from 'vitest';
import { DEFAULT_PAGE_SIZE, pageNumbers, paginate, totalPages } from './pagination';

const show = (entries: (number | 'ellipsis')[]) => entries.map((e) => (e === 'ellipsis' ? '…' : String(e))).join(' ');

describe('paginate', () => {
  const items = Array.from({ length: 31 }, (_, i) => i + 1);

  it('slices pages of thirty by default', () => {
    expect(DEFAULT_PAGE_SIZE).toBe(30);
    expect(paginate(items, 1)).toEqual(items.slice(0, 30));
    expect(paginate(items, 2)).toEqual([31]);
    expect(paginate(items, 3)).toEqual([]);
    expect(paginate(items, 2, 10)).toEqual(items.slice(10, 20));
    expect(paginate([], 1)).toEqual([]);
  });

  it('counts pages', () => {
    expect([0, 1, 30, 31, 60, 61].map((n) => totalPages(n))).toEqual([0, 1, 1, 2, 2, 3]);
  });
});

describe('pageNumbers', () => {
  it.each([
    [1, 1, '1'],
    [1, 7, '1 2 3 4 5 6 7'],
    [1, 10, '1 2 3 4 5 … 10'],
    [4, 10, '1 2 3 4 5 … 10'],
    [5, 10, '1 … 3 4 5 6 7 … 10'],
    [6, 10, '1 … 4 5 6 7 8 … 10'],
    [7, 10, '1 … 6 7 8 9 10'],
    [10, 10, '1 … 6 7 8 9 10'],
    [4, 8, '1 2 3 4 5 … 8'],
    [5, 8, '1 … 4 5 6 7 8'],
    [50, 100, '1 … 48 49 50 51 52 … 100']
  ])('page %i of %i lists %s', (current, total, want) => {
    expect(show(pageNumbers(current, total))).toBe(want);
  });
});

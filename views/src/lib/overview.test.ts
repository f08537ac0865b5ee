import { describe, expect, it } from 'vitest';
import type { TodoItem } from '$lib/types';
import { contextLines, openMemoItems } from './overview';

describe('contextLines', () => {
  const text = (n: number) => Array.from({ length: n }, (_, i) => `line ${i + 1}`).join('\n');

  it('cuts only a context of more than eight lines', () => {
    expect(contextLines(text(8))).toEqual({ long: false, cut: text(8) });
    expect(contextLines(text(9))).toEqual({ long: true, cut: text(8) });
    expect(contextLines('')).toEqual({ long: false, cut: '' });
  });
});

describe('openMemoItems', () => {
  const item = (id: string, created_at: number | string, completed = false): TodoItem => ({ id, text: id, completed, created_at, order: 0 });

  it('shows the five newest open items', () => {
    const list = [item('a', 1), item('b', 6), item('c', 3), item('done', 9, true), item('d', 4), item('e', 5), item('f', 2)];
    expect(openMemoItems(list).map((i) => i.id)).toEqual(['b', 'e', 'd', 'c', 'f']);
    expect(openMemoItems([item('x', 1, true)])).toEqual([]);
  });

  it('orders creation times given as text', () => {
    const list = [item('old', '2026-01-01T00:00:00Z'), item('new', '2026-01-02T00:00:00Z')];
    expect(openMemoItems(list).map((i) => i.id)).toEqual(['new', 'old']);
  });
});

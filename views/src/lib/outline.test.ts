import { describe, expect, it } from 'vitest';
import { formatOutlineText, parseOutlinePrefix, renumberAfterMove } from './outline';

describe('parseOutlinePrefix', () => {
  it.each([
    ['1.2. Tag', { prefix: '1.2', segments: [1, 2], level: 2, type: 'numeric', rest: 'Tag' }],
    ['01.02. X', { prefix: '01.02', segments: [1, 2], level: 2, type: 'numeric', rest: 'X' }],
    ['3. Release', { prefix: '3', segments: [3], level: 1, type: 'numeric', rest: 'Release' }],
    ['b. Notes', { prefix: 'b', segments: ['b'], level: 1, type: 'alpha', rest: 'Notes' }],
    ['1.2.\u3000Wide space', { prefix: '1.2', segments: [1, 2], level: 2, type: 'numeric', rest: 'Wide space' }],
    ['1.2 Tag', { prefix: '', segments: [], level: 0, type: 'none', rest: '1.2 Tag' }],
    ['1.2.Tag', { prefix: '', segments: [], level: 0, type: 'none', rest: '1.2.Tag' }],
    ['ab. Two letters', { prefix: '', segments: [], level: 0, type: 'none', rest: 'ab. Two letters' }],
    ['1..2. Gap', { prefix: '', segments: [], level: 0, type: 'none', rest: '1..2. Gap' }]
  ])('%j', (text, want) => {
    expect(parseOutlinePrefix(text)).toEqual(want);
  });

  it('formats with exactly one space after the number', () => {
    expect(formatOutlineText(parseOutlinePrefix('1.2.  Two spaces'))).toBe('1.2. Two spaces');
    expect(formatOutlineText(parseOutlinePrefix('plain'))).toBe('plain');
  });
});

describe('renumberAfterMove', () => {
  const memos = (...texts: string[]) => texts.map((text, order) => ({ text, order }));
  const texts = (list: { text: string }[]) => list.map((m) => m.text);

  it.each([
    ['a sub-item moved to the top of its group', ['1. Plan', '1.1. A', '1.2. B', '1.3. C'], 3, 1, ['1. Plan', '1.1. C', '1.2. A', '1.3. B']],
    ['a sub-item dropped under the next main item stays in its group', ['1. Plan', '1.1. A', '1.2. B', '2. Ship'], 2, 3, ['1. Plan', '1.1. A', '2. Ship', '1.2. B']],
    ['the first of a group dropped under the next main item', ['1. Plan', '1.1. A', '1.2. B', '2. Ship'], 1, 3, ['1. Plan', '1.1. B', '2. Ship', '1.2. A']],
    ['a sub-item under an alphabetic main item', ['1. Plan', '1.1. A', '1.5. B', 'a. Notes'], 1, 3, ['1. Plan', '1.5. B', 'a. Notes', '1.1. A']],
    ['a sub-item above the first main item', ['x', '1. Plan', '1.1. A', '1.5. B'], 3, 0, ['1.5. B', 'x', '1. Plan', '1.1. A']],
    ['a plain memo renumbers every group', ['1. Plan', '1.1. A', '1.5. B', 'note'], 3, 1, ['1. Plan', 'note', '1.1. A', '1.2. B']],
    ['a renumbered text loses its extra spaces', ['1. Plan', '1.2.  Two', 'x'], 2, 1, ['1. Plan', 'x', '1.1. Two']],
    ['leading zeros join their group', ['1. Plan', 'x', '01.02. X'], 1, 2, ['1. Plan', '1.1. X', 'x']],
    ['deeper items keep their written parent', ['1. Plan', '1.1. A', '1.1.4. Deep', 'x'], 3, 1, ['1. Plan', 'x', '1.1. A', '1.1.1. Deep']],
    ['a main item does not move', ['1. Plan', '1.1. A', '2. Ship'], 2, 0, ['1. Plan', '1.1. A', '2. Ship']],
    ['beyond the end scans from the last position', ['1. Plan', '1.3. A', '2. Ship'], 1, 2, ['1. Plan', '2. Ship', '1.1. A']]
  ])('%s', (_name, before, from, to, want) => {
    const got = renumberAfterMove(memos(...before), from, to);
    expect(texts(got)).toEqual(want);
    if (from !== to && !/^\d+\. /.test(before[from])) expect(got.map((m) => m.order)).toEqual(want.map((_, i) => i));
  });

  it('returns the same list for a drop in place', () => {
    const list = memos('1.1. A', '1.3. B');
    expect(renumberAfterMove(list, 1, 1)).toBe(list);
  });
});

// Outline numbers at the start of a memo ("1. ", "1.2. ", "a. "): main
// items stay where they are, sub-items are renumbered after a drag.

export type OutlineType = 'numeric' | 'alpha' | 'none';

export interface OutlinePrefix {
  prefix: string;
  segments: (number | string)[];
  level: number;
  type: OutlineType;
  rest: string;
}

const NUMERIC = /^([0-9]+(?:\.[0-9]+)*)\.\p{White_Space}+/u;
const ALPHA = /^([A-Za-z])\.\p{White_Space}+/u;

export function parseOutlinePrefix(text: string): OutlinePrefix {
  const numeric = NUMERIC.exec(text);
  if (numeric) {
    const segments = numeric[1].split('.').map((part) => parseInt(part, 10));
    return { prefix: numeric[1], segments, level: segments.length, type: 'numeric', rest: text.slice(numeric[0].length) };
  }
  const alpha = ALPHA.exec(text);
  if (alpha) return { prefix: alpha[1], segments: [alpha[1]], level: 1, type: 'alpha', rest: text.slice(alpha[0].length) };
  return { prefix: '', segments: [], level: 0, type: 'none', rest: text };
}

export function formatOutlineText(outline: OutlinePrefix): string {
  if (outline.type === 'none') return outline.rest;
  return `${outline.segments.join('.')}. ${outline.rest}`;
}

export function isMainItem(outline: OutlinePrefix): boolean {
  return outline.level === 1;
}

function isSubItem(outline: OutlinePrefix): boolean {
  return outline.type === 'numeric' && outline.level >= 2;
}

// Moves the memo at `from` to `to` in a list in display order. Main items
// never move. When the drop lands under a main item of the dragged memo's
// kind (or the memo is plain), every group of sub-items is numbered 1, 2, …
// in list order, the parent written in each text kept; otherwise only the
// order changes. Every memo's `order` becomes its new position.
export function renumberAfterMove<T extends { text: string; order: number }>(list: T[], from: number, to: number): T[] {
  if (from === to) return list;
  const dragged = parseOutlinePrefix(list[from].text);
  if (isMainItem(dragged)) return list;

  const moved = list.slice();
  const [item] = moved.splice(from, 1);
  moved.splice(to, 0, item);
  const outlines = moved.map((memo) => parseOutlinePrefix(memo.text));

  let anchor: OutlinePrefix | null = null;
  for (let i = Math.min(to, moved.length - 1); i >= 0; i--) {
    if (isMainItem(outlines[i])) {
      anchor = outlines[i];
      break;
    }
  }
  const renumber = anchor !== null && (dragged.type === 'none' || anchor.type === dragged.type);

  const counts = new Map<string, number>();
  return moved.map((memo, position) => {
    const outline = outlines[position];
    if (!renumber || !isSubItem(outline)) return { ...memo, order: position };
    const parent = outline.segments.slice(0, -1);
    const group = parent.join('.');
    const k = (counts.get(group) ?? 0) + 1;
    counts.set(group, k);
    return { ...memo, text: formatOutlineText({ ...outline, segments: [...parent, k] }), order: position };
  });
}

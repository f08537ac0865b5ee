// Keyboard use of the views' own controls: rows that act as buttons, and
// dialogs that hold the focus while they are open, and the focus kept in
// place when an action takes its control away.

import { tick } from 'svelte';

// Enter or Space on an element that acts as a button presses it. Keys typed
// on a control inside it (a star, a copy button, a link) are that control's.
export function pressOnKey(event: KeyboardEvent, press: () => void): void {
  if (event.target !== event.currentTarget) return;
  if (event.key !== 'Enter' && event.key !== ' ') return;
  event.preventDefault();
  press();
}

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])'
].join(', ');

function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE));
}

// The open traps, innermost last: only the innermost one moves the focus, so
// a dialog opened from a dialog holds it until it closes.
const traps: HTMLElement[] = [];

// True from a key press until the next pointer press: a focus moved by the
// views meanwhile follows the keyboard and shows its ring.
let keyed = false;

// The element that last took the focus. A control that goes disabled while
// it opens a dialog (it waits for the dialog's data) loses the focus to the
// page before the dialog comes; the dialog gives it back to that control.
let lastFocused: HTMLElement | null = null;
if (typeof document !== 'undefined') {
  document.addEventListener('keydown', () => (keyed = true), true);
  document.addEventListener('pointerdown', () => (keyed = false), true);
  document.addEventListener(
    'focusin',
    (event) => {
      if (event.target instanceof HTMLElement && event.target !== document.body) lastFocused = event.target;
    },
    true
  );
}

// Moves the focus to `element` for a key: the engine draws its ring, even
// where it would not for a focus moved from script after a pointer press
// (WebKitGTK).
function focusForKey(element: HTMLElement): void {
  element.focus({ focusVisible: true });
}

// Moves the focus to `element` on the views' behalf; it shows the ring when
// the last input was a key.
export function moveFocus(element: HTMLElement): void {
  if (keyed) focusForKey(element);
  else element.focus();
}

// True when no control holds the focus: it has fallen to the page, as it
// does when its control leaves the page, or it rests on a control gone
// disabled (which some engines leave to the page only at their next frame).
export function focusLost(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || active.matches(':disabled');
}

// Gives the focus back to `element` when a dialog it opened closes. A
// control that is disabled at that moment (it waits for what its dialog
// started) takes it once enabled again, if the focus is still nowhere then.
function giveBack(element: HTMLElement): void {
  if (!element.isConnected) return;
  if (!(element instanceof HTMLButtonElement && element.disabled)) {
    moveFocus(element);
    return;
  }
  const watch = new MutationObserver(() => {
    if (element.disabled) return;
    watch.disconnect();
    if (element.isConnected && focusLost()) moveFocus(element);
  });
  watch.observe(element, { attributes: true, attributeFilter: ['disabled'] });
}

// After an action that disables, re-renders or removes the control that
// started it, puts the focus on `successor()` (that control when it is still
// there, else the control now in its place) once the page has been redrawn,
// when the focus has fallen to the page meanwhile, or rests on an element
// for which `astray` answers true (one the redraw left in the wrong place).
// A focus the user has put elsewhere stays there.
export async function refocus(
  successor: () => HTMLElement | null | undefined,
  astray?: (active: Element) => boolean
): Promise<void> {
  await tick();
  const active = document.activeElement;
  if (!focusLost() && !(active && astray?.(active))) return;
  const element = successor();
  if (element && element !== active) moveFocus(element);
}

// For `refocus` after an action on the row `row` of a list, taken before
// the action: the control `control` (a selector) of that row while the row
// is still there, else of the row now at its place (the one after it), else
// of the one before it, else `heading()` when the list has none left. The
// list's rows are the elements matching `rows` under the row's parent.
export function rowSuccessor(
  row: Element,
  rows: string,
  control: string,
  heading: () => HTMLElement | null | undefined = () => null
): () => HTMLElement | null | undefined {
  const list = row.parentElement;
  const at = list ? Array.from(list.querySelectorAll(rows)).indexOf(row) : -1;
  return () => {
    if (row.isConnected) return row.querySelector<HTMLElement>(control);
    const now = list?.isConnected ? Array.from(list.querySelectorAll(rows)) : [];
    const next = now[Math.min(at, now.length - 1)];
    return next ? next.querySelector<HTMLElement>(control) : heading();
  };
}

// `rowSuccessor` for the control that `event` came from, in a row marked
// `mark` of a list card; the card's heading (marked data-list-heading)
// takes the focus when the list has no row left.
export function listSuccessor(event: Event, mark: `data-${string}`, control: string): () => HTMLElement | null | undefined {
  const row = event.currentTarget instanceof Element ? event.currentTarget.closest(`[${mark}]`) : null;
  if (!row) return () => null;
  const card = row.closest('.card');
  return rowSuccessor(row, `[${mark}]`, control, () => card?.querySelector<HTMLElement>('[data-list-heading]'));
}

// True while a dialog holds the focus: the page behind it takes no keys of
// its own (the route shortcuts) until it closes.
export function dialogShown(): boolean {
  return traps.length > 0;
}

// For `use:trapFocus` on a dialog. While the dialog is in the page, Tab and
// Shift+Tab go round its own controls and never reach the page behind it,
// each showing the ring on the control it reaches however the dialog was
// opened; it takes the focus when it appears and gives it back, when it
// goes, to the element that had it before (see giveBack). Focus that
// something else moves behind it while it is open (the router's reset after
// a navigation, a closing overlay giving back its own) comes back to the
// dialog.
export function trapFocus(node: HTMLElement): { destroy: () => void } {
  const active = document.activeElement;
  const before = active instanceof HTMLElement && active !== document.body ? active : lastFocused;
  traps.push(node);
  node.focus();

  function onFocusIn(event: FocusEvent) {
    if (traps.at(-1) !== node) return;
    if (event.target instanceof Node && node.contains(event.target)) return;
    node.focus();
  }

  function onKeydown(event: KeyboardEvent) {
    if (event.key !== 'Tab' || traps.at(-1) !== node) return;
    const list = focusables(node);
    const active = document.activeElement;
    const inside = active instanceof HTMLElement && active !== node && node.contains(active);
    const at = inside ? list.indexOf(active) : -1;
    event.preventDefault();
    if (list.length === 0) {
      node.focus();
    } else if (event.shiftKey) {
      focusForKey(list[at > 0 ? at - 1 : list.length - 1]);
    } else {
      focusForKey(list[at >= 0 && at < list.length - 1 ? at + 1 : 0]);
    }
  }

  document.addEventListener('keydown', onKeydown, true);
  document.addEventListener('focusin', onFocusIn, true);
  return {
    destroy() {
      document.removeEventListener('keydown', onKeydown, true);
      document.removeEventListener('focusin', onFocusIn, true);
      traps.splice(traps.indexOf(node), 1);
      if (before) giveBack(before);
    }
  };
}

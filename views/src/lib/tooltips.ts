// A control's tooltip (its data-tooltip, drawn by app.css) opens below it,
// or above it when the window has no room for it below.

// The room a tooltip takes under its control, in rem: the gap, the padding
// and one line, as app.css draws it.
const TOOLTIP_REM = 0.375 + 2 * 0.25 + 1;

// True when a tooltip drawn under a box ending at `bottom` would pass the
// window's bottom edge at `windowHeight` (both in CSS pixels).
export function opensAbove(bottom: number, windowHeight: number, remPixels: number): boolean {
  return bottom + TOOLTIP_REM * remPixels > windowHeight;
}

// Places a control's tooltip as the pointer reaches the control. Called from
// the main thread once; answers the function that stops it.
export function placeTooltips(): () => void {
  function onPointerOver(event: PointerEvent) {
    const control = event.target instanceof Element ? event.target.closest<HTMLElement>('[data-tooltip]') : null;
    if (!control) return;
    const rem = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
    control.toggleAttribute('data-tooltip-above', opensAbove(control.getBoundingClientRect().bottom, window.innerHeight, rem));
  }
  document.addEventListener('pointerover', onPointerOver, true);
  return () => document.removeEventListener('pointerover', onPointerOver, true);
}

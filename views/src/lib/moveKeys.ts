// The keys that move a list item from its grip, as a drag past the
// neighbouring row would: Alt+Up and Alt+Down.

// -1 for Alt+Up, 1 for Alt+Down, null for any other key, and for these with
// a further modifier held.
export function moveStep(event: KeyboardEvent): -1 | 1 | null {
  if (!event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return null;
  if (event.key === 'ArrowUp') return -1;
  if (event.key === 'ArrowDown') return 1;
  return null;
}

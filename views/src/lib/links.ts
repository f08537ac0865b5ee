// Which links the views handle themselves: web, mail and phone addresses go
// to the system's default application, app addresses to the client router.

export type LinkKind = 'mailto' | 'tel' | 'external' | 'internal' | 'other';

export function classifyLink(href: string): LinkKind {
  const lower = href.toLowerCase();
  if (lower.startsWith('mailto:')) return 'mailto';
  if (lower.startsWith('tel:')) return 'tel';
  if (lower.startsWith('http://') || lower.startsWith('https://')) return 'external';
  if (href.startsWith('//')) return 'other';
  if (href.startsWith('/')) return 'internal';
  return 'other';
}

export function isNativeLink(link: Element): boolean {
  return link.getAttribute('target') === '_blank' || link.hasAttribute('download') || link.hasAttribute('data-native');
}

export interface LinkActions {
  openExternal(url: string): void;
  navigate(href: string): void;
}

// Handles a click bubbling through the document. Links left to the web view
// still never take the window away from the app's own origin.
export function handleLinkClick(event: MouseEvent, actions: LinkActions, origin = window.location.origin): void {
  const target = event.target as Element | null;
  const link = target?.closest?.('a');
  if (!link) return;
  const href = link.getAttribute('href');
  if (!href) return;

  const kind = classifyLink(href);
  if (!isNativeLink(link) && kind !== 'other') {
    event.preventDefault();
    if (kind === 'internal') actions.navigate(href);
    else actions.openExternal(href);
    return;
  }
  if (link.getAttribute('target') === '_blank') return;
  let resolved: URL;
  try {
    resolved = new URL(href, window.location.href);
  } catch {
    event.preventDefault();
    return;
  }
  if (resolved.origin === origin) return;
  event.preventDefault();
  if (kind === 'external' || kind === 'mailto' || kind === 'tel') actions.openExternal(href);
}

const NON_TEXT_INPUTS = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file', 'image']);

function isTextEntry(target: HTMLElement | null): boolean {
  if (!target) return false;
  if (target.tagName === 'TEXTAREA' || target.isContentEditable) return true;
  if (target.closest?.('[contenteditable=""], [contenteditable="true"], [contenteditable="plaintext-only"]')) return true;
  return target.tagName === 'INPUT' && !NON_TEXT_INPUTS.has((target as HTMLInputElement).type);
}

// The route of a Cmd/Ctrl+1/2/3 shortcut, or null for any other key.
export function shortcutRoute(event: KeyboardEvent): string | null {
  if (!event.metaKey && !event.ctrlKey) return null;
  if (isTextEntry(event.target as HTMLElement | null)) return null;
  return ({ '1': '/changes', '2': '/specs', '3': '/archive' } as Record<string, string>)[event.key] ?? null;
}

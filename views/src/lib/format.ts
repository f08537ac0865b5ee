// Texts worked out for display: the highlighted excerpt of a search hit and
// the age of a record.

import { get } from 'svelte/store';
import { t as translation, type Translate } from '$lib/i18n';

const INDEX_MARK = /<mark>([\s\S]*?)<\/mark>/g;
const QUERY_MARK_STYLE =
  'background: var(--color-accent); color: #fff; border-radius: 0.25rem; padding: 0 0.125rem';

function escapeHtml(text: string): string {
  return text
    .replaceAll('&', '&amp;')
    .replaceAll('<', '&lt;')
    .replaceAll('>', '&gt;')
    .replaceAll('"', '&quot;')
    .replaceAll("'", '&#39;');
}

// Escapes the text and wraps each case-insensitive literal occurrence of the
// query. Lower-casing may change a string's length, so positions are found
// character by character on the original text.
function markQuery(text: string, query: string): string {
  if (query.trim() === '') return escapeHtml(text);
  const needle = query.toLowerCase();
  let out = '';
  let plain = 0;
  let i = 0;
  while (i < text.length) {
    const length = matchLength(text, i, needle);
    if (length > 0) {
      out += escapeHtml(text.slice(plain, i));
      out += `<mark style="${QUERY_MARK_STYLE}">${escapeHtml(text.slice(i, i + length))}</mark>`;
      i += length;
      plain = i;
    } else {
      i += 1;
    }
  }
  return out + escapeHtml(text.slice(plain));
}

// The length of the text at `start` whose lower case equals the needle, or 0.
function matchLength(text: string, start: number, needle: string): number {
  let lowered = '';
  for (let end = start; end < text.length; end++) {
    lowered += text[end].toLowerCase();
    if (lowered === needle) return end - start + 1;
    if (!needle.startsWith(lowered)) return 0;
  }
  return 0;
}

// A search hit's line as HTML: the index's "<mark>" markers become mark
// elements, everything else is text, and the query is marked on top.
export function highlightMatches(lineContent: string, query: string): string {
  let out = '';
  let last = 0;
  for (const match of lineContent.matchAll(INDEX_MARK)) {
    out += markQuery(lineContent.slice(last, match.index), query);
    out += `<mark>${markQuery(match[1], query)}</mark>`;
    last = match.index + match[0].length;
  }
  return out + markQuery(lineContent.slice(last), query);
}

const MINUTE_MS = 60_000;
const HOUR_MS = 3_600_000;
const DAY_MS = 86_400_000;

// "3 days ago" and the like for a time in Unix seconds; a time in the future
// reads "Just now".
export function formatRelativeTime(
  seconds: number | null | undefined,
  t: Translate = get(translation),
  nowMs = Date.now()
): string {
  if (!seconds) return t('time.unknown');
  const elapsed = nowMs - seconds * 1000;
  const days = Math.floor(elapsed / DAY_MS);
  const hours = Math.floor(elapsed / HOUR_MS);
  const minutes = Math.floor(elapsed / MINUTE_MS);
  if (days > 0) return t(days === 1 ? 'time.dayAgo' : 'time.daysAgo', { n: days });
  if (hours > 0) return t(hours === 1 ? 'time.hourAgo' : 'time.hoursAgo', { n: hours });
  if (minutes > 0) return t(minutes === 1 ? 'time.minuteAgo' : 'time.minutesAgo', { n: minutes });
  return t('time.justNow');
}

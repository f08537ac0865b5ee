import { describe, expect, it } from 'vitest';
import { translator } from '$lib/i18n';
import { formatRelativeTime, highlightMatches } from './format';

describe('highlightMatches', () => {
  const query = (text: string) => `<mark style="background: var(--color-accent); color: #fff; border-radius: 0.25rem; padding: 0 0.125rem">${text}</mark>`;

  it.each([
    ['plain text, blank query', 'a <b> & "c"', ' ', 'a &lt;b&gt; &amp; &quot;c&quot;'],
    ['index markers become mark elements', 'the <mark>auth</mark> flow', '', 'the <mark>auth</mark> flow'],
    ['query marked in any case', 'Auth and AUTH', 'auth', `${query('Auth')} and ${query('AUTH')}`],
    ['query inside index markers', '<mark>login</mark>', 'gin', `<mark>lo${query('gin')}</mark>`],
    ['pattern characters are literal', 'a.b axb (x', 'a.b', `${query('a.b')} axb (x`],
    ['an open parenthesis', 'f[x] (x', '(x', `f[x] ${query('(x')}`],
    ['query as typed, blank kept', 'auth x auth', 'auth ', `${query('auth ')}x auth`],
    ['markup in the excerpt is text', '<script>alert(1)</script> <mark><img src=x onerror=1></mark>', 'script', `&lt;${query('script')}&gt;alert(1)&lt;/${query('script')}&gt; <mark>&lt;img src=x onerror=1&gt;</mark>`],
    ['a query with markup is escaped', 'x <b> y', '<b>', `x ${query('&lt;b&gt;')} y`]
  ])('%s', (_name, line, q, want) => {
    expect(highlightMatches(line, q)).toBe(want);
  });

  it('adds no element beyond mark', () => {
    const host = document.createElement('div');
    host.innerHTML = highlightMatches('<mark>"><svg onload=1></mark><iframe>', 'svg');
    expect(Array.from(host.querySelectorAll('*')).map((e) => e.localName)).toEqual(['mark', 'mark']);
  });
});

describe('formatRelativeTime', () => {
  const now = Date.UTC(2026, 0, 10, 12, 0, 0);
  const ago = (ms: number) => (now - ms) / 1000;
  const MIN = 60_000;
  const HOUR = 60 * MIN;
  const DAY = 24 * HOUR;

  it.each([
    [null, 'Unknown', '未知'],
    [0, 'Unknown', '未知'],
    [ago(30_000), 'Just now', '剛剛'],
    [ago(-DAY), 'Just now', '剛剛'],
    [ago(MIN), '1 min ago', '1 分鐘前'],
    [ago(59 * MIN), '59 mins ago', '59 分鐘前'],
    [ago(HOUR), '1 hour ago', '1 小時前'],
    [ago(23 * HOUR + 59 * MIN), '23 hours ago', '23 小時前'],
    [ago(DAY), '1 day ago', '1 天前'],
    [ago(3 * DAY + HOUR), '3 days ago', '3 天前']
  ])('%s reads %s / %s', (seconds, english, chinese) => {
    expect(formatRelativeTime(seconds, translator('en'), now)).toBe(english);
    expect(formatRelativeTime(seconds, translator('zh-TW'), now)).toBe(chinese);
  });
});

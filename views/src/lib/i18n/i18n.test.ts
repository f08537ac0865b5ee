import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import en from './en';
import zhTW from './zh-TW';
import { fill, lookup, translator, type Dictionary } from './index';

function keysOf(dictionary: Dictionary, prefix = ''): string[] {
  return Object.entries(dictionary).flatMap(([name, value]) =>
    typeof value === 'string' ? [prefix + name] : keysOf(value, `${prefix}${name}.`)
  );
}

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
}

describe('dictionaries', () => {
  it('hold the same keys in the same order, each with a text', () => {
    expect(keysOf(zhTW)).toEqual(keysOf(en));
    for (const key of keysOf(en)) {
      expect(lookup(en, key).trim(), key).not.toBe('');
      expect(lookup(zhTW, key).trim(), key).not.toBe('');
    }
  });

  it('keep the placeholders of every English text', () => {
    for (const key of keysOf(en)) {
      expect(placeholders(lookup(zhTW, key)), key).toEqual(placeholders(lookup(en, key)));
    }
  });

  it('cover every page group and every tour step', () => {
    const groups = Object.keys(en);
    for (const group of ['app', 'nav', 'specs', 'changes', 'archived', 'archive', 'settings', 'cli', 'empty', 'init', 'time',
      'sidebar', 'theme', 'pagination', 'todo', 'updater', 'backup', 'agents', 'migrate', 'openspecCli', 'tour']) {
      expect(groups).toContain(group);
    }
    for (const id of ['header-open-project', 'header-recent-projects', 'header-theme', 'header-locale',
      'nav-overview', 'nav-changes', 'nav-specs', 'nav-archive', 'nav-todos']) {
      expect(lookup(en, `tour.${id}.title`)).not.toBe(`tour.${id}.title`);
      expect(lookup(zhTW, `tour.${id}.description`)).not.toBe(`tour.${id}.description`);
    }
  });

  it('keep names that stay Latin the same in both languages', () => {
    for (const key of ['app.name', 'theme.light', 'theme.dark']) expect(lookup(zhTW, key)).toBe(lookup(en, key));
  });
});

describe('t', () => {
  const cases: [locale: string, key: string, params: Record<string, string | number> | undefined, want: string][] = [
    ['en', 'time.daysAgo', { n: 3 }, '3 days ago'],
    ['zh-TW', 'time.daysAgo', { n: 3 }, '3 天前'],
    ['en', 'nav', undefined, 'nav'],
    ['en', 'nav.missing', undefined, 'nav.missing'],
    ['en', 'nav.overview.deeper', undefined, 'nav.overview.deeper'],
    ['en', 'tour.nav-specs.title', undefined, 'Specs'],
    ['fr', 'nav.overview', undefined, 'Overview'],
    ['en', 'changes.deleteConfirm', { name: '$& {x} a&b $1' }, 'Delete "$& {x} a&b $1"? This cannot be undone.'],
    ['zh-TW', 'changes.deleteConfirm', { name: 'x' }, '確定要刪除「x」嗎？此操作無法復原。'],
    ['en', 'archived.moreMatches', {}, '...and {count} more matches'],
    ['en', 'archived.moreMatches', { count: 2, unused: 'y' }, '...and 2 more matches'],
    ['en', 'toString', undefined, 'toString']
  ];
  it.each(cases)('%s %s', (locale, key, params, want) => {
    expect(translator(locale)(key, params)).toBe(want);
  });

  it('fills every occurrence of a placeholder', () => {
    expect(fill('{a}-{a}', { a: 1 })).toBe('1-1');
  });
});

describe('locale', () => {
  afterEach(() => {
    localStorage.clear();
    vi.resetModules();
  });

  async function load() {
    vi.resetModules();
    return import('./index');
  }

  it.each([
    [null, 'en'],
    ['zh-TW', 'zh-TW'],
    ['fr', 'en']
  ])('stored %s starts as %s', async (stored, want) => {
    if (stored !== null) localStorage.setItem('brevora_locale', stored);
    const i18n = await load();
    expect(get(i18n.locale)).toBe(want);
    expect(localStorage.getItem('brevora_locale')).toBe(stored);
  });

  it('switches, labels and remembers the last choice', async () => {
    const i18n = await load();
    expect(get(i18n.localeLabel)).toBe('EN');
    i18n.toggleLocale();
    expect(get(i18n.localeLabel)).toBe('中');
    expect(get(i18n.t)('nav.settings')).toBe('設定');
    i18n.toggleLocale();
    expect(get(i18n.locale)).toBe('en');
    expect(localStorage.getItem('brevora_locale')).toBe('en');
    i18n.setLocale('xx');
    expect(get(i18n.localeLabel)).toBe('xx');
  });
});

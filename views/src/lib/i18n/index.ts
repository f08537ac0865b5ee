// The language of the views: "en" or "zh-TW", remembered under
// "brevora_locale", and the lookup `t` of the current dictionary.

import { derived, get, writable } from 'svelte/store';
import en from './en';
import zhTW from './zh-TW';

export type Dictionary = { [name: string]: string | Dictionary };
export type Params = Record<string, string | number>;
export type Translate = (key: string, params?: Params) => string;

export const LOCALES = ['en', 'zh-TW'] as const;
export const dictionaries: Record<string, Dictionary> = { en, 'zh-TW': zhTW };

const STORAGE_KEY = 'brevora_locale';

function initialLocale(): string {
  try {
    const stored = localStorage.getItem(STORAGE_KEY);
    if (stored && (LOCALES as readonly string[]).includes(stored)) return stored;
  } catch {
    // no local storage
  }
  return 'en';
}

// Walks the key's segments; a missing segment or a group answers the key.
export function lookup(dictionary: Dictionary, key: string): string {
  let value: string | Dictionary = dictionary;
  for (const segment of key.split('.')) {
    if (typeof value !== 'object' || !Object.prototype.hasOwnProperty.call(value, segment)) return key;
    value = value[segment];
  }
  return typeof value === 'string' ? value : key;
}

// Every "{name}" becomes the parameter's value, inserted as it is.
export function fill(text: string, params?: Params): string {
  if (!params) return text;
  let out = text;
  for (const [name, value] of Object.entries(params)) {
    out = out.split(`{${name}}`).join(String(value));
  }
  return out;
}

export function translator(id: string): Translate {
  const dictionary = dictionaries[id] ?? en;
  return (key, params) => fill(lookup(dictionary, key), params);
}

export const locale = writable<string>(initialLocale());

export const localeLabel = derived(locale, (id) => (id === 'en' ? 'EN' : id === 'zh-TW' ? '中' : id));

export const t = derived(locale, (id) => translator(id));

export function setLocale(id: string): void {
  try {
    localStorage.setItem(STORAGE_KEY, id);
  } catch {
    // no local storage: the choice lasts until the page reloads
  }
  locale.set(id);
}

export function toggleLocale(): void {
  setLocale(get(locale) === 'en' ? 'zh-TW' : 'en');
}

// The chosen colour theme, remembered under "theme-preference".

import { writable } from 'svelte/store';

export const THEMES = [
  'light',
  'dark',
  'nord-light',
  'nord-dark',
  'rose-pine-dawn',
  'rose-pine-moon',
  'monokai-light',
  'monokai-dark',
  'gruvbox-light',
  'gruvbox-dark',
  'high-contrast-light',
  'high-contrast-dark'
] as const;

export type ThemeId = (typeof THEMES)[number];

const STORAGE_KEY = 'theme-preference';

const LIGHT = new Set<string>(['light', 'nord-light', 'rose-pine-dawn', 'monokai-light', 'gruvbox-light', 'high-contrast-light']);

export function isLightTheme(id: string): boolean {
  return LIGHT.has(id);
}

// Themes come in pairs: each light one sits right before its dark partner.
export function partnerTheme(id: string): string {
  const index = THEMES.indexOf(id as ThemeId);
  if (index < 0) return 'light';
  return THEMES[index % 2 === 0 ? index + 1 : index - 1];
}

// A stored text that is not a theme id gives "light"; nothing is written back.
export function initialTheme(): string {
  try {
    const stored = localStorage.getItem(STORAGE_KEY);
    if (stored && (THEMES as readonly string[]).includes(stored)) return stored;
  } catch {
    // no local storage
  }
  return 'light';
}

export const theme = writable<string>(initialTheme());

let currentTheme = 'light';
theme.subscribe((value) => (currentTheme = value));

export function setTheme(id: string): void {
  theme.set(id);
  try {
    localStorage.setItem(STORAGE_KEY, id);
  } catch {
    // no local storage: the choice lasts until the page reloads
  }
}

export function toggleTheme(): void {
  setTheme(partnerTheme(currentTheme));
}

import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';

async function load() {
  vi.resetModules();
  return import('./theme');
}

describe('theme', () => {
  afterEach(() => localStorage.clear());

  it.each([
    [null, 'light'],
    ['', 'light'],
    ['dark', 'dark'],
    ['purple', 'light'],
    ['gruvbox-dark', 'gruvbox-dark']
  ])('stored %s starts as %s and writes nothing back', async (stored, want) => {
    if (stored !== null) localStorage.setItem('theme-preference', stored);
    const { theme } = await load();
    expect(get(theme)).toBe(want);
    expect(localStorage.getItem('theme-preference')).toBe(stored);
  });

  it('toggles between the partners of a pair and stores each choice', async () => {
    localStorage.setItem('theme-preference', 'gruvbox-dark');
    const { theme, toggleTheme } = await load();
    toggleTheme();
    expect(get(theme)).toBe('gruvbox-light');
    expect(localStorage.getItem('theme-preference')).toBe('gruvbox-light');
    toggleTheme();
    expect(get(theme)).toBe('gruvbox-dark');
  });

  it('pairs all twelve themes, light before dark', async () => {
    const { THEMES, isLightTheme, partnerTheme } = await load();
    expect(THEMES).toHaveLength(12);
    for (const id of THEMES) {
      expect(partnerTheme(partnerTheme(id))).toBe(id);
      expect(isLightTheme(partnerTheme(id))).toBe(!isLightTheme(id));
    }
    expect(THEMES.filter(isLightTheme)).toEqual([
      'light', 'nord-light', 'rose-pine-dawn', 'monokai-light', 'gruvbox-light', 'high-contrast-light'
    ]);
    expect(isLightTheme('purple')).toBe(false);
  });
});

// The theme pairs of the appearance card, in their order on the page (the
// labels are the swatches' tooltips, English in every language), and the
// backup card's file name.

export interface ThemeSwatch {
  id: string;
  label: string;
  colour: string;
}

export const THEME_PAIRS: [ThemeSwatch, ThemeSwatch][] = [
  [
    { id: 'light', label: 'Light', colour: '#f5f5f7' },
    { id: 'dark', label: 'Dark', colour: '#21252b' }
  ],
  [
    { id: 'nord-light', label: 'Nord Light', colour: '#ECEFF4' },
    { id: 'nord-dark', label: 'Nord Dark', colour: '#2E3440' }
  ],
  [
    { id: 'rose-pine-dawn', label: 'Rosé Pine Dawn', colour: '#FAF4ED' },
    { id: 'rose-pine-moon', label: 'Rosé Pine Moon', colour: '#232136' }
  ],
  [
    { id: 'monokai-light', label: 'Monokai Light', colour: '#FAFAFA' },
    { id: 'monokai-dark', label: 'Monokai Dark', colour: '#272822' }
  ],
  [
    { id: 'gruvbox-light', label: 'Gruvbox Light', colour: '#fbf1c7' },
    { id: 'gruvbox-dark', label: 'Gruvbox Dark', colour: '#282828' }
  ],
  [
    { id: 'high-contrast-light', label: 'High Contrast Light', colour: '#ffffff' },
    { id: 'high-contrast-dark', label: 'High Contrast Dark', colour: '#000000' }
  ]
];

export function themeLabel(id: string): string {
  for (const pair of THEME_PAIRS) for (const swatch of pair) if (swatch.id === id) return swatch.label;
  return id;
}

// The archive's file name as the backup card shows it.
export function fileName(path: string): string {
  return path.split('/').pop() || path.split('\\').pop() || path;
}

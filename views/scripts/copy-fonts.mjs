// Copies the font files the style sheet names from their npm packages into
// static/fonts/, so the build serves them under "/fonts/".
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const modules = join(root, 'node_modules');
const fonts = {
  'GeistVF.woff2': 'geist/dist/fonts/geist-sans/Geist-Variable.woff2',
  'GeistMonoVF.woff2': 'geist/dist/fonts/geist-mono/GeistMono-Variable.woff2',
  'Montserrat-Black.woff2': '@fontsource/montserrat/files/montserrat-latin-900-normal.woff2',
  'IBMPlexMono-Regular.woff2': '@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-400-normal.woff2'
};

const out = join(root, 'static', 'fonts');
mkdirSync(out, { recursive: true });
for (const [name, source] of Object.entries(fonts)) {
  copyFileSync(join(modules, source), join(out, name));
}

// Project Markdown as HTML for the page. The project's files are outside
// input and a script in the page could reach every command, so everything the
// renderer produces passes the sanitiser before it is returned.

import { Marked, type Tokens } from 'marked';
import DOMPurify, { type Config, type DOMPurify as Purifier } from 'dompurify';

// Code text keeps everything but the three characters that would make markup.
function escapeCode(text: string): string {
  return text.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;');
}

function escapeAttribute(text: string): string {
  return escapeCode(text).replaceAll('"', '&quot;').replaceAll("'", '&#39;');
}

const marked = new Marked({
  gfm: true,
  breaks: true,
  renderer: {
    code({ text, lang }: Tokens.Code): string {
      const info = (lang ?? '').trim();
      const klass = info === '' ? '' : ` class="language-${escapeAttribute(info)}"`;
      return `<pre><code${klass}>${escapeCode(text)}</code></pre>`;
    },
    codespan({ text }: Tokens.Codespan): string {
      return `<code>${escapeCode(text)}</code>`;
    }
  }
});

// Elements dropped together with everything inside them.
const REMOVED_WITH_CONTENT = [
  'script',
  'style',
  'iframe',
  'frame',
  'frameset',
  'object',
  'embed',
  'applet',
  'form',
  'base',
  'link',
  'meta'
];

// Attributes whose value the browser follows as an address.
const URL_ATTRIBUTES = new Set([
  'href',
  'src',
  'action',
  'formaction',
  'xlink:href',
  'poster',
  'background',
  'cite',
  'longdesc',
  'usemap',
  'ping',
  'data',
  'codebase',
  'manifest',
  'lowsrc',
  'dynsrc',
  'icon',
  'profile',
  'archive',
  'classid',
  'xml:base'
]);

// An address is kept when it has no scheme (a path, "#fragment" or "?query")
// or one of the four the link handling opens.
const SAFE_ADDRESS = /^(?:(?:https?|mailto|tel):|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i;
// What browsers ignore or strip inside an address before reading its scheme.
const ADDRESS_NOISE = /[\u0000-\u0020\u007f-\u009f\u00a0\u1680\u180e\u2000-\u2029\u205f\u3000\ufeff]/g;

export function isSafeAddress(value: string): boolean {
  return SAFE_ADDRESS.test(value.replace(ADDRESS_NOISE, ''));
}

// "a.png 1x, b.png 2x": every candidate address must be safe.
function isSafeSourceSet(value: string): boolean {
  return value
    .split(',')
    .map((candidate) => candidate.trim().split(/\s+/)[0] ?? '')
    .every((address) => address === '' || isSafeAddress(address));
}

const CONFIG: Config = {
  USE_PROFILES: { html: true, svg: true, svgFilters: true, mathMl: true },
  FORBID_TAGS: REMOVED_WITH_CONTENT,
  ADD_FORBID_CONTENTS: REMOVED_WITH_CONTENT,
  FORBID_ATTR: ['srcdoc', 'formaction'],
  // The link handling reads target; data-* attributes stay by default.
  ADD_ATTR: ['target'],
  ALLOWED_URI_REGEXP: SAFE_ADDRESS,
  ALLOW_DATA_ATTR: true
};

let purifier: Purifier | null = null;

function sanitiser(): Purifier | null {
  if (purifier) return purifier;
  if (typeof window === 'undefined') return null;
  const instance = DOMPurify(window);
  if (!instance.isSupported) return null;
  instance.addHook('uponSanitizeAttribute', (_node, data) => {
    const name = data.attrName.toLowerCase();
    if (name.startsWith('on')) data.keepAttr = false;
    else if (name === 'srcset' || name === 'imagesrcset') {
      if (!isSafeSourceSet(data.attrValue)) data.keepAttr = false;
    } else if (URL_ATTRIBUTES.has(name) && !isSafeAddress(data.attrValue)) data.keepAttr = false;
    // An SVG animation aimed at an address attribute could write one later.
    if (name === 'attributename' && URL_ATTRIBUTES.has(data.attrValue.trim().toLowerCase())) data.keepAttr = false;
  });
  purifier = instance;
  return purifier;
}

// Without a sanitiser nothing is shown rather than unchecked markup.
function clean(html: string): string {
  const instance = sanitiser();
  if (!instance) return '';
  return instance.sanitize(html, CONFIG) as string;
}

export function renderMarkdown(text: string): string {
  return clean(marked.parse(text ?? '', { async: false }));
}

export function renderMarkdownInline(text: string): string {
  return clean(marked.parseInline(text ?? '', { async: false }));
}

// The words of an inline Markdown text as they read once rendered, without
// their markup: the name a control takes from an item's text.
export function inlineWords(text: string): string {
  if (typeof document === 'undefined') return text;
  const holder = document.createElement('template');
  holder.innerHTML = renderMarkdownInline(text);
  return (holder.content.textContent ?? '').replace(/\s+/g, ' ').trim();
}

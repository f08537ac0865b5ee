import { describe, expect, it } from 'vitest';
import { renderMarkdown, renderMarkdownInline } from './markdown';

const BANNED_ELEMENTS = ['script', 'style', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'form', 'base', 'link', 'meta', 'animate', 'set'];
const ADDRESS_ATTRIBUTES = ['href', 'src', 'action', 'xlink:href', 'poster', 'background', 'cite', 'formaction', 'data', 'srcset'];
const SAFE_PROTOCOLS = new Set(['http:', 'https:', 'mailto:', 'tel:']);

// Reads an address the way the browser does, independently of the renderer.
function protocolOf(address: string): string {
  return new URL(address, 'https://relative.invalid/').protocol;
}

function fragment(html: string): HTMLTemplateElement {
  const template = document.createElement('template');
  template.innerHTML = html;
  return template;
}

// Every way the markup could run script or leave the app, as found findings.
function dangers(html: string): string[] {
  const found: string[] = [];
  const walker = document.createTreeWalker(fragment(html).content, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_COMMENT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.nodeType === Node.COMMENT_NODE) {
      found.push('comment');
      continue;
    }
    const element = node as Element;
    const name = element.localName.toLowerCase();
    if (BANNED_ELEMENTS.includes(name)) found.push(`<${name}>`);
    for (const attribute of Array.from(element.attributes)) {
      const attr = attribute.name.toLowerCase();
      if (attr.startsWith('on') || attr === 'srcdoc' || attr === 'formaction') found.push(attr);
      if (attr === 'srcset') {
        for (const candidate of attribute.value.split(',')) {
          const address = candidate.trim().split(/\s+/)[0];
          if (address && !SAFE_PROTOCOLS.has(protocolOf(address))) found.push(`srcset=${address}`);
        }
      } else if (ADDRESS_ATTRIBUTES.includes(attr) && !SAFE_PROTOCOLS.has(protocolOf(attribute.value))) {
        found.push(`${attr}=${attribute.value}`);
      }
      if (attr === 'attributename' && /href/i.test(attribute.value)) found.push('animated address');
    }
  }
  return found;
}

describe('renderMarkdown against hostile input', () => {
  const hostile: [string, string][] = [
    ['script element', '<script>alert(1)</script>'],
    ['script in a paragraph', 'text <script>window.pwned = 1</script> more'],
    ['onerror on an image', '<img src="x" onerror="alert(1)">'],
    ['event handler in any case', '<div OnMouseOver="alert(1)">hover</div>'],
    ['javascript link', '[x](javascript:alert(1))'],
    ['javascript link in upper case', '<a href="JAVASCRIPT:alert(1)">x</a>'],
    ['javascript with entities', '<a href="&#106;avascript&colon;alert(1)">x</a>'],
    ['javascript with hex entities', '<a href="&#x6A;&#x61;vascript:alert(1)">x</a>'],
    ['javascript with a tab and a newline', '<a href="java\tscr\nipt:alert(1)">x</a>'],
    ['javascript behind control characters', '<a href="\u0001\u0002javascript:alert(1)">x</a>'],
    ['vbscript', '<a href="vbscript:msgbox(1)">x</a>'],
    ['data html link', '[x](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)'],
    ['data image', '<img src="data:image/svg+xml,<svg onload=alert(1)>">'],
    ['svg with script', '<svg><script>alert(1)</script><circle r="1"/></svg>'],
    ['svg onload', '<svg onload="alert(1)"><rect width="1" height="1"/></svg>'],
    ['xlink:href in svg', '<svg><a xlink:href="javascript:alert(1)"><text>x</text></a></svg>'],
    ['svg animation of a link', '<svg><a><animate attributeName="href" values="javascript:alert(1)"/><text>x</text></a></svg>'],
    ['svg set of a link', '<svg><a><set attributeName="xlink:href" to="javascript:alert(1)"/><text>x</text></a></svg>'],
    ['mathml link', '<math><mtext><a href="javascript:alert(1)">x</a></mtext></math>'],
    ['mathml href on any element', '<math href="javascript:alert(1)"><mi>x</mi></math>'],
    ['nested forms with formaction', '<form action="javascript:alert(1)"><form><button formaction="javascript:alert(2)">go</button></form></form>'],
    ['iframe srcdoc', '<iframe srcdoc="<script>alert(1)</script>"></iframe>'],
    ['object data', '<object data="javascript:alert(1)"></object>'],
    ['embed', '<embed src="javascript:alert(1)">'],
    ['meta refresh', '<meta http-equiv="refresh" content="0;url=javascript:alert(1)">'],
    ['base href', '<base href="javascript:alert(1)//">'],
    ['style element', '<style>body{background:url(javascript:alert(1))}</style>'],
    ['video poster', '<video poster="javascript:alert(1)"></video>'],
    ['image srcset', '<img srcset="a.png 1x, javascript:alert(1) 2x">'],
    ['noscript mutation', '<noscript><p title="</noscript><img src=x onerror=alert(1)>">'],
    ['comment breakout', '<!--><img src=x onerror=alert(1)>-->'],
    ['markup in a title re-parsed', '<svg></p><style><a id="</style><img src=1 onerror=alert(1)>">'],
    ['math style mutation', '<math><mi><mglyph><style><img src=x onerror=alert(1)></style></mglyph></mi></math>'],
    ['template mutation', '<template><script>alert(1)</script></template>'],
    ['autolinked javascript', '<javascript:alert(1)>']
  ];

  it('the check itself finds the danger in the unsanitised input', () => {
    const missed = hostile.filter(([, input]) => !/<!--|<noscript|<template|<javascript:|\[x\]/.test(input) && dangers(input).length === 0);
    expect(missed.map(([name]) => name)).toEqual([]);
  });

  it.each(hostile)('%s renders inert', (_name, input) => {
    for (const html of [renderMarkdown(input), renderMarkdownInline(input)]) {
      expect(dangers(html)).toEqual([]);
      // Parsing the output again must not bring anything back.
      expect(dangers(fragment(html).innerHTML)).toEqual([]);
    }
  });

  it('removes the listed elements together with their content', () => {
    const html = renderMarkdown('<form><input name="q"> secret-form</form><object>secret-object</object>keep');
    expect(html).not.toContain('secret-form');
    expect(html).not.toContain('secret-object');
    expect(html).toContain('keep');
  });

  it('drops comments, so trace blocks never show', () => {
    const html = renderMarkdown('### Requirement: A\n\n<!-- brevora:trace\ncode: src/a.ts\n-->\n\nThe body.');
    expect(html).not.toContain('brevora:trace');
    expect(html).not.toContain('<!--');
    expect(html).toContain('The body.');
  });

  it('keeps safe addresses, targets, data attributes and formatting', () => {
    const cases: [string, string][] = [
      ['[a](https://example.com/x)', 'href="https://example.com/x"'],
      ['[a](HTTP://example.com)', 'href="HTTP://example.com"'],
      ['[a](mailto:me@example.com)', 'href="mailto:me@example.com"'],
      ['[a](tel:+123)', 'href="tel:+123"'],
      ['[a](/changes)', 'href="/changes"'],
      ['[a](#section)', 'href="#section"'],
      ['[a](?q=1)', 'href="?q=1"'],
      ['[a](docs/a:b.md)', 'href="docs/a:b.md"'],
      ['<a href="https://e.com" target="_blank" data-kind="x">e</a>', 'target="_blank"'],
      ['<a href="https://e.com" data-kind="x">e</a>', 'data-kind="x"'],
      ['<details><summary>More</summary>inside</details>', '<details><summary>More</summary>inside</details>'],
      ['<kbd>Ctrl</kbd> x<sup>2</sup> H<sub>2</sub>O <mark>hit</mark>', '<kbd>Ctrl</kbd> x<sup>2</sup> H<sub>2</sub>O <mark>hit</mark>'],
      ['<span class="note" title="a: b">s</span>', '<span class="note" title="a: b">s</span>'],
      ['<div class="box">d</div>', '<div class="box">d</div>'],
      ['![pic](img/a.png "Title")', '<img src="img/a.png" alt="pic" title="Title">']
    ];
    for (const [input, want] of cases) expect(renderMarkdown(input), input).toContain(want);
  });
});

describe('renderMarkdown on ordinary GitHub-flavoured Markdown', () => {
  it('renders tables, task lists, strikethrough and bare addresses', () => {
    const html = renderMarkdown(
      '| a | b |\n|:--|--:|\n| 1 | 2 |\n\n- [x] done\n- [ ] open\n\n~~gone~~ see https://example.com'
    );
    const doc = fragment(html).content;
    expect(doc.querySelectorAll('table th')).toHaveLength(2);
    expect(doc.querySelector('td')?.textContent).toBe('1');
    const boxes = Array.from(doc.querySelectorAll('input[type="checkbox"]')) as HTMLInputElement[];
    expect(boxes.map((b) => [b.disabled, b.checked])).toEqual([
      [true, true],
      [true, false]
    ]);
    expect(doc.querySelector('del')?.textContent).toBe('gone');
    expect(doc.querySelector('a')?.getAttribute('href')).toBe('https://example.com');
  });

  it('breaks lines inside a paragraph', () => {
    expect(renderMarkdown('one\ntwo')).toBe('<p>one<br>two</p>\n');
  });

  it('renders code blocks by its own rules', () => {
    const cases: [string, string][] = [
      ['```ts\nlet a = 1 < 2 && b > c;\n```', '<pre><code class="language-ts">let a = 1 &lt; 2 &amp;&amp; b &gt; c;</code></pre>'],
      ['```\nplain "quoted" \'text\'\n```', '<pre><code>plain "quoted" \'text\'</code></pre>'],
      ['```  js title="x y"  \ncode\n```', '<pre><code class="language-js title=&quot;x y&quot;">code</code></pre>'],
      ['    indented <b>\n', '<pre><code>indented &lt;b&gt;\n</code></pre>'],
      ['```\n&amp; stays typed\n```', '<pre><code>&amp;amp; stays typed</code></pre>']
    ];
    for (const [input, want] of cases) expect(renderMarkdown(input).trim(), input).toBe(want);
  });

  it('shows element names in inline code as text', () => {
    expect(renderMarkdown('use `<script>` & `a&b`')).toBe('<p>use <code>&lt;script&gt;</code> &amp; <code>a&amp;b</code></p>\n');
  });
});

describe('renderMarkdownInline', () => {
  it('renders one line without block elements', () => {
    const html = renderMarkdownInline('**bold** and `code` [l](https://e.com)');
    expect(html).toBe('<strong>bold</strong> and <code>code</code> <a href="https://e.com">l</a>');
  });
});

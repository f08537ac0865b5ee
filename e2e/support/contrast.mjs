// Measures in the page what a reader sees: the contrast of texts and of
// control edges against the colours actually behind them, and the ring of
// the focused control. Runs inside the page (page.evaluate); answers plain
// records the suites compare with their limits.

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
];

// 4.5:1 for text and placeholders in the high-contrast themes, 3:1 elsewhere
// and for edges.
export function textLimit(theme) {
  return theme.startsWith('high-contrast') ? 4.5 : 3;
}

// Stops transitions, so a colour read is the colour shown.
export async function holdStill(page) {
  await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; animation: none !important; }' });
}

// Runs in the page: mode "readability" answers every text of a badge,
// button or tab, the placeholder of every field against the field's own
// fill, and the weakest side of every check box (ticked or not), unticked
// task box and field (dialogs included) with its contrast, leaving out
// disabled and dimmed controls; mode "ring" answers the focused control's ring: whether one is
// drawn and its contrast against what lies under it (the surroundings for a
// ring outside the control, the control itself for one drawn inside). A
// ring that an enclosing element draws for the control (a list row's header
// round its toggle) counts as the control's.
function inPage(mode) {
  const parse = (text) => {
    let m = /^rgba?\(([^)]*)\)/.exec(text);
    if (m) {
      const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
      return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
    }
    m = /^color\(srgb ([^)]*)\)/.exec(text);
    if (m) {
      const p = m[1].split(/[\s/]+/).filter(Boolean).map(Number);
      return [p[0] * 255, p[1] * 255, p[2] * 255, p.length > 3 ? p[3] : 1];
    }
    return [0, 0, 0, 0];
  };
  const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
  const backdropOf = (element) => {
    const chain = [];
    for (let at = element; at; at = at.parentElement) chain.unshift(at);
    let colour = [255, 255, 255, 1];
    for (const at of chain) colour = over(parse(getComputedStyle(at).backgroundColor), colour);
    return colour;
  };
  const luminance = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
    return Math.round(((x + 0.05) / (y + 0.05)) * 100) / 100;
  };
  const describe = (element) => {
    const mark = [...element.attributes].find((a) => a.name.startsWith('data-') && a.name !== 'data-tooltip');
    const text = (element.getAttribute('aria-label') || element.textContent || '').trim().replace(/\s+/g, ' ').slice(0, 30);
    return `${element.tagName.toLowerCase()}${mark ? `[${mark.name}]` : ''}.${String(element.className).split(' ')[0]} "${text}"`;
  };
  const dimmed = (element) => {
    for (let at = element; at; at = at.parentElement) if (Number(getComputedStyle(at).opacity) < 1) return true;
    return false;
  };
  const shown = (element) => {
    const box = element.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && getComputedStyle(element).visibility === 'visible';
  };

  if (mode === 'ring') {
    const focused = document.activeElement;
    if (!focused || focused === document.body) return null;
    const drawsRing = (e) => getComputedStyle(e).outlineStyle !== 'none' && parseFloat(getComputedStyle(e).outlineWidth) >= 2;
    let element = focused;
    for (let up = focused.parentElement; !drawsRing(element) && up && up !== document.body; up = up.parentElement) {
      if (drawsRing(up)) element = up;
    }
    const style = getComputedStyle(element);
    let colour = null;
    let inside = false;
    if (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2) {
      colour = parse(style.outlineColor);
      inside = parseFloat(style.outlineOffset) < 0;
    } else {
      const ring = /(rgba?\([^)]*\)|color\([^)]*\)) 0px 0px 0px ([2-9])px/.exec(style.boxShadow);
      if (ring) colour = parse(ring[1]);
    }
    const under = inside ? backdropOf(element) : backdropOf(element.parentElement);
    return {
      what: describe(focused),
      visible: focused.matches(':focus-visible'),
      ring: colour !== null && colour[3] > 0,
      ratio: colour ? ratio(over(colour, under), under) : 0
    };
  }

  // With a dialog open, only the dialog is read: the page lies under its backdrop.
  const scope = document.querySelector('[role="dialog"]') ?? document;
  const found = [];
  for (const element of scope.querySelectorAll('.badge, .tab-badge, button, .nav-tab, .tab-btn')) {
    if (!shown(element) || element.disabled || dimmed(element) || element.closest('.disabled')) continue;
    if (!element.textContent.trim() && !element.querySelector('svg')) continue;
    const behind = backdropOf(element);
    const colour = over(parse(getComputedStyle(element).color), behind);
    found.push({ kind: 'text', what: describe(element), ratio: ratio(colour, behind) });
  }
  for (const element of scope.querySelectorAll('input[placeholder], textarea[placeholder]')) {
    if (!shown(element) || element.disabled || dimmed(element)) continue;
    const fill = backdropOf(element);
    const colour = over(parse(getComputedStyle(element, '::placeholder').color), fill);
    found.push({ kind: 'placeholder', what: `${describe(element)} "${element.placeholder}"`, ratio: ratio(colour, fill) });
  }
  for (const element of scope.querySelectorAll('input[type="checkbox"], [data-task-box]:not(.checked), .input')) {
    if (!shown(element) || element.disabled || dimmed(element)) continue;
    const around = backdropOf(element.parentElement);
    const style = getComputedStyle(element);
    // A side without a border is its fill's edge.
    const sides = ['Top', 'Right', 'Bottom', 'Left'].map((side) =>
      (parseFloat(style[`border${side}Width`]) || 0) > 0 ? ratio(over(parse(style[`border${side}Color`]), around), around) : 0
    );
    const best = Math.max(Math.min(...sides), ratio(backdropOf(element), around));
    const state = element.matches(':checked, .checked') ? ' (ticked)' : '';
    found.push({ kind: 'edge', what: describe(element) + state, ratio: best });
  }
  return found;
}

// Every text and edge of the page at rest (the pointer parked outside it)
// with its contrast (see inPage).
export async function measureReadability(page) {
  await page.mouse.move(0, 0);
  return page.evaluate(inPage, 'readability');
}

// The focused control's ring, or null when nothing has the focus.
export function measureFocusRing(page) {
  return page.evaluate(inPage, 'ring');
}

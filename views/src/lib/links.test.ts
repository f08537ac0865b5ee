import { describe, expect, it, vi } from 'vitest';
import { classifyLink, handleLinkClick, shortcutRoute } from './links';

describe('classifyLink', () => {
  it.each([
    ['mailto:a@b.c', 'mailto'],
    ['MAILTO:a@b.c', 'mailto'],
    ['tel:123', 'tel'],
    ['Tel:123', 'tel'],
    ['http://x.org', 'external'],
    ['HTTPS://x.org', 'external'],
    ['/settings', 'internal'],
    ['//evil.example/x', 'other'],
    ['specs', 'other'],
    ['#top', 'other'],
    ['ftp://x.org', 'other']
  ])('%s is %s', (href, kind) => {
    expect(classifyLink(href)).toBe(kind);
  });
});

describe('handleLinkClick', () => {
  function click(html: string) {
    document.body.innerHTML = html;
    const target = document.querySelector('[data-hit]') ?? document.body.firstElementChild!;
    const event = new MouseEvent('click', { bubbles: true, cancelable: true });
    Object.defineProperty(event, 'target', { value: target });
    const actions = { openExternal: vi.fn(), navigate: vi.fn() };
    handleLinkClick(event, actions, window.location.origin);
    return { prevented: event.defaultPrevented, ...actions };
  }

  it.each([
    // html, prevented, opened, navigated
    ['<a href="https://x.org/a"><span data-hit>in</span></a>', true, 'https://x.org/a', null],
    ['<a href="mailto:a@b.c">m</a>', true, 'mailto:a@b.c', null],
    ['<a href="/settings">s</a>', true, null, '/settings'],
    ['<a href="specs">r</a>', false, null, null],
    ['<a href="#x">f</a>', false, null, null],
    ['<a>no href</a>', false, null, null],
    ['<span>no link</span>', false, null, null],
    ['<a href="https://x.org" target="_blank">b</a>', false, null, null],
    // Left to the web view, yet never away from the app's origin.
    ['<a href="https://x.org" data-native>n</a>', true, 'https://x.org', null],
    ['<a href="https://x.org" download>d</a>', true, 'https://x.org', null],
    ['<a href="ftp://x.org/f">o</a>', true, null, null],
    ['<a href="//evil.example/x">p</a>', true, null, null]
  ])('%s', (html, prevented, opened, navigated) => {
    const r = click(html);
    expect(r.prevented).toBe(prevented);
    expect(r.openExternal.mock.calls).toEqual(opened ? [[opened]] : []);
    expect(r.navigate.mock.calls).toEqual(navigated ? [[navigated]] : []);
  });
});

describe('shortcutRoute', () => {
  function key(init: KeyboardEventInit, target?: HTMLElement) {
    const event = new KeyboardEvent('keydown', init);
    if (target) Object.defineProperty(event, 'target', { value: target });
    return shortcutRoute(event);
  }

  it('maps Cmd/Ctrl+1/2/3 and nothing else', () => {
    expect(key({ key: '1', metaKey: true })).toBe('/changes');
    expect(key({ key: '2', ctrlKey: true })).toBe('/specs');
    expect(key({ key: '3', ctrlKey: true })).toBe('/archive');
    expect(key({ key: '4', metaKey: true })).toBeNull();
    expect(key({ key: '2' })).toBeNull();
    expect(key({ key: '1', metaKey: true }, document.createElement('input'))).toBeNull();
    expect(key({ key: '1', ctrlKey: true }, document.createElement('textarea'))).toBeNull();
    const editable = document.createElement('div');
    editable.setAttribute('contenteditable', 'true');
    document.body.append(editable);
    expect(key({ key: '1', ctrlKey: true }, editable)).toBeNull();
    const box = document.createElement('input');
    box.type = 'checkbox';
    expect(key({ key: '1', ctrlKey: true }, box)).toBe('/changes');
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { showInitModal, showMigrateModal } from '$lib/stores/project';
import { isTourActive, readViewedStepIds, startHeaderTour, startNavTour } from './tour';

const STATE = 'brevora-tour-state';

function drawTargets() {
  document.body.innerHTML = [
    'header-open-project',
    'header-recent-projects',
    'header-theme',
    'header-locale',
    'nav-overview',
    'nav-changes',
    'nav-specs',
    'nav-archive',
    'nav-todos'
  ]
    .map((id) => `<button data-tour="${id}">${id}</button>`)
    .join('');
}

function popover() {
  return {
    title: document.querySelector('.driver-popover-title')?.textContent,
    progress: document.querySelector('.driver-popover-progress-text')?.textContent
  };
}

function press(selector: string) {
  (document.querySelector(selector) as HTMLElement).click();
}

// The overlay draws a step over animation frames; this runs them to the end.
function drawStep() {
  vi.advanceTimersByTime(1000);
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'Date', 'setTimeout', 'clearTimeout'] });
  localStorage.clear();
  drawTargets();
});

afterEach(() => {
  if (get(isTourActive)) press('.driver-popover-close-btn');
  document.body.innerHTML = '';
  vi.useRealTimers();
});

describe('tour state', () => {
  it.each(['{}', 'not json', '{"viewedStepIds": "x"}'])('counts %s as nothing viewed', (text) => {
    localStorage.setItem(STATE, text);
    expect(readViewedStepIds()).toEqual([]);
  });
});

describe('a tour run', () => {
  it('shows each step once: closed on the second, the next run shows the rest', () => {
    startHeaderTour();
    expect(get(isTourActive)).toBe(true);
    expect(popover()).toEqual({ title: 'Open Project', progress: '1 of 4' });
    drawStep();
    press('.driver-popover-next-btn');
    drawStep();
    expect(popover().progress).toBe('2 of 4');
    press('.driver-popover-close-btn');
    expect(get(isTourActive)).toBe(false);
    expect(JSON.parse(localStorage.getItem(STATE)!)).toEqual({
      viewedStepIds: ['header-open-project', 'header-recent-projects']
    });

    startHeaderTour();
    expect(popover()).toEqual({ title: 'Theme', progress: '1 of 2' });
    drawStep();
    press('.driver-popover-prev-btn');
    press('.driver-popover-close-btn');
    expect(readViewedStepIds()).toEqual(['header-open-project', 'header-recent-projects', 'header-theme']);
  });

  it('starts nothing once every step was seen', () => {
    localStorage.setItem(STATE, JSON.stringify({ viewedStepIds: ['nav-overview', 'nav-changes', 'nav-specs', 'nav-archive', 'nav-todos'] }));
    startNavTour();
    expect(get(isTourActive)).toBe(false);
    expect(document.querySelector('.driver-popover')).toBeNull();
  });

  it('replaces an open run with a new one', () => {
    startHeaderTour();
    drawStep();
    startNavTour();
    expect(get(isTourActive)).toBe(true);
    expect(popover()).toEqual({ title: 'Overview', progress: '1 of 5' });
    expect(document.querySelectorAll('.driver-popover')).toHaveLength(1);
    drawStep();
    expect(readViewedStepIds()).toEqual(['header-open-project', 'nav-overview']);
  });

  it('counts a step from the moment its popover shows, before its highlight has ended', () => {
    startNavTour();
    vi.advanceTimersByTime(20);
    press('.driver-popover-close-btn');
    expect(readViewedStepIds()).toEqual(['nav-overview']);
    startNavTour();
    expect(popover()).toEqual({ title: 'In Progress', progress: '1 of 4' });
  });

  it.each([
    ['replaced', () => startNavTour(), ['nav-overview']],
    ['closed', () => press('.driver-popover-close-btn'), []]
  ])('records no step of a run %s before its first step was drawn', (_name, end, viewed) => {
    startHeaderTour();
    end();
    drawStep();
    expect(readViewedStepIds()).toEqual(viewed);
    startHeaderTour();
    expect(popover()).toEqual({ title: 'Open Project', progress: '1 of 4' });
  });
});

describe('the tour and the project dialogs', () => {
  afterEach(() => {
    showInitModal.set(false);
    showMigrateModal.set(false);
  });

  it.each([
    ['upgrade', showMigrateModal],
    ['initialisation', showInitModal]
  ])('waits while the %s dialog is shown', (_name, flag) => {
    flag.set(true);
    startNavTour();
    expect(document.querySelector('.driver-popover')).toBeNull();
    expect(get(isTourActive)).toBe(false);
    expect(readViewedStepIds()).toEqual([]);
    flag.set(false);
    vi.advanceTimersByTime(0);
    expect(popover()).toEqual({ title: 'Overview', progress: '1 of 5' });
    expect(get(isTourActive)).toBe(true);
  });

  it('a dialog that opens over a run closes it; the run comes back with the steps not yet seen', () => {
    startHeaderTour();
    drawStep();
    press('.driver-popover-next-btn');
    drawStep();
    showMigrateModal.set(true);
    expect(document.querySelector('.driver-popover')).toBeNull();
    expect(get(isTourActive)).toBe(false);
    showMigrateModal.set(false);
    vi.advanceTimersByTime(0);
    expect(popover()).toEqual({ title: 'Theme', progress: '1 of 2' });
  });

  // The key or click that closed the dialog has run its course before the
  // run starts; the release of a key held then does not close the run.
  it.each([
    ['Escape', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))],
    ['a click', () => {}]
  ])('the run starts however the dialog closed (%s) and stays', (_name, closingPress) => {
    showMigrateModal.set(true);
    startNavTour();
    closingPress();
    showMigrateModal.set(false);
    expect(document.querySelector('.driver-popover')).toBeNull();
    vi.advanceTimersByTime(0);
    expect(popover()).toEqual({ title: 'Overview', progress: '1 of 5' });
    document.dispatchEvent(new KeyboardEvent('keyup', { key: 'Escape', bubbles: true }));
    expect(get(isTourActive)).toBe(true);
    // A key pressed and let go in the run acts on it.
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    document.dispatchEvent(new KeyboardEvent('keyup', { key: 'Escape', bubbles: true }));
    expect(get(isTourActive)).toBe(false);
  });
});

// The guided tour over the header's controls and the navigation tabs. Each
// step shows until its popover has been shown once; the ids already shown are kept
// under "brevora-tour-state".

import { driver, type Driver } from 'driver.js';
import 'driver.js/dist/driver.css';
import { derived, get, writable } from 'svelte/store';
import { t } from '$lib/i18n';
import { showInitModal, showMigrateModal } from '$lib/stores/project';

export interface TourStep {
  id: string;
  element: string;
  titleKey: string;
  descriptionKey: string;
  side: 'bottom';
}

const STORAGE_KEY = 'brevora-tour-state';

function step(id: string): TourStep {
  return {
    id,
    element: `[data-tour="${id}"]`,
    titleKey: `tour.${id}.title`,
    descriptionKey: `tour.${id}.description`,
    side: 'bottom'
  };
}

export const HEADER_TOUR_STEPS: TourStep[] = [
  'header-open-project',
  'header-recent-projects',
  'header-theme',
  'header-locale'
].map(step);

export const NAV_TOUR_STEPS: TourStep[] = ['nav-overview', 'nav-changes', 'nav-specs', 'nav-archive', 'nav-todos'].map(step);

export const isTourActive = writable<boolean>(false);

// An absent or unreadable state counts as no step viewed.
export function readViewedStepIds(): string[] {
  try {
    const text = localStorage.getItem(STORAGE_KEY);
    if (!text) return [];
    const state = JSON.parse(text);
    const ids = state?.viewedStepIds;
    return Array.isArray(ids) ? ids.filter((id: unknown) => typeof id === 'string') : [];
  } catch {
    return [];
  }
}

export function markStepViewed(id: string): void {
  const viewed = readViewedStepIds();
  if (viewed.includes(id)) return;
  viewed.push(id);
  try {
    localStorage.setItem(STORAGE_KEY, JSON.stringify({ viewedStepIds: viewed }));
  } catch {
    // no local storage: the step shows again next time
  }
}

let overlay: Driver | null = null;
let overlaySteps: TourStep[] = [];
// Removes the open run's key listeners (ignoreHeldKeys).
let stopIgnoringKeys: (() => void) | null = null;

// The tour never covers a project dialog: a run asked for while the
// initialisation or upgrade dialog is shown, or one that such a dialog
// interrupts, waits until the dialog has closed and then shows the steps not
// yet seen.
const projectDialogShown = derived([showInitModal, showMigrateModal], ([init, migrate]) => init || migrate);
let waiting: TourStep[] | null = null;

function closeOverlay(): void {
  const run = overlay;
  overlay = null;
  if (!run) return;
  run.destroy();
  stopIgnoringKeys?.();
  stopIgnoringKeys = null;
  isTourActive.set(false);
}

// A run that waited starts once the dialog's closing has run its course:
// in a task of its own, after the click or key press that closed it.
let resumeTimer: ReturnType<typeof setTimeout> | null = null;

projectDialogShown.subscribe((shown) => {
  if (resumeTimer !== null) {
    clearTimeout(resumeTimer);
    resumeTimer = null;
  }
  if (shown) {
    if (overlay) {
      waiting = overlaySteps;
      closeOverlay();
    }
  } else if (waiting) {
    resumeTimer = setTimeout(() => {
      resumeTimer = null;
      const steps = waiting;
      waiting = null;
      if (steps && !get(projectDialogShown)) runTour(steps);
    }, 0);
  }
});

// The overlay acts on a key when it is let go. A key already held when a run
// starts (the Escape that closed a dialog) belongs to what it pressed there:
// its release does not reach the overlay. Answers the listeners' removal.
function ignoreHeldKeys(): () => void {
  const pressed = new Set<string>();
  const onKeydown = (event: KeyboardEvent) => pressed.add(event.key);
  const onKeyup = (event: KeyboardEvent) => {
    if (pressed.delete(event.key)) return;
    event.stopImmediatePropagation();
  };
  document.addEventListener('keydown', onKeydown, true);
  document.addEventListener('keyup', onKeyup, true);
  return () => {
    document.removeEventListener('keydown', onKeydown, true);
    document.removeEventListener('keyup', onKeyup, true);
  };
}

function runTour(steps: TourStep[]): void {
  const viewed = readViewedStepIds();
  const remaining = steps.filter((s) => !viewed.includes(s.id));
  if (remaining.length === 0) return;
  // A new run replaces an open one, also while it waits.
  if (get(projectDialogShown)) {
    closeOverlay();
    waiting = steps;
    return;
  }
  waiting = null;
  const tr = get(t);

  overlay?.destroy();
  isTourActive.set(true);
  stopIgnoringKeys?.();
  const stopIgnoring = ignoreHeldKeys();
  stopIgnoringKeys = stopIgnoring;
  const run: Driver = driver({
    showProgress: true,
    nextBtnText: tr('tour.next'),
    prevBtnText: tr('tour.prev'),
    doneBtnText: tr('tour.done'),
    stagePadding: 4,
    stageRadius: 4,
    overlayOpacity: 0.5,
    steps: remaining.map((s) => ({
      element: s.element,
      popover: { title: tr(s.titleKey), description: tr(s.descriptionKey), side: s.side }
    })),
    // A step counts as seen once its popover is on the screen, before the
    // highlight's animation ends: the popover is put in the page at once, and
    // shows at the next frame unless the run was replaced or closed before
    // then, which leaves the step for the next start.
    onPopoverRender: (popover, { state }) => {
      const id = remaining[state.activeIndex ?? 0].id;
      requestAnimationFrame(() => {
        if (overlay === run && popover.wrapper.isConnected) markStepViewed(id);
      });
    },
    onDestroyStarted: () => {
      if (overlay === run) overlay = null;
      isTourActive.set(false);
      run.destroy();
    },
    onDestroyed: () => {
      if (stopIgnoringKeys === stopIgnoring) stopIgnoringKeys = null;
      stopIgnoring();
    }
  });
  overlay = run;
  overlaySteps = steps;
  run.drive();
}

export function startHeaderTour(): void {
  runTour(HEADER_TOUR_STEPS);
}

export function startNavTour(): void {
  runTour(NAV_TOUR_STEPS);
}

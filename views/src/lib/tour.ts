// The guided tour over the header's controls and the navigation tabs. Each
// step shows until it has been drawn once; the ids already shown are kept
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
  isTourActive.set(false);
}

projectDialogShown.subscribe((shown) => {
  if (shown) {
    if (overlay) {
      waiting = overlaySteps;
      closeOverlay();
    }
  } else if (waiting) {
    const steps = waiting;
    waiting = null;
    runTour(steps);
  }
});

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
    // A step counts as seen once the overlay has finished drawing it: a run
    // replaced or closed before then leaves the step for the next start.
    onHighlighted: (_element, _step, { state }) => {
      markStepViewed(remaining[state.activeIndex ?? 0].id);
    },
    onDestroyStarted: () => {
      if (overlay === run) overlay = null;
      isTourActive.set(false);
      run.destroy();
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

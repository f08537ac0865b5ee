// The files of a change folder, in progress or archived, and the counts of
// its delta specs.

import type { DeltaSpecInfo } from '$lib/types';

export interface DeltaTotals {
  added: number;
  modified: number;
  removed: number;
}

export function deltaTotals(deltas: readonly DeltaSpecInfo[]): DeltaTotals {
  const totals = { added: 0, modified: 0, removed: 0 };
  for (const delta of deltas) {
    totals.added += delta.plan.added.length;
    totals.modified += delta.plan.modified.length;
    totals.removed += delta.plan.removed.length;
  }
  return totals;
}

export const changeFile = {
  proposal: (path: string) => `${path}/proposal.md`,
  design: (path: string) => `${path}/design.md`,
  tasks: (path: string) => `${path}/tasks.md`,
  deltaSpec: (path: string, capability: string) => `${path}/specs/${capability}/spec.md`
};

// What the agents dialog works out from the tool list and the ticks.

import type { AgentInfo } from '$lib/types';

export type AgentChange = 'add' | 'remove' | null;

export interface AgentSelection {
  initial: string[];
  selected: string[];
}

export function initialSelection(agents: AgentInfo[]): AgentSelection {
  const initial = agents.filter((a) => a.installed).map((a) => a.id);
  return { initial, selected: [...initial] };
}

// An installed global tool lives outside the project and stays selected.
export function isLocked(agent: AgentInfo): boolean {
  return agent.global && agent.installed;
}

export function toggleAgent(selection: AgentSelection, agent: AgentInfo): AgentSelection {
  if (isLocked(agent)) return selection;
  const selected = selection.selected.includes(agent.id)
    ? selection.selected.filter((id) => id !== agent.id)
    : [...selection.selected, agent.id];
  return { ...selection, selected };
}

// Ids to add in the order they were ticked; ids to remove in list order.
export function pendingChanges(selection: AgentSelection): { add: string[]; remove: string[] } {
  return {
    add: selection.selected.filter((id) => !selection.initial.includes(id)),
    remove: selection.initial.filter((id) => !selection.selected.includes(id))
  };
}

export function agentChange(selection: AgentSelection, id: string): AgentChange {
  const was = selection.initial.includes(id);
  const is = selection.selected.includes(id);
  return is && !was ? 'add' : was && !is ? 'remove' : null;
}

// "(+2 / -1)", "(-1)"; empty when nothing changes.
export function changeCounts(add: number, remove: number): string {
  const parts = [add > 0 ? `+${add}` : '', remove > 0 ? `-${remove}` : ''].filter(Boolean);
  return parts.length ? `(${parts.join(' / ')})` : '';
}

import { describe, expect, it } from 'vitest';
import type { AgentInfo } from '$lib/types';
import { agentChange, changeCounts, initialSelection, pendingChanges, toggleAgent } from './agentSelection';

function agent(id: string, installed: boolean, global = false): AgentInfo {
  return { id, name: id, description: '', installed, recommended: true, global };
}

const list = [agent('claude', true), agent('codex', true, true), agent('cursor', false), agent('github-copilot', true), agent('cline', false)];

describe('the agents selection', () => {
  it('removes in list order, adds in the order ticked, and counts both', () => {
    let s = initialSelection(list);
    for (const id of ['github-copilot', 'cline', 'claude', 'cursor']) s = toggleAgent(s, list.find((a) => a.id === id)!);
    expect(pendingChanges(s)).toEqual({ add: ['cline', 'cursor'], remove: ['claude', 'github-copilot'] });
    expect(agentChange(s, 'cline')).toBe('add');
    expect(agentChange(s, 'claude')).toBe('remove');
    expect(agentChange(s, 'codex')).toBeNull();
    expect(changeCounts(2, 1)).toBe('(+2 / -1)');
    expect(changeCounts(0, 1)).toBe('(-1)');
    expect(changeCounts(0, 0)).toBe('');
  });

  it('keeps an installed global tool, and ticking twice changes nothing', () => {
    let s = toggleAgent(initialSelection(list), list[1]);
    expect(s.selected).toContain('codex');
    s = toggleAgent(toggleAgent(s, list[2]), list[2]);
    expect(pendingChanges(s)).toEqual({ add: [], remove: [] });
  });
});

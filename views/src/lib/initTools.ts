// The AI tools offered when a project gets its OpenSpec layout.

import { writable } from 'svelte/store';

export interface ToolChoice {
  id: string;
  name: string;
  description: string;
}

// Fixed names and descriptions, the same in every language.
export const RECOMMENDED_TOOLS: ToolChoice[] = [
  { id: 'antigravity', name: 'Antigravity', description: 'AI coding assistant' },
  { id: 'claude', name: 'Claude Code', description: 'Anthropic CLI' },
  { id: 'codex', name: 'Codex', description: 'OpenAI CLI' },
  { id: 'cursor', name: 'Cursor', description: 'AI-first editor' },
  { id: 'gemini', name: 'Gemini CLI', description: 'Google AI CLI' },
  { id: 'github-copilot', name: 'GitHub Copilot', description: 'GitHub AI' },
  { id: 'opencode', name: 'OpenCode', description: 'Open source AI' }
];

export const OTHER_TOOLS: ToolChoice[] = [
  { id: 'amazon-q', name: 'Amazon Q Developer', description: 'AWS AI assistant' },
  { id: 'auggie', name: 'Auggie (Augment CLI)', description: 'Augment Code CLI' },
  { id: 'cline', name: 'Cline', description: 'VS Code extension' },
  { id: 'codebuddy', name: 'CodeBuddy Code', description: 'CodeBuddy CLI' },
  { id: 'continue', name: 'Continue', description: 'VS Code / JetBrains' },
  { id: 'costrict', name: 'CoStrict', description: 'AI assistant' },
  { id: 'crush', name: 'Crush', description: 'AI coding tool' },
  { id: 'factory', name: 'Factory Droid', description: 'Factory AI' },
  { id: 'iflow', name: 'iFlow', description: 'AI workflow tool' },
  { id: 'kilocode', name: 'Kilo Code', description: 'AI coding assistant' },
  { id: 'qoder', name: 'Qoder (CLI)', description: 'Qoder CLI' },
  { id: 'qwen', name: 'Qwen Code', description: 'Alibaba AI' },
  { id: 'roocode', name: 'RooCode', description: 'AI assistant' },
  { id: 'windsurf', name: 'Windsurf', description: 'Codeium editor' }
];

// The choice outlives the dialog for as long as the views run.
export const initSelection = writable<string[]>(['claude']);

// A selected tool is removed; another one is appended, so the list keeps
// the order in which the tools were chosen.
export function toggleTool(selection: string[], id: string): string[] {
  return selection.includes(id) ? selection.filter((t) => t !== id) : [...selection, id];
}

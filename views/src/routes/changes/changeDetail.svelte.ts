// The expanded change of the changes page: the loader's files, its task
// list as lines and its editors. A reload never overwrites a task edit made
// after it was sent.

import { get } from 'svelte/store';
import { t } from '$lib/i18n';
import { toast } from '$lib/stores/notifications';
import { writeFile } from '$lib/api';
import { ChangeLoader } from '$lib/changeLoader.svelte';
import { refreshProject } from '$lib/project';
import {
  addTask,
  deleteLine,
  editTask,
  moveLine,
  nextLineId,
  parseTaskLines,
  serializeTaskLines,
  setAllDone,
  toggleTask,
  type TaskLine
} from '$lib/taskLines';
import { changeFile } from '$lib/changeFiles';
import type { ChangeTab } from '$lib/components/ChangeTabs.svelte';

export type { ChangeTab };
export type DocumentKind = 'proposal' | 'design';

const SAVED_KEY: Record<DocumentKind, [string, string]> = {
  proposal: ['changes.proposalSaved', 'changes.proposalSaveFailed'],
  design: ['changes.designSaved', 'changes.designSaveFailed']
};

export class ChangeDetail extends ChangeLoader {
  taskLines = $state<TaskLine[]>([]);
  // An open editor holds its edit text; null is a closed editor.
  proposalEdit = $state<string | null>(null);
  designEdit = $state<string | null>(null);
  specEdit = $state<{ capability: string; text: string } | null>(null);
  editingTask = $state<{ id: number; text: string } | null>(null);

  private lastLineId = 0;

  constructor() {
    super('tasks');
  }

  protected override reset(): void {
    super.reset();
    this.taskLines = [];
    this.proposalEdit = null;
    this.designEdit = null;
    this.specEdit = null;
    this.editingTask = null;
  }

  protected override tasksFailed(error: unknown, again: boolean): void {
    console.error(again ? 'Failed to reload tasks:' : 'Failed to load tasks:', error);
  }

  // Line ids become line indexes again; a task being edited keeps its field
  // while a line of the same id is still a task.
  protected override applyTasks(text: string): void {
    super.applyTasks(text);
    this.taskLines = parseTaskLines(text);
    const editing = this.editingTask;
    if (editing && !this.taskLines.some((line) => line.id === editing.id && line.isTask)) this.editingTask = null;
  }

  // ---- The task list: every change is written back at once.

  private change(next: TaskLine[] | null): void {
    if (next === null) return;
    this.taskEdits++;
    this.taskLines = next;
    void this.saveTasks(next);
  }

  private async saveTasks(lines: TaskLine[]): Promise<void> {
    if (this.selectedId === null) return;
    try {
      await writeFile(changeFile.tasks(this.selectedPath), serializeTaskLines(lines));
      await refreshProject();
    } catch (error) {
      console.error('Failed to save tasks:', error);
    }
  }

  tick(id: number): void {
    this.change(toggleTask(this.taskLines, id));
  }

  startEdit(line: TaskLine): void {
    if (line.isTask) this.editingTask = { id: line.id, text: line.text };
  }

  cancelEdit(): void {
    this.editingTask = null;
  }

  commitEdit(): void {
    const editing = this.editingTask;
    if (!editing) return;
    this.editingTask = null;
    this.change(editTask(this.taskLines, editing.id, editing.text));
  }

  add(text: string): boolean {
    const id = nextLineId(this.lastLineId);
    const next = addTask(this.taskLines, text, id);
    if (next === null) return false;
    this.lastLineId = id;
    this.change(next);
    return true;
  }

  remove(id: number): void {
    this.change(deleteLine(this.taskLines, id));
  }

  move(from: number, to: number): void {
    this.change(moveLine(this.taskLines, from, to));
  }

  markAll(done: boolean): void {
    this.change(setAllDone(this.taskLines, done));
  }

  // ---- Proposal and design: a failed save keeps the editor and its text.

  openEditor(kind: DocumentKind): void {
    if (kind === 'proposal') this.proposalEdit = this.proposal;
    else this.designEdit = this.design;
  }

  closeEditor(kind: DocumentKind): void {
    if (kind === 'proposal') this.proposalEdit = null;
    else this.designEdit = null;
  }

  async saveDocument(kind: DocumentKind): Promise<void> {
    const text = kind === 'proposal' ? this.proposalEdit : this.designEdit;
    if (text === null) return;
    const generation = this.selection;
    const [saved, failed] = SAVED_KEY[kind];
    this.documentEdits++;
    try {
      await writeFile(changeFile[kind](this.selectedPath), text);
    } catch (error) {
      console.error(kind === 'proposal' ? 'Failed to save proposal:' : 'Failed to save design:', error);
      toast.error(get(t)(failed));
      return;
    }
    toast.success(get(t)(saved));
    if (!this.current(generation)) return;
    if (kind === 'proposal') this.proposal = text;
    else this.design = text;
    this.closeEditor(kind);
  }

  // ---- The delta-spec editor works on the first delta spec.

  openSpecEditor(): void {
    const first = this.deltas[0];
    if (first) this.specEdit = { capability: first.capability, text: first.content };
  }

  closeSpecEditor(): void {
    this.specEdit = null;
  }

  // Writes the edit text; the format check before it is the page's.
  async saveSpec(): Promise<void> {
    const edit = this.specEdit;
    if (!edit) return;
    const generation = this.selection;
    const path = this.selectedPath;
    try {
      await writeFile(changeFile.deltaSpec(path, edit.capability), edit.text);
    } catch (error) {
      console.error('Failed to save spec:', error);
      toast.error(get(t)('changes.specSaveFailed'));
      return;
    }
    toast.success(get(t)('changes.specSaved'));
    if (!this.current(generation)) return;
    this.specEdit = null;
    await this.readDeltas(generation, path, 'Failed to reload delta specs:');
  }
}

// The expanded change of the changes page: its files, its task list and its
// editors. Answers of reads that arrive after the selection moved on are
// dropped (one generation per selection), and a reload never overwrites a
// task edit made after it was sent (one generation per local task change).

import { get } from 'svelte/store';
import { t } from '$lib/i18n';
import { toast } from '$lib/stores/notifications';
import { getChangeDeltas, readFile, writeFile } from '$lib/api';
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
import type { ChangeInfo, DeltaSpecInfo } from '$lib/types';

export type ChangeTab = 'tasks' | 'proposal' | 'design' | 'specs';
export type DocumentKind = 'proposal' | 'design';

const SAVED_KEY: Record<DocumentKind, [string, string]> = {
  proposal: ['changes.proposalSaved', 'changes.proposalSaveFailed'],
  design: ['changes.designSaved', 'changes.designSaveFailed']
};

export class ChangeDetail {
  selectedId = $state<string | null>(null);
  selectedPath = $state('');
  activeTab = $state<ChangeTab>('tasks');
  proposal = $state('');
  design = $state('');
  taskLines = $state<TaskLine[]>([]);
  tasksLoading = $state(false);
  deltas = $state<DeltaSpecInfo[]>([]);
  deltasLoading = $state(false);
  // An open editor holds its edit text; null is a closed editor.
  proposalEdit = $state<string | null>(null);
  designEdit = $state<string | null>(null);
  specEdit = $state<{ capability: string; text: string } | null>(null);
  editingTask = $state<{ id: number; text: string } | null>(null);

  private selection = 0;
  private localChange = 0;
  private lastLineId = 0;

  toggle(change: ChangeInfo): void {
    if (this.selectedId === change.id) {
      this.collapse();
      return;
    }
    this.reset();
    this.selectedId = change.id;
    this.selectedPath = change.path;
    this.tasksLoading = true;
    this.deltasLoading = true;
    void this.load(false);
  }

  collapse(): void {
    this.reset();
    this.selectedId = null;
    this.selectedPath = '';
  }

  // The selected change's files again, after the lists were replaced.
  reload(): void {
    if (this.selectedId !== null) void this.load(true);
  }

  private reset(): void {
    this.selection++;
    this.proposal = '';
    this.design = '';
    this.taskLines = [];
    this.deltas = [];
    this.tasksLoading = false;
    this.deltasLoading = false;
    this.activeTab = 'tasks';
    this.proposalEdit = null;
    this.designEdit = null;
    this.specEdit = null;
    this.editingTask = null;
  }

  private current(generation: number): boolean {
    return generation === this.selection;
  }

  private async load(again: boolean): Promise<void> {
    const generation = this.selection;
    const path = this.selectedPath;
    const proposal = await readFile(changeFile.proposal(path)).catch(() => '');
    if (!this.current(generation)) return;
    this.proposal = proposal;
    const design = await readFile(changeFile.design(path)).catch(() => '');
    if (!this.current(generation)) return;
    this.design = design;

    const localAtSend = this.localChange;
    try {
      const text = await readFile(changeFile.tasks(path));
      if (this.current(generation) && this.localChange === localAtSend) this.applyTasks(text);
    } catch (error) {
      if (this.current(generation)) {
        console.error(again ? 'Failed to reload tasks:' : 'Failed to load tasks:', error);
      }
    }
    if (!this.current(generation)) return;
    this.tasksLoading = false;

    try {
      const deltas = await getChangeDeltas(path);
      if (this.current(generation)) this.deltas = deltas;
    } catch (error) {
      if (this.current(generation)) {
        console.error(again ? 'Failed to reload delta specs:' : 'Failed to load delta specs:', error);
      }
    }
    if (this.current(generation)) this.deltasLoading = false;
  }

  // Line ids become line indexes again; a task being edited keeps its field
  // while a line of the same id is still a task.
  private applyTasks(text: string): void {
    this.taskLines = parseTaskLines(text);
    const editing = this.editingTask;
    if (editing && !this.taskLines.some((line) => line.id === editing.id && line.isTask)) this.editingTask = null;
  }

  // ---- The task list: every change is written back at once.

  private change(next: TaskLine[] | null): void {
    if (next === null) return;
    this.localChange++;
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
    try {
      const deltas = await getChangeDeltas(path);
      if (this.current(generation)) this.deltas = deltas;
    } catch (error) {
      console.error('Failed to reload delta specs:', error);
    }
  }
}

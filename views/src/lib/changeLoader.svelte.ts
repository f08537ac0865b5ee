// The change a list page has expanded, active or archived, and its files:
// proposal, design and task list, read one after the other, then its delta
// specs. Answers that arrive after the selection moved on are dropped (one
// generation per selection), and a task list, proposal or design read that
// was sent before the latest local edit of that list or document is not
// applied.

import { getChangeDeltas, readFile } from '$lib/api';
import { changeFile } from '$lib/changeFiles';
import type { ChangeTab } from '$lib/components/ChangeTabs.svelte';
import type { DeltaSpecInfo } from '$lib/types';

export class ChangeLoader {
  selectedId = $state<string | null>(null);
  selectedPath = $state('');
  activeTab = $state<ChangeTab>('tasks');
  // A file that cannot be read reads as empty; a task list that cannot be
  // read again keeps the text read before.
  proposal = $state('');
  design = $state('');
  tasks = $state('');
  // From the selection until the proposal, design and task list have settled.
  filesLoading = $state(false);
  deltas = $state<DeltaSpecInfo[]>([]);
  deltasLoading = $state(false);

  protected selection = 0;
  // Count the local edits of the task list and of the proposal and design; a
  // page that edits one bumps its count before it writes.
  protected taskEdits = 0;
  protected documentEdits = 0;

  // `firstTab` is the tab a change opens on.
  constructor(private readonly firstTab: ChangeTab) {
    this.activeTab = firstTab;
  }

  // Selects the change, or collapses it when it is the selected one.
  toggle(change: { id: string; path: string }): void {
    if (this.selectedId === change.id) {
      this.collapse();
      return;
    }
    this.reset();
    this.selectedId = change.id;
    this.selectedPath = change.path;
    this.filesLoading = true;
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

  // Empties what the last selection showed and drops its pending answers.
  protected reset(): void {
    this.selection++;
    this.proposal = '';
    this.design = '';
    this.tasks = '';
    this.deltas = [];
    this.filesLoading = false;
    this.deltasLoading = false;
    this.activeTab = this.firstTab;
  }

  protected current(generation: number): boolean {
    return generation === this.selection;
  }

  // Takes the text of tasks.md as read for the selected change.
  protected applyTasks(text: string): void {
    this.tasks = text;
  }

  // A task list that could not be read; `again` tells a reload from the
  // first read. Nothing is reported unless a page says so.
  protected tasksFailed(_error: unknown, _again: boolean): void {}

  // The delta specs of `path` for the selection `generation`; a failure
  // leaves the list as it was and is logged under `failure`.
  protected async readDeltas(generation: number, path: string, failure: string): Promise<void> {
    try {
      const deltas = await getChangeDeltas(path);
      if (this.current(generation)) this.deltas = deltas;
    } catch (error) {
      if (this.current(generation)) console.error(failure, error);
    }
  }

  private async load(again: boolean): Promise<void> {
    const generation = this.selection;
    const path = this.selectedPath;
    let documentsAtSend = this.documentEdits;
    const proposal = await readFile(changeFile.proposal(path)).catch(() => '');
    if (!this.current(generation)) return;
    if (this.documentEdits === documentsAtSend) this.proposal = proposal;
    documentsAtSend = this.documentEdits;
    const design = await readFile(changeFile.design(path)).catch(() => '');
    if (!this.current(generation)) return;
    if (this.documentEdits === documentsAtSend) this.design = design;

    const editsAtSend = this.taskEdits;
    try {
      const text = await readFile(changeFile.tasks(path));
      if (this.current(generation) && this.taskEdits === editsAtSend) this.applyTasks(text);
    } catch (error) {
      if (this.current(generation)) this.tasksFailed(error, again);
    }
    if (!this.current(generation)) return;
    this.filesLoading = false;

    await this.readDeltas(generation, path, again ? 'Failed to reload delta specs:' : 'Failed to load delta specs:');
    if (this.current(generation)) this.deltasLoading = false;
  }
}

// A change's tasks.md as a list of lines: headings, check-box tasks, blank
// lines and passing lines (anything else). Passing and blank lines are never
// shown and are written back exactly as read, so a file read and written
// without a change comes back byte for byte.

export interface TaskLine {
  id: number;
  done: boolean;
  text: string;
  indent: number;
  isHeader: boolean;
  isEmptyLine: boolean;
  isTask: boolean;
  raw: string; // the line as written, without its line feed (a CR stays)
}

// Leading whitespace, "- [", the box character, "]", whitespace, the text.
const TASK = /^(\s*)- \[([ xX])\](\s*)(.*)$/s;
const BOX = /\[[ xX]\]/;

function splitCarriageReturn(line: string): [string, string] {
  return line.endsWith('\r') ? [line.slice(0, -1), '\r'] : [line, ''];
}

function parseLine(raw: string, id: number): TaskLine {
  const line: TaskLine = { id, done: false, text: '', indent: 0, isHeader: false, isEmptyLine: false, isTask: false, raw };
  const trimmed = raw.trim();
  if (trimmed === '') return { ...line, isEmptyLine: true };
  if (trimmed.startsWith('##')) return { ...line, isHeader: true, text: trimmed.replace(/^#+\s*/, '') };
  // A line that ends in CR (a CRLF file) is a task all the same; the CR is
  // kept in `raw` and never becomes part of the text.
  const [body] = splitCarriageReturn(raw);
  const match = TASK.exec(body);
  if (!match) return line;
  return { ...line, isTask: true, done: match[2] !== ' ', indent: match[1].length, text: match[4] };
}

export function parseTaskLines(text: string): TaskLine[] {
  return text.split('\n').map((raw, index) => parseLine(raw, index));
}

// A task's box is rewritten only when its state changed, so an untouched
// "[X]" stays as written.
function taskRaw(line: TaskLine): string {
  const box = BOX.exec(line.raw);
  if (!box || (box[0] !== '[ ]') === line.done) return line.raw;
  return line.raw.replace(BOX, line.done ? '[x]' : '[ ]');
}

export function serializeTaskLines(lines: readonly TaskLine[]): string {
  return lines.map((line) => (line.isTask ? taskRaw(line) : line.raw)).join('\n');
}

// Ids of lines added in the editor: the clock, but never one already given
// (two adds in the same millisecond) and never a line index.
export function nextLineId(last: number, now = Date.now()): number {
  return Math.max(now, last + 1);
}

export function toggleTask(lines: readonly TaskLine[], id: number): TaskLine[] {
  return lines.map((line) => (line.id === id && line.isTask ? { ...line, done: !line.done } : line));
}

// The new text replaces everything after the box; the part before the box
// and a final CR stay. Answers null when the line is no longer a task (a
// reload replaced it), so the edit is dropped.
export function editTask(lines: readonly TaskLine[], id: number, text: string): TaskLine[] | null {
  const index = lines.findIndex((line) => line.id === id);
  if (index < 0 || !lines[index].isTask) return null;
  const old = lines[index];
  const [body, cr] = splitCarriageReturn(old.raw);
  const match = TASK.exec(body);
  if (!match) return null;
  const prefix = body.slice(0, match[1].length + 2);
  const raw = `${prefix}${old.done ? '[x]' : '[ ]'} ${text}${cr}`;
  const next = [...lines];
  next[index] = { ...old, text, raw };
  return next;
}

// Appends an open task after the last line; a blank text adds nothing.
export function addTask(lines: readonly TaskLine[], text: string, id: number): TaskLine[] | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const raw = `- [ ] ${trimmed}`;
  return [...lines, { id, done: false, text: trimmed, indent: 0, isHeader: false, isEmptyLine: false, isTask: true, raw }];
}

export function deleteLine(lines: readonly TaskLine[], id: number): TaskLine[] {
  return lines.filter((line) => line.id !== id);
}

// Indexes count over all lines, hidden ones included.
export function moveLine(lines: readonly TaskLine[], from: number, to: number): TaskLine[] | null {
  if (from === to || from < 0 || from >= lines.length || to < 0 || to >= lines.length) return null;
  const next = [...lines];
  const [line] = next.splice(from, 1);
  next.splice(to, 0, line);
  return next;
}

// Where a move by one row from the grip takes the line at `from` (`step`
// -1 up, 1 down): the index of the nearest shown line (a heading or a task)
// that way, as a drop just beyond that line would, the hidden lines between
// passed along. Null when no shown line lies that way, so a task never
// trades places with a hidden line alone.
export function rowMoveTarget(lines: readonly TaskLine[], from: number, step: -1 | 1): number | null {
  if (from < 0 || from >= lines.length) return null;
  for (let at = from + step; at >= 0 && at < lines.length; at += step) {
    if (lines[at].isHeader || lines[at].isTask) return at;
  }
  return null;
}

export function setAllDone(lines: readonly TaskLine[], done: boolean): TaskLine[] {
  return lines.map((line) => (line.isTask ? { ...line, done } : line));
}

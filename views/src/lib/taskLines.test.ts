import { describe, expect, it } from 'vitest';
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
} from './taskLines';

type Kind = 'blank' | 'heading' | 'task' | 'passing';

function kind(line: TaskLine): Kind {
  if (line.isEmptyLine) return 'blank';
  if (line.isHeader) return 'heading';
  if (line.isTask) return 'task';
  return 'passing';
}

describe('parseTaskLines', () => {
  const cases: { line: string; kind: Kind; text?: string; done?: boolean; indent?: number }[] = [
    { line: '', kind: 'blank' },
    { line: '   \t', kind: 'blank' },
    { line: '## 1. Setup', kind: 'heading', text: '1. Setup' },
    { line: '  ### Deep heading  ', kind: 'heading', text: 'Deep heading' },
    { line: '# Tasks', kind: 'passing' },
    { line: '- [ ] 1.1 Create module', kind: 'task', text: '1.1 Create module', done: false, indent: 0 },
    { line: '- [x] done', kind: 'task', text: 'done', done: true },
    { line: '- [X] shouted', kind: 'task', text: 'shouted', done: true },
    { line: '  - [ ] sub-step', kind: 'task', text: 'sub-step', indent: 2 },
    { line: '\t- [ ]   spaced  ', kind: 'task', text: 'spaced  ', indent: 1 },
    { line: '- [ ] crlf task\r', kind: 'task', text: 'crlf task' },
    { line: '## crlf heading\r', kind: 'heading', text: 'crlf heading' },
    { line: '* [ ] item', kind: 'passing' },
    { line: '1. item', kind: 'passing' },
    { line: '-[ ] tight', kind: 'passing' },
    { line: '- [-] odd box', kind: 'passing' },
    { line: 'Some notes about the work.', kind: 'passing' }
  ];

  it.each(cases)('reads "$line" as a $kind line', ({ line, kind: want, text, done, indent }) => {
    const [parsed] = parseTaskLines(line);
    expect(kind(parsed)).toBe(want);
    expect(parsed.raw).toBe(line);
    if (text !== undefined) expect(parsed.text).toBe(text);
    if (done !== undefined) expect(parsed.done).toBe(done);
    if (indent !== undefined) expect(parsed.indent).toBe(indent);
  });

  it('gives each line its index as id, and a final line feed an empty last line', () => {
    const lines = parseTaskLines('## A\n- [ ] a\n');
    expect(lines.map((l) => [l.id, kind(l)])).toEqual([
      [0, 'heading'],
      [1, 'task'],
      [2, 'blank']
    ]);
  });
});

describe('serializeTaskLines', () => {
  it.each([
    ['a plain file with a final line feed', '## 1. Setup\n- [ ] 1.1 Create module\n- [x] 1.2 Add tests\n'],
    ['titles, notes and odd lists', '# Tasks\n\nNotes here.\n* [ ] item\n1. item\n- [X] loud\n'],
    ['CRLF line ends', '## A\r\n- [ ] one\r\n* [ ] passing\r\n\r\n- [x] two\r\n'],
    ['an empty file', '']
  ])('writes %s back byte for byte', (_name, text) => {
    expect(serializeTaskLines(parseTaskLines(text))).toBe(text);
  });
});

describe('the task operations', () => {
  const file = '# Tasks\nNotes stay.\n## 1. Setup\n- [ ] 1.1 Create module\r\n  - [X] 1.2 Add tests\n* [ ] not a task\n';
  const lines = () => parseTaskLines(file);

  it('tick flips one task and keeps every other byte', () => {
    expect(serializeTaskLines(toggleTask(lines(), 3))).toBe(file.replace('- [ ] 1.1', '- [x] 1.1'));
    expect(serializeTaskLines(toggleTask(lines(), 4))).toBe(file.replace('- [X] 1.2', '- [ ] 1.2'));
    // A passing line has no box to tick.
    expect(serializeTaskLines(toggleTask(lines(), 5))).toBe(file);
  });

  it('edit replaces the text after the box, keeps the indent and a CR, and drops an edit of a line that is no task', () => {
    expect(serializeTaskLines(editTask(lines(), 4, 'Write docs')!)).toBe(file.replace('  - [X] 1.2 Add tests', '  - [x] Write docs'));
    expect(serializeTaskLines(editTask(lines(), 3, ' untrimmed ')!)).toBe(file.replace('- [ ] 1.1 Create module\r', '- [ ]  untrimmed \r'));
    expect(editTask(lines(), 2, 'heading')).toBeNull();
    expect(editTask(lines(), 99, 'gone')).toBeNull();
  });

  it('add appends the trimmed text after the last line, also after an empty last line', () => {
    expect(serializeTaskLines(addTask(lines(), '  new task  ', 1000)!)).toBe(`${file}\n- [ ] new task`);
    expect(serializeTaskLines(addTask([], 'first', 1000)!)).toBe('- [ ] first');
    expect(serializeTaskLines(addTask(parseTaskLines(''), 'first', 1000)!)).toBe('\n- [ ] first');
    expect(addTask(lines(), '   ', 1000)).toBeNull();
  });

  it('delete removes the line, move counts hidden lines, a move in place changes nothing', () => {
    expect(serializeTaskLines(deleteLine(lines(), 3))).toBe(file.replace('- [ ] 1.1 Create module\r\n', ''));
    const moved = moveLine(lines(), 3, 5)!;
    expect(moved.map((l) => l.id)).toEqual([0, 1, 2, 4, 5, 3, 6]);
    expect(moveLine(lines(), 3, 3)).toBeNull();
  });

  it('mark all and reset change only the tasks', () => {
    expect(serializeTaskLines(setAllDone(lines(), true))).toBe(file.replace('- [ ] 1.1', '- [x] 1.1'));
    expect(serializeTaskLines(setAllDone(lines(), false))).toBe(file.replace('[X]', '[ ]'));
  });

  it('new line ids never repeat, even within one millisecond', () => {
    expect(nextLineId(0, 5000)).toBe(5000);
    expect(nextLineId(5000, 5000)).toBe(5001);
    expect(nextLineId(5001, 4000)).toBe(5002);
  });
});

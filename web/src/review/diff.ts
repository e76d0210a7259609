import type { DiffLine } from '../bridge/types';

// The line diff of an agent's edit (its old and new text), and the rows of the side-by-side
// table.

export const PAIR_LIMIT = 250_000;

function lines(text: string): string[] {
  return text === '' ? [] : text.split(/\r?\n/);
}

// Longest common subsequence over the suffixes; ties go to the removal. Above the pair limit
// the table would be too large: all old lines go, all new lines come.
export function lineDiff(oldText: string, newText: string): DiffLine[] {
  const a = lines(oldText);
  const b = lines(newText);
  const out: DiffLine[] = [];
  if (a.length * b.length > PAIR_LIMIT) {
    a.forEach((text, i) => out.push({ k: '-', old: i + 1, new: null, text }));
    b.forEach((text, j) => out.push({ k: '+', old: null, new: j + 1, text }));
    return out;
  }
  const w = b.length + 1;
  const lcs = new Uint32Array((a.length + 1) * w);
  for (let i = a.length - 1; i >= 0; i--) {
    for (let j = b.length - 1; j >= 0; j--) {
      lcs[i * w + j] = a[i] === b[j] ? lcs[(i + 1) * w + j + 1] + 1 : Math.max(lcs[(i + 1) * w + j], lcs[i * w + j + 1]);
    }
  }
  let i = 0;
  let j = 0;
  while (i < a.length || j < b.length) {
    if (i < a.length && j < b.length && a[i] === b[j]) {
      out.push({ k: ' ', old: i + 1, new: j + 1, text: a[i] });
      i++;
      j++;
    } else if (i < a.length && (j >= b.length || lcs[(i + 1) * w + j] >= lcs[i * w + j + 1])) {
      out.push({ k: '-', old: i + 1, new: null, text: a[i] });
      i++;
    } else {
      out.push({ k: '+', old: null, new: j + 1, text: b[j] });
      j++;
    }
  }
  return out;
}

export interface SplitRow {
  left: DiffLine | null;
  right: DiffLine | null;
}

// Context lines sit on both sides; a run of removed lines and the run of added lines after it
// pair up row by row, the shorter side padded.
export function splitRows(diff: DiffLine[]): SplitRow[] {
  const rows: SplitRow[] = [];
  let i = 0;
  while (i < diff.length) {
    if (diff[i].k === ' ') {
      rows.push({ left: diff[i], right: diff[i] });
      i++;
      continue;
    }
    const removed: DiffLine[] = [];
    const added: DiffLine[] = [];
    while (i < diff.length && diff[i].k === '-') removed.push(diff[i++]);
    while (i < diff.length && diff[i].k === '+') added.push(diff[i++]);
    for (let r = 0; r < Math.max(removed.length, added.length); r++) rows.push({ left: removed[r] ?? null, right: added[r] ?? null });
  }
  return rows;
}

export const STATUS_LABELS: Record<string, string> = {
  M: '고침', A: '새 파일', D: '지움', R: '이름 바꿈', '?': '새 파일(추적 안 함)',
};

export function statusLabel(status: string): string {
  return STATUS_LABELS[status] ?? status;
}

export function statusBadge(status: string): string {
  return status === '?' ? 'U' : status;
}

// "3/7 09:05": month and day without leading zeros, hours and minutes with two digits.
export function turnTime(ts: number): string {
  if (!ts) return '';
  const d = new Date(ts);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${d.getMonth() + 1}/${d.getDate()} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

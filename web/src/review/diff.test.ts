import { describe, expect, it } from 'vitest';
import { lineDiff, splitRows, statusBadge, statusLabel } from './diff';

const signs = (old: string, now: string) => lineDiff(old, now).map((l) => `${l.k}${l.text}`);

describe('lineDiff', () => {
  it('keeps common lines as context and numbers both sides', () => {
    expect(signs('a\nb\nc', 'a\nx\nc')).toEqual([' a', '-b', '+x', ' c']);
    expect(lineDiff('a\nb', 'b')).toEqual([
      { k: '-', old: 1, new: null, text: 'a' },
      { k: ' ', old: 2, new: 1, text: 'b' },
    ]);
  });

  it('an empty text has no lines; ties go to the removal', () => {
    expect(signs('', 'n1\nn2')).toEqual(['+n1', '+n2']);
    expect(signs('o', '')).toEqual(['-o']);
    expect(signs('', '')).toEqual([]);
    expect(signs('p\nq', 'q\np')).toEqual(['-p', ' q', '+p']);
  });

  it('above 250000 pairs all old lines go and all new lines come', () => {
    const old = Array.from({ length: 600 }, (_, i) => `l${i}`).join('\n');
    const now = Array.from({ length: 500 }, (_, i) => `l${i}`).join('\n');
    const diff = lineDiff(old, now);
    expect(diff).toHaveLength(1100);
    expect(diff.slice(0, 600).every((l) => l.k === '-')).toBe(true);
    expect(diff[600]).toEqual({ k: '+', old: null, new: 1, text: 'l0' });
    // Just under the limit the common lines are found.
    expect(lineDiff(old, now.split('\n').slice(0, 416).join('\n')).filter((l) => l.k === ' ')).toHaveLength(416);
  });
});

describe('splitRows', () => {
  it('pairs a removed run with the added run after it and pads the shorter side', () => {
    const rows = splitRows(lineDiff('a\nb\nc\nd', 'a\nX\nd\ne'));
    expect(rows.map((r) => [r.left?.text ?? null, r.right?.text ?? null])).toEqual([
      ['a', 'a'], ['b', 'X'], ['c', null], ['d', 'd'], [null, 'e'],
    ]);
  });
});

describe('status', () => {
  it('untracked files show U and their own label', () => {
    expect([statusBadge('?'), statusLabel('?')]).toEqual(['U', '새 파일(추적 안 함)']);
    expect([statusBadge('R'), statusLabel('R'), statusLabel('X')]).toEqual(['R', '이름 바꿈', 'X']);
  });
});

import { describe, expect, it } from 'vitest';
import type { RecentSession } from '../bridge/types';
import { matchPast, openedRecord, pastLine, pastRecord, pastSessions, pastView } from './past';

const NOW = new Date(2024, 4, 15, 12, 0).getTime();
const HOUR = 3_600_000;
const r = (id: string, hoursAgo: number, more: Partial<RecentSession> = {}): RecentSession => ({
  agent: 'claude', id, cwd: `/home/me/${id}`, folder: id, title: `title ${id}`, account: '기본',
  first: 0, last: NOW - hoursAgo * HOUR, prompts: 0, live: false, ...more,
});

describe('past sessions', () => {
  it('leaves out live sessions and puts the newest first', () => {
    const list = [r('a', 5), r('b', 1), r('c', 3)];
    expect(pastSessions(list, new Set(['c'])).map((x) => x.id)).toEqual(['b', 'a']);
  });

  it('searches title, folder and path ignoring case', () => {
    const list = [
      r('x', 1, { title: 'Fix Login', folder: 'api', cwd: '/w/api' }),
      r('y', 1, { title: '테마', folder: 'Web', cwd: '/w/web' }),
      r('z', 1, { title: '문서', folder: 'docs', cwd: '/Users/ME/deep/docs' }),
    ];
    expect(matchPast(list, 'login').map((x) => x.id)).toEqual(['x']);
    expect(matchPast(list, 'WEB').map((x) => x.id)).toEqual(['y']);
    expect(matchPast(list, ' me/deep ').map((x) => x.id)).toEqual(['z']);
    expect(matchPast(list, '')).toHaveLength(3);
  });

  it('shows the first fifteen, then all on request; a search shows every match', () => {
    const many = Array.from({ length: 20 }, (_, i) => r(`s${i}`, i + 1));
    const first = pastView(many, '', false, NOW);
    expect([first.groups.flatMap((g) => g.rows).length, first.rest, first.noMatch]).toEqual([15, 5, false]);
    expect(pastView(many, '', true, NOW).rest).toBe(0);
    const hits = pastView(many, 'title s1', false, NOW);
    expect(hits.groups.flatMap((g) => g.rows).map((x) => x.id)).toEqual(['s1', ...Array.from({ length: 10 }, (_, i) => `s1${i}`)]);
    expect(pastView(many, 'nothing', false, NOW)).toEqual({ groups: [], rest: 0, noMatch: true });
  });

  it('ignores a query while the search field is not offered (under six)', () => {
    const few = [r('a', 1), r('b', 2)];
    expect(pastView(few, 'zzz', false, NOW).noMatch).toBe(false);
  });

  it('groups under day headings in order', () => {
    const list = [r('today', 1), r('yday', 20), r('week', 24 * 4), r('old', 24 * 30), r('old2', 24 * 40)];
    expect(pastView(list, '', false, NOW).groups.map((g) => [g.day, g.rows.length])).toEqual([['오늘', 1], ['어제', 1], ['이번 주', 1], ['그 전', 2]]);
  });

  it('describes a row', () => {
    expect(pastLine(r('a', 1, { folder: 'web', agent: 'codex', prompts: 4 }))).toBe('web · Codex · 말 4번');
    expect(pastLine(r('a', 1, { folder: 'web' }))).toBe('web · Claude');
  });
});

describe('records for opened sessions', () => {
  it('builds a returned record from a past session', () => {
    const rec = pastRecord(r('a', 2, { title: '로그인', account: 'work', agent: 'codex' }));
    expect(rec).toMatchObject({ id: 'a', agent: 'codex', account: 'work', machine: '', name: '로그인', cwd: '/home/me/a', status: 'returned', updated: NOW - 2 * HOUR, pending: [], costKrw: 0, question: null });
  });

  it('names a new chat after its folder, or "새 대화"', () => {
    expect(openedRecord('s1', 1, '/w/shop/', null, 'claude', '기본', NOW)).toMatchObject({ id: 's1', chat: 1, name: 'shop', status: 'idle' });
    expect(openedRecord('s1', 1, '', null, 'claude', '기본', NOW).name).toBe('새 대화');
    expect(openedRecord('new', 2, '/w/a', r('a', 1), 'claude', '기본', NOW)).toMatchObject({ id: 'new', chat: 2, name: 'title a', status: 'idle' });
  });
});

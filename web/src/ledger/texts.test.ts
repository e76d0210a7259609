import { describe, expect, it } from 'vitest';
import type { JournalEntry, LedgerStats } from '../bridge/types';
import { placeWord, recentParts, resultWord, tiles } from './texts';

const entry = (over: Partial<JournalEntry>): JournalEntry => ({
  ts: new Date(2026, 2, 7, 9, 5).getTime(), sid: 's', name: '[app]', cwd: '/w', kind: 'decision', tool: 'Bash', key: 'npm test', ...over,
});

describe('ledger words', () => {
  it.each([
    ['allow', '결재'], ['always', '늘 허용'], ['deny', '반려'], ['closed', '끊김'], ['timeout', '시간 초과'],
    ['terminal', '터미널'], ['answer', '답함'], ['unknown', '모름'], [undefined, '모름'], ['later', 'later'],
  ])('result %s reads %s', (result, word) => {
    expect(resultWord(result)).toBe(word);
  });

  it.each([['app', '쿼른 홀'], ['team', '다른 PC'], ['phone', '폰'], ['auto', '자동'], ['elsewhere', ''], [undefined, '']])('place %s reads %j', (via, word) => {
    expect(placeWord(via)).toBe(word);
  });

  it('writes a phone decision after 65 s with its wait, and the time with two-digit hours and minutes', () => {
    expect(recentParts(entry({ result: 'allow', via: 'phone', waitMs: 65_000 }))).toEqual({
      time: '3/7 09:05', result: '결재', name: '[app]', what: 'Bash npm test', where: '폰 · 1분 5초',
    });
    expect(recentParts(entry({ via: 'terminal', waitMs: 0, key: undefined })).where).toBe('터미널');
  });

  it('sums approvals with the always ones in the tiles', () => {
    const s = { decisions: 14, allowed: 9, always: 2, denied: 2, inApp: 10, inTerminal: 3, waitTotalMs: 532_000, waitMedianMs: 21_000, turns: 31 } as LedgerStats;
    expect(tiles(s)).toEqual([
      ['14', '결정'], ['11', '결재(늘 허용 2)'], ['2', '반려'], ['10/3', '쿼른 홀/터미널'],
      ['8분 52초', '에이전트를 기다리게 한 시간'], ['21초', '한 번에 기다린 시간(중간값)'], ['31', '끝낸 턴'],
    ]);
  });
});

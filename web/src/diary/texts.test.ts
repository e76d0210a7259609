import { describe, expect, it } from 'vitest';
import type { DiaryDay, DiarySummary } from '../bridge/types';
import { achievements, achievementText, dayLine, heat, levelTitle, weekGrid } from './texts';

const DAY = 86_400_000;

describe('diary texts', () => {
  it.each([
    [1, 'quarn-hall', '견습 모험가'], [4, 'quarn-hall', '견습 모험가'], [12, 'quarn-hall', '숙련 모험가'],
    [12, 'joseon-court', '정5품 정랑'], [30, 'joseon-court', '정1품 정승'], [12, 'unknown', '숙련 모험가'],
  ])('level %i under %s is %s', (level, scene, title) => expect(levelTitle(level, scene)).toBe(title));

  it.each([[0, 0], [-3, 0], [20, 1], [21, 2], [40, 2], [70, 3], [71, 4]])('xp %i has heat %i', (xp, h) => expect(heat(xp)).toBe(h));

  it('a diary begun 3 weeks ago has 26 week columns, one begun 30 weeks ago 53, Monday to today', () => {
    const now = new Date(2026, 11, 20, 15).getTime();  // a Sunday
    const three = weekGrid('2026-11-29', now);
    expect(three.weeks).toBe(26);
    expect(three.columns).toHaveLength(26);
    const lastCol = three.columns[25];
    expect([lastCol[0].date, lastCol[6].date]).toEqual(['2026-12-14', '2026-12-20']);
    expect(lastCol.some((c) => c.future)).toBe(false);
    expect(weekGrid('2026-05-17', now).weeks).toBe(53);
    expect(weekGrid('', now).weeks).toBe(26);
    const monday = weekGrid('', new Date(2026, 11, 14, 9).getTime()).columns[25];
    expect(monday.filter((c) => c.future)).toHaveLength(6);
    expect(three.months.filter(Boolean).length).toBeGreaterThanOrEqual(6);
  });

  it('the longest day of 7 hours 59 minutes does not earn the long day', () => {
    const s = { activeDays: 1, bestStreak: 3, totals: { decisions: 0, commits: 0, maxDayMs: 8 * 3_600_000 - 60_000, folders: 0, questions: 0 } } as DiarySummary;
    const list = achievements(s);
    expect(list).toHaveLength(9);
    const long = list.find((a) => a.id === 'long')!;
    expect([long.earned, achievementText(long)]).toEqual([false, '하루 8시간 일하기 · 7/8']);
    expect(list.filter((a) => a.earned).map((a) => a.id)).toEqual(['first', 's3']);
    expect(list.find((a) => a.id === 'dec')!.name).toBe('결재 백 건');
  });

  it('a day line leaves out what is zero', () => {
    const d = { workMs: 25 * 60_000, prompts: 3, decisions: 0, commits: 0, questions: 0, sessions: 1 } as DiaryDay;
    expect(dayLine(d)).toBe('일한 시간(세션 합) 25분 · 보낸 말 3 · 세션 1');
    expect(dayLine({ ...d, decisions: 2, allowed: 2, denied: 0, commits: 1, questions: 4 })).toBe('일한 시간(세션 합) 25분 · 보낸 말 3 · 결재 2 (결재 2·반려 0) · 커밋 1 · 물음 4 · 세션 1');
    expect(DAY).toBe(86_400_000);
  });

  // A day decided from the window, the terminal, a phone and another PC, with questions answered
  // and requests that broke off: the ledger's "결재" tile counts only the allows, so the day's
  // count of every decision says what it holds.
  it('a day line splits its decisions as the timeline does', () => {
    const d = { workMs: 0, prompts: 1, decisions: 15, allowed: 10, denied: 3, commits: 0, questions: 0, sessions: 2 } as DiaryDay;
    expect(dayLine(d)).toBe('일한 시간(세션 합) 0분 · 보낸 말 1 · 결재 15 (결재 10·반려 3·터미널 등 2) · 세션 2');
  });
});

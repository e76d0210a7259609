import { describe, expect, it } from 'vitest';
import type { CostSummary, RateLimits } from '../bridge/types';
import { barWidth, budgetMark, costLists, leftText, rateLine, staminaView, unknownLine, weekLine } from './texts';

const MIN = 60_000;
const NOW = new Date(2026, 11, 19, 12, 0).getTime();

const summary = (over: Partial<CostSummary> = {}): CostSummary => ({
  todayUsd: 0, monthUsd: 0.10575, todayKrw: 0, monthKrw: 153, rate: 1450, rateDate: '', rateSource: 'fixed',
  byModel: [], unknownModels: [], scannedFiles: 1, scanning: false, weekKrw: 0, lastWeekKrw: 0,
  byProject: [], byAccount: [], budgetKrw: 0, budgetPct: 0, ...over,
});

const limits = (over: Partial<RateLimits>): RateLimits => ({
  fiveHour: null, sevenDay: null, spendPct: null, spendUsedUsd: null, spendLimitUsd: null, updated: NOW - MIN, ...over,
});

describe('vault texts', () => {
  it.each([
    [110_000, 100_000, '이번 주 ₩110,000 · 지난주 이맘때 ₩100,000 (+10%)'],
    [100_000, 100_000, '이번 주 ₩100,000 · 지난주 이맘때 ₩100,000 (+0%)'],
    [50_000, 200_000, '이번 주 ₩50,000 · 지난주 이맘때 ₩200,000 (-75%)'],
    [5_000, 0, '이번 주 ₩5,000 · 지난주 이맘때 ₩0'],
  ])('week %d against last week %d', (week, last, line) => {
    expect(weekLine(week, last)).toBe(line);
  });

  it.each([[0, '', '0%'], [79, '', '79%'], [80, 'warn', '80%'], [99.5, 'warn', '99.5%'], [100, 'over', '100%'], [120, 'over', '100%']])(
    'budget at %d%% is marked %j and filled %s', (pct, mark, width) => {
      expect(budgetMark(pct)).toBe(mark);
      expect(barWidth(pct)).toBe(width);
    });

  it.each([
    [summary({ rate: 1350.5, rateSource: 'live', rateDate: '2026-12-19', scannedFiles: 184 }), '$1 = ₩1,350.5 · 오늘 환율 (2026-12-19) · 기록 파일 184개'],
    [summary({ rate: 1391, rateSource: 'cached', rateDate: '2026-12-18' }), '$1 = ₩1,391 · 마지막으로 받은 환율 (2026-12-18) · 기록 파일 1개'],
    [summary(), '$1 = ₩1,450 · 고정 환율(인터넷 연결 없음) · 기록 파일 1개'],
  ])('rate line %#', (s, line) => {
    expect(rateLine(s)).toBe(line);
  });

  it('lists accounts only when there are several, and says when a list is empty', () => {
    const one = costLists(summary({ byAccount: [{ name: '기본', krw: 153 }], byModel: [{ model: 'Opus 4.1', usd: 0.10125, krw: 147 }] }));
    expect(one).toEqual([
      { heading: '모델별', items: [['Opus 4.1', '₩147']] },
      { heading: '프로젝트별', items: [] },
    ]);
    const two = costLists(summary({ byAccount: [{ name: '기본', krw: 1000 }, { name: 'work', krw: 2500 }] }));
    expect(two[0]).toEqual({ heading: '계정별', items: [['기본 계정', '₩1,000'], ['work 계정', '₩2,500']] });
  });

  it('names the models without a price', () => {
    expect(unknownLine(summary())).toBeNull();
    expect(unknownLine(summary({ unknownModels: ['claude-3-5-sonnet-20241022', 'x'] }))).toBe('단가를 모르는 모델(₩0으로 셈): claude-3-5-sonnet-20241022, x');
  });
});

describe('stamina', () => {
  it.each([
    [75 * MIN, '1:15'], [75 * MIN - 500, '1:15'], [59 * MIN, '0:59'], [1439 * MIN, '23:59'], [(2 * 24 + 3) * 60 * MIN, '2일'], [-MIN, '0:00'],
  ])('%d ms before the reset reads %s', (ms, text) => {
    expect(leftText(NOW + ms, NOW)).toBe(text);
  });

  it('shows only accounts that reported limits', () => {
    const view = staminaView({
      never: limits({ fiveHour: { usedPct: 50, resetsAt: NOW + MIN }, updated: 0 }),
      empty: limits({}),
      기본: limits({ sevenDay: { usedPct: 10, resetsAt: NOW + 3 * 24 * 60 * MIN } }),
    }, NOW);
    expect(view.groups.map((g) => g.account)).toEqual(['기본']);
    expect(staminaView(null, NOW).groups).toEqual([]);
  });

  it('marks windows by their use, a passed reset as recovered, and the spend limit with its amounts', () => {
    const [g] = staminaView({
      work: limits({ fiveHour: { usedPct: 100, resetsAt: NOW - MIN }, sevenDay: { usedPct: 95.04, resetsAt: NOW + 20 * MIN }, spendPct: 80, spendLimitUsd: 200 }),
    }, NOW).groups;
    expect(g.windows).toEqual([
      { label: '5시간', use: 0, shown: '0%', mark: '', tip: '5시간 한도가 회복됐어요(다음 응답 때 새로 받아요)' },
      { label: '주간', use: 95.04, shown: '95%', mark: 'crit', tip: '주간 한도 95.0% 사용 · 0:20 뒤 회복' },
      { label: '지출', use: 80, shown: '80%', mark: 'warn', tip: '회사 지출 한도 80.0% ($0 / $200)' },
    ]);
    // The five-hour window recovered, so no recovery time closes the group.
    expect(g.reset).toBeNull();
    expect(staminaView({ a: limits({ spendPct: 12.34 }) }, NOW).groups[0].windows[0].tip).toBe('회사 지출 한도 12.3%');
  });

  it('with several accounts marks the one closest to its limit; with one it ends on the recovery time', () => {
    const several = staminaView({
      기본: limits({ fiveHour: { usedPct: 62, resetsAt: NOW + 75 * MIN }, sevenDay: { usedPct: 38, resetsAt: NOW + 3 * 24 * 60 * MIN } }),
      work: limits({ fiveHour: { usedPct: 91, resetsAt: NOW + 20 * MIN } }),
    }, NOW);
    expect(several.groups.map((g) => [g.account, g.top, g.reset])).toEqual([['기본', false, null], ['work', true, null]]);
    expect(several.tip).toBe('기본: 5시간 62% · 주간 38%\nwork: 5시간 91% · 주간 0%');
    const single = staminaView({ 기본: limits({ fiveHour: { usedPct: 62, resetsAt: NOW + 75 * MIN } }) }, NOW);
    expect(single.groups[0]).toMatchObject({ top: false, reset: '1:15 뒤 회복' });
  });
});

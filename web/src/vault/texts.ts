// The words and figures of the cost box and the stamina strip.
import type { CostSummary, LimitsMap, RateLimits } from '../bridge/types';
import { won, usd } from '../ui/helpers';

// A bar's mark: "crit"/"over" at the top level, "warn" from 80.
export function budgetMark(pct: number): '' | 'warn' | 'over' {
  return pct >= 100 ? 'over' : pct >= 80 ? 'warn' : '';
}

export function barWidth(pct: number): string {
  return `${Math.max(0, Math.min(100, pct))}%`;
}

export function weekLine(week: number, lastWeek: number): string {
  const base = `이번 주 ${won(week)} · 지난주 이맘때 ${won(lastWeek)}`;
  if (!(lastWeek > 0)) return base;
  const n = Math.round(((week - lastWeek) / lastWeek) * 100);
  return `${base} (${n >= 0 ? '+' : ''}${n}%)`;
}

export function monthLine(s: CostSummary): string {
  return `API 단가로 샀다면 이번 달 ${won(s.monthKrw)}어치 (${usd(s.monthUsd)})`;
}

export function budgetLine(s: CostSummary): string {
  return `월 예산 ${won(s.budgetKrw)} 중 ${s.budgetPct}%`;
}

function sourceWord(source: string): string {
  if (source === 'live') return '오늘 환율';
  if (source === 'cached') return '마지막으로 받은 환율';
  return '고정 환율(인터넷 연결 없음)';
}

export function rateLine(s: CostSummary): string {
  const rate = s.rate.toLocaleString('ko-KR', { maximumFractionDigits: 2 });
  const date = s.rateDate ? ` (${s.rateDate})` : '';
  return `$1 = ₩${rate} · ${sourceWord(s.rateSource)}${date} · 기록 파일 ${s.scannedFiles}개`;
}

export function unknownLine(s: CostSummary): string | null {
  return s.unknownModels.length ? `단가를 모르는 모델(₩0으로 셈): ${s.unknownModels.join(', ')}` : null;
}

export interface CostList {
  heading: string;
  items: [string, string][];
}

// "계정별" only with more than one account; an empty list says so instead of its items.
export function costLists(s: CostSummary): CostList[] {
  const lists: CostList[] = [];
  if (s.byAccount.length > 1) lists.push({ heading: '계정별', items: s.byAccount.map((a) => [`${a.name} 계정`, won(a.krw)]) });
  lists.push({ heading: '모델별', items: s.byModel.map((m) => [m.model, won(m.krw)]) });
  lists.push({ heading: '프로젝트별', items: s.byProject.map((p) => [p.name, won(p.krw)]) });
  return lists;
}

export const EMPTY_LIST = '이번 달 기록이 아직 없어요';

// Minutes until the reset, rounded up: "{d}일" from a day on, else "{h}:{mm}".
export function leftText(resetsAt: number, now: number): string {
  const minutes = Math.max(0, Math.ceil((resetsAt - now) / 60_000));
  if (minutes >= 1440) return `${Math.floor(minutes / 1440)}일`;
  return `${Math.floor(minutes / 60)}:${String(minutes % 60).padStart(2, '0')}`;
}

export interface StaminaWindow {
  label: string;
  use: number;
  shown: string;
  mark: '' | 'warn' | 'crit';
  tip: string;
}

function mark(use: number): '' | 'warn' | 'crit' {
  return use >= 95 ? 'crit' : use >= 80 ? 'warn' : '';
}

function timedWindow(label: string, w: { usedPct: number; resetsAt: number }, now: number): StaminaWindow {
  if (w.resetsAt <= now) {
    return { label, use: 0, shown: '0%', mark: '', tip: `${label} 한도가 회복됐어요(다음 응답 때 새로 받아요)` };
  }
  const use = w.usedPct;
  return { label, use, shown: `${Math.round(use)}%`, mark: mark(use), tip: `${label} 한도 ${use.toFixed(1)}% 사용 · ${leftText(w.resetsAt, now)} 뒤 회복` };
}

function spendWindow(l: RateLimits): StaminaWindow {
  const use = l.spendPct ?? 0;
  const amounts = l.spendLimitUsd != null ? ` ($${l.spendUsedUsd ?? 0} / $${l.spendLimitUsd})` : '';
  return { label: '지출', use, shown: `${Math.round(use)}%`, mark: mark(use), tip: `회사 지출 한도 ${use.toFixed(1)}%${amounts}` };
}

export function shownAccount(l: RateLimits): boolean {
  return l.updated > 0 && (l.fiveHour != null || l.sevenDay != null || l.spendPct != null);
}

export function staminaWindows(l: RateLimits, now: number): StaminaWindow[] {
  const out: StaminaWindow[] = [];
  if (l.fiveHour) out.push(timedWindow('5시간', l.fiveHour, now));
  if (l.sevenDay) out.push(timedWindow('주간', l.sevenDay, now));
  if (l.spendPct != null) out.push(spendWindow(l));
  return out;
}

export interface StaminaGroup {
  account: string;
  windows: StaminaWindow[];
  top: boolean;
  reset: string | null;  // "{left} 뒤 회복" of a single account's five-hour window
}

export interface StaminaView {
  groups: StaminaGroup[];
  tip: string;
}

// The accounts that report limits, in map order; with several, the one closest to its limit is
// marked as the top one.
export function staminaView(map: LimitsMap | null | undefined, now: number): StaminaView {
  const accounts = Object.entries(map ?? {}).filter(([, l]) => shownAccount(l));
  const groups: StaminaGroup[] = accounts.map(([account, l]) => ({ account, windows: staminaWindows(l, now), top: false, reset: null }));
  if (groups.length > 1) {
    const highest = (g: StaminaGroup) => Math.max(...g.windows.map((w) => w.use));
    const top = groups.reduce((best, g) => (highest(g) > highest(best) ? g : best));
    top.top = true;
  }
  if (groups.length === 1) {
    const five = accounts[0][1].fiveHour;
    if (five && five.resetsAt > now) groups[0].reset = `${leftText(five.resetsAt, now)} 뒤 회복`;
  }
  const pct = (g: StaminaGroup, label: string) => g.windows.find((w) => w.label === label)?.shown ?? '0%';
  const tip = groups.map((g) => `${g.account}: 5시간 ${pct(g, '5시간')} · 주간 ${pct(g, '주간')}`).join('\n');
  return { groups, tip };
}

export const STAMINA_EMPTY_TIP = "눌러서 '한도 보기(상태줄)' 연결하기 — 5시간·주간 한도가 보여요(Claude 구독자)";

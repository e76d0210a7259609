import type { DiaryDay, DiarySummary, DiaryTotals } from './types';

const DIARY_DAYS = 120;
const HOUR = 3_600_000;
const FOLDERS = ['tollvane-web', 'api-server', 'docs', 'crawler', 'notes', 'infra'];
const TITLES = ['목록 정렬 고치기', '로그인 오류 찾기', '설치 안내 고치기', '수집 주기 조정', '테마 색 바꾸기', '배포 스크립트 정리'];

export function levelOf(xp: number): { level: number; levelFrom: number; levelTo: number } {
  const level = Math.floor(Math.sqrt(xp / 20)) + 1;
  return { level, levelFrom: 20 * (level - 1) ** 2, levelTo: 20 * level ** 2 };
}

// Experience points of one day: 1 per 10 minutes of work (at most 60), 1 per prompt and
// decision, 3 per commit and 5 for showing up.
export function dayXp(day: Pick<DiaryDay, 'workMs' | 'prompts' | 'decisions' | 'commits'>): number {
  return Math.min(60, Math.floor(day.workMs / 600_000)) + day.prompts + day.decisions + day.commits * 3 + 5;
}

// A fixed sequence of numbers in [0, 1), so the sample diary looks the same on every load.
function dice(seed: number): () => number {
  let s = seed;
  return () => ((s = (s * 1_103_515_245 + 12_345) % 2_147_483_648) / 2_147_483_648);
}

function localDate(t: Date): string {
  return `${t.getFullYear()}-${String(t.getMonth() + 1).padStart(2, '0')}-${String(t.getDate()).padStart(2, '0')}`;
}

// The first and the last three days are always worked, so the diary spans the whole range
// and a streak is running.
function restDay(daysAgo: number, roll: number): boolean {
  if (daysAgo < 3 || daysAgo === DIARY_DAYS - 1) return false;
  return (daysAgo >= 40 && daysAgo <= 44) || roll < 0.2;
}

function sampleDay(midnight: Date, roll: () => number): DiaryDay {
  const workMs = Math.round((0.5 + roll() * 8.5) * HOUR);
  const decisions = Math.floor(roll() * 26);
  const denied = Math.floor(decisions / 6);
  const folderCount = 1 + Math.floor(roll() * 3);
  const start = Math.floor(roll() * FOLDERS.length);
  const folders: [string, number][] = Array.from({ length: folderCount }, (_, i) => [
    FOLDERS[(start + i) % FOLDERS.length], Math.round(workMs / 2 ** (i + 1)),
  ]);
  const first = midnight.getTime() + 9 * HOUR + Math.floor(roll() * 2 * HOUR);
  const day: DiaryDay = {
    date: localDate(midnight), workMs, prompts: 3 + Math.floor(roll() * 38), questions: Math.floor(roll() * 6),
    errors: Math.floor(roll() * 5), decisions, allowed: decisions - denied, denied, commits: Math.floor(roll() * 7),
    sessions: folderCount + Math.floor(roll() * 2), folders,
    titles: Array.from({ length: folderCount }, (_, i) => TITLES[(start + i) % TITLES.length]),
    first, last: first + workMs + Math.floor(roll() * HOUR), xp: 0,
  };
  day.xp = dayXp(day);
  return day;
}

function longestRun(active: boolean[]): number {
  let best = 0;
  let run = 0;
  for (const on of active) {
    run = on ? run + 1 : 0;
    best = Math.max(best, run);
  }
  return best;
}

function totalsOf(days: DiaryDay[]): DiaryTotals {
  const sum = (f: (d: DiaryDay) => number) => days.reduce((n, d) => n + f(d), 0);
  return {
    workMs: sum((d) => d.workMs), prompts: sum((d) => d.prompts), decisions: sum((d) => d.decisions),
    commits: sum((d) => d.commits), questions: sum((d) => d.questions),
    folders: new Set(days.flatMap((d) => d.folders.map(([f]) => f))).size,
    maxDayMs: Math.max(0, ...days.map((d) => d.workMs)), maxDayPrompts: Math.max(0, ...days.map((d) => d.prompts)),
  };
}

// A diary of the last 120 days ending today, with a few days of rest.
export function sampleDiary(now: number): DiarySummary {
  const roll = dice(20_240_601);
  const days: DiaryDay[] = [];
  const active: boolean[] = [];
  for (let ago = 0; ago < DIARY_DAYS; ago++) {
    const midnight = new Date(now);
    midnight.setHours(0, 0, 0, 0);
    midnight.setDate(midnight.getDate() - ago);
    const on = !restDay(ago, roll());
    active.push(on);
    if (on) days.push(sampleDay(midnight, roll));
  }
  const xp = days.reduce((n, d) => n + d.xp, 0);
  return {
    days, xp, ...levelOf(xp),
    streak: active.indexOf(false) < 0 ? active.length : active.indexOf(false),
    bestStreak: longestRun(active), todayActive: active[0], activeDays: days.length, totals: totalsOf(days),
    since: days.length > 0 ? days[days.length - 1].date : '',
  };
}

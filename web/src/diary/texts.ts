// The diary's titles, achievements, heat levels and the week grid.
import type { DiaryDay, DiarySummary } from '../bridge/types';
import { T } from '../theme/theme';
import { duration } from '../timeline/texts';

const WEEK = 604_800_000;

const TITLES: Record<string, [number, string][]> = {
  'quarn-hall': [[1, '견습 모험가'], [5, '정식 모험가'], [10, '숙련 모험가'], [15, '베테랑'], [20, '영웅'], [30, '전설']],
  'joseon-court': [[1, '종9품 참봉'], [5, '정7품 주부'], [10, '정5품 정랑'], [15, '정3품 참의'], [20, '정2품 판서'], [30, '정1품 정승']],
};

export function levelTitle(level: number, scene: string): string {
  const table = TITLES[scene] ?? TITLES['quarn-hall'];
  let title = table[0][1];
  for (const [from, name] of table) if (level >= from) title = name;
  return title;
}

export interface Achievement {
  id: string;
  icon: string;
  name: string;
  how: string;
  measured: number;
  goal: number;
  earned: boolean;
}

export function achievements(s: DiarySummary): Achievement[] {
  const rows: [string, string, string, string, number, number][] = [
    ['first', '🥾', '첫 원정', '하루라도 일하기', s.activeDays, 1],
    ['s3', '🔥', '사흘 연속', '3일 연속', s.bestStreak, 3],
    ['s7', '🔥', '일주일 연속', '7일 연속', s.bestStreak, 7],
    ['s30', '🏔', '한 달 연속', '30일 연속', s.bestStreak, 30],
    ['dec', '🖋', `${T.approve} 백 건`, `${T.approve} 100건`, s.totals.decisions, 100],
    ['cmt', '◆', '커밋 백 개', '내 커밋 100개', s.totals.commits, 100],
    ['long', '🌙', '긴 하루', '하루 8시간 일하기', Math.floor(s.totals.maxDayMs / 3_600_000), 8],
    ['ten', '🗺', '열 개의 땅', '폴더 10곳에서 일하기', s.totals.folders, 10],
    ['ask', '❓', '묻고 답하고', '에이전트의 물음 50번', s.totals.questions, 50],
  ];
  return rows.map(([id, icon, name, how, measured, goal]) => ({ id, icon, name, how, measured, goal, earned: measured >= goal }));
}

export function achievementText(a: Achievement): string {
  return a.earned ? a.how : `${a.how} · ${Math.min(a.measured, a.goal)}/${a.goal}`;
}

export function heat(xp: number): 0 | 1 | 2 | 3 | 4 {
  if (xp <= 0) return 0;
  if (xp <= 20) return 1;
  if (xp <= 40) return 2;
  if (xp <= 70) return 3;
  return 4;
}

export function dateText(d: Date): string {
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

function fromDateText(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : null;
}

export interface GridCell {
  date: string;
  at: number;  // local midnight
  future: boolean;
}

export interface Grid {
  weeks: number;
  columns: GridCell[][];  // each Monday to Sunday
  months: (string | null)[];  // a month label over the columns whose Monday starts a new month
}

// 53 week columns when more than 25 weeks lie between the first date and today, else 26,
// from the Monday (weeks − 1) weeks before this week's to this week's.
export function weekGrid(since: string, now: number): Grid {
  const today = new Date(now);
  today.setHours(0, 0, 0, 0);
  const first = fromDateText(since) ?? today;
  const weeks = (today.getTime() - first.getTime()) / WEEK > 25 ? 53 : 26;
  const monday = new Date(today);
  monday.setDate(monday.getDate() - ((monday.getDay() + 6) % 7) - (weeks - 1) * 7);
  const columns: GridCell[][] = [];
  const months: (string | null)[] = [];
  let month = -1;
  for (let w = 0; w < weeks; w++) {
    const col: GridCell[] = [];
    for (let d = 0; d < 7; d++) {
      const day = new Date(monday);
      day.setDate(monday.getDate() + w * 7 + d);
      col.push({ date: dateText(day), at: day.getTime(), future: day.getTime() > today.getTime() });
    }
    const start = new Date(col[0].at);
    months.push(start.getMonth() !== month ? `${start.getMonth() + 1}월` : null);
    month = start.getMonth();
    columns.push(col);
  }
  return { weeks, columns, months };
}

export function cellText(day: DiaryDay | undefined): string {
  if (!day) return '쉰 날';
  return `XP ${day.xp} · ${duration(day.workMs)} · 보낸 말 ${day.prompts} · 커밋 ${day.commits}`;
}

// The day's decisions in the form the timeline's summary gives them, so that the word for
// approving never stands alone for a count that also holds denials, answers and broken-off
// requests: "{all} ({approve} {allowed}·{deny} {denied}·터미널 등 {others})".
function decisionsOf(d: DiaryDay): string {
  const others = d.decisions - d.allowed - d.denied;
  return `${d.decisions} (${T.approve} ${d.allowed}·${T.deny} ${d.denied}${others > 0 ? `·터미널 등 ${others}` : ''})`;
}

export function dayLine(d: DiaryDay): string {
  const parts = [`일한 시간(세션 합) ${duration(d.workMs)}`, `보낸 말 ${d.prompts}`];
  if (d.decisions > 0) parts.push(`${T.approve} ${decisionsOf(d)}`);
  if (d.commits > 0) parts.push(`커밋 ${d.commits}`);
  if (d.questions > 0) parts.push(`물음 ${d.questions}`);
  parts.push(`세션 ${d.sessions}`);
  return parts.join(' · ');
}

export function progress(s: DiarySummary): number {
  return Math.min(100, ((s.xp - s.levelFrom) / Math.max(1, s.levelTo - s.levelFrom)) * 100);
}

export function footText(s: DiarySummary): string {
  return `XP = 일한 10분마다 1(하루 60까지) + 보낸 말 1 + ${T.approve} 1 + 내 커밋 3 + 나온 날 5. 일한 시간은 세션 기록이 10분 넘게 비지 않고 이어진 구간이에요. 🔒 이 PC에만 저장돼요(지난 날 요약은 diary.json — 세션 기록이 지워져도 XP 는 남아요) · ${s.since || '오늘'}부터`;
}

export function chipTitle(s: DiarySummary, title: string): string {
  const base = `원정 일지 — ${title} · XP ${s.xp} · 연속 ${s.streak}일(최고 ${s.bestStreak}일)`;
  return s.todayActive ? base : `${base} · 오늘은 아직`;
}

// The timeline's texts and numbers: formats, event groups, ticks, markers and the lanes shown.
import type { TimelineEvent, TimelineLane, TimelineRange, TimelineResult, TimelineSummary } from '../bridge/types';
import { T } from '../theme/theme';

export type Group = 'prompt' | 'decision' | 'ask' | 'commit' | 'error';
export const GROUPS: readonly Group[] = ['prompt', 'decision', 'ask', 'commit', 'error'];
export const MAX_LANES = 24;
export const LIST_STEP = 200;

const HOUR = 3_600_000;
const DAY = 86_400_000;
const WEEKDAYS = '일월화수목금토';

export const RANGES: readonly [TimelineRange, string][] = [
  ['today', '오늘'], ['yesterday', '어제'], ['week', '7일'], ['month', '30일'], ['quarter', '90일'],
];

export function groupOf(k: string): Group | null {
  if (k === 'prompt' || k === 'decision' || k === 'commit') return k;
  if (k === 'question' || k === 'answer') return 'ask';
  if (k === 'error' || k === 'stop') return 'error';
  return null;
}

export function groupLabel(g: Group): string {
  return { prompt: '보낸 말', decision: T.approve, ask: `${T.question}·답`, commit: '커밋', error: '오류·중단' }[g];
}

export function kindLabel(k: string): string {
  const labels: Record<string, string> = {
    prompt: '보낸 말', decision: T.approve, question: T.question, answer: '답', commit: '커밋', error: '오류', stop: '중단',
  };
  return labels[k] ?? k;
}

export function resultLabel(result: string): string {
  const labels: Record<string, string> = {
    allow: T.approve, always: T.always, deny: T.deny, terminal: '터미널에서 답함', timeout: '시간 초과', closed: '창 닫힘',
    unknown: '결과 모름',
  };
  return labels[result] ?? result;
}

export const MARKER_TOP: Record<Group, number> = { prompt: 1, decision: 9, ask: 9, commit: 17, error: 17 };

export function duration(ms: number): string {
  const minutes = Math.round(ms / 60_000);
  if (minutes < 1) return ms > 0 ? '1분 미만' : '0분';
  if (minutes < 60) return `${minutes}분`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m === 0 ? `${h}시간` : `${h}시간 ${m}분`;
}

const two = (n: number) => String(n).padStart(2, '0');

export function clock(ts: number): string {
  const d = new Date(ts);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function shortDate(ts: number): string {
  const d = new Date(ts);
  return `${d.getMonth() + 1}/${d.getDate()}`;
}

export function longDate(ts: number): string {
  const d = new Date(ts);
  return `${d.getMonth() + 1}월 ${d.getDate()}일 (${WEEKDAYS[d.getDay()]})`;
}

export function weekdayLetter(ts: number): string {
  return WEEKDAYS[new Date(ts).getDay()];
}

export function periodText(range: TimelineRange, from: number, to: number): string {
  return range === 'today' || range === 'yesterday' ? longDate(from) : `${shortDate(from)} – ${shortDate(to)}`;
}

export function position(t: number, from: number, to: number): number {
  return ((t - from) / Math.max(1, to - from)) * 100;
}

export interface Tick {
  at: number;
  label: string;
}

const STEPS = [1, 2, 3, 6, 12].map((h) => h * HOUR).concat([1, 2, 7, 14].map((d) => d * DAY));

// The first step that gives at most 12 steps over the period; ticks on whole hours that are a
// multiple of the step, or on local midnights, at most 30 and none after `to`.
export function ticks(from: number, to: number): Tick[] {
  const step = STEPS.find((s) => (to - from) / s <= 12) ?? 14 * DAY;
  const out: Tick[] = [];
  if (step < DAY) {
    const hours = step / HOUR;
    const t = new Date(from);
    t.setMinutes(0, 0, 0);
    if (t.getTime() < from) t.setHours(t.getHours() + 1);
    while (t.getHours() % hours !== 0) t.setHours(t.getHours() + 1);
    for (; t.getTime() <= to && out.length < 30; t.setHours(t.getHours() + hours)) {
      out.push({ at: t.getTime(), label: two(t.getHours()) });
    }
    return out;
  }
  const t = new Date(from);
  t.setHours(0, 0, 0, 0);
  if (t.getTime() < from) t.setDate(t.getDate() + 1);
  for (; t.getTime() <= to && out.length < 30; t.setDate(t.getDate() + step / DAY)) {
    out.push({ at: t.getTime(), label: shortDate(t.getTime()) });
  }
  return out;
}

export interface Marker {
  event: TimelineEvent;
  group: Group;
  more: number;
}

// Events of one lane closer than a third of a percent share one marker: the first (newest).
export function markers(events: TimelineEvent[], from: number, to: number, hidden: ReadonlySet<Group>): Marker[] {
  const buckets = new Map<string, Marker>();
  for (const e of events) {
    const group = groupOf(e.k);
    if (!group || hidden.has(group)) continue;
    const key = `${group}:${Math.floor(position(e.ts, from, to) * 3)}`;
    const m = buckets.get(key);
    if (m) m.more += 1;
    else buckets.set(key, { event: e, group, more: 0 });
  }
  return [...buckets.values()];
}

export function markerTitle(m: Marker): string {
  const e = m.event;
  const label = e.k === 'decision' ? `${kindLabel(e.k)} (${resultLabel(e.sub ?? '')})` : kindLabel(e.k);
  const near = m.more > 0 ? `\n(근처에 ${m.more}개 더)` : '';
  return `${clock(e.ts)} ${label} · ${e.text}${near}`;
}

export interface LaneFilter {
  folder: string;
  liveOnly: boolean;
  lane: string | null;
  allLanes: boolean;
}

// The lanes that pass the folder, live and lane filters, and of those the ones shown.
export function passingLanes(r: TimelineResult, f: LaneFilter): TimelineLane[] {
  return r.lanes.filter((l) => (!f.folder || l.folder === f.folder) && (!f.liveOnly || l.live) && (!f.lane || l.id === f.lane));
}

export function shownLanes(r: TimelineResult, f: LaneFilter): TimelineLane[] {
  const passing = passingLanes(r, f);
  if (f.allLanes || f.lane || passing.length <= MAX_LANES) return passing;
  const latest = (l: TimelineLane) => Math.min(l.last, r.to);
  const keep = new Set([...passing].sort((a, b) => latest(b) - latest(a)).slice(0, MAX_LANES));
  return passing.filter((l) => keep.has(l));
}

export function spanTitle(kind: '일함' | '나를 기다림', s: number, e: number): string {
  return `${kind} ${clock(s)}–${clock(e)} (${duration(e - s)})`;
}

// "{decisions} ({approve} {allowed}·{deny} {denied}·터미널 등 {others})"
export function decisionTile(s: TimelineSummary): string {
  if (s.decisions === 0) return '0';
  const others = s.decisions - s.allowed - s.denied;
  const rest = others > 0 ? `·터미널 등 ${others}` : '';
  return `${s.decisions} (${T.approve} ${s.allowed}·${T.deny} ${s.denied}${rest})`;
}

// "{text}|{wait ms}": the text, and the wait when there is one.
export function decisionNote(note: string | null): string {
  if (!note) return '';
  const bar = note.lastIndexOf('|');
  const text = bar < 0 ? note : note.slice(0, bar);
  const wait = bar < 0 ? 0 : Number(note.slice(bar + 1)) || 0;
  return wait > 0 ? `${text} · ${duration(wait)} 기다림` : text;
}

export function footText(r: TimelineResult): string {
  return `🔒 이 기록은 이 PC 밖으로 나가지 않아요 · 세션 기록 ${r.files}개 · ${(r.scanMs / 1000).toFixed(1)}초`;
}

import type { Adventurer, Goal } from '../bridge/types';
import { cleanName } from '../posters/items';
import { T } from '../theme/theme';
import { answerable, canJump, jumpLabel, statusLabel } from '../ui/helpers';
import { firstChars } from '../ui/text';

// What the cards over the hall say and offer, as plain records; hall.ts builds the elements.

export type CardAction =
  | { kind: 'poster'; key: string }
  | { kind: 'convo' }
  | { kind: 'review' }
  | { kind: 'timeline' }
  | { kind: 'term'; id: number }
  | { kind: 'goto' }
  | { kind: 'home' };

export interface CardButton {
  text: string;
  hl: boolean;
  action: CardAction;
}

export interface ActorCard {
  name: string;
  status: string;
  lines: string[];
  buttons: CardButton[];
  tip: string | null;
}

// "{done}/{total}" then " ▸ " and the goal in hand, or " · 다 했어요" when all are done.
export function goalProgress(goals: Goal[]): string {
  const done = goals.filter((g) => g.status === 'completed').length;
  const current = goals.find((g) => g.status === 'in_progress') ?? goals.find((g) => g.status === 'pending');
  return `${done}/${goals.length}` + (current ? ` ▸ ${current.text}` : ' · 다 했어요');
}

const LABEL_CHARS = 14;

// The name under a figure: without brackets, cut by characters so that no emoji is split.
export function shortLabel(name: string): string {
  return firstChars(cleanName(name), LABEL_CHARS);
}

function doing(s: Adventurer): string | null {
  const ask = s.pending[0];
  if (ask) return `${ask.tool} · ${ask.summary}`;
  if (s.question) return `${T.question} · ${s.question.text}`;
  if (s.tool) return `${s.tool} 쓰는 중`;
  return s.note || null;
}

function stats(s: Adventurer): string | null {
  const parts: string[] = [];
  if (s.model) parts.push(s.model);
  if (s.contextPct !== null) parts.push(`컨텍스트 ${Math.round(s.contextPct)}%`);
  if (s.costKrw >= 1) parts.push('₩' + Math.round(s.costKrw).toLocaleString('ko-KR'));
  return parts.length ? parts.join(' · ') : null;
}

export function actorCard(s: Adventurer, pinned: boolean): ActorCard {
  const lines = [doing(s), stats(s), s.goals.length ? `목표 ${goalProgress(s.goals)}` : null].filter((l): l is string => !!l);
  const buttons: CardButton[] = [];
  const ask = s.pending[0];
  if (ask) buttons.push({ text: `${T.approve}하러`, hl: true, action: { kind: 'poster', key: 'r' + ask.reqId } });
  else if (answerable(s)) buttons.push({ text: T.answer, hl: true, action: { kind: 'poster', key: 'q' + s.id } });
  buttons.push(
    { text: '대화 보기', hl: false, action: { kind: 'convo' } },
    { text: '변경 보기', hl: false, action: { kind: 'review' } },
    { text: '타임라인', hl: false, action: { kind: 'timeline' } },
  );
  if (s.term) buttons.push({ text: '터미널', hl: false, action: { kind: 'term', id: s.term } });
  else if (canJump(s) && !s.chat) {
    const waitsThere = (s.status === 'awaiting' || s.terminalWait) && !ask && !answerable(s);
    buttons.push({ text: jumpLabel(s), hl: waitsThere, action: { kind: 'goto' } });
  }
  if (pinned) buttons.push({ text: '제자리로 돌려보내기', hl: false, action: { kind: 'home' } });
  return { name: cleanName(s.name), status: statusLabel(s.status), lines, buttons, tip: pinned ? null : '끌어서 옮길 수 있어요' };
}

// The fields whose change rebuilds an open actor card.
export function cardKey(s: Adventurer): string {
  return JSON.stringify([s.status, s.pending.map((p) => p.reqId), s.question?.reqId ?? null, s.terminalWait]);
}

export interface ListCard {
  title: string;
  count: string;
  rows: { id: string; name: string; text: string }[];
  empty: string | null;
}

const BOARD_ROWS = 8;
const INFIRMARY_ROWS = 6;

export function boardCard(sessions: Adventurer[]): ListCard {
  const rows = sessions
    .filter((s) => s.status !== 'leaving' && s.goals.length > 0)
    .slice(0, BOARD_ROWS)
    .map((s) => ({ id: s.id, name: cleanName(s.name), text: goalProgress(s.goals) }));
  return {
    title: T.board, count: '맡긴 일', rows,
    empty: rows.length ? null : '아직 붙은 의뢰(할 일 목록)가 없어요. 에이전트가 할 일을 나누면 여기에 붙어요.',
  };
}

export function infirmaryCard(sessions: Adventurer[], court: boolean): ListCard {
  const hurt = sessions.filter((s) => s.status === 'injured');
  const rows = hurt.slice(0, INFIRMARY_ROWS).map((s) => ({ id: s.id, name: cleanName(s.name), text: s.note || '오류' }));
  return {
    title: T.infirmary, count: `${hurt.length}명`, rows,
    empty: rows.length ? null : court ? '아픈 이가 없사옵니다.' : '다친 모험가가 없어요. 모두 건강해요!',
  };
}

export interface Box {
  w: number;
  h: number;
}

export interface Pos {
  left: number;
  top: number;
}

const EDGE = 6;
const GAP = 18;

// Keeps a card of a size 6 pixels inside the canvas.
export function clampCard(pos: Pos, card: Box, canvas: Box): Pos {
  const fit = (v: number, size: number, room: number) => Math.max(EDGE, Math.min(room - EDGE - size, v));
  return { left: fit(pos.left, card.w, canvas.w), top: fit(pos.top, card.h, canvas.h) };
}

// Right of the figure's head (left of it when it does not fit), centred on the head.
export function placeCard(head: { x: number; y: number; half: number }, card: Box, canvas: Box): Pos {
  let left = head.x + head.half + GAP;
  if (left + card.w > canvas.w - EDGE) left = head.x - head.half - GAP - card.w;
  return clampCard({ left, top: head.y - card.h / 2 }, card, canvas);
}

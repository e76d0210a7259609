import type { Adventurer, Status } from '../bridge/types';
import { T } from '../theme/theme';
import { oldestWait } from '../ui/helpers';

export type Tone = 'seal' | 'done' | 'hurt' | 'plain';

export interface Line {
  text: string;
  tone: Tone;
}

export interface SayState {
  session: Adventurer;
  court: boolean;
  moving: boolean;
  held: boolean;
  // The spoken line while it lasts, else null.
  spoken: string | null;
  // True during the 8 s after the session came back.
  justDone: boolean;
  // Wall clock in Unix ms, for the session's own times.
  wall: number;
}

// How long a working session may stay silent before its figure says so.
export const QUIET_MS = 7_200_000;
export const MINUTE_MS = 60_000;

function waitSuffix(s: Adventurer, wall: number): string {
  const since = oldestWait(s) ?? s.question?.since ?? null;
  if (since === null) return '';
  const m = Math.floor((wall - since) / MINUTE_MS);
  return m >= 5 ? ` ${m}분째` : '';
}

// What a figure says in its bubble, or null for no bubble.
export function sayLine(st: SayState): Line | null {
  const s = st.session;
  if (st.spoken) return { text: st.spoken, tone: 'done' };
  if (st.held) return { text: st.court ? '어디로 가오리까?' : '어디로 갈까요?', tone: 'plain' };
  if (st.moving && s.status !== 'awaiting') return null;
  switch (s.status) {
    case 'awaiting': {
      const suffix = waitSuffix(s, st.wall);
      if (s.question && !s.pending.length) return { text: T.sayAsk + suffix, tone: 'seal' };
      if (s.pending.length) return { text: `${T.sayAwaiting} ${s.pending[0].tool}${suffix}`, tone: 'seal' };
      return { text: `${T.sayAwaiting} 터미널`, tone: 'seal' };
    }
    case 'questing':
      if (st.wall - s.updated > QUIET_MS) return { text: '…조용', tone: 'plain' };
      return { text: s.tool ? `${T.sayQuesting} · ${s.tool}` : T.sayAccepted, tone: 'plain' };
    case 'returned':
      if (st.justDone) return { text: T.sayDone, tone: 'done' };
      return s.unseen ? { text: '✓', tone: 'done' } : null;
    case 'injured':
      return { text: s.note ? `${T.sayHurt} · ${s.note}` : `${T.sayHurt}…`, tone: 'hurt' };
    case 'entering':
      return { text: T.sayHello, tone: 'plain' };
    default:
      return null;
  }
}

const HALL_SPELLS = ['파이어볼!', '빛이여!', '번개!', '가속!', '보호막!', '얼음 화살!', '별빛 폭발!'];
const COURT_REPLIES = ['분부 받잡겠나이다!', '아뢰옵니다!', '성은이 망극하옵니다!', '대령하였사옵니다!', '명 받들겠나이다!'];

export interface Spoken {
  text: string;
  ms: number;
}

// The line a figure says when it is touched.
export function touchLine(status: Status, court: boolean, random: () => number): Spoken {
  const hurt = status === 'injured';
  if (court) return { text: hurt ? '어의를 부르라!' : pick(COURT_REPLIES, random), ms: 1800 };
  return { text: hurt ? '치유!' : pick(HALL_SPELLS, random), ms: 1600 };
}

// The line a figure says where it was put down.
export function dropLine(court: boolean): Spoken {
  return { text: court ? '여기 대령하겠사옵니다' : '여기서 기다릴게요!', ms: 1800 };
}

function pick(list: string[], random: () => number): string {
  return list[Math.min(list.length - 1, Math.floor(random() * list.length))];
}

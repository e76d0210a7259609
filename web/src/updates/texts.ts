// The update bar's and the update section's texts.
import type { Adventurer, ChatInfo, TermInfo, UpdateStatus } from '../bridge/types';
import { T } from '../theme/theme';
import { answerable } from '../ui/helpers';

export function barText(s: UpdateStatus): string {
  return `새 판 ${s.available ?? ''} 이 준비됐어요` + (s.notes ? ` — ${s.notes}` : ' — 다시 시작하면 바로 바뀌어요');
}

export function barShown(s: UpdateStatus | null, dismissed: boolean): boolean {
  return !!s && s.ready && !s.managed && !dismissed;
}

export interface OpenWork {
  open: number;
  busy: number;
  waiting: number;
}

export function openWork(chats: ChatInfo[], terms: TermInfo[], sessions: Adventurer[]): OpenWork {
  const liveChats = chats.filter((c) => c.exited === null);
  return {
    open: liveChats.length + terms.filter((t) => t.exited === null).length,
    busy: liveChats.filter((c) => c.busy || c.queued > 0).length,
    waiting: sessions.reduce((n, s) => n + s.pending.length + (answerable(s) ? 1 : 0), 0),
  };
}

// The warning of the first press, or null when nothing would be lost by restarting now.
export function restartWarning(w: OpenWork): string | null {
  const parts: string[] = [];
  if (w.open) parts.push(`앱 안 대화창·터미널 ${w.open}개` + (w.busy ? `(일하는 중 ${w.busy})` : '') + '가 닫히고');
  if (w.waiting) parts.push(`기다리는 ${T.request}·질문 ${w.waiting}건은 원래 창(터미널)으로 넘어가요`);
  return parts.length ? `다시 켜면 ${parts.join(', ')} — 괜찮으면 한 번 더 눌러 주세요` : null;
}

function koreanTime(ms: number): string {
  return new Date(ms).toLocaleString('ko-KR', { year: 'numeric', month: 'long', day: 'numeric', hour: 'numeric', minute: '2-digit' });
}

// The state line of the settings' update section; bad marks an error.
export function sectionLine(s: UpdateStatus | null): { text: string; bad: boolean } {
  if (!s) return { text: '업데이트 상태를 읽지 못했어요.', bad: true };
  const head = `지금 ${s.current} · `;
  if (s.checking) return { text: head + '새 판을 확인하는 중…', bad: false };
  if (s.ready) return { text: head + `새 판 ${s.available ?? ''} 을 받아 두었어요 — 다시 시작하면 바뀌어요`, bad: false };
  if (s.error) return { text: head + s.error, bad: true };
  if (s.checked > 0) return { text: head + `최신이에요 (${koreanTime(s.checked)} 확인)`, bad: false };
  return { text: head + '아직 확인 전이에요', bad: false };
}

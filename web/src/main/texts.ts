// Texts of the main window that depend only on their inputs.
import type { QuitCheck } from '../bridge/types';
import { T } from '../theme/theme';

const DAY = 86_400_000;

export function toastMs(text: string, bad: boolean): number {
  return Math.min(10_000, Math.max(3_200, text.length * (bad ? 90 : 60)));
}

// The face of the quiet-mode button for the time left.
export function quietFace(quietUntil: number, now: number): string {
  const left = quietUntil - now;
  if (left > DAY) return '🔕 터미널만';
  if (left > 0) return `🔕 ${Math.ceil(left / 60_000)}분`;
  return '🔕';
}

export function quietTitle(on: boolean): string {
  return on
    ? `방해 금지 중 — ${T.approve}는 터미널에서만 받아요. 누르면 끄기`
    : '방해 금지 — 잠깐 터미널에서만 답할 때(앱이 요청을 잡지 않고 알림도 쉬어요)';
}

// The first line of the quiet-mode menu.
export function quietHeading(quietUntil: number, now: number): string {
  const left = quietUntil - now;
  if (left > DAY) return '방해 금지 중 — 끌 때까지';
  if (left > 0) return `방해 금지 중 — ${Math.ceil(left / 60_000)}분 남음`;
  return `${T.approve}는 터미널에서만`;
}

export function quitLines(q: QuitCheck): string[] {
  const lines: string[] = [];
  if (q.open > 0) lines.push(`· 앱 안 대화창·터미널 ${q.open}개${q.busy > 0 ? `(일하는 중 ${q.busy})` : ''}가 닫혀요`);
  if (q.waits > 0) lines.push(`· 기다리는 ${T.request}·질문 ${q.waits}건은 원래 창(터미널)으로 넘어가요`);
  return lines;
}

function field(p: unknown, key: string): string {
  const v = p !== null && typeof p === 'object' ? (p as Record<string, unknown>)[key] : undefined;
  return v === undefined || v === null ? '' : String(v);
}

// Toasts for native events that other PCs and phones raise.
export function remoteDecidedText(p: unknown): string {
  return `${field(p, 'from')}에서 ${field(p, 'decision') === 'allow' ? T.approve : T.deny}했어요`;
}

export function phoneDecidedText(p: unknown): string {
  const d = field(p, 'decision');
  const word = d === 'deny' ? T.deny : d === 'answer' ? '답' : T.approve;
  return `${field(p, 'from') || '폰'}에서 ${word}했어요`;
}

export function phoneNewText(name: unknown): string {
  return `새 폰이 연결됐어요 — ${String(name ?? '')} · 내 폰이 아니면 ⚙ 설정 › 폰 결재 › [연결 끊기]`;
}

export function remoteMsgText(p: unknown): string {
  return `${field(p, 'from')}에서 보낸 말을 '${field(p, 'session')}' 세션에 넣었어요`;
}

export function welcomeBackText(p: unknown): string {
  return `${field(p, 'mins')}분 동안 기다린 일 — ${field(p, 'text')}`;
}

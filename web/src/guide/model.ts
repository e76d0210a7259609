// What the setup guide shows, worked out from the three statuses alone.
import type { CliStatus, CodexStatus, HookStatus, TermKind } from '../bridge/types';

export interface GuideStatuses {
  hooks: HookStatus | null;
  cli: CliStatus | null;
  codex: CodexStatus | null;
}

export type Mark = 'done' | 'warn' | 'todo';
export const MARKS: Record<Mark, string> = { done: '✓', warn: '!', todo: '·' };
export type Item = 'Claude Code' | 'Codex' | '한도 보기';

export function claudeDesktopOnly(s: GuideStatuses): boolean {
  return !s.cli?.claude && !!s.hooks?.accounts.some((a) => a.used);
}

export const claudeAvailable = (s: GuideStatuses): boolean => !!s.cli?.claude || claudeDesktopOnly(s);
export const codexDesktopOnly = (s: GuideStatuses): boolean => !s.cli?.codex && !!s.codex?.found;
export const codexAvailable = (s: GuideStatuses): boolean => !!s.cli?.codex || !!s.codex?.found;
export const anyAgent = (s: GuideStatuses): boolean => claudeAvailable(s) || codexAvailable(s);

export function hooksConnected(s: GuideStatuses): boolean {
  return !!s.hooks && s.hooks.installed && s.hooks.accounts.every((a) => a.installed);
}

export const codexConnected = (s: GuideStatuses): boolean => !!s.codex && s.codex.installed && s.codex.current;

export function missingItems(s: GuideStatuses): Item[] {
  const out: Item[] = [];
  if (claudeAvailable(s) && !hooksConnected(s)) out.push('Claude Code');
  if (codexAvailable(s) && !codexConnected(s)) out.push('Codex');
  // A status line of another program is the user's own: not ours to replace.
  if (claudeAvailable(s) && (s.hooks?.statusline ?? 'none') === 'none') out.push('한도 보기');
  return out;
}

export function connectedItems(s: GuideStatuses): Item[] {
  const out: Item[] = [];
  if (hooksConnected(s)) out.push('Claude Code');
  if (codexConnected(s)) out.push('Codex');
  if (s.hooks?.statusline === 'ours') out.push('한도 보기');
  return out;
}

export const trustStepShown = (s: GuideStatuses): boolean => codexAvailable(s) && codexConnected(s);

export interface AgentRow {
  name: string;
  state: string;
  line: string;
  button: string;
  kind: TermKind;
  main: boolean;
  login: boolean;
}

const ROWS = {
  claude: { name: 'Claude Code', desc: 'Anthropic 의 코딩 에이전트 — 터미널·데스크톱 앱 모두 연결돼요', install: 'install-claude', login: 'login-claude' },
  codex: { name: 'Codex', desc: 'OpenAI 의 코딩 에이전트(선택) — 같은 창에서 결재해요', install: 'install-codex', login: 'login-codex' },
} as const;

export function agentRow(s: GuideStatuses, agent: 'claude' | 'codex'): AgentRow {
  const r = ROWS[agent];
  const path = s.cli?.[agent] ?? null;
  const login = s.cli?.[agent === 'claude' ? 'claudeLogin' : 'codexLogin'] ?? null;
  const desktop = agent === 'claude' ? claudeDesktopOnly(s) : codexDesktopOnly(s);
  if (path) {
    const never = login === false;
    return {
      name: r.name, state: never ? '설치됨 · 로그인 전' : '✓ 설치됨', line: path,
      button: never ? '로그인하기' : '다시 로그인', kind: r.login, main: never, login: true,
    };
  }
  if (desktop) {
    return {
      name: r.name, state: '✓ 데스크톱 앱', line: '데스크톱 앱 결재도 그대로 연결돼요. 톨바네 대화창·앱 안 터미널을 쓰려면 CLI 도 설치해 주세요',
      button: 'CLI 설치(대화창용)', kind: r.install, main: true, login: false,
    };
  }
  return { name: r.name, state: '없음', line: r.desc, button: r.name + ' 설치', kind: r.install, main: true, login: false };
}

export type TestAnswer = { ok: boolean; message: string };

// The connection test's answer as the guide tells it; approve and deny are the theme's words.
export function judgeTest(answer: string, words: { approve: string; deny: string }): TestAnswer {
  if (answer === 'allow') return { ok: true, message: `'${words.approve}' 신호가 Claude Code 까지 갔어요 — 실제 요청도 이렇게 와요` };
  if (answer === 'deny') return { ok: true, message: `'${words.deny}' 신호가 Claude Code 까지 갔어요 — 실제 요청도 이렇게 와요` };
  if (answer === 'unsigned') {
    return {
      ok: false,
      message: `답의 서명이 맞지 않거나 앱에 닿지 않았어요 — ⚙ 설정의 '${words.approve} 연결 다시 하기'를 누른 뒤 한 번 더 시험해 주세요(그동안 결재는 터미널에서 물어요)`,
    };
  }
  return { ok: false, message: '시험 요청이 끝났어요(앱을 다시 켰거나 너무 오래 기다림) — 다시 시험해 보세요(연결은 된 거예요)' };
}

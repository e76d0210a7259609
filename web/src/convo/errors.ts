// How a chat's error text is shown, and which errors mean the agent lost its login.

const RESET = /\bresets?\s+(?:at\s+)?(\d{1,2}(?::\d{2})?\s*(?:am|pm)?)/;

const RULES: [RegExp, (lower: string) => string][] = [
  [/usage limit|limit reached|rate limit|429/, (lower) => {
    const reset = RESET.exec(lower);
    return reset ? `사용 한도에 닿았어요 — ${reset[1].trim()} 에 회복돼요` : '사용 한도에 닿았어요 — 회복되면 다시 보내 주세요';
  }],
  [/overloaded|529|503/, () => 'Claude 서버가 붐벼요 — 잠시 뒤 다시 보내 주세요'],
  [/unknown option|unrecognized option|unexpected argument/, () => '에이전트(CLI)가 오래된 판이에요 — 시작 도우미(?)에서 업데이트해 주세요'],
  [/no conversation found|session not found/, () => '그 대화 기록을 찾지 못했어요 — 지난 대화에서 다시 열거나 새 대화로 시작해 주세요'],
  [/enotfound|econnrefused|network|fetch failed|getaddrinfo/, () => '인터넷에 닿지 않아요 — 연결을 확인해 주세요'],
];

const MAX_SHOWN = 160;

export function friendlyError(text: string): string {
  const lower = text.toLowerCase();
  for (const [test, shown] of RULES) if (test.test(lower)) return shown(lower);
  const chars = Array.from(text);
  return chars.length > MAX_SHOWN ? chars.slice(0, MAX_SHOWN).join('') + '…' : text;
}

const LOGIN = /failed to authenticate|authentication[ _]error|oauth|token (?:has )?expired|invalid api key|\/login|please run|please log|not logged|log ?in|로그인|unauthori[sz]ed|\b401\b/i;

export function isLoginError(text: string | null | undefined): boolean {
  return !!text && LOGIN.test(text);
}

export const agentWord = (agent: string) => (agent === 'codex' ? 'Codex' : 'Claude');

import { firstChars } from '../ui/text';
import type { Msg, TranscriptPage } from './types';

const MIN = 60_000;
const REPLY_QUOTE_CHARS = 60;

export function msg(role: string, kind: string, text: string, ts: number, more: Partial<Msg> = {}): Msg {
  return { role, kind, text, tool: null, ts, error: false, ...more };
}

// The last answer shows what the conversation renderer has to cope with: a table, inline and
// display math, a diagram, code, and a line of hostile markup that must stay inert.
const LAST_ANSWER = [
  '정렬을 고쳤어요. 바뀐 점을 정리하면:',
  '',
  '| 항목 | 전 | 후 |',
  '|---|---|---|',
  '| 정렬 기준 | 이름 | 대기 시간 |',
  '| 비교 횟수 | $O(n^2)$ | $O(n \\log n)$ |',
  '',
  '대기 시간은 $t_w = t_{now} - t_{since}$ 로 세고, 점수는 이렇게 매겨요:',
  '',
  '$$',
  'score = \\sum_{i=1}^{n} \\frac{t_i}{60}',
  '$$',
  '',
  '```mermaid',
  'flowchart LR',
  '  A[요청 도착] --> B{대기 중?}',
  '  B -- 예 --> C[맨 위로]',
  '  B -- 아니오 --> D[이름 순]',
  '```',
  '',
  '```ts',
  'sessions.sort((a, b) => waitOf(b) - waitOf(a));',
  '```',
  '',
  '<img src=x onerror="alert(1)"><script>alert(2)</script><iframe src="https://example.com/"></iframe> 이 줄은 글자로만 보여야 해요.',
  '',
  '[눌러 보기](javascript:window.__pwned=1) 는 링크가 아니고, 자세한 건 [문서](https://example.com/docs)에 있어요.',
].join('\n');

export function sampleConversation(now: number): Msg[] {
  const at = (minutesAgo: number) => now - minutesAgo * MIN;
  return [
    msg('user', 'text', '목록이 대기 시간 순으로 정렬되게 고쳐 줘', at(12)),
    msg('assistant', 'thinking', '정렬 함수부터 찾아보고, 대기 시간을 어떻게 세는지 확인하자.', at(12)),
    msg('assistant', 'tool', 'src/roster/order.ts', at(11), { tool: 'Read' }),
    msg('assistant', 'result', 'export function order(list) {\n  return list.sort(byName);\n}', at(11)),
    msg('assistant', 'tool', 'npm test', at(10), { tool: 'Bash' }),
    msg('assistant', 'result', 'FAIL order.test.ts — expected waiting first', at(10), { error: true }),
    msg('assistant', 'tool', 'src/roster/order.ts', at(9), { tool: 'Edit' }),
    msg('assistant', 'result', '', at(9)),
    msg('assistant', 'text', LAST_ANSWER, at(8)),
  ];
}

// The user's part of one sent message: a placeholder per image, then the text with the
// attached files listed under it.
export function userTurns(text: string, images: number, files: string[], ts: number): Msg[] {
  const turns = Array.from({ length: images }, () => msg('user', 'text', '[이미지]', ts));
  const attached = files.length > 0 ? ['첨부 파일:', ...files.map((f) => `- ${f}`)].join('\n') : '';
  const body = [text.trim(), attached].filter((part) => part !== '').join('\n\n');
  if (body !== '') turns.push(msg('user', 'text', body, ts));
  return turns;
}

export function demoReply(text: string, images: number, files: number): string {
  const got = [images > 0 ? `이미지 ${images}장` : '', files > 0 ? `파일 ${files}개` : ''].filter((p) => p !== '');
  const quote = firstChars(text.trim(), REPLY_QUOTE_CHARS) || '…';
  const received = got.length > 0 ? `받은 것: ${got.join(', ')} · ` : '';
  return `(데모 답) ${received}"${quote}" — 실제 앱에서는 여기서 Claude Code 가 답해요.`;
}

// A transcript page as the native side answers it: the size stands for the file's size, so an
// unchanged transcript is answered without messages.
export function transcriptPage(messages: Msg[], knownSize: number | null | undefined): TranscriptPage {
  const size = 1000 + messages.length;
  if (knownSize === size) return { messages: [], truncated: false, size, unchanged: true };
  return { messages: structuredClone(messages), truncated: false, size, unchanged: false };
}

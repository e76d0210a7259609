// Transcript messages as the body of the conversation view: bubbles for the user, rendered
// text for the agent, tool calls with their folded results, folded thinking.
import type { Msg } from '../bridge/types';
import { el } from '../ui/dom';
import { clock, INTERRUPTED, messageKeys } from './keys';

export type AgentRenderer = (text: string) => DocumentFragment;

const time = (ts: number) => (clock(ts) ? el('span', { class: 'cv-time' }, clock(ts)) : null);

function fold(key: string, title: string, text: string, open: boolean, cls = ''): HTMLDetailsElement {
  const d = el('details', { class: `cv-fold ${cls}`.trim(), 'data-key': key },
    el('summary', {}, title), el('pre', { class: 'cv-fold-body' }, text));
  d.open = open;
  return d;
}

export function buildMessages(msgs: Msg[], truncated: boolean, render: AgentRenderer, open: ReadonlySet<string>): HTMLElement[] {
  const out: HTMLElement[] = [];
  if (truncated) out.push(el('div', { class: 'cv-sys' }, '기록이 길어서 최근 부분만 보여요'));
  if (msgs.length === 0) out.push(el('div', { class: 'cv-sys' }, '아직 주고받은 말이 없어요'));
  const keys = messageKeys(msgs);
  let tool: HTMLElement | null = null;
  msgs.forEach((m, i) => {
    const key = keys[i];
    if (m.kind === 'tool') {
      tool = el('div', { class: 'cv-tool', 'data-key': key },
        el('div', { class: 'cv-tool-head' }, el('b', {}, m.tool || '도구'), time(m.ts)),
        el('pre', { class: 'cv-tool-in' }, m.text));
      out.push(tool);
      return;
    }
    if (m.kind === 'result') {
      const block = fold(key, m.error ? '결과 · 오류' : '결과', m.text || '(빈 결과)', open.has(key), m.error ? 'cv-err' : '');
      if (tool) tool.append(block);
      else out.push(block);
      tool = null;
      return;
    }
    tool = null;
    if (m.kind === 'thinking') out.push(fold(key, '생각', m.text, open.has(key), 'cv-think'));
    else if (m.role === 'user' && m.text.startsWith(INTERRUPTED)) {
      out.push(el('div', { class: 'cv-sys', 'data-key': key }, `⏹ 여기서 멈췄어요 · ${clock(m.ts)}`));
    } else if (m.role === 'user') {
      out.push(el('div', { class: 'cv-msg cv-user', 'data-key': key },
        el('div', { class: 'cv-bubble' }, m.text === '[이미지]' ? '🖼 이미지 첨부' : m.text), time(m.ts)));
    } else {
      const body = el('div', { class: 'cv-md' });
      body.append(render(m.text));
      out.push(el('div', { class: 'cv-msg cv-agent', 'data-key': key }, body, time(m.ts)));
    }
  });
  return out;
}

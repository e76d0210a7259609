// Rows of other PCs' requests that this PC may decide: in the approvals column, the roster and
// the member's card. What was sent from this page and what the other PC answered are kept
// page-wide, so every place shows the same.
import type { Bridge } from '../bridge/bridge';
import type { MemberView, RemoteAsk } from '../bridge/types';
import { T } from '../theme/theme';
import { button, el, errorText } from '../ui/dom';
import { remoteElapsed, withParticle, type Toast } from '../ui/helpers';
import { SENT_SHOW_MS } from './model';

export type RemoteDecision = 'allow' | 'deny';

export interface RemoteAck {
  rid: string;
  ok: boolean;
  err: string | null;
  pc: string;
  decision: string;
}

const sent = new Map<string, { time: number; decision: RemoteDecision }>();
const results = new Map<string, { ok: boolean; err: string | null }>();

export function recordSent(rid: string, decision: RemoteDecision, now = Date.now()): void {
  sent.set(rid, { time: now, decision });
}

export function recordAck(ack: RemoteAck): void {
  results.set(ack.rid, { ok: !!ack.ok, err: ack.err ?? null });
}

export function forgetDecisions(): void {
  sent.clear();
  results.clear();
}

export type RowState =
  | { kind: 'result'; ok: boolean; text: string }
  | { kind: 'sending'; text: string }
  | { kind: 'buttons' };

const word = (d: string) => (d === 'deny' ? T.deny : T.approve);

export function rowState(rid: string, now = Date.now()): RowState {
  const r = results.get(rid);
  if (r) return { kind: 'result', ok: r.ok, text: r.ok ? '그 PC 가 따랐어요' : `반영 안 됨 — ${r.err || '그 PC 가 따르지 못했어요'}` };
  const s = sent.get(rid);
  if (s && now - s.time < SENT_SHOW_MS) return { kind: 'sending', text: `${word(s.decision)} 보냄 — 그 PC 가 받는 중…` };
  return { kind: 'buttons' };
}

// What a row shows changes only with these; the column rebuilds when it does.
export function rowsKey(rids: string[], now = Date.now()): string {
  return rids.map((rid) => `${rid}:${rowState(rid, now).kind}`).join(',');
}

export function ackToast(ack: RemoteAck): { text: string; bad: boolean } {
  const pc = ack.pc || '그 PC';
  if (ack.ok) return { text: `${pc} 가 ${withParticle(word(ack.decision), '을를')} 따랐어요`, bad: false };
  return { text: `${pc} 에 반영되지 않았어요 — ${ack.err || '이미 끝난 요청이에요'}`, bad: true };
}

export function sentToast(m: MemberView, d: RemoteDecision): string {
  return `${word(d)} 보냄 → ${m.machine || m.name || '그 PC'} — 몇 초 안에 그 PC 가 따라요`;
}

export function remoteAskRow(bridge: Bridge, member: MemberView, ask: RemoteAsk, toast: Toast, redraw: () => void): HTMLElement {
  const state = rowState(ask.rid);
  const row = el('div', { class: 'remote-ask', 'data-rid': ask.rid },
    el('div', { class: 'ra-head' },
      el('b', {}, (member.name || '?') + (member.machine ? ` · ${member.machine}` : '')),
      el('span', { class: 'ra-session' }, sessionLabel(member, ask)),
      el('span', { class: 'ra-time' }, remoteElapsed(Date.now() - ask.since))),
    el('div', { class: 'ra-what', title: ask.summary }, el('span', { class: 'tool' }, ask.tool), ' ', ask.summary),
    ask.risks.length ? el('div', { class: 'risks' }, ...ask.risks.map((r) => el('span', { class: 'risk' }, `⚠ ${r}`))) : null);
  if (state.kind === 'buttons') {
    const decide = (d: RemoteDecision) => {
      bridge.teamDecide(member.member, ask.rid, d).then(() => {
        recordSent(ask.rid, d);
        toast(sentToast(member, d));
        redraw();
      }, (e) => toast(errorText(e), true));
    };
    row.append(el('div', { class: 'acts' },
      button(T.approve, () => decide('allow'), { class: 'act allow' }),
      button(T.deny, () => decide('deny'), { class: 'act deny' })));
  } else {
    row.append(el('p', { class: state.kind === 'result' && !state.ok ? 'ra-state bad' : 'ra-state' }, state.text));
  }
  return row;
}

function sessionLabel(member: MemberView, ask: RemoteAsk): string {
  const key = ask.key ?? ask.session;
  const s = (member.sessions ?? []).find((x) => x.key === key);
  return s?.label ?? ask.session;
}

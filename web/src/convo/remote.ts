// A session of another PC in the conversation view: its descriptor, the state words of its
// feed, the delivery line of what was sent to it and the asks this PC may decide for it.
import type { Adventurer, MemberView, RemoteAsk, SentState, SessionSnap, TeamState } from '../bridge/types';
import { sessionRecord } from '../roster/past';
import { sessionStatusLabel } from '../term/model';

export interface RemoteRef {
  member: string;
  session: string;
  pc: string;
}

// The record the view is opened with: a session of the state snapshot, or one built by another
// screen, with `remote` set for a session of another PC of the team.
export type ConvoDesc = Adventurer & { remote?: RemoteRef };

export function remoteDescriptor(m: MemberView, s: SessionSnap): ConvoDesc {
  const pc = m.machine || m.name || '다른 PC';
  return {
    ...sessionRecord({ id: `remote:${m.member}:${s.key}`, agent: s.agent, account: s.account, name: `${pc} · ${s.label}`, cwd: '', status: s.status, updated: m.at ?? 0 }),
    machine: m.machine ?? '', tool: s.tool, costKrw: s.costKrw, contextPct: s.contextPct, model: s.model,
    remote: { member: m.member, session: s.key, pc },
  };
}

export function remoteHeadLine(pc: string): string {
  return `${pc}의 세션 · 말과 대화는 두 PC 사이 열쇠로 잠겨 오가요`;
}

export function waitingForFeed(pc: string): string {
  return `${pc}에서 대화를 받아 오는 중이에요 — 몇 초 걸려요(그 PC 가 켜져 있고 이 PC 에 말 보내기를 허락해야 해요)`;
}

export function remoteStateText(status: string, tool: string | null): string {
  return [sessionStatusLabel(status), tool].filter((x) => !!x).join(' · ');
}

export interface RemoteLine {
  style: '' | 'bad' | 'busy';
  text: string;
  // The message that failed, when its text is still known.
  failed: { rid: string; text: string } | null;
}

// Only what this compose area sent counts; the newest of those with a state is shown.
export function remoteLine(pc: string, stateText: string | null, sent: SentState[], mine: Map<string, string>): RemoteLine {
  const counted = sent.filter((s) => mine.has(s.rid));
  const order = [...mine.keys()];
  const shown = [...counted].sort((a, b) => order.indexOf(b.rid) - order.indexOf(a.rid))[0];
  const head = stateText === null ? `${pc}에서 대화를 받아 오는 중…` : `${pc} · ${stateText || '연결됨'}`;
  const style = shown?.state === 'err' ? 'bad' : counted.some((s) => s.state === 'sending') ? 'busy' : '';
  if (!shown) return { style, text: head, failed: null };
  const tail = shown.state === 'sending' ? '● 보내는 중'
    : shown.state === 'ok' ? '✓ 그 세션에 들어갔어요'
      : `보내지 못함: ${shown.err || '알 수 없는 오류'}`;
  const failed = shown.state === 'err' && mine.get(shown.rid) ? { rid: shown.rid, text: mine.get(shown.rid) as string } : null;
  return { style, text: `${head} · ${tail}`, failed };
}

// The other PC's asks for this session, when that PC lent its approvals to this one.
export function remoteAsks(team: TeamState | null, member: string, key: string): { member: MemberView; asks: RemoteAsk[] } | null {
  const m = team?.members.find((x) => x.member === member && !x.me && x.canApprove);
  if (!m) return null;
  const label = m.sessions?.find((s) => s.key === key)?.label;
  const asks = (m.asks ?? []).filter((a) => (a.key !== undefined ? a.key === key : label !== undefined && a.session === label));
  return asks.length ? { member: m, asks } : null;
}

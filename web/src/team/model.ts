// What the team dialog, the chip and the remote request rows show, worked out from the team
// state alone so that it can be checked without a page.
import type { MemberView, RemoteAsk, SessionSnap, TeamState } from '../bridge/types';
import { DEFAULT_RELAY } from '../bridge/demoTeam';
import { T } from '../theme/theme';
import { agoTeam } from '../ui/helpers';

export { DEFAULT_RELAY };
export const HOME_PAGE = 'https://tollvane.app';
export const TWO_PRESS_MS = 4000;
export const SENT_SHOW_MS = 60_000;
export const NAME_CHARS = 30;
const FP_BYTES = 5;

const DISTRUSTED = new Set(['forged', 'changed', 'stale']);

// Hex of the first and the last five bytes of a 32-byte key (80 bits: too many to grind a
// look-alike key for); none for anything else.
export function fingerprint(pk: string | undefined | null): string | null {
  if (!pk) return null;
  let raw: string;
  try {
    raw = atob(pk);
  } catch {
    return null;
  }
  if (raw.length !== 32) return null;
  const hex = (from: number, to: number) =>
    Array.from(raw.slice(from, to), (c) => c.charCodeAt(0).toString(16).padStart(2, '0')).join('');
  return `${hex(0, FP_BYTES)}-${hex(32 - FP_BYTES, 32)}`;
}

export function sessionWaiting(s: SessionSnap): number {
  return s.waiting + (s.question ? 1 : 0);
}

// A card whose signature is in doubt adds nothing to what waits.
export function memberWaiting(m: MemberView): number {
  if (m.unreadable || DISTRUSTED.has(m.trust)) return 0;
  return (m.sessions ?? []).reduce((n, s) => n + sessionWaiting(s), 0);
}

const onlineOthers = (team: TeamState) => team.members.filter((m) => !m.me && m.online && !m.unreadable);

export interface RemoteAskItem {
  member: MemberView;
  ask: RemoteAsk;
}

// The requests of online other PCs that lent this PC their approvals, oldest first.
export function remoteAsks(team: TeamState | null): RemoteAskItem[] {
  if (!team?.enabled) return [];
  const items = team.members
    .filter((m) => m.canApprove && m.online && !m.me)
    .flatMap((member) => (member.asks ?? []).map((ask) => ({ member, ask })));
  return items.sort((a, b) => a.ask.since - b.ask.since);
}

export interface ChipView {
  hidden: boolean;
  online: number;
  waiting: number;
  hot: boolean;
  err: boolean;
  title: string;
}

export function chipView(team: TeamState | null): ChipView {
  if (!team?.enabled) return { hidden: true, online: 0, waiting: 0, hot: false, err: false, title: '' };
  const others = onlineOthers(team);
  const waiting = others.reduce((n, m) => n + memberWaiting(m), 0);
  let title = team.error ? `팀 동기화 문제: ${team.error}` : `팀·여러 PC — 켜져 있는 다른 PC ${others.length}대`;
  if (!team.error && waiting > 0) title += `, ${T.request}·${T.question} 대기 ${waiting}건`;
  return { hidden: false, online: others.length, waiting, hot: waiting > 0, err: !!team.error, title };
}

export function chipText(v: ChipView): string {
  return ' 팀 PC' + (v.waiting > 0 ? ` · 대기 ${v.waiting}` : '');
}

export function summaryText(team: TeamState): string {
  const readable = team.members.filter((m) => !m.unreadable);
  const people = new Set(readable.map((m) => m.name ?? '')).size;
  let text = `${people}명 · PC ${readable.length}대`;
  const others = onlineOthers(team).reduce((n, m) => n + memberWaiting(m), 0);
  const mine = team.members.filter((m) => m.me).reduce((n, m) => n + memberWaiting(m), 0);
  if (others > 0 || mine > 0) {
    text += ` · ${T.request}·${T.question} 대기 다른 PC ${others}`;
    if (mine > 0) text += ` · 이 PC ${mine}`;
  } else {
    text += ' · 기다리는 것 없음';
  }
  return text;
}

export function syncText(team: TeamState, now = Date.now()): string {
  if (team.error) return `⚠ ${team.error}`;
  if (team.lastOk) return `동기화 ${agoTeam(team.lastOk, now)}`;
  return '처음 동기화 중…';
}

function sizeText(bytes: number): string {
  if (bytes >= 1_000_000) return `${(bytes / 1_000_000).toFixed(1)}MB`;
  return `${Math.max(1, Math.round(bytes / 1000))}KB`;
}

// The room entries the last listing left unread, named by member, or null when none.
export function skippedText(team: TeamState): string | null {
  const skipped = team.skipped ?? [];
  if (skipped.length === 0) return null;
  const named = skipped.map((s) => `${s.member || '알 수 없는 멤버'} (${sizeText(s.bytes)})`);
  return `너무 커서 건너뛴 항목: ${named.join(', ')}`;
}

export function inviteText(code: string): string {
  return [
    '톨바네 팀 방 초대예요.',
    `1) 톨바네를 설치하고 켭니다: ${HOME_PAGE}`,
    "2) 위쪽 👥(팀) → '초대 코드로 참여'에 아래 코드를 붙여 넣습니다.",
    `3) 각자 PC의 에이전트 상태(대기·₩·한도)를 암호화해서 함께 봐요. 명령·대화는 '${T.approve} 맡기기'·'말 보내기 허락'을 켠 PC 끼리만 잠겨서 오가요.`,
    '',
    code,
    '',
    '※ 이 코드는 방 열쇠예요. 팀 밖으로 보내지 마세요.',
  ].join('\n');
}

// What this PC publishes, in the order the dialog says it.
export function sentText(team: TeamState): string[] {
  const lent = team.approvers.length > 0;
  let text = `보내는 것: 표시 이름·세션 상태·도구 종류·${T.awaiting} 수·₩·한도 %`;
  if (team.shareFolders) text += '·폴더·PC·계정 이름';
  if (lent) text += `·${T.awaiting}의 도구·요약(명령 앞부분) — ${T.approve} 맡기기를 켜서`;
  if (team.talkers.length > 0) text += '·말 보내기를 허락한 PC 가 보고 있는 세션의 대화 끝부분(그 두 PC 만 아는 열쇠로 한 번 더 잠김)';
  text += '. 그 밖의 ' + (lent ? '코드·대화·경로' : '명령·코드·대화·경로');
  text += '는 보내지 않아요. 카드마다 이 PC 서명이 붙어요. 서버: ';
  text += team.relay === DEFAULT_RELAY || !team.relay ? '톨바네 기본 중계 서버' : team.relay;
  const lines = [text];
  if (lent) {
    lines.push(`🔑 ${T.approve} 맡기기: 고른 PC 가 서명한 ${T.approve}만, 지금 기다리는 요청에, 5분 안에 한 번만 따라요. 방 코드만 가진 사람이나 서버는 ${T.approve}를 꾸밀 수 없어요. 다만 ${T.request} 내용은 이 방 사람 모두가 볼 수 있어요.`);
  }
  return lines;
}

export function granted(team: TeamState, m: MemberView): { approver: boolean; talker: boolean } {
  const pk = m.pk ?? '';
  return { approver: !!pk && team.approvers.includes(pk), talker: !!pk && team.talkers.includes(pk) };
}

// Other PCs that were granted nothing and share their name with another readable member.
export function sameNameMembers(team: TeamState): Set<string> {
  const readable = team.members.filter((m) => !m.unreadable);
  const counts = new Map<string, number>();
  for (const m of readable) counts.set(m.name ?? '', (counts.get(m.name ?? '') ?? 0) + 1);
  const marked = new Set<string>();
  for (const m of readable) {
    const g = granted(team, m);
    if (!m.me && !g.approver && !g.talker && (counts.get(m.name ?? '') ?? 0) > 1) marked.add(m.member);
  }
  return marked;
}

// Most waiting first; ties keep the published order.
export function sessionOrder(sessions: SessionSnap[]): SessionSnap[] {
  return sessions.map((s, i) => ({ s, i })).sort((a, b) => sessionWaiting(b.s) - sessionWaiting(a.s) || a.i - b.i).map((x) => x.s);
}

export interface StaminaLine {
  account: string | null;
  text: string;
  warn: boolean;
}

export function staminaLines(m: MemberView): StaminaLine[] {
  const entries = Object.entries(m.stamina ?? {}).filter(([, w]) => w.fiveHour !== null || w.sevenDay !== null);
  const several = Object.keys(m.stamina ?? {}).length > 1;
  const pct = (v: number | null) => (v === null ? '—' : `${Math.round(v)}%`);
  return entries.map(([account, w]) => ({
    account: several ? account : null,
    text: `5시간 ${pct(w.fiveHour)} · 주간 ${pct(w.sevenDay)}`,
    warn: (w.fiveHour ?? 0) >= 80,
  }));
}

export function trustWarning(trust: string): { text: string; title: string } | null {
  switch (trust) {
    case 'forged':
      return {
        text: '⚠ 위조 의심 — 서명이 맞지 않아요',
        title: "이 카드는 적힌 사람이 보낸 게 아닐 수 있어요. 초대 코드가 샜을 수 있으니 '방 열쇠 바꾸기'로 새 코드를 만들어 남은 팀원에게만 보내세요.",
      };
    case 'changed':
      return {
        text: '⚠ 위조 의심 — 처음 본 서명과 달라요',
        title: "같은 자리(PC 번호)에 다른 열쇠로 쓴 카드예요. 다른 사람이 이 자리를 덮어썼을 수 있어요. 계속 보이면 '방 열쇠 바꾸기'를 쓰세요.",
      };
    case 'stale':
      return {
        text: '⚠ 옛 내용이 다시 왔어요',
        title: '이미 받은 것보다 오래된 카드가 다시 올라왔어요(재전송). 최신 상태가 아닐 수 있어요.',
      };
    default:
      return null;
  }
}

// The trust of every readable card in words, shown on each card so that no verdict hides.
export function trustLabel(m: MemberView): string {
  switch (m.trust) {
    case 'ok': return m.me ? '🔒 이 PC 서명' : '🔒 서명 확인됨';
    case 'unsigned': return '서명 없음';
    case 'forged': return '⚠ 위조 의심';
    case 'changed': return '⚠ 열쇠 바뀜';
    case 'stale': return '⚠ 옛 내용';
    default: return '';
  }
}

export function approverOnToast(name: string, fp: string | null): string {
  return `이제 내 ${T.approve}를 ${name}에서도 할 수 있어요` + (fp ? ` — 그 PC 팀 창의 지문이 🔑 ${fp} 인지 확인하세요` : '');
}

export function talkerOnToast(name: string, fp: string | null, alsoApprover: boolean): { text: string; bad: boolean } {
  if (alsoApprover) {
    return { text: `${name}에 ${T.approve}도 맡겨 두어서, 그 PC 가 일을 시키고 ${T.approve}까지 할 수 있어요 — 내 PC 끼리만 이렇게 쓰세요`, bad: true };
  }
  return {
    text: `이제 ${name}에서 내 세션에 말을 보내고 대화를 볼 수 있어요(${T.approve}는 여전히 내 PC 에서)` + (fp ? ` — 그 PC 팀 창의 지문이 🔑 ${fp} 인지 확인하세요` : ''),
    bad: false,
  };
}

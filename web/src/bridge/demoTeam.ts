import { firstChars } from '../ui/text';
import { randomHex, type DemoHub, type DemoOps } from './demoHub';
import { msg } from './demoTranscript';
import type { MemberView, Msg, RemoteAsk, SentState, SessionSnap, TeamFeed, TeamState } from './types';

export const DEFAULT_RELAY = 'https://relay.ostrel.dev/brisquarn-relay/v2/rooms';
export const TEAM_DECIDE_DELAY_MS = 1500;
export const TEAM_REPLY_DELAY_MS = 1800;
const MACHINE = '내 PC';
const SAMPLE_NAME = '민지';
const NAME_CHARS = 30;
const REPLY_QUOTE_CHARS = 40;
const MIN = 60_000;

const NOT_IN_TEAM = '팀 방에 들어가 있지 않아요';
const APPROVER_REFUSAL = '서명이 확인된 다른 PC 만 고를 수 있어요(그 PC 가 0.2.6 이상이고 방에 켜져 있어야 해요)';
const TALKER_REFUSAL = '서명이 확인된 다른 PC 만 고를 수 있어요(그 PC 가 0.2.11 이상이고 방에 켜져 있어야 해요)';

// A public key in the published form: standard base64 of 32 bytes.
function samplePk(seed: number): string {
  return btoa(String.fromCharCode(...Array.from({ length: 32 }, (_, i) => (seed * 53 + i * 29) & 255)));
}

export function newTeamCode(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(48));
  return 'HM1.' + btoa(String.fromCharCode(...bytes)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function snap(key: string, label: string, status: SessionSnap['status'], more: Partial<SessionSnap> = {}): SessionSnap {
  return {
    key, agent: 'claude', account: '기본', label, status, tool: null, waiting: 0, question: false, costKrw: 0,
    contextPct: null, model: 'claude-sonnet-4', companions: 0, talk: false, ...more,
  };
}

function ask(session: string, key: string, tool: string, summary: string, since: number, risks: string[] = []): RemoteAsk {
  return { rid: randomHex(16), session, tool, summary, risks, since, key };
}

function member(id: string, name: string, machine: string, at: number, more: Partial<MemberView>): MemberView {
  return {
    member: id, me: false, online: true, unreadable: false, name, machine, at, todayKrw: 0, monthKrw: 0,
    stamina: {}, sessions: [], asks: [], trust: 'ok', canApprove: false, canTalk: false, ...more,
  };
}

// This PC, another PC of the same person that lent this PC both rights and has two requests
// waiting, an online PC of a colleague, and a PC that went offline three hours ago.
export function sampleMembers(myName: string, now: number): MemberView[] {
  return [
    member('5f1c0a9e7d3b2c4a6e8f0b1d', myName, MACHINE, now, {
      me: true, todayKrw: 4870, monthKrw: 612000, pk: samplePk(1),
      stamina: { 기본: { fiveHour: 46, sevenDay: 22 }, work: { fiveHour: 12, sevenDay: 40 } },
      sessions: [
        snap('1a2b3c4d', 'tollvane-web', 'questing', { tool: 'Edit', costKrw: 1840, contextPct: 46, model: 'claude-opus-4', companions: 1, talk: true }),
        snap('5e6f7a8b', 'api-server', 'awaiting', { tool: 'Bash', waiting: 1, costKrw: 920, contextPct: 83 }),
      ],
    }),
    member('9a8b7c6d5e4f3a2b1c0d9e8f', myName, '노트북', now - 15_000, {
      todayKrw: 2100, monthKrw: 88000, pk: samplePk(2), canApprove: true, canTalk: true,
      stamina: { 기본: { fiveHour: 81, sevenDay: 35 } },
      sessions: [
        snap('9c8d7e6f', 'blog', 'awaiting', { tool: 'Bash', waiting: 2, costKrw: 640, contextPct: 38, talk: true }),
        snap('0a1b2c3d', 'dotfiles', 'questing', { tool: 'Read', costKrw: 150, contextPct: 12, talk: true }),
      ],
      asks: [
        ask('blog', '9c8d7e6f', 'Bash', 'git push origin main', now - 50_000, ['원격에 올리기']),
        ask('blog', '9c8d7e6f', 'Write', 'posts/2025-notes.md 에 쓰기', now - 20_000),
      ],
    }),
    member('3e2d1c0b9a8f7e6d5c4b3a29', '준호', '준호-데스크톱', now - 40_000, {
      todayKrw: 7300, monthKrw: 154000, pk: samplePk(3),
      stamina: { 기본: { fiveHour: 23, sevenDay: null } },
      sessions: [snap('4d5e6f70', 'payments', 'questing', { agent: 'codex', tool: 'Grep', costKrw: 3100, model: 'gpt-5-codex' })],
    }),
    member('7b6a5948372615f4e3d2c1b0', '서연', '서연-맥북', now - 180 * MIN, {
      online: false, todayKrw: 900, monthKrw: 47000, pk: samplePk(4),
      stamina: { 기본: { fiveHour: 5, sevenDay: 61 } },
      sessions: [snap('71829304', 'design-system', 'idle', { costKrw: 900 })],
    }),
  ];
}

function noTeam(): TeamState {
  return {
    enabled: false, relay: '', code: '', displayName: '', shareFolders: false, members: [], lastOk: 0, error: null,
    myPk: '', approvers: [], talkers: [],
  };
}

function displayNameOf(given: string): string {
  return firstChars(given.trim(), NAME_CHARS) || MACHINE;
}

function sampleTeam(relay: string, code: string, displayName: string, now: number): TeamState {
  const name = displayNameOf(displayName);
  const members = sampleMembers(name, now);
  return {
    enabled: true, relay: relay || DEFAULT_RELAY, code, displayName: name, shareFolders: false, members, lastOk: now,
    error: null, myPk: members[0].pk ?? '', approvers: [], talkers: [],
  };
}

interface SentMessage extends SentState {
  member: string;
  session: string;
}

const feedKey = (memberId: string, session: string) => `${memberId}|${session}`;

// Team mode of the demo: the other PCs are samples that answer a little later.
export function demoTeam(hub: DemoHub, on: boolean) {
  const started = Date.now();
  let team: TeamState = on ? sampleTeam(DEFAULT_RELAY, newTeamCode(), SAMPLE_NAME, started) : noTeam();
  const feeds = new Map<string, { msgs: Msg[]; at: number }>();
  const sent: SentMessage[] = [];

  const state = (): TeamState => structuredClone(team);
  function changed(): TeamState {
    hub.fire('onTeam', state());
    return state();
  }
  const memberOf = (id: string) => team.members.find((m) => m.member === id);

  async function teamSet(given: { displayName?: string | null; shareFolders?: boolean | null } | null = null): Promise<TeamState> {
    const changes = given ?? {};
    if (team.enabled) {
      if (typeof changes.displayName === 'string') {
        team.displayName = displayNameOf(changes.displayName);
        team.members.filter((m) => m.me).forEach((m) => (m.name = team.displayName));
      }
      if (typeof changes.shareFolders === 'boolean') team.shareFolders = changes.shareFolders;
    }
    return changed();
  }

  async function teamRotate(): Promise<TeamState> {
    if (!team.enabled) throw NOT_IN_TEAM;
    team = { ...team, code: newTeamCode(), approvers: [], talkers: [] };
    return changed();
  }

  function grant(list: 'approvers' | 'talkers', refusal: string, pk: string, grantOn: boolean): TeamState {
    if (grantOn && !team.members.some((m) => !m.me && m.trust === 'ok' && m.pk === pk)) throw refusal;
    if (!team.enabled) throw NOT_IN_TEAM;
    team[list] = [...team[list].filter((k) => k !== pk), ...(grantOn ? [pk] : [])];
    return changed();
  }

  function dropAsk(memberId: string, rid: string): void {
    const m = memberOf(memberId);
    const gone = m?.asks?.find((a) => a.rid === rid);
    if (!m || !gone) return;
    m.asks = m.asks?.filter((a) => a !== gone);
    const s = m.sessions?.find((x) => x.key === gone.key);
    if (s) {
      s.waiting = Math.max(0, s.waiting - 1);
      if (s.waiting === 0 && s.status === 'awaiting') s.status = 'questing';
    }
    changed();
  }

  async function teamDecide(memberId: string, rid: string, decision: string): Promise<null> {
    if (decision !== 'allow' && decision !== 'deny') throw '결재·반려만 할 수 있어요';
    const m = memberOf(memberId);
    if (!m || !m.canApprove || !m.asks?.some((a) => a.rid === rid)) throw '이미 끝났거나 이 PC 에 맡기지 않은 결재예요';
    setTimeout(() => dropAsk(memberId, rid), TEAM_DECIDE_DELAY_MS);
    return null;
  }

  // A message to a PC that is no longer in the room (the team was left) is never delivered.
  function deliver(item: SentMessage, text: string, images: number): void {
    if (!memberOf(item.member)) return;
    item.state = 'ok';
    const now = Date.now();
    const key = feedKey(item.member, item.session);
    const feed = feeds.get(key) ?? { msgs: [], at: 0 };
    const turns = Array.from({ length: images }, () => msg('user', 'text', '[이미지]', now));
    if (text !== '') turns.push(msg('user', 'text', text, now));
    const quote = firstChars(text, REPLY_QUOTE_CHARS) || '…';
    turns.push(msg('assistant', 'text', `(데모 — 다른 PC 세션의 답) "${quote}" 잘 받았어요.`, now));
    feeds.set(key, { msgs: [...feed.msgs, ...turns], at: now });
    hub.fire('onRemoteFeed', { member: item.member, session: item.session });
  }

  async function teamSend(memberId: string, session: string, text: string, images: unknown[] = []): Promise<string> {
    const body = text.trim();
    if (body === '' && images.length === 0) throw '보낼 말을 적어 주세요';
    if (!team.enabled) throw NOT_IN_TEAM;
    const m = team.members.find((x) => x.member === memberId && x.canTalk);
    if (!m) throw "그 PC 가 이 PC 의 말을 받도록 허락하지 않았어요 — 그 PC 의 팀 창에서 이 PC 를 '말 보내기 허락'으로 골라 주세요";
    if (!m.sessions?.some((s) => s.key === session && s.talk)) {
      throw '그 세션은 지금 말을 받을 수 없어요(그 PC 의 대화창·앱 안 터미널·윈도우 터미널에서 연 세션만)';
    }
    const item: SentMessage = { rid: randomHex(16), state: 'sending', err: null, member: memberId, session };
    sent.push(item);
    setTimeout(() => deliver(item, body, images.length), TEAM_REPLY_DELAY_MS);
    return item.rid;
  }

  async function teamFeed(memberId: string, session: string): Promise<TeamFeed> {
    const feed = feeds.get(feedKey(memberId, session));
    const tool = memberOf(memberId)?.sessions?.find((s) => s.key === session)?.tool ?? null;
    const sending = sent.filter((s) => s.state === 'sending' && s.member === memberId && s.session === session);
    const done = sent.filter((s) => s.state !== 'sending');
    return {
      msgs: structuredClone(feed?.msgs ?? []),
      status: 'questing',
      tool,
      at: feed?.at ?? started,
      sent: [...sending, ...done].map(({ rid, state: st, err }) => ({ rid, state: st, err })),
    };
  }

  const ops: DemoOps = {
    getTeam: async () => state(),
    teamCreate: async (relay: string, displayName: string) => ((team = sampleTeam(relay, newTeamCode(), displayName, Date.now())), changed()),
    teamJoin: async (code: string, relay: string, displayName: string) => ((team = sampleTeam(relay, code.trim(), displayName, Date.now())), changed()),
    teamLeave: async () => ((team = noTeam()), changed()),
    teamRotate,
    teamSet,
    teamApprover: async (pk: string, grantOn: boolean) => grant('approvers', APPROVER_REFUSAL, pk, grantOn),
    teamTalker: async (pk: string, grantOn: boolean) => grant('talkers', TALKER_REFUSAL, pk, grantOn),
    teamDecide,
    teamSend,
    teamWatch: async () => null,
    teamFeed,
  };
  return { ops };
}

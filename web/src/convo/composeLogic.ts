// What the compose area offers for a session and the rules of its drafts, attachments and
// put-back text; the page-free half of the compose area.
import type { Adventurer, ChatInfo, ImageIn } from '../bridge/types';
import { agentWord, friendlyError, isLoginError } from './errors';
import type { ConvoDesc } from './remote';

export type Mode = 'chat' | 'past' | 'term' | 'type' | 'desktop' | 'elsewhere' | 'remote';
export type AttachWay = 'chat' | 'path' | 'remote' | null;

export interface Attachment {
  kind: 'image' | 'file';
  name: string;
  path?: string;
  data?: string;
  mediaType?: string;
  thumb?: string;
}

export interface Draft {
  text: string;
  atts: Attachment[];
}

export interface LastSent extends Draft {
  at: number;
}

export interface Where {
  mode: Mode;
  // The session's chat that still runs, and its newest chat.
  live: ChatInfo | null;
  newest: ChatInfo | null;
  session: Adventurer | null;
  ended: boolean;
}

function newestOf(list: ChatInfo[]): ChatInfo | null {
  return list.reduce<ChatInfo | null>((a, c) => (!a || c.id > a.id ? c : a), null);
}

export function whereIs(desc: ConvoDesc, chats: ChatInfo[], sessions: Adventurer[]): Where {
  if (desc.remote) return { mode: 'remote', live: null, newest: null, session: null, ended: false };
  const own = chats.filter((c) => c.sid === desc.id);
  const live = own.find((c) => c.exited === null) ?? null;
  const newest = newestOf(own);
  const ended = !live && !!newest && newest.exited !== null;
  const session = sessions.find((s) => s.id === desc.id) ?? (desc.chat && live ? desc : null);
  const mode: Mode = live ? 'chat'
    : !session || session.status === 'leaving' || ended ? 'past'
      : session.chat ? 'chat'
        : session.term ? 'term'
          : session.canType ? 'type'
            : session.hostId ? 'desktop'
              : 'elsewhere';
  return { mode, live, newest, session, ended };
}

// A session of another PC keeps its draft apart from any local session id.
export function draftKeyOf(desc: ConvoDesc): string {
  return desc.remote ? `remote|${desc.remote.member}|${desc.remote.session}` : desc.id;
}

export function composeKey(w: Where, reconnecting: boolean): string {
  if (reconnecting && !w.live) return 'reconnecting';
  if (w.mode === 'past' && w.ended && w.newest) return `dead:${w.newest.id}:${w.newest.error ?? ''}`;
  return w.mode;
}

export function attachWay(mode: Mode): AttachWay {
  return mode === 'chat' ? 'chat' : mode === 'term' || mode === 'type' ? 'path' : mode === 'remote' ? 'remote' : null;
}

const IMAGE_NAME = /\.(png|jpe?g|gif|webp)$/i;

export function attachmentOfPath(path: string): Attachment {
  const name = path.split(/[\\/]/).filter((p) => p !== '').pop() ?? path;
  return { kind: IMAGE_NAME.test(name) ? 'image' : 'file', name, path };
}

// Paths already attached are skipped.
export function addPaths(atts: Attachment[], paths: string[]): Attachment[] {
  const out = [...atts];
  for (const p of paths) if (!out.some((a) => a.path === p)) out.push(attachmentOfPath(p));
  return out;
}

export const ATTACHED_HEAD = '첨부 파일(읽어 주세요):';

// For a terminal: the typed text, then the attached files one per line.
export function withPaths(text: string, paths: string[]): string {
  if (paths.length === 0) return text;
  const list = [ATTACHED_HEAD, ...paths.map((p) => `- ${p}`)].join('\n');
  return text !== '' ? `${text}\n\n${list}` : list;
}

export function chatParts(atts: Attachment[]): { images: ImageIn[]; files: string[] } {
  const images: ImageIn[] = [];
  const files: string[] = [];
  for (const a of atts) {
    if (a.kind === 'image' && a.data) images.push({ data: a.data, mediaType: a.mediaType ?? 'image/png' });
    else if (a.kind === 'image' && a.path) images.push({ path: a.path });
    else if (a.path) files.push(a.path);
  }
  return { images, files };
}

export const MAX_FILE_BYTES = 52_428_800;
export const PUT_BACK_MS = 180_000;

// A failed chat right after sending gives the text back once: into an empty input (with its
// attachments when none are attached), else as the draft.
export function putBack(last: LastSent | undefined, now: number, input: string, attached: number): { into: 'input' | 'draft'; draft: Draft } | null {
  if (!last || now - last.at > PUT_BACK_MS) return null;
  if (input.trim() === '') return { into: 'input', draft: { text: last.text, atts: attached === 0 ? last.atts : [] } };
  return { into: 'draft', draft: { text: last.text, atts: [] } };
}

// Drafts in local storage: only attachments by path survive, the newest 50 entries, each text
// at most 20,000 characters.
export const DRAFTS_KEY = 'tv.drafts.v1';
const MAX_DRAFTS = 50;
const MAX_DRAFT_CHARS = 20_000;

const byPath = (atts: unknown): Attachment[] =>
  (Array.isArray(atts) ? atts : [])
    .filter((a): a is Attachment => !!a && typeof a === 'object' && typeof (a as Attachment).path === 'string' && (a as Attachment).path !== '')
    .map((a) => ({ kind: a.kind === 'image' ? 'image' : 'file', name: String(a.name ?? ''), path: a.path }));

export function readDrafts(storage: Pick<Storage, 'getItem'>): Map<string, Draft> {
  const drafts = new Map<string, Draft>();
  try {
    const raw = JSON.parse(storage.getItem(DRAFTS_KEY) ?? '{}') as Record<string, { text?: unknown; atts?: unknown }>;
    for (const [key, d] of Object.entries(raw ?? {})) {
      if (d && typeof d === 'object') drafts.set(key, { text: typeof d.text === 'string' ? d.text : '', atts: byPath(d.atts) });
    }
  } catch {
    // An unreadable store is an empty one.
  }
  return drafts;
}

export function writeDrafts(storage: Pick<Storage, 'setItem'>, drafts: Map<string, Draft>): void {
  const kept = [...drafts].filter(([, d]) => d.text.trim() !== '' || byPath(d.atts).length > 0).slice(-MAX_DRAFTS);
  const out: Record<string, { text: string; atts: Attachment[] }> = {};
  for (const [key, d] of kept) out[key] = { text: Array.from(d.text).slice(0, MAX_DRAFT_CHARS).join(''), atts: byPath(d.atts) };
  try {
    storage.setItem(DRAFTS_KEY, JSON.stringify(out));
  } catch {
    // A full or refused store keeps the drafts of this page only.
  }
}

export const ENDED_BY_USER_MS = 60_000;

// The note of the past mode and whether it offers a reconnect and a login.
export function pastNote(w: Where, agent: string, endedByUserAt: number | undefined, now: number): { text: string; title?: string; error: string | null; login: boolean } {
  const word = agentWord(agent);
  if (!w.ended || !w.newest) return { text: `끝난 ${word} 대화예요. 대화창에서 이어 열면 여기서 바로 주고받고, 이미지·파일도 붙일 수 있어요.`, error: null, login: false };
  const byUser = endedByUserAt !== undefined && now - endedByUserAt <= ENDED_BY_USER_MS;
  const error = byUser ? null : w.newest.error;
  if (error && isLoginError(error)) {
    return { text: `🔑 ${word} 로그인이 풀려 대화창이 닫혔어요 — [다시 연결]로 안 되면 [로그인하기]. 대화 기록과 쓰던 말은 그대로예요.`, error, login: true };
  }
  if (error) {
    const head = error.startsWith('Claude Code 가 멈췄어요') ? error.replace('Claude Code 가 ', '대화창이 ') : `대화창이 멈췄어요 — ${friendlyError(error)}`;
    return { text: `${head}. [다시 연결]을 누르면 대화를 그대로 이어 가요.`, title: error, error, login: false };
  }
  if (byUser) return { text: '대화를 끝냈어요. [대화창에서 이어 하기]로 언제든 그대로 이어 가요.', error: null, login: false };
  return { text: '대화창이 닫혔어요. [대화창에서 이어 하기]를 누르면 대화를 그대로 이어 가요.', error: null, login: false };
}

// Another PC takes at most two images, sent small.
export const REMOTE_MAX_IMAGES = 2;
export const REMOTE_MAX_BASE64 = 150_000;
export const REMOTE_QUALITIES = [0.8, 0.65, 0.5];
const REMOTE_SIDE = 1280;
const REMOTE_ROUNDS = 6;
const REMOTE_SHRINK = 0.7;

export function remoteRefusal(type: string, attached: number): string | null {
  if (!type.startsWith('image/')) return '다른 PC 로는 이미지만 보낼 수 있어요';
  if (attached >= REMOTE_MAX_IMAGES) return '다른 PC 로는 이미지를 2장까지 보낼 수 있어요';
  return null;
}

// The longer sides tried, one per round, each 70 % of the one before.
export function remoteSides(longest: number): number[] {
  const sides = [Math.min(REMOTE_SIDE, longest)];
  while (sides.length < REMOTE_ROUNDS) sides.push(Math.round((sides.at(-1) as number) * REMOTE_SHRINK));
  return sides;
}

// What the terminal panel decides without touching the page: the texts of its list and bar, the
// buttons a terminal offers, the folders it suggests, the first size of a new terminal and the
// bytes of the output events.
import type { Adventurer, RecentSession, Status, TermInfo, TermKind } from '../bridge/types';
import { T } from '../theme/theme';
import type { TermOpen, TermRequest } from '../ui/events';
import { cleanName } from '../posters/items';
import { folderName } from '../ui/helpers';

export const INSTALL_FAILED = (code: number) =>
  `설치가 끝나지 않았어요(코드 ${code}) — 위 출력에서 이유를 보고 시작 도우미(?)에서 다시 시도해 주세요`;
export const SNAPSHOT_AFTER_MS = 3000;
export const RESIZE_AFTER_MS = 120;
export const GUIDE_AFTER_MS = 2500;
export const ENTER_AFTER_MS = 120;
export const TYPED_QUIET_MS = 1500;
const MAX_CHIPS = 8;
const MAX_SUGGESTIONS = 12;
const MAX_RECENT = 12;
const ESC = '\x1b';

// Output travels as standard base64 of the raw bytes; they go to the emulator as bytes, so that
// a character split over two events is joined there.
export function decodeBase64(data: string): Uint8Array {
  const fromBase64 = (Uint8Array as unknown as { fromBase64?: (s: string) => Uint8Array }).fromBase64;
  if (fromBase64) return fromBase64(data);
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The size a terminal is opened with, before its view can measure itself.
export function estimateSize(width: number, height: number): { cols: number; rows: number } {
  const w = width > 0 && height > 0 ? width : 900;
  const h = width > 0 && height > 0 ? height : 520;
  return { cols: Math.max(40, Math.floor((w - 16) / 7.8)), rows: Math.max(10, Math.floor((h - 8) / 17)) };
}

export function sessionStatusLabel(status: Status | string): string {
  switch (status) {
    case 'questing': return T.questing + ' 중';
    case 'awaiting': return T.awaiting;
    case 'returned': return T.returned;
    case 'injured': return T.injured;
    case 'idle': return '쉬는 중';
    case 'entering': return '들어오는 중';
    case 'leaving': return '나가는 중';
    default: return status;
  }
}

export function liveSession(info: TermInfo, sessions: readonly Adventurer[]): Adventurer | undefined {
  return info.sid ? sessions.find((s) => s.id === info.sid) : undefined;
}

// The state shown beside a terminal's title in the list.
export function itemState(info: TermInfo, session: Adventurer | undefined): string {
  if (info.slept) return '잠듦';
  if (info.exited !== null) return info.code ? `끝남(${info.code})` : '끝남';
  if (session) return sessionStatusLabel(session.status);
  return '돌아가는 중';
}

export function itemDot(info: TermInfo, session: Adventurer | undefined): 'off' | 'wait' | 'on' {
  if (info.exited !== null) return 'off';
  return session?.status === 'awaiting' ? 'wait' : 'on';
}

// The line under the current terminal's title.
export function barLine(info: TermInfo, session: Adventurer | undefined): string {
  if (session) return `${info.cwd} · ${cleanName(session.name)} · ${sessionStatusLabel(session.status)}`;
  if (info.sid) return `${info.cwd} · 세션 이어짐`;
  if (info.kind === 'claude' && info.exited === null) return `${info.cwd} · 세션 잇는 중…`;
  return info.cwd;
}

export type BarAction = 'stop' | 'convo' | 'sleep' | 'wake' | 'kill' | 'remove';

// The buttons of the bar, in their order; the last one ends or removes the terminal.
export function barActions(info: TermInfo): BarAction[] {
  const running = info.exited === null;
  const agent = info.kind === 'claude' && !!info.sid;
  if (running) return agent ? ['stop', 'convo', 'sleep', 'kill'] : ['kill'];
  return agent ? ['wake', 'remove'] : ['remove'];
}

// Ending a shell or a session at work needs a second press.
export function killNeedsTwo(info: TermInfo, session: Adventurer | undefined): boolean {
  return info.kind === 'shell' || session?.status === 'questing';
}

export function wakeLabel(info: TermInfo): string {
  return info.slept ? '깨우기' : '이어서 열기';
}

function distinct(paths: readonly string[], max: number): string[] {
  const out: string[] = [];
  for (const p of paths) {
    if (p && !out.includes(p)) out.push(p);
    if (out.length === max) break;
  }
  return out;
}

// Folders of the live sessions, then of the terminals.
export function knownFolders(sessions: readonly Adventurer[], terms: readonly TermInfo[]): string[] {
  return distinct([...sessions.map((s) => s.cwd), ...terms.map((t) => t.cwd)], Infinity);
}

export function suggestions(known: readonly string[]): string[] {
  return known.slice(0, MAX_SUGGESTIONS);
}

export function chipFolders(known: readonly string[], recent: readonly string[]): { path: string; label: string }[] {
  return distinct([...known, ...recent], MAX_CHIPS).map((path) => ({ path, label: folderName(path) || path }));
}

export function recentFolders(recent: readonly RecentSession[]): string[] {
  return distinct(recent.map((r) => r.cwd), MAX_RECENT);
}

// What the folder field shows while the user has not typed into it.
export function fieldDefault(current: TermInfo | undefined, known: readonly string[]): string {
  return current?.cwd ?? known[0] ?? '';
}

// The text of the input bar as it is written into the terminal, or null when there is nothing
// to send; the Enter follows it separately.
export function inputBytes(text: string): string | null {
  const body = text.replace(/\r\n?/g, '\n').replace(/\n+$/, '');
  if (!body.trim()) return null;
  return body.includes('\n') ? `${ESC}[200~${body}${ESC}[201~` : body;
}

// Where the bar starts out: shown on the Mac, where typing Hangul into the emulator fails.
export function inputBarDefault(stored: string | null, mac: boolean): boolean {
  if (stored === '1') return true;
  if (stored === '0') return false;
  return mac;
}

// What one list event means for the views: which to drop, which to create (and whether to
// fill it from the kept output), which installers just ended.
export interface SyncPlan {
  drop: number[];
  create: { id: number; snapshot: boolean }[];
  installs: { id: number; code: number | null }[];
}

export function syncPlan(list: readonly TermInfo[], have: ReadonlySet<number>, handled: ReadonlySet<number>, now: number): SyncPlan {
  const listed = new Set(list.map((t) => t.id));
  return {
    drop: [...have].filter((id) => !listed.has(id)),
    create: list.filter((t) => !have.has(t.id)).map((t) => ({ id: t.id, snapshot: now - t.started > SNAPSHOT_AFTER_MS })),
    installs: list
      .filter((t) => t.kind.startsWith('install-') && t.exited !== null && !handled.has(t.id))
      .map((t) => ({ id: t.id, code: t.code })),
  };
}

// The current terminal after a change of the list: kept while it exists, else the last one.
export function pickCurrent(current: number | null, ids: readonly number[]): number | null {
  if (current !== null && ids.includes(current)) return current;
  return ids.length ? ids[ids.length - 1] : null;
}

// Ctrl+C over a selection copies it instead of interrupting; Ctrl+V is left to the page, whose
// paste event the emulator takes.
export function keyAction(e: { type: string; key: string; ctrlKey: boolean; shiftKey: boolean; altKey: boolean; metaKey: boolean }, selected: boolean): 'copy' | 'page' | 'emulator' {
  const plainCtrl = e.ctrlKey && !e.altKey && !e.metaKey;
  const key = e.key.toLowerCase();
  if (plainCtrl && !e.shiftKey && key === 'c' && selected) return 'copy';
  if (plainCtrl && !e.shiftKey && key === 'v') return 'page';
  return 'emulator';
}

export const KINDS: readonly TermKind[] = ['claude', 'codex', 'shell'];

export type Route = { to: 'open'; open: TermOpen } | { to: 'select'; id: number } | { to: 'show' };

// The three shapes of `quarn:term`: a new terminal, one terminal, or the panel alone.
export function route(detail: TermRequest | null | undefined): Route {
  if (detail?.open) return { to: 'open', open: detail.open };
  if (typeof detail?.id === 'number') return { to: 'select', id: detail.id };
  return { to: 'show' };
}

const EARLY_LIMIT = 1 << 20;

// Output that arrives before its terminal is listed (the reader starts before the list event
// and the open answer): kept until the view exists, so that the first prompt is not lost.
export class EarlyOutput {
  private chunks = new Map<number, { parts: Uint8Array[]; size: number }>();

  keep(id: number, bytes: Uint8Array): void {
    const entry = this.chunks.get(id) ?? { parts: [], size: 0 };
    entry.parts.push(bytes);
    entry.size += bytes.length;
    while (entry.size > EARLY_LIMIT && entry.parts.length > 1) entry.size -= entry.parts.shift()!.length;
    this.chunks.set(id, entry);
  }

  take(id: number): Uint8Array[] {
    const parts = this.chunks.get(id)?.parts ?? [];
    this.chunks.delete(id);
    return parts;
  }

  // Ids are handed out in rising order: one below the highest listed id that is not listed is
  // gone for good.
  prune(listed: readonly number[]): void {
    const top = Math.max(0, ...listed);
    for (const id of this.chunks.keys()) if (id <= top && !listed.includes(id)) this.chunks.delete(id);
  }

  ids(): number[] {
    return [...this.chunks.keys()];
  }
}

import type { Bridge } from '../bridge/bridge';
import type { Adventurer, Companion, Status } from '../bridge/types';
import { T } from '../theme/theme';
import { errorText } from './dom';
import { emit } from './events';

export type Toast = (text: string, bad?: boolean) => void;

export function canJump(s: Adventurer): boolean {
  if (s.status === 'leaving') return false;
  return !!s.chat || !!s.term || !!s.hostId || s.entry === 'cli';
}

export function jumpLabel(s: Adventurer): string {
  if (s.chat) return '대화창으로';
  if (s.term) return '앱 안 터미널로';
  if (s.hostId) return 'Claude 앱으로';
  return '↗ 그 터미널로';
}

export async function jumpToSession(bridge: Bridge, s: Adventurer, toast: Toast): Promise<void> {
  await bridge.markSeen(s.id).catch(() => undefined);
  if (s.chat) return emit('quarn:convo', s);
  if (s.term) return emit('quarn:term', { id: s.term });
  try {
    if (s.hostId) {
      await bridge.openClaude('claude://code/continue?session=' + s.hostId);
      return;
    }
    if ((await bridge.focusSession(s.id)) === 'window-tab') toast('터미널 창을 앞으로 가져왔어요 — 이 세션의 탭은 직접 골라 주세요');
  } catch (e) {
    toast(errorText(e), true);
  }
}

// A sub-agent's label; the snapshot leaves the tool null while it has none.
export function companionText(c: Companion): string {
  return [c.kind || T.companion, c.tool].filter(Boolean).join(' · ') + (c.done ? ' ✓' : '');
}

export interface WaitCounts {
  here: number;
  terminal: number;
  sessions: number;
}

export function answerable(s: Adventurer): boolean {
  return !!s.question && s.question.reqId !== null;
}

export function countWaiting(list: Adventurer[]): WaitCounts {
  const c: WaitCounts = { here: 0, terminal: 0, sessions: 0 };
  for (const s of list) {
    if (s.status === 'leaving') continue;
    const e = s.pending.length + (s.pending.length === 0 && answerable(s) ? 1 : 0);
    const inTerminal = e === 0 && (s.terminalWait || s.status === 'awaiting');
    c.here += e;
    if (inTerminal) c.terminal++;
    if (e > 0 || inTerminal) c.sessions++;
  }
  return c;
}

export function waitingText(c: WaitCounts, word: string): string {
  const parts: string[] = [];
  if (c.here > 0) parts.push(`${word} ${c.here}`);
  if (c.terminal > 0) parts.push(`터미널 ${c.terminal}`);
  return parts.join(' · ');
}

export function nagLevel(since: number | null | undefined, now = Date.now()): 0 | 1 | 2 {
  if (since === null || since === undefined) return 0;
  const d = now - since;
  return d >= 600_000 ? 2 : d >= 300_000 ? 1 : 0;
}

export function oldestWait(s: Adventurer): number | null {
  const times = s.pending.map((p) => p.since);
  if (s.question && s.question.reqId !== null && s.question.since) times.push(s.question.since);
  return times.length ? Math.min(...times) : null;
}

export function statusLabel(status: Status): string {
  switch (status) {
    case 'awaiting': return T.awaiting;
    case 'injured': return T.injured;
    case 'returned': return T.returned;
    case 'questing': return T.questing + ' 중';
    case 'entering': return '입장';
    case 'idle': return '쉬는 중';
    case 'leaving': return '퇴장';
  }
}

// A button that acts only on a second press within 3.5 s.
export function twoPress(btn: HTMLButtonElement, armedText: string, action: () => void): void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let saved: Node[] = [];
  const restore = () => {
    btn.replaceChildren(...saved);
    btn.classList.remove('armed');
    btn.style.removeProperty('width');
  };
  btn.addEventListener('click', (e) => {
    e.stopPropagation();
    if (timer) {
      clearTimeout(timer);
      timer = null;
      restore();
      action();
      return;
    }
    saved = [...btn.childNodes];
    // The armed text wraps inside the button's own width, so that the button stays where the
    // confirming press will look for it.
    const width = btn.getBoundingClientRect().width;
    if (width > 0) btn.style.width = `${width}px`;
    btn.classList.add('armed');
    btn.textContent = armedText;
    timer = setTimeout(() => {
      timer = null;
      restore();
    }, 3500);
  });
}

export function withParticle(word: string, pair: '을를' | '은는' | '이가'): string {
  const code = word.charCodeAt(word.length - 1);
  const hangul = code >= 0xac00 && code <= 0xd7a3;
  const final = hangul && (code - 0xac00) % 28 !== 0;
  return word + (final ? pair[0] : pair[1]);
}

export function folderName(path: string): string {
  const parts = path.replace(/[\\/]+$/, '').split(/[\\/]/);
  return parts[parts.length - 1] ?? '';
}

export type Os = 'mac' | 'windows' | 'linux';

// Which desktop the page runs on, by the browser's user agent.
export function osOf(userAgent: string): Os {
  if (/Macintosh|Mac OS X/.test(userAgent)) return 'mac';
  if (/Linux|X11/.test(userAgent) && !/Android/.test(userAgent)) return 'linux';
  return 'windows';
}

export const currentOs: Os = osOf(typeof navigator !== 'undefined' ? navigator.userAgent : '');

export interface PlatformWords {
  shortcut: string;
  extTerm: string;
  shell: string;
  dirExample: string;
  cfgExample: string;
  argExample: string;
  notify: string;
  hiddenHint: string;
  exe: string;
  focusTip: string;
  pickerTip: string;
}

const MAC_WORDS: PlatformWords = {
  shortcut: '⌘⌥↑', extTerm: '터미널 앱', shell: '셸(zsh)', dirExample: '~/work/my-app',
  cfgExample: '~/.claude-work', argExample: '~/work', notify: 'macOS 알림',
  hiddenHint: '폴더 창에서 ⌘⇧. 를 누르면 .claude- 로 시작하는 숨은 폴더도 보여요.', exe: 'tollvane',
  focusTip: '이 세션의 터미널 창을 앞으로 가져와요', pickerTip: 'Finder 폴더 창에서 골라요',
};

const WINDOWS_WORDS: PlatformWords = {
  shortcut: 'Ctrl+Alt+↑', extTerm: 'Windows 터미널', shell: 'PowerShell', dirExample: 'D:\\work\\my-app',
  cfgExample: 'C:\\Users\\me\\.claude-work', argExample: 'D:\\work', notify: '윈도우 알림',
  hiddenHint: '계정 폴더는 보통 C:\\Users\\(내 이름) 아래 .claude- 로 시작하는 폴더예요.', exe: 'tollvane.exe',
  focusTip: '이 세션의 터미널 창(Windows Terminal 이면 그 탭)을 앞으로 가져와요', pickerTip: '윈도우 폴더 창에서 골라요',
};

// The app is built and shipped for Linux too, where neither column fits.
const LINUX_WORDS: PlatformWords = {
  shortcut: 'Ctrl+Alt+↑', extTerm: '터미널 창', shell: '셸(bash)', dirExample: '~/work/my-app',
  cfgExample: '~/.claude-work', argExample: '~/work', notify: '데스크톱 알림',
  hiddenHint: '폴더 창에서 Ctrl+H 를 누르면 .claude- 로 시작하는 숨은 폴더도 보여요.', exe: 'tollvane',
  focusTip: '이 세션의 터미널 창을 앞으로 가져와요', pickerTip: '폴더 창에서 골라요',
};

const WORDS: Record<Os, PlatformWords> = { mac: MAC_WORDS, windows: WINDOWS_WORDS, linux: LINUX_WORDS };

export function platformFor(userAgent: string): PlatformWords {
  return WORDS[osOf(userAgent)];
}

export const platformWords: PlatformWords = WORDS[currentOs];

// Time formatters; every input is an elapsed time in milliseconds (negative counts as 0).
const pos = (ms: number) => Math.max(0, ms);

export function questionWaited(ms: number): string {
  const m = Math.floor(pos(ms) / 60_000);
  if (m < 1) return '방금 왔어요';
  if (m < 60) return `${m}분째 기다려요`;
  return `${Math.floor(m / 60)}시간 ${m % 60}분째 기다려요`;
}

export function posterClock(ms: number): string {
  const s = Math.floor(pos(ms) / 1000);
  return s < 60 ? `${s}초째 기다리는 중` : `${Math.floor(s / 60)}분 ${s % 60}초째 기다리는 중`;
}

export function cardClock(ms: number): string {
  const s = Math.floor(pos(ms) / 1000);
  return s < 60 ? `${s}초째` : `${Math.floor(s / 60)}분 ${s % 60}초째`;
}

// "ago" of the phone list.
export function agoPhone(time: number, now = Date.now()): string {
  const m = Math.floor(pos(now - time) / 60_000);
  if (m < 1) return '방금';
  if (m < 60) return `${m}분 전`;
  if (m < 2880) return `${Math.floor(m / 60)}시간 전`;
  return `${Math.floor(m / 1440)}일 전`;
}

export function shortElapsed(ms: number): string {
  const s = Math.floor(pos(ms) / 1000);
  if (s < 60) return `${s}초`;
  if (s < 3600) return `${Math.floor(s / 60)}분`;
  return `${Math.floor(s / 3600)}시간`;
}

// "ago" of the roster's past sessions: the day count runs to today's local midnight.
export function agoRoster(time: number, now = Date.now()): string {
  const m = Math.floor(pos(now - time) / 60_000);
  if (m < 1) return '방금';
  if (m < 60) return `${m}분 전`;
  if (m < 1440) return `${Math.floor(m / 60)}시간 전`;
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  const n = Math.ceil((midnight.getTime() - time) / 86_400_000);
  return n <= 1 ? '어제' : `${n}일 전`;
}

// Elapsed time of a remote request, rounded to the nearest second.
export function remoteElapsed(ms: number): string {
  const s = Math.round(pos(ms) / 1000);
  if (s < 60) return `${s}초째`;
  if (s < 3600) return `${Math.floor(s / 60)}분째`;
  return `${Math.floor(s / 3600)}시간째`;
}

// "ago" of the team cards, rounded to the nearest second; empty without a time.
export function agoTeam(time: number | null | undefined, now = Date.now()): string {
  if (!time) return '';
  const s = Math.round(pos(now - time) / 1000);
  if (s < 60) return `${s}초 전`;
  if (s < 3600) return `${Math.floor(s / 60)}분 전`;
  if (s < 86_400) return `${Math.floor(s / 3600)}시간 전`;
  return `${Math.floor(s / 86_400)}일 전`;
}

// A duration of the ledger, rounded to the nearest second.
export function ledgerDuration(ms: number): string {
  const s = Math.round(pos(ms) / 1000);
  if (s < 60) return `${s}초`;
  if (s < 3600) return `${Math.floor(s / 60)}분 ${s % 60}초`;
  return `${Math.floor(s / 3600)}시간 ${Math.floor((s % 3600) / 60)}분`;
}

export function dayGroup(time: number, now = Date.now()): string {
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  const m = midnight.getTime();
  if (time >= m) return '오늘';
  if (time >= m - 86_400_000) return '어제';
  if (time >= m - 6 * 86_400_000) return '이번 주';
  return '그 전';
}

export function won(n: number): string {
  return '₩' + Math.round(n).toLocaleString('ko-KR');
}

const USD = new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD', maximumFractionDigits: 2 });

export function usd(n: number): string {
  return USD.format(n);
}

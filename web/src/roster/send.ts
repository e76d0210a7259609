import type { Adventurer, RecentSession } from '../bridge/types';
import { folderName } from '../ui/helpers';
import { DEFAULT_ACCOUNT } from './resume';

export type Where = 'chat' | 'app' | 'wt';
export type AgentKind = 'claude' | 'codex';
// What the in-app terminal can also start: the user's own shell.
export type StartKind = AgentKind | 'shell';

export const STORE_WHERE = 'tollvane.send.where2';
export const STORE_AGENT = 'tollvane.send.agent';
export const STORE_ACCOUNT = 'tollvane.send.account';
export const PICKER = '\u0000picker';
const MAX_FOLDERS = 8;

export function whereOf(stored: string | null): Where {
  return stored === 'app' || stored === 'wt' ? stored : 'chat';
}

// Codex runs only in the app's own windows; the external terminal always gets Claude Code.
export function offersAgent(where: Where, codexHere: boolean): boolean {
  return codexHere && where !== 'wt';
}

export function agentOf(stored: string | null, where: Where, codexHere: boolean, claudeHere: boolean): AgentKind {
  if (!offersAgent(where, codexHere)) return 'claude';
  if (stored === 'codex') return 'codex';
  if (stored === 'claude' && claudeHere) return 'claude';
  return !claudeHere ? 'codex' : 'claude';
}

export function offersShell(where: Where): boolean {
  return where === 'app';
}

// The stored choice of what to start, where the shell is a choice too.
export function startKindOf(stored: string | null, where: Where, codexHere: boolean, claudeHere: boolean): StartKind {
  return offersShell(where) && stored === 'shell' ? 'shell' : agentOf(stored, where, codexHere, claudeHere);
}

export function offersAccount(agent: StartKind, where: Where, accounts: number): boolean {
  return agent === 'claude' && where !== 'wt' && accounts > 1;
}

export function accountOf(stored: string | null, labels: readonly string[]): string {
  return stored !== null && labels.includes(stored) ? stored : DEFAULT_ACCOUNT;
}

// The folders offered for a new session: live ones first, then past ones.
export function sendFolders(live: readonly Adventurer[], past: readonly RecentSession[]): string[] {
  const out: string[] = [];
  for (const cwd of [...live.map((s) => s.cwd), ...past.map((r) => r.cwd)]) {
    if (cwd && !out.includes(cwd)) out.push(cwd);
    if (out.length === MAX_FOLDERS) break;
  }
  return out;
}

// The line above the send box's choices. busy is the folder being opened or PICKER.
export function sendHint(busy: string | null, hasFolders: boolean, agent: StartKind, where: Where): string {
  if (busy === PICKER) return '폴더 창을 여는 중… 창에서 폴더를 고르세요';
  if (busy !== null) {
    const slow = agent === 'codex' && where !== 'wt' ? ' (Codex 는 1분 가까이 걸릴 수 있어요)' : '';
    return `${folderName(busy)} 여는 중…${slow}`;
  }
  return hasFolders ? '어느 폴더에서 시작할까요? 최근 폴더를 누르거나 폴더를 고르세요' : '어느 폴더에서 시작할까요? 폴더를 고르세요';
}

export function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function store(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // A full or refused storage only loses the remembered choice.
  }
}

import { currentOs, folderName, platformWords } from '../ui/helpers';
import { base64Utf8, type DemoHub, type DemoOps } from './demoHub';
import type { TermInfo } from './types';

const ESC = '\x1b';
const BANNER_DELAY_MS = 50;

interface DemoTerm {
  info: TermInfo;
  output: string;
}

function isShell(kind: string): boolean {
  return kind === 'shell' || kind.startsWith('install-');
}

// The program a kind runs, as the banner names it.
function program(kind: string): string {
  if (isShell(kind)) return `${platformWords.shell} 이`;
  return kind.endsWith('codex') ? 'Codex 가' : 'Claude Code 가';
}

function titleOf(kind: string, cwd: string): string {
  const name = folderName(cwd) || '?';
  switch (kind) {
    case 'shell': return `${platformWords.shell} · ${name}`;
    case 'codex': return `Codex · ${name}`;
    case 'login-claude': return 'Claude Code 로그인';
    case 'login-codex': return 'Codex 로그인';
    case 'install-claude': return 'Claude Code 설치';
    case 'install-codex': return 'Codex 설치';
    default: return `Claude · ${name}`;
  }
}

function banner(kind: string, cwd: string): string {
  const prompt = !isShell(kind) ? '> ' : currentOs === 'windows' ? `PS ${cwd}> ` : `${cwd} $ `;
  return `${ESC}[33m데모 터미널${ESC}[0m\r\n실제 앱에서는 여기서 ${program(kind)} 돌아요.\r\n${prompt}`;
}

// In-app terminals of the demo: they only echo, and their output travels as base64 like the
// native side's.
export function demoTerminals(hub: DemoHub) {
  const terms: DemoTerm[] = [];
  let nextId = 1;

  const list = (): TermInfo[] => terms.map((t) => ({ ...t.info }));
  const pushList = () => hub.fire('onTermList', list());
  const byId = (id: number) => terms.find((t) => t.info.id === id);

  function need(id: number): DemoTerm {
    const t = byId(id);
    if (!t) throw '터미널을 찾지 못했어요';
    return t;
  }

  function write(t: DemoTerm, text: string): void {
    t.output += text;
    t.info.lastOutput = Date.now();
    hub.fire('onTermData', t.info.id, base64Utf8(text));
  }

  function end(t: DemoTerm, code: number | null): void {
    t.info.exited = Date.now();
    t.info.code = code;
    t.info.pid = null;
  }

  // A terminal that started `ranMs` ago has its banner in the kept output only, as if the page
  // had missed its events.
  function open(cwd: string, kind: string, sid: string | null, ranMs = 0): TermInfo {
    const now = Date.now();
    const started = now - ranMs;
    const id = nextId++;
    const t: DemoTerm = {
      info: { id, kind, title: titleOf(kind, cwd), cwd, pid: 4000 + id, started, exited: null, code: null, sid, slept: false, lastOutput: started, lastInput: started },
      output: ranMs > 0 ? banner(kind, cwd) : '',
    };
    terms.push(t);
    if (ranMs === 0) {
      setTimeout(() => {
        if (terms.includes(t) && t.info.exited === null) write(t, banner(kind, cwd));
      }, BANNER_DELAY_MS);
    }
    pushList();
    return { ...t.info };
  }

  // The running terminal of a session, if it has one.
  function sessionTerm(sessionId: string): DemoTerm | undefined {
    const id = hub.find(sessionId)?.term;
    const t = terms.find((x) => x.info.id === id);
    return t && t.info.exited === null ? t : undefined;
  }

  async function termWrite(id: number, data: string): Promise<null> {
    const t = need(id);
    if (t.info.exited !== null) throw '이미 끝난 터미널이에요';
    t.info.lastInput = Date.now();
    write(t, data.replace(/\r(?!\n)/g, '\r\n'));
    return null;
  }

  async function termKill(id: number): Promise<null> {
    const t = need(id);
    if (t.info.exited === null) {
      end(t, null);
      pushList();
    }
    return null;
  }

  async function termClose(id: number): Promise<null> {
    const at = terms.findIndex((t) => t.info.id === id);
    if (at >= 0) terms.splice(at, 1);
    pushList();
    return null;
  }

  async function sessionSend(sessionId: string, text: string): Promise<null> {
    const t = sessionTerm(sessionId);
    if (!t) throw '앱 안 터미널에서 연 세션에만 보낼 수 있어요';
    write(t, `${text}\r\n`);
    return null;
  }

  async function sessionInterrupt(sessionId: string): Promise<null> {
    const t = sessionTerm(sessionId);
    if (!t) throw '앱 안 터미널에서 연 세션만 멈출 수 있어요';
    write(t, `${ESC}[31m(중지)${ESC}[0m\r\n`);
    return null;
  }

  async function sessionSleep(sessionId: string): Promise<null> {
    const t = sessionTerm(sessionId);
    if (!t) throw '터미널을 찾지 못했어요';
    write(t, '/exit\r\n');
    t.info.slept = true;
    end(t, 0);
    pushList();
    return null;
  }

  const ops: DemoOps = {
    termOpen: async (cwd: string, kind: string, resume: string | null) => open(cwd, kind, resume ?? null),
    termList: async () => list(),
    termSnapshot: async (id: number) => {
      const t = byId(id);
      return t ? base64Utf8(t.output) : null;
    },
    termWrite,
    termResize: async (id: number) => (need(id), null),
    termKill,
    termClose,
    sessionSend,
    sessionInterrupt,
    sessionSleep,
  };
  return { open, ops };
}

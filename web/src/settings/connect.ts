// The settings' sections about the agents: Claude Code's hooks and accounts, Codex, the status line.
import type { Bridge } from '../bridge/bridge';
import type { CodexStatus, HookStatus } from '../bridge/types';
import { toolReady } from '../main/tools';
import { T } from '../theme/theme';
import { button, el, errorText } from '../ui/dom';
import { emit } from '../ui/events';
import { platformWords, twoPress, withParticle, type Toast } from '../ui/helpers';
import { acts, note, section } from './controls';
import { accountName, codexLine, hookState, sameFolder, statuslineLine } from './texts';

// The session of the connection test's request.
const TEST_SESSION = 'hemlar-connection-test';

export interface ConnectContext {
  bridge: Bridge;
  toast: Toast;
  rebuild(): void;
  close(): void;
}

// Runs a hook command: its error, or an `error` in the status it answers, is an error toast;
// the dialog is rebuilt in every case.
async function hookAct(c: ConnectContext, run: () => Promise<HookStatus | CodexStatus | null>, done: string | ((s: HookStatus) => string)): Promise<void> {
  try {
    const s = await run();
    if (s && s.error) c.toast(s.error, true);
    else c.toast(typeof done === 'string' ? done : done(s as HookStatus));
  } catch (e) {
    c.toast(errorText(e), true);
  }
  c.rebuild();
}

export function testResultText(answer: string): { text: string; bad: boolean } {
  if (answer === 'allow' || answer === 'deny') {
    return { text: `연결 시험 성공 — '${answer === 'allow' ? T.approve : T.deny}' 신호가 Claude Code 까지 갔어요`, bad: false };
  }
  if (answer === 'unsigned') return { text: `답의 서명이 맞지 않거나 앱에 닿지 않았어요 — '${T.approve} 연결 다시 하기' 뒤 한 번 더 시험해 주세요`, bad: true };
  return { text: '시험 요청이 끝났어요(앱을 다시 켰거나 너무 오래 기다림) — 다시 시험해 보세요(연결은 된 거예요)', bad: true };
}

function connectionTest(c: ConnectContext): void {
  c.close();
  c.toast(`시험 ${withParticle(T.request, '을를')} 보냈어요 — 떠오른 창에서 아무 버튼이나 눌러 보세요`);
  const answered = c.bridge.testRequest();
  setTimeout(() => {
    void c.bridge.getState().then((snap) => {
      const test = snap.adventurers.find((s) => s.id === TEST_SESSION);
      if (test?.pending.length) emit('quarn:poster', 'r' + test.pending[0].reqId);
    }, () => undefined);
  }, 900);
  answered.then((a) => {
    const r = testResultText(String(a ?? ''));
    c.toast(r.text, r.bad);
  }, (e) => c.toast(errorText(e), true));
}

export function hooksSection(c: ConnectContext, h: HookStatus): HTMLElement {
  const st = hookState(h);
  const connect = button(st.connect, () => void hookAct(c, () => c.bridge.installHooks(),
    'Claude Code와 연결했어요 — 이미 켜 둔 세션은 한 번 껐다 켜거나 그 세션에서 /hooks 를 열어야 결재가 와요'), {
    class: 'main',
    title: "Claude Code 의 권한 요청이 이 앱으로 오게 하는 연결(hook)을 다시 써요 — Claude 로그인과는 달라요. 대화창에서 '로그인이 풀렸어요'가 뜨면 그 대화창의 [다시 연결]·[로그인하기]를 누르세요",
  });
  return section('set-hooks', 'Claude Code 연결',
    el('p', { class: 'state s-' + st.state }, st.line),
    el('p', { class: 'path' }, `설정 파일: ${h.settingsPath}`),
    note("연결하면 원래 파일을 백업한 뒤 hook만 추가해요. 다른 hook·설정은 건드리지 않고, '연결 해제'로 우리 것만 뺄 수 있어요. 앱이 꺼져 있으면 Claude Code는 평소처럼 동작해요."),
    h.backupPath ? el('p', { class: 'path' }, `마지막 백업: ${h.backupPath}`) : null,
    h.error ? el('p', { class: 'bad' }, h.error) : null,
    acts(connect,
      h.installed ? button('연결 시험', () => connectionTest(c), { title: '가짜 결재 요청을 실제와 같은 길로 보내 봐요(아무것도 실행하지 않아요)' }) : null,
      h.installed ? button('연결 해제', () => void hookAct(c, () => c.bridge.removeHooks(), '연결을 해제했어요')) : null));
}

function accountLine(c: ConnectContext, a: HookStatus['accounts'][number], isDefault: boolean): HTMLElement {
  const marks = [a.installed && !a.current ? '△ 연결 정보가 달라요' : a.installed ? '● 연결' : '○ 미연결'];
  if (a.statusline === 'ours') marks.push('한도 ✓');
  else if (a.statusline === 'foreign') marks.push('직접 만든 상태줄');
  const row = el('div', { class: 'acct' }, el('b', {}, accountName(a)), el('span', { class: 'marks' }, marks.join(' · ')), el('span', { class: 'path' }, a.dir));
  if (isDefault) return row;
  const found = a.auto;
  const b = button(found ? '숨기기' : '빼기', () => undefined, {
    class: 'remove',
    title: found ? '자동으로 찾은 폴더지만 계정으로 쓰지 않으면 숨겨요(그 폴더의 톨바네 연결도 빼요)' : '목록에서 빼고 그 폴더의 톨바네 연결도 빼요',
  });
  twoPress(b, found ? '한 번 더 = 숨기기' : '한 번 더 = 빼기', () => void hookAct(c, () => c.bridge.removeAccount(a.dir),
    found ? '숨겼어요 — 그 폴더의 연결도 뺐어요' : '뺐어요 — 그 폴더의 연결도 뺐어요'));
  row.append(b);
  return row;
}

async function addAccount(c: ConnectContext, dir: string): Promise<void> {
  await hookAct(c, () => c.bridge.addAccount(dir), (s) => s.accounts.some((a) => sameFolder(a.dir, dir) && a.installed)
    ? `계정을 추가하고 ${T.approve} 연결도 했어요 — 이 계정에서 이미 켜 둔 세션은 껐다 켜거나 /hooks 를 열어 주세요`
    : `계정을 추가했어요 — 위의 [나머지 계정도 연결]을 누르면 이 계정의 ${T.request}도 와요`);
}

async function pickAccount(c: ConnectContext): Promise<void> {
  try {
    const dir = await c.bridge.pickFolder('Claude Code 계정의 설정 폴더 고르기');
    if (dir) await addAccount(c, dir);
  } catch (e) {
    c.toast(errorText(e), true);
  }
}

export function accountsSection(c: ConnectContext, h: HookStatus): HTMLElement {
  const field = el('input', { type: 'text', class: 'acct-path', placeholder: `또는 경로 붙여 넣기 (예: ${platformWords.cfgExample})`, spellcheck: 'false' });
  const add = () => {
    const dir = field.value.trim();
    if (dir) void addAccount(c, dir);
    else void pickAccount(c);
  };
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.isComposing) add();
  });
  return section('set-accounts', 'Claude Code 계정(설정 폴더)',
    note('Claude Code 계정마다 설정 폴더가 달라요(CLAUDE_CONFIG_DIR). ~/.claude 와 ~/.claude-* 는 자동으로 찾고, 다른 곳은 아래에 추가하세요. 연결·한도 보기는 모든 계정에 같이 적용돼요.'),
    el('div', { class: 'accts' }, ...h.accounts.map((a) => accountLine(c, a, a.auto && a.label === '기본'))),
    acts(button('📂 설정 폴더 고르기…', () => void pickAccount(c), { title: 'Claude Code 계정의 설정 폴더(.claude-로 시작하는 폴더 등)를 골라요' })),
    el('div', { class: 'acts' }, field, button('추가', add)),
    note(platformWords.hiddenHint));
}

function codexSteps(): HTMLElement {
  return el('ol', { class: 'steps' }, ...[
    "터미널에서 codex 를 켜면 hook 검토 창이 떠요 → '2. Trust all and continue'(모두 신뢰)",
    '창이 안 뜨면 입력 칸에 /hooks → t 키(모두 신뢰). 데스크톱 앱이면 설정 › Hooks 에서 모두 신뢰',
    'Codex 를 껐다 다시 켜면(새 세션) 적용돼요 — 톨바네 연결(hook) 9개가 다 신뢰돼야 세션·결재가 다 와요',
    '앱 위치가 바뀌면 한 번 더',
  ].map((s) => el('li', {}, s)));
}

// The in-app terminal runs the installer and opens Codex; without it those steps are the user's.
function codexTermButton(c: ConnectContext, label: string, toast: string, kind: 'install-codex' | 'codex'): HTMLElement | null {
  if (!toolReady('term')) return null;
  return button(label, () => {
    c.close();
    c.toast(toast);
    emit('quarn:term', { open: { cwd: '', kind } });
  });
}

export function codexSection(c: ConnectContext, status: CodexStatus | string): HTMLElement {
  const title = 'Codex CLI';
  if (typeof status === 'string') return section('set-codex', title, el('p', { class: 'bad' }, status));
  const s = status;
  const trusted = s.trustRecorded && s.trusted >= s.total;
  const connect = s.installed && s.current
    ? button('Codex 연결 해제', () => void hookAct(c, () => c.bridge.codexDisconnect(), 'Codex 연결을 뺐어요'))
    : button(s.installed ? '다시 연결' : 'Codex 연결', () => void hookAct(c, () => c.bridge.codexConnect(), '연결했어요 — Codex 에서 /hooks 로 신뢰해 주세요'), { class: 'main' });
  const install = codexTermButton(c, 'Codex 설치하기', 'Codex 설치를 시작했어요 — 끝나면 ⚙ 설정을 다시 열어 연결해 주세요', 'install-codex');
  return section('set-codex', title,
    el('p', { class: 'state' }, codexLine(s)),
    note('Codex 의 권한 요청도 이 앱에서 허락·거절하고, 세션·비용·5시간/주간 한도를 함께 봐요. Codex 는 새로 넣은 hook 을 사용자가 직접 신뢰해야 실행해요.'),
    s.installed ? codexSteps() : null,
    !s.found
      ? note(install
        ? "Codex 를 쓰려면 먼저 설치해요 — 아래 버튼이 공식 설치 프로그램을 앱 안 터미널에서 돌려요(1~2분). 끝나면 이 창을 다시 열면 '연결' 버튼이 생겨요."
        : "Codex 를 쓰려면 먼저 설치해요 — 앱 안 터미널에서 설치하는 버튼은 이 버전에는 아직 없어요. 설치한 뒤 이 창을 다시 열면 '연결' 버튼이 생겨요.")
      : null,
    acts(
      !s.found ? install : null,
      s.found && s.installed && s.current && !trusted
        ? codexTermButton(c, 'Codex 열어서 허락하기', "Codex 를 열었어요 — 뜨는 창에서 '2. Trust all and continue', 안 뜨면 /hooks → t(모두 신뢰)", 'codex')
        : null,
      s.found ? connect : null),
    s.error ? el('p', { class: 'bad' }, `⚠ ${s.error}`) : null);
}

export function staminaSection(c: ConnectContext, h: HookStatus): HTMLElement {
  const foreign = h.statusline === 'foreign';
  return section('set-stamina', `${T.stamina}(5시간·주간 한도)`,
    el('p', { class: 'state' }, statuslineLine(h.statusline)),
    note('Claude Code 상태줄에 한 줄(한도·컨텍스트)을 띄우고, 같은 값을 이 앱으로도 보내요. Claude 구독(Pro·Max·Ultra) 사용자에게만 한도가 와요.'),
    foreign ? note(`직접 만든 상태줄 스크립트 안에서 ${platformWords.exe} --statusline 에 같은 입력을 넘겨 주면 한도가 이 앱에도 와요.`) : null,
    foreign ? null : acts(h.statusline === 'ours'
      ? button('상태줄 연결 해제', () => void hookAct(c, () => c.bridge.removeStatusline(), '상태줄 연결을 해제했어요'))
      : button('한도 보기 연결', () => void hookAct(c, () => c.bridge.installStatusline(), '연결했어요 — 다음 응답부터 한도가 보여요'), { class: 'main' })));
}

// The setup guide: a checklist from an empty PC to the first approval, over the real commands.
import type { Bridge } from '../bridge/bridge';
import type { Prefs, TermKind } from '../bridge/types';
import { T } from '../theme/theme';
import { append, button, el, errorText } from '../ui/dom';
import { emit } from '../ui/events';
import { platformWords, withParticle } from '../ui/helpers';
import { STORE_KEY, readStored, TEST_SESSION } from '../tutorial/model';
import { connectItems } from './connect';
import {
  agentRow, anyAgent, claudeAvailable, connectedItems, hooksConnected, judgeTest, MARKS, missingItems,
  trustStepShown, type GuideStatuses, type Mark,
} from './model';
import './guide.css';

export interface GuideHost {
  flash(text: string, bad?: boolean): void;
  setPrefs(changes: Partial<Prefs>): Promise<void>;
}

export const POSTER_DELAY_MS = 900;

type Ops = Pick<Bridge, 'hookStatus' | 'cliStatus' | 'codexStatus' | 'installHooks' | 'codexConnect' | 'installStatusline' | 'testRequest' | 'getState'>;

export async function readGuideStatuses(bridge: Pick<Ops, 'hookStatus' | 'cliStatus' | 'codexStatus'>): Promise<GuideStatuses> {
  const soft = <V>(p: Promise<V>) => p.catch(() => null);
  const [hooks, cli, codex] = await Promise.all([soft(bridge.hookStatus()), soft(bridge.cliStatus()), soft(bridge.codexStatus())]);
  return { hooks, cli, codex };
}

// The test session's first waiting request, as the poster key.
export async function testPosterKey(bridge: Pick<Ops, 'getState'>): Promise<string | null> {
  const snap = await bridge.getState().catch(() => null);
  const ask = snap?.adventurers.find((s) => s.id === TEST_SESSION)?.pending[0];
  return ask ? 'r' + ask.reqId : null;
}

const TOUR: [string, string, string][] = [
  ['👥', '팀', "내 다른 PC·팀원의 에이전트를 함께 봐요 — 끝에서 끝 암호화로, 명령과 대화는 '결재 맡기기'·'말 보내기'를 켠 PC 끼리만 오가요"],
  ['🗂', '일지', '타임라인(90일) · 작업 보드(브랜치·PR·CI) · 원정 일지(레벨·잔디)'],
  ['🧩', '작업실', '하위 에이전트 만들기 · MCP 서버 · 스킬'],
  ['⌨', '터미널', '앱 안에서 Claude Code·Codex 를 열면 메시지 보내기·멈추기·잠재우기가 돼요'],
  ['📒', '장부', '누가 무엇을 언제 허락·거절했는지, 얼마나 기다리게 했는지'],
  ['🔕', '방해 금지', '잠깐 터미널에서만 답하고 싶을 때 — 앱이 요청을 잡지 않고 알림도 쉬어요'],
  ['▭ 📌', '작게·위에', '작은 창 모드 · 항상 위에 두기'],
  ['⚙', '설정', '연결·테마·알림·예산·계정·테마 마켓'],
];

export class SetupGuide {
  readonly dialog: HTMLDialogElement;
  private busy = false;
  private failures: string[] = [];
  private test: '' | 'ok' | 'fail' = '';
  private testMessage = '';
  private status: GuideStatuses = { hooks: null, cli: null, codex: null };

  constructor(private bridge: Ops, private host: GuideHost) {
    this.dialog = el('dialog', { id: 'guide', class: 'guide', 'aria-label': '시작 도우미' });
    this.dialog.addEventListener('close', () => void this.host.setPrefs({ guideSeen: true }).catch(() => undefined));
    document.body.append(this.dialog);
  }

  async open(): Promise<void> {
    await this.draw();
    if (!this.dialog.open) this.dialog.showModal();
    // With something to connect, the one press that does it is where the keyboard starts.
    this.dialog.querySelector<HTMLElement>('#g-connect')?.focus();
  }

  close(): void {
    if (this.dialog.open) this.dialog.close();
  }

  async draw(): Promise<void> {
    this.status = await readGuideStatuses(this.bridge);
    const s = this.status;
    const app = T.app;
    // The window's one toast may sit in this dialog while it is open: it stays through a redraw.
    const toast = this.dialog.querySelector('#toast');
    this.dialog.replaceChildren(
      el('header', {},
        button('✕', () => this.close(), { id: 'g-x', class: 'x', title: '닫기 — 위쪽 ? 로 언제든 다시 열어요' }),
        el('h2', {}, `${app} 시작하기`),
        el('p', {}, '에이전트 준비 → 한 번에 연결 → 시험 ' + T.approve + '. 3분이면 끝나요. 나머지는 쓰면서 천천히.')),
      this.tutorialBox(),
      el('ol', { class: 'g-steps' }, this.agentsStep(), this.connectStep(), trustStepShown(s) ? this.trustStep() : null,
        claudeAvailable(s) ? this.testStep() : null),
      this.tour(),
      el('footer', {}, el('p', {}, '이 안내는 위쪽 ? 버튼으로 다시 볼 수 있어요'), button('시작하기', () => this.close(), { id: 'g-close', class: 'main' })),
      ...(toast ? [toast] : []),
    );
  }

  private tutorialBox(): HTMLElement {
    const stored = readStored(localStorage.getItem(STORE_KEY)).step;
    const resumable = stored !== '' && stored !== 'hello';
    const start = (resume: boolean) => () => {
      this.close();
      emit('quarn:tutorial', { resume });
    };
    return el('section', { class: 'g-tut' },
      resumable ? button('▶ 튜토리얼 이어서 하기', start(true), { id: 'g-tut-resume', class: 'main' }) : null,
      button('▶ 따라 하는 튜토리얼 (처음부터)', start(false), { id: 'g-tut', class: resumable ? undefined : 'main' }),
      el('p', {}, `${T.guide} 안내로 하나씩 따라 하며 연결·연습 ${T.approve}·세션 보기까지 같이 해요`));
  }

  private step(id: string, mark: Mark, title: string, text: string, ...body: (Node | null)[]): HTMLElement {
    const li = el('li', { id, class: 'g-step ' + mark },
      el('span', { class: 'g-mark', 'aria-label': mark }, MARKS[mark]),
      el('div', {}, el('h3', {}, title), el('p', { class: 'g-text' }, text)));
    append(li.lastElementChild!, ...body);
    return li;
  }

  private openTerm(kind: TermKind, toast: string): void {
    this.close();
    this.host.flash(toast);
    emit('quarn:term', { open: { cwd: this.status.cli?.home ?? '', kind } });
  }

  private agentsStep(): HTMLElement {
    const s = this.status;
    const ready = anyAgent(s);
    const rows = (['claude', 'codex'] as const).map((agent) => {
      const r = agentRow(s, agent);
      const toast = r.login
        ? `${r.name} 로그인 창을 열었어요 — 브라우저에서 로그인한 뒤 터미널을 닫으면 돼요`
        : `${r.name} 설치를 시작했어요 — 끝나면 이 안내가 다시 열려요`;
      return el('li', { class: 'g-agent' },
        el('b', {}, r.name), el('span', { class: 'g-state' }, r.state), el('p', { class: 'g-line' }, r.line),
        button(r.button, () => this.openTerm(r.kind, toast), { id: 'g-' + r.kind, class: r.main ? 'main' : undefined }));
    });
    return this.step('g-step-agents', ready ? 'done' : 'todo', '① 에이전트 준비',
      ready
        ? "쓰는 에이전트를 찾았어요. 처음 쓰는 거라면 '로그인'을 눌러 한 번 로그인해 두세요(구독·API 키 그대로)."
        : 'Claude Code 나 Codex 중 하나는 있어야 해요. 버튼을 누르면 공식 설치 프로그램이 앱 안 터미널에서 돌아요(1~2분, 관리자 권한 필요 없음).',
      el('ul', { class: 'g-agents' }, ...rows));
  }

  private connectStep(): HTMLElement {
    const s = this.status;
    const missing = missingItems(s);
    const connected = connectedItems(s);
    const none = !anyAgent(s);
    const text = none
      ? '① 에서 에이전트를 설치하면 여기서 한 번에 연결해요.'
      : missing.length
        ? `버튼 하나로 연결해요 — ${missing.join(' · ')}. 원래 설정 파일은 먼저 백업하고 우리 것만 더해요. 터미널의 물음도 그대로 떠서 어느 쪽에서 답해도 되고, 언제든 ⚙ 설정에서 뺄 수 있어요.`
        : `연결됐어요 — ${connected.join(' · ')}. 이제 권한 요청이 이 앱에도 와요.`;
    const go = missing.length
      ? button(this.busy ? '연결하는 중…' : `${missing.join(' · ')} 연결하기`, () => void this.connect(), { id: 'g-connect', class: 'main', disabled: this.busy })
      : null;
    const fails = this.failures.length ? el('ul', { class: 'g-fails' }, ...this.failures.map((f) => el('li', {}, f))) : null;
    return this.step('g-step-connect', none || missing.length ? 'todo' : 'done', '② 한 번에 연결', text, go, fails,
      trustStepShown(s) ? null : this.codexError());
  }

  // Codex's own complaint about the connection (hooks to review again, an unreadable file).
  private codexError(): HTMLElement | null {
    const error = this.status.codex?.error;
    return error ? el('p', { id: 'g-codex-error', class: 'g-warn' }, error) : null;
  }

  private async connect(): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    await this.draw();
    const result = await connectItems(this.bridge, missingItems(this.status));
    this.busy = false;
    if (result.failed.length) {
      this.failures = result.failed;
      this.host.flash(`연결하지 못한 것: ${result.failed.join(' / ')}`, true);
    } else {
      this.failures = [];
      this.host.flash(`연결했어요 — ${result.done.join(' · ')}. 이미 켜 둔 Claude 세션은 한 번 껐다 켜거나 그 세션에서 /hooks 를 열어야 결재가 와요`);
    }
    await this.draw();
  }

  private trustStep(): HTMLElement {
    const c = this.status.codex!;
    if (c.trustRecorded) {
      return this.step('g-step-trust', 'done', "③ Codex 에서 '모두 신뢰'",
        'Codex 가 톨바네 연결을 모두 믿어요 — Codex 세션과 권한 요청이 여기로 와요(이미 열려 있던 Codex 는 껐다 켜 주세요).', this.codexError());
    }
    const count = c.total ? ` 지금 ${c.trusted || 0}/${c.total}개 신뢰됨.` : '';
    const cli = !!this.status.cli?.codex;
    const lines = cli
      ? ["Codex 를 켜면 hook 검토 창이 떠요 → '2. Trust all and continue'", '창이 안 뜨면 입력 칸에 /hooks → t 키(모두 신뢰)',
        'Codex 를 끄고(/quit) 다시 켜면 적용 — ? 로 이 안내를 다시 열면 ✓', '데스크톱 앱이면: 설정 › Hooks 에서 모두 신뢰 → 새 대화']
      : ["Codex 앱을 열고 설정(Settings) › Hooks 로 가요(대화 입력 칸의 'Review hooks' 도 같아요)", "'톨바네' hook 을 모두 신뢰(Trust all)",
        '새 대화를 열면 적용 — ? 로 이 안내를 다시 열면 ✓'];
    const open = cli
      ? button('Codex 열어서 허락하기', () => this.openTerm('codex', "Codex 를 열었어요 — 뜨는 창에서 '2. Trust all and continue', 안 뜨면 /hooks → t(모두 신뢰)"), { id: 'g-codex-trust', class: 'main' })
      : null;
    return this.step('g-step-trust', 'warn', "③ Codex 에서 '모두 신뢰'",
      "Codex 는 보안상 새로 더한 연결(hook 9개)을 사용자가 직접 신뢰해야 실행하고, 하나씩 따로 기억해요 — 꼭 '모두 신뢰'로." + count,
      this.codexError(), el('ol', { class: 'g-list' }, ...lines.map((l) => el('li', {}, l))), open);
  }

  private testStep(): HTMLElement {
    const s = this.status;
    const ready = hooksConnected(s);
    const mark: Mark = this.test === 'ok' ? 'done' : this.test === 'fail' ? 'warn' : 'todo';
    const text = this.testMessage || `가짜 ${withParticle(T.request, '을를')} 실제와 같은 길로 보내 봐요. ${T.request} 창이 뜨면 아무 버튼이나 누르세요 — 아무것도 실행하지 않아요.`;
    const label = this.test === 'ok' ? '다시 시험' : `시험 ${T.request} 보내기`;
    const go = button(label, () => void this.runTest(), { id: 'g-test', class: ready ? 'main' : undefined, disabled: !ready });
    return this.step('g-step-test', mark, trustStepShown(s) ? '④ 연결 시험' : '③ 연결 시험', text, go);
  }

  private async runTest(): Promise<void> {
    this.close();
    this.host.flash(`시험 ${withParticle(T.request, '을를')} 보냈어요 — 떠오른 창에서 아무 버튼이나 눌러 보세요`);
    const poster = setTimeout(() => void testPosterKey(this.bridge).then((key) => key && emit('quarn:poster', key)), POSTER_DELAY_MS);
    try {
      const judged = judgeTest(String(await this.bridge.testRequest()), T);
      this.test = judged.ok ? 'ok' : 'fail';
      this.testMessage = judged.message;
    } catch (e) {
      this.test = 'fail';
      this.testMessage = errorText(e);
    }
    clearTimeout(poster);
    await this.open();
  }

  private tour(): HTMLElement {
    return el('section', { class: 'g-tour' },
      el('h3', {}, '위쪽 버튼'),
      el('ul', {}, ...TOUR.map(([icon, name, text]) => el('li', {}, el('span', { class: 'g-icon' }, icon), el('b', {}, name), ' ' + text))),
      el('h3', {}, T.hall + '에서'),
      el('p', {}, `세션마다 캐릭터(${T.member})가 하나씩 생겨요. 누르면 바로가기(결재·대화·변경·타임라인)가 뜨고, 끌어서 옮길 수 있어요. ${T.board}·${T.desk}·${T.gate}·${T.infirmary}·${T.vaultShort} 같은 물건도 눌러 보세요.`),
      el('h3', {}, '혼자 쓸 때 · 팀으로 쓸 때'),
      el('p', {}, `혼자: 결재 창이 뜨면 1 ${T.approve} · 2 ${T.always} · 3 ${T.deny}, 어디서든 ${platformWords.shortcut} 로 가장 오래 기다린 요청을 열어요. 터미널 앞에 있을 땐 🔕 방해 금지.`),
      el('p', {}, "팀·여러 PC·폰 결재: 👥 에서 방을 만들고 초대 안내문을 보내면 끝. 기본으로는 팀원에게 상태·대기 수·₩·한도만 보여요. '결재 맡기기'를 켠 PC 끼리는 결재 요약(명령 앞부분), '말 보내기 허락'을 켠 PC 끼리는 보낸 말과 그 세션 대화 끝부분이 끝에서 끝 암호화로 오가요. 코드 파일은 가지 않아요. 폰 결재는 ⚙ 설정 › 폰 결재에서 QR 을 찍으면 끝 — 자리를 비웠을 때 폰으로 알림이 와요."));
  }
}

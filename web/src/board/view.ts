// The repository board ("작업 보드"): cards sorted into columns by what is happening, the
// branch table and the pull-request news of one repository.
import './board.css';
import type { Bridge } from '../bridge/bridge';
import type { Adventurer, BoardResult, BranchRow, CiSummary, PullRequest } from '../bridge/types';
import { T } from '../theme/theme';
import { avatarCanvas } from '../theme/sprites';
import { button, el, errorText } from '../ui/dom';
import { emit } from '../ui/events';
import { canJump, folderName, type Toast } from '../ui/helpers';
import {
  bareName, branchFixText, branchSessions, ciBadge, columns, considered, distanceText, fixCandidates, isOpen,
  news, newsWord, prFixText, prStateWord, refusalText, relTime, repoOption, restSummary, REVIEW_LABEL,
  sentText, sessionLabel, unpushedText, waitText, type Considered,
} from './model';

const NO_REPO = '최근 14일 동안 세션이 일한 폴더에서 git 저장소를 찾지 못했어요. 세션 폴더(또는 그 바로 아래 폴더)가 git 저장소면 여기에 나와요.';

export interface BoardHost {
  bridge: Bridge;
  toast: Toast;
  live(): Adventurer[];
  // Closes the dialog the board sits in, before going to a session.
  close(): void;
}

export class BoardView {
  readonly root: HTMLElement;
  private chosen: string | null = null;
  private result: BoardResult | null = null;
  private error: string | null = null;
  private loading = false;
  private requests = 0;
  private repoSig = '';
  private drawnRoot: string | null = null;
  private sessionSig = '';
  private pressed = false;
  private pending = false;
  private readonly select = el('select', { id: 'bd-repo', 'aria-label': '저장소' });
  private readonly refresh = button('새로 고침', () => void this.load(true), { id: 'bd-refresh' });
  private readonly github = el('span', { class: 'bd-github-slot' });
  private readonly body = el('div', { class: 'bd-body', id: 'bd-body' });
  private readonly live = el('div', { class: 'bd-live' });

  constructor(private readonly host: BoardHost) {
    this.select.addEventListener('change', () => {
      this.chosen = this.select.value || null;
      void this.load(false);
    });
    this.root = el('section', { class: 'board', id: 'board' },
      el('header', { class: 'bd-top' },
        el('h2', { text: '작업 보드' }),
        el('p', { class: 'bd-sub', text: '칸은 일이 정해요 — 세션 상태·git·GitHub 을 보고 카드가 저절로 옮겨 가요' }),
        this.select, this.refresh, this.github),
      this.body);
    this.root.addEventListener('pointerdown', () => { this.pressed = true; });
    window.addEventListener('pointerup', () => {
      if (!this.pressed) return;
      this.pressed = false;
      if (this.pending) this.redrawLive();
    });
    this.draw();
  }

  async load(force: boolean): Promise<void> {
    const n = ++this.requests;
    this.loading = true;
    this.draw();
    try {
      const result = await this.host.bridge.getBoard(this.chosen, force);
      if (n !== this.requests) return;
      this.result = result;
      this.error = null;
      if (result.board) this.chosen = result.board.root;
    } catch (e) {
      if (n !== this.requests) return;
      this.error = errorText(e);
    }
    this.loading = false;
    this.draw();
  }

  // On every state snapshot while the board is shown: rebuilt only when the sessions changed.
  refreshSessions(): void {
    if (!this.result?.board || this.loading || this.error || this.result.error) return;
    const sig = this.signature();
    if (sig === this.sessionSig) return;
    if (this.pressed) {
      this.pending = true;
      return;
    }
    this.redrawLive();
  }

  private signature(): string {
    if (!this.result) return '';
    return considered(this.result, this.host.live()).map(({ s }) => JSON.stringify([
      s.id, s.name, s.agent, s.cwd, s.status, s.tool, s.pending.map((p) => [p.reqId, p.tool, p.summary]),
      s.question ? [s.question.reqId, s.question.text] : null, s.terminalWait, s.chat, s.term, s.canType, s.hostId, s.entry,
    ])).sort().join('\n');
  }

  private redrawLive(): void {
    this.pending = false;
    const focused = (document.activeElement as HTMLElement | null)?.id;
    this.fillLive();
    if (focused) document.getElementById(focused)?.focus();
  }

  private draw(): void {
    this.drawTop();
    const r = this.result;
    const switching = this.loading && (!r?.board || (this.chosen !== null && this.chosen !== this.drawnRoot));
    if (this.loading && switching) {
      const name = r?.repos.find((x) => x.root === this.chosen)?.name ?? folderName(this.chosen ?? '');
      this.body.replaceChildren(el('p', { class: 'bd-msg', text: this.chosen ? `${name} 읽는 중…` : '저장소를 찾는 중…' }));
      this.drawnRoot = null;
      return;
    }
    if (this.loading) return;  // the same repository: the old body stays
    if (this.error) return this.message(this.error, true);
    if (!r) return this.message('저장소를 찾는 중…');
    if (!r.repos.length) return this.message(NO_REPO);
    if (r.error || !r.board) return this.message(r.error ?? '저장소를 찾는 중…', true);
    const scroll = this.drawnRoot === r.board.root ? this.body.scrollTop : 0;
    const b = r.board;
    this.body.replaceChildren(
      ...(b.ghNote ? [el('p', { class: 'bd-note', id: 'bd-note', text: b.ghNote })] : []),
      this.live,
      this.newsSection(b.prs),
      el('p', { class: 'bd-foot', text: `🔒 git 은 이 PC에서, GitHub 은 이 PC의 gh 로그인으로 직접 읽어요(톨바네 서버를 거치지 않음) · ${relTime(b.fetched, Date.now())} 읽음` }),
    );
    this.fillLive();
    this.drawnRoot = b.root;
    this.body.scrollTop = scroll;
  }

  private message(text: string, bad = false): void {
    this.body.replaceChildren(el('p', { class: bad ? 'bd-msg bd-error' : 'bd-msg', id: 'bd-msg', text }));
    this.drawnRoot = null;
  }

  private drawTop(): void {
    const repos = this.result?.repos ?? [];
    const sig = JSON.stringify(repos.map((r) => [r.root, r.name, r.live]));
    if (sig !== this.repoSig) {
      this.repoSig = sig;
      this.select.replaceChildren(...repos.map((r) => el('option', { value: r.root, text: repoOption(r) })));
    }
    if (this.chosen !== null) this.select.value = this.chosen;
    this.select.disabled = !repos.length;
    this.refresh.textContent = this.loading ? '읽는 중…' : '새로 고침';
    this.refresh.disabled = this.loading;
    const b = this.result?.board;
    const switching = this.loading && this.chosen !== this.drawnRoot;
    this.github.replaceChildren(b?.githubUrl && !switching
      ? button(`GitHub ${b.github ?? ''}`, () => this.open(b.githubUrl!), { id: 'bd-github' }) : '');
  }

  private open(url: string): void {
    void this.host.bridge.openClaude(url).catch((e: unknown) => this.host.toast(errorText(e), true));
  }

  private fillLive(): void {
    const r = this.result!;
    const live = this.host.live();
    this.sessionSig = this.signature();
    const c = columns(r, live, Date.now());
    const gh = !!r.board?.github;
    const noGh = 'GitHub 연결 없음';
    const work = this.column('work', '일하는 중', '세션 상태에서', c.work.map((x) => this.sessionCard(x, false)), '지금 이 저장소에서 일하는 세션이 없어요');
    const rest = restSummary(c.rest);
    if (rest) work.append(el('p', { class: 'bd-rest', text: rest }));
    this.live.replaceChildren(
      el('div', { class: 'bd-cols' },
        work,
        this.column('wait', '나를 기다림', `${T.request}·${T.question}`, c.wait.map((x) => this.sessionCard(x, true)), '기다리는 세션이 없어요'),
        this.column('review', '검토 중', '열린 PR', c.review.map((p) => this.prCard(p, false)), gh ? '열린 PR 이 없어요' : noGh),
        this.column('fail', 'CI 실패', 'GitHub 검사', c.fail.map((x) => ('number' in x ? this.prCard(x, true) : this.branchCard(x))), gh ? '실패한 CI 가 없어요' : noGh),
        this.column('merged', '머지됨', '지난 7일', c.merged.map((p) => this.prCard(p, false)), gh ? '지난 7일 머지가 없어요' : noGh)),
      this.branchTable());
  }

  private column(id: string, title: string, sub: string, cards: HTMLElement[], empty: string): HTMLElement {
    return el('div', { class: `bd-col bd-col-${id}`, id: `bd-col-${id}` },
      el('h3', {}, title, el('span', { class: 'bd-count', text: String(cards.length) })),
      el('p', { class: 'bd-colsub', text: sub }),
      ...(cards.length ? cards : [el('p', { class: 'bd-empty', text: empty })]));
  }

  private openPrFor(branch: string): PullRequest | undefined {
    return this.result?.board?.prs.find((p) => isOpen(p) && p.branch === branch);
  }

  private badge(ci: CiSummary | null | undefined): HTMLElement {
    const b = ciBadge(ci);
    return el('span', { class: `bd-ci bd-ci-${ci?.state ?? 'none'}`, title: b.title, text: b.text });
  }

  private sessionCard({ ref, s }: Considered, waiting: boolean): HTMLElement {
    const pr = ref.branch ? this.openPrFor(ref.branch) : undefined;
    const card = el('div', { class: 'bd-card bd-session', id: `bd-s-${s.id}` },
      el('div', { class: 'bd-card-head' }, avatarCanvas(s.agent, s.id), el('b', { text: s.name }),
        el('span', { class: 'bd-title', text: ref.title || s.cwd })),
      el('div', { class: 'bd-line' }, ref.branch ? `⎇ ${ref.branch}` : '',
        pr ? button(`#${pr.number}`, () => this.open(pr.url), { title: pr.title, class: 'bd-link' }) : null,
        pr ? this.badge(pr.ci) : null));
    if (waiting) {
      card.append(el('p', { class: 'bd-wait', text: waitText(s) }), this.goButton(s));
    } else if (s.tool) {
      card.append(el('p', { class: 'bd-tool', text: `${s.tool} 쓰는 중` }));
    }
    return card;
  }

  private goButton(s: Adventurer): HTMLElement {
    const id = `bd-go-${s.id}`;
    const go = (then: () => void) => () => { this.host.close(); then(); };
    const req = s.pending[0];
    if (req) return button(`${T.approve}하러 가기`, go(() => emit('quarn:poster', `r${req.reqId}`)), { id });
    if (s.question && s.question.reqId !== null) return button(`${T.approve}하러 가기`, go(() => emit('quarn:poster', `q${s.id}`)), { id });
    if (canJump(s)) return button('↗ 가서 답하기', go(() => emit('quarn:goto', s)), { id });
    return button('터미널에서 답해 주세요', () => undefined, { id, disabled: true });
  }

  private prCard(pr: PullRequest, failed: boolean): HTMLElement {
    const r = this.result!;
    const byId = new Map(this.host.live().map((s) => [s.id, s]));
    const on = r.sessions.filter((x) => x.live && x.branch === pr.branch).slice(0, 3);
    const card = el('div', { class: 'bd-card bd-pr', id: `bd-pr-${pr.number}` },
      button(pr.title, () => this.open(pr.url), { class: 'bd-prtitle', title: 'GitHub 에서 보기' }),
      el('div', { class: 'bd-line' }, `#${pr.number} · ⎇ ${pr.branch}`,
        pr.draft ? el('span', { class: 'bd-tag', text: '초안' }) : null,
        REVIEW_LABEL[pr.review] ? el('span', { class: 'bd-tag', text: REVIEW_LABEL[pr.review] }) : null,
        this.badge(pr.ci)),
      el('div', { class: 'bd-foot-line' },
        ...on.map((x) => {
          const s = byId.get(x.id);
          return el('span', { class: 'bd-who' }, s ? avatarCanvas(s.agent, s.id) : null, sessionLabel(x, s));
        }),
        el('span', { class: 'bd-when', text: [pr.author, relTime(pr.merged ?? pr.updated, Date.now())].filter(Boolean).join(' · ') })));
    if (failed) card.append(this.fixButtons(String(pr.number), pr.branch, prFixText(pr), pr.ci));
    return card;
  }

  private branchCard(b: BranchRow): HTMLElement {
    return el('div', { class: 'bd-card bd-branch', id: `bd-br-${b.name}` },
      el('b', { text: `⎇ ${b.name}` }), el('div', { class: 'bd-line' }, this.badge(b.ci)),
      this.fixButtons(b.name, b.name, branchFixText(b), b.ci));
  }

  private fixButtons(key: string, branch: string, text: string, ci: CiSummary | null): HTMLElement {
    const candidates = fixCandidates(this.result!, this.host.live(), branch);
    const box = el('div', { class: 'bd-fix' });
    for (const { s } of candidates) {
      const b = button(`▶ ${bareName(s.name)}에게 고쳐 달라기`, () => void this.sendFix(s, text, b), {
        id: `bd-send-${key}-${s.id.slice(0, 8)}`, title: '실패한 검사 이름과 확인할 명령을 이 세션에 바로 보내요',
      });
      box.append(b);
    }
    box.append(button(candidates.length ? '말 복사' : '고쳐 달라는 말 복사', () => void this.copy(text), {
      id: `bd-fix-${key}`, title: '터미널의 에이전트에게 붙여 넣으면 실패 원인을 찾아 고쳐요',
    }));
    if (ci?.url) box.append(button('실패 기록', () => this.open(ci.url!)));
    return box;
  }

  private async sendFix(s: Adventurer, text: string, b: HTMLButtonElement): Promise<void> {
    const now = this.host.live().find((x) => x.id === s.id) ?? s;
    const refused = refusalText(now);
    if (refused) return this.host.toast(refused, true);
    b.disabled = true;
    try {
      if (now.chat) await this.host.bridge.chatSend(now.id, text, [], []);
      else if (now.term) await this.host.bridge.sessionSend(now.id, text);
      else await this.host.bridge.sessionType(now.id, text);
      this.host.toast(sentText(now));
    } catch (e) {
      this.host.toast(errorText(e), true);
    } finally {
      b.disabled = false;
    }
  }

  private async copy(text: string): Promise<void> {
    try {
      await navigator.clipboard.writeText(text);
      this.host.toast('복사했어요 — 이 저장소에서 일하는 세션의 터미널에 붙여 넣으세요');
    } catch {
      this.host.toast('복사하지 못했어요', true);
    }
  }

  private branchTable(): HTMLElement {
    const r = this.result!;
    const b = r.board!;
    const live = this.host.live();
    const head = ['브랜치', '세션', '안 커밋한 파일', '기본보다', '안 올린 커밋', 'PR', 'CI', '마지막 커밋'];
    const rows = b.branches.map((row) => {
      const pr = row.pr !== null ? b.prs.find((p) => p.number === row.pr) : undefined;
      const ciCell = el('td', { class: row.ci?.url ? 'bd-click' : '' }, this.badge(row.ci));
      if (row.ci?.url) ciCell.addEventListener('click', () => this.open(row.ci!.url!));
      return el('tr', { id: `bd-row-${row.name}` },
        el('td', {}, el('code', { text: row.name }),
          row.isDefault ? el('span', { class: 'bd-tag', text: '기본' }) : null,
          row.worktree && !row.isDefault ? el('span', { class: 'bd-tag', title: row.worktree, text: '체크아웃' }) : null,
          row.gone ? el('span', { class: 'bd-tag bd-warn', text: '원격에서 지워짐' }) : null),
        el('td', { text: branchSessions(r, live, row.name) }),
        el('td', { text: row.dirty === null ? '—' : String(row.dirty) }),
        el('td', { text: distanceText(row) }),
        el('td', { class: row.unpushed ? 'bd-warn' : '', text: unpushedText(row) }),
        el('td', {}, row.pr === null ? '—'
          : button(`#${row.pr}`, () => pr && this.open(pr.url), { class: 'bd-link', title: pr ? `${pr.title} (${prStateWord(pr.state)})` : '' })),
        ciCell,
        el('td', { title: row.subject, text: row.lastTs ? relTime(row.lastTs, Date.now()) : '—' }));
    });
    return el('section', { class: 'bd-branches', id: 'bd-branches' },
      el('h3', {}, '브랜치', el('span', { class: 'bd-count', text: String(b.branches.length) })),
      el('p', { class: 'bd-colsub', text: `최근 커밋한 순 · 기본 브랜치 ${b.defaultBranch || '?'} 기준` }),
      el('table', {}, el('thead', {}, el('tr', {}, ...head.map((h) => el('th', { text: h })))), el('tbody', {}, ...rows)));
  }

  private newsSection(prs: PullRequest[]): HTMLElement {
    const list = news(prs);
    return el('section', { class: 'bd-news', id: 'bd-news' },
      el('h3', { text: 'PR 소식' }), el('p', { class: 'bd-colsub', text: '이 저장소의 최근 PR' }),
      ...(list.length ? list.map((pr) => button(
        `#${pr.number} ${newsWord(pr)} ${pr.title} ${[pr.author, relTime(pr.merged ?? pr.updated, Date.now())].filter(Boolean).join(' · ')}`,
        () => this.open(pr.url), { class: 'bd-newsitem' })) : [el('p', { class: 'bd-empty', text: 'PR 이 없어요' })]));
  }
}


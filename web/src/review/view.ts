// The review of changes: what one session changed, as the working tree's uncommitted diff and
// as the agent's file edits turn by turn, each in one column or side by side.
import type { Bridge } from '../bridge/bridge';
import type { ChangesResult, DiffLine, GitFile, TurnEdit } from '../bridge/types';
import { button, el, errorText } from '../ui/dom';
import { on } from '../ui/events';
import { lineDiff, splitRows, statusBadge, statusLabel, turnTime } from './diff';
import './review.css';

const SPLIT_KEY = 'hemlar.review.split';

interface Desc {
  id: string;
  name: string;
}

type Tab = 'git' | 'turns';

function readSplit(): boolean {
  try {
    return localStorage.getItem(SPLIT_KEY) === '1';
  } catch {
    return false;
  }
}

function num(n: number | null): HTMLElement {
  return el('td', { class: 'rv-no' }, n === null ? '' : String(n));
}

function sign(k: DiffLine['k']): string {
  return k === ' ' ? '' : k;
}

const kindClass = (line: DiffLine | null) => (line === null ? 'rv-pad' : line.k === '+' ? 'rv-add' : line.k === '-' ? 'rv-del' : 'rv-ctx');

export function unifiedTable(lines: DiffLine[]): HTMLTableElement {
  const table = el('table', { class: 'rv-diff rv-one' });
  for (const l of lines) {
    table.append(el('tr', { class: kindClass(l) }, num(l.old), num(l.new), el('td', { class: 'rv-sign' }, sign(l.k)),
      el('td', { class: 'rv-code' }, l.text)));
  }
  return table;
}

export function splitTable(lines: DiffLine[]): HTMLTableElement {
  const table = el('table', { class: 'rv-diff rv-split' });
  for (const { left, right } of splitRows(lines)) {
    table.append(el('tr', {},
      num(left?.old ?? null), el('td', { class: `rv-code ${kindClass(left)}` }, left?.text ?? ''),
      num(right?.new ?? null), el('td', { class: `rv-code ${kindClass(right)}` }, right?.text ?? '')));
  }
  return table;
}

export class ReviewView {
  readonly dialog = el('dialog', { id: 'review', class: 'review' });
  private desc: Desc | null = null;
  private result: ChangesResult | null = null;
  private tab: Tab = 'git';
  private split = readSplit();
  private chosen = 0;
  private loading = false;
  private asked = 0;
  private firstOfOpening = true;

  constructor(private readonly bridge: Bridge) {
    document.body.append(this.dialog);
    on('quarn:review', (s) => this.open({ id: s.id, name: s.name }));
  }

  open(desc: Desc): void {
    this.desc = desc;
    this.chosen = 0;
    this.result = null;
    this.firstOfOpening = true;
    this.dialog.replaceChildren(this.header(), el('div', { class: 'body rv-body' }, el('div', { class: 'rv-wait' }, '변경을 읽는 중…')));
    if (!this.dialog.open) this.dialog.showModal();
    void this.load();
  }

  async load(): Promise<void> {
    const desc = this.desc;
    if (!desc) return;
    const ask = ++this.asked;
    const chosenPath = this.result?.git?.files[this.chosen]?.path ?? null;
    this.loading = true;
    this.refreshButton();
    let result: ChangesResult;
    try {
      result = await this.bridge.getChanges(desc.id);
    } catch (e) {
      const text = errorText(e);
      result = { git: null, gitError: text, turns: [], turnsError: text };
    }
    if (ask !== this.asked || this.desc !== desc) return;
    this.loading = false;
    this.result = result;
    if (this.firstOfOpening && (result.git?.files.length ?? 0) === 0 && result.turns.length > 0) this.tab = 'turns';
    this.firstOfOpening = false;
    const files = result.git?.files ?? [];
    const again = chosenPath === null ? -1 : files.findIndex((f) => f.path === chosenPath);
    this.chosen = again >= 0 ? again : 0;
    this.draw();
  }

  private refreshButton(): void {
    const b = this.dialog.querySelector<HTMLButtonElement>('#rv-refresh');
    if (!b) return;
    b.textContent = this.loading ? '읽는 중…' : '새로 고침';
    b.disabled = this.loading;
  }

  private header(): HTMLElement {
    const r = this.result;
    const git = r?.git;
    const gitTab = `작업 폴더(git)${git ? ` ${git.files.length}파일 +${git.added} −${git.removed}` : ''}`;
    const turnsTab = `에이전트가 고친 것${r ? ` ${r.turns.length}턴` : ''}`;
    const tab = (id: Tab, text: string) => button(text, () => {
      this.tab = id;
      this.draw();
    }, { class: `rv-tab${this.tab === id ? ' on' : ''}`, id: `rv-tab-${id}`, 'aria-pressed': this.tab === id ? 'true' : 'false' });
    const toggle = button(this.split ? '나란히 ▸ 한 줄로' : '한 줄 ▸ 나란히로', () => {
      this.split = !this.split;
      try {
        localStorage.setItem(SPLIT_KEY, this.split ? '1' : '0');
      } catch {
        // a storage failure only forgets the choice
      }
      this.draw();
    }, { class: 'rv-layout', id: 'rv-layout' });
    const refresh = button(this.loading ? '읽는 중…' : '새로 고침', () => {
      if (!this.loading) void this.load();
    }, { id: 'rv-refresh', class: 'rv-refresh' });
    refresh.disabled = this.loading;
    return el('header', { class: 'rv-head' },
      el('h2', {}, `변경 보기 — ${this.desc?.name ?? ''}`),
      el('div', { class: 'rv-tabs' }, tab('git', gitTab), tab('turns', turnsTab)),
      el('div', { class: 'rv-tools' }, toggle, refresh, button('✕', () => this.dialog.close(), { class: 'x', 'aria-label': '닫기' })));
  }

  // Redrawing keeps the file list's scroll position and the focus on the header's button.
  private draw(): void {
    const listTop = this.dialog.querySelector('.rv-files')?.scrollTop ?? 0;
    const focused = this.dialog.contains(document.activeElement) ? document.activeElement?.id : '';
    const body = el('div', { class: 'body rv-body' });
    if (this.result) body.append(this.tab === 'git' ? this.gitPane(this.result) : this.turnsPane(this.result));
    this.dialog.replaceChildren(this.header(), body);
    const list = this.dialog.querySelector('.rv-files');
    if (list) list.scrollTop = listTop;
    if (focused) this.dialog.querySelector<HTMLElement>(`#${focused}`)?.focus();
  }

  private gitPane(r: ChangesResult): HTMLElement {
    const git = r.git;
    if (!git) return el('div', { class: 'rv-note' }, r.gitError ?? 'git 변경을 읽지 못했어요');
    if (git.files.length === 0) return el('div', { class: 'rv-note' }, `커밋 안 한 변경이 없어요 · ${git.branch} · ${git.root}`);
    const list = el('div', { class: 'rv-files', role: 'listbox', 'aria-label': '바뀐 파일' });
    git.files.forEach((f, i) => list.append(this.fileItem(f, i)));
    const side = el('div', { class: 'rv-side' },
      el('div', { class: 'rv-where' }, `${git.branch} · ${git.root}${git.truncated ? ' · 너무 커서 일부만' : ''}`), list);
    return el('div', { class: 'rv-git' }, side, el('div', { class: 'rv-file' }, ...this.filePane(git.files[this.chosen])));
  }

  private fileItem(f: GitFile, i: number): HTMLElement {
    const item = el('div', {
      class: `rv-item${i === this.chosen ? ' on' : ''}`, role: 'option', tabindex: i === this.chosen ? 0 : -1,
      'aria-selected': i === this.chosen ? 'true' : 'false', title: `${statusLabel(f.status)} · ${f.path}`, 'data-index': i,
    },
    el('span', { class: `rv-badge s-${statusBadge(f.status)}` }, statusBadge(f.status)),
    el('span', { class: 'rv-path' }, f.path),
    el('span', { class: 'rv-count' }, f.binary ? '바이너리' : `+${f.added} −${f.removed}`));
    item.addEventListener('click', () => this.choose(i, false));
    item.addEventListener('keydown', (e) => {
      const files = this.result?.git?.files.length ?? 0;
      if (e.key === 'Enter' || e.key === ' ') this.choose(i, false);
      else if (e.key === 'ArrowDown' && i + 1 < files) this.choose(i + 1, true);
      else if (e.key === 'ArrowUp' && i > 0) this.choose(i - 1, true);
      else return;
      e.preventDefault();
    });
    return item;
  }

  // Only the file pane and the list's marks change.
  private choose(i: number, focus: boolean): void {
    const files = this.result?.git?.files;
    if (!files?.[i]) return;
    this.chosen = i;
    for (const item of this.dialog.querySelectorAll<HTMLElement>('.rv-item')) {
      const on = Number(item.dataset.index) === i;
      item.classList.toggle('on', on);
      item.setAttribute('aria-selected', on ? 'true' : 'false');
      item.tabIndex = on ? 0 : -1;
      if (on && focus) {
        item.focus();
        item.scrollIntoView({ block: 'nearest' });
      }
    }
    this.dialog.querySelector('.rv-file')?.replaceChildren(...this.filePane(files[i]));
  }

  private filePane(f: GitFile): Node[] {
    const head = el('div', { class: 'rv-fhead' }, `${f.path} · ${statusLabel(f.status)}${f.truncated ? ' · 길어서 일부만' : ''}`);
    // An untracked file too large to read comes without hunks: the same note as a binary one.
    if (f.binary || (f.truncated && f.hunks.length === 0)) return [head, el('div', { class: 'rv-note' }, '바이너리(또는 큰) 파일이라 내용은 보여 주지 않아요')];
    const parts: Node[] = [head];
    for (const h of f.hunks) {
      parts.push(el('div', { class: 'rv-hunk' }, h.header));
      parts.push(this.split ? splitTable(h.lines) : unifiedTable(h.lines));
    }
    return parts;
  }

  private turnsPane(r: ChangesResult): HTMLElement {
    if (r.turnsError) return el('div', { class: 'rv-note' }, r.turnsError);
    if (r.turns.length === 0) return el('div', { class: 'rv-note' }, '이 세션 기록(최근 부분)에 파일을 고친 기록이 없어요');
    const pane = el('div', { class: 'rv-turns' });
    for (const turn of r.turns) {
      const section = el('section', { class: 'rv-turn' },
        el('div', { class: 'rv-prompt' }, el('b', {}, turn.prompt), el('span', { class: 'rv-when' }, turnTime(turn.ts))));
      for (const edit of turn.edits) section.append(this.editBlock(edit));
      pane.append(section);
    }
    return pane;
  }

  private editBlock(edit: TurnEdit): HTMLElement {
    const diff = lineDiff(edit.old, edit.new);
    const side = this.split && edit.old !== '';
    return el('div', { class: `rv-edit${edit.failed ? ' bad' : ''}` },
      el('div', { class: 'rv-ehead' }, el('b', {}, edit.tool), el('span', { class: 'rv-path' }, edit.file),
        edit.failed ? el('span', { class: 'rv-failed' }, '실패(적용 안 됨)') : null),
      side ? splitTable(diff) : unifiedTable(diff));
  }
}

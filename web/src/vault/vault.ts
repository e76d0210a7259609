// The cost box: today's and this month's cost, the budget bar and, opened, the split by account,
// model and project with the rate it was priced at.
import './vault.css';
import type { Bridge } from '../bridge/bridge';
import type { CostSummary } from '../bridge/types';
import { T } from '../theme/theme';
import { byId, el } from '../ui/dom';
import { on } from '../ui/events';
import { won } from '../ui/helpers';
import { barWidth, budgetLine, budgetMark, costLists, EMPTY_LIST, monthLine, rateLine, unknownLine, weekLine } from './texts';

export class VaultBox {
  private summary: CostSummary | null = null;
  private opened = false;
  private readonly box = byId<HTMLButtonElement>('vault');

  constructor(private bridge: Bridge) {}

  // The box appears with the first summary; without the usage watcher it stays hidden.
  async init(): Promise<void> {
    this.box.addEventListener('click', () => this.toggle());
    on('quarn:vault', () => this.toggle());
    // Escape closes the opened box, unless a dialog above it takes the key.
    window.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape' || !this.opened || e.defaultPrevented || document.querySelector('dialog[open]')) return;
      this.toggle();
    });
    this.bridge.onVault((s) => this.set(s));
    try {
      this.set(await this.bridge.getVault());
    } catch {
      this.render();
    }
  }

  get open(): boolean {
    return this.opened;
  }

  // The usage watcher sends the summary after every round, mostly unchanged: the same summary
  // again is not drawn again.
  set(summary: CostSummary): void {
    const same = this.summary !== null && JSON.stringify(summary) === JSON.stringify(this.summary);
    this.summary = summary;
    this.box.hidden = false;
    if (!same) this.render();
  }

  toggle(): void {
    this.opened = !this.opened;
    this.render();
  }

  private render(): void {
    const s = this.summary;
    this.box.classList.toggle('open', this.opened);
    const title = el('div', { class: 'vt-title' }, T.vault + (s?.scanning ? ' · 장부 정리 중…' : ''));
    if (!s) {
      this.box.replaceChildren(title, el('div', { class: 'vt-wait' }, '장부를 펼치는 중…'));
      return;
    }
    const parts: HTMLElement[] = [
      title,
      el('div', { class: 'vt-row' },
        el('span', { class: 'vt-today' }, '오늘 ', el('b', {}, won(s.todayKrw))),
        el('span', { class: 'vt-month' }, '이번 달 ', el('b', {}, won(s.monthKrw)))),
    ];
    if (s.budgetKrw > 0) {
      const fill = el('i', { style: `width:${barWidth(s.budgetPct)}` });
      parts.push(el('div', { class: `vt-bar ${budgetMark(s.budgetPct)}`.trim() }, fill));
    }
    if (this.opened) parts.push(this.detail(s));
    this.box.replaceChildren(...parts);
  }

  private detail(s: CostSummary): HTMLElement {
    const lines: HTMLElement[] = [el('p', { class: 'vt-api' }, monthLine(s)), el('p', { class: 'vt-week' }, weekLine(s.weekKrw, s.lastWeekKrw))];
    if (s.budgetKrw > 0) lines.push(el('p', { class: `vt-budget ${s.budgetPct >= 100 ? 'over' : ''}`.trim() }, budgetLine(s)));
    for (const list of costLists(s)) {
      const items = list.items.length
        ? list.items.map(([name, amount]) => el('li', {}, el('span', {}, name), el('b', {}, amount)))
        : [el('li', { class: 'vt-none' }, EMPTY_LIST)];
      lines.push(el('div', { class: 'vt-list' }, el('h4', {}, list.heading), el('ul', {}, ...items)));
    }
    lines.push(el('p', { class: 'vt-rate' }, rateLine(s)));
    const unknown = unknownLine(s);
    if (unknown) lines.push(el('p', { class: 'vt-unknown' }, unknown));
    return el('div', { class: 'vt-detail' }, ...lines);
  }
}

// The decision ledger: today's, this week's or this month's decisions from the journal.
import './ledger.css';
import type { Bridge } from '../bridge/bridge';
import type { LedgerStats } from '../bridge/types';
import { T } from '../theme/theme';
import { button, byId, el } from '../ui/dom';
import { RANGES, recentParts, tiles, type LedgerRange } from './texts';

export class Ledger {
  private range: LedgerRange = 'today';
  private readonly dialog = byId<HTMLDialogElement>('ledger');
  private readonly body = this.dialog.querySelector<HTMLElement>('.body')!;

  constructor(private bridge: Bridge) {}

  // A failing read leaves the dialog as it was; the error is the caller's.
  async open(): Promise<void> {
    const stats = await this.bridge.getLedger(this.range);
    this.render(stats);
    if (!this.dialog.open) this.dialog.showModal();
  }

  private render(s: LedgerStats): void {
    const tabs = el('div', { class: 'lg-tabs', role: 'tablist' }, ...RANGES.map(([range, label]) =>
      button(label, () => {
        this.range = range;
        void this.open().catch(() => undefined);
      }, { role: 'tab', 'aria-selected': String(range === this.range), class: range === this.range ? 'on' : '' })));
    const grid = el('div', { class: 'lg-tiles' }, ...tiles(s).map(([value, caption]) =>
      el('div', { class: 'lg-tile' }, el('b', {}, value), el('span', {}, caption))));
    const recent = s.recent.filter((e) => e.kind === 'decision');
    const list = recent.length
      ? el('ul', { class: 'lg-recent' }, ...recent.map((e) => {
        const p = recentParts(e);
        return el('li', {}, el('span', { class: 'lg-time' }, p.time), el('span', { class: 'lg-result r-' + (e.result || 'unknown') }, p.result),
          el('span', { class: 'lg-name' }, p.name), el('span', { class: 'lg-what' }, p.what), el('span', { class: 'lg-where' }, p.where));
      }))
      : el('p', { class: 'lg-none' }, `아직 ${T.approve} 기록이 없어요`);
    this.body.replaceChildren(tabs, grid, el('h3', {}, `최근 ${T.approve}`), list,
      el('p', { class: 'lg-foot' }, '장부는 이 PC에만 90일 보관돼요(앱 데이터 폴더 journal.jsonl). 명령 한 줄·도구 이름만 적고 대화·코드는 적지 않아요.'));
  }
}

// The work dialog ("일지"): the timeline, the repository board and the diary as three tabs.
import type { Adventurer } from '../bridge/types';
import { button, el } from '../ui/dom';
import type { WorkTab } from '../ui/events';

export type WorkTabName = WorkTab['tab'];

// What a tab gives the dialog: its element, a fresh load from the native side, a redraw from
// memory and, optionally, the live session list.
export interface WorkTabView {
  readonly root: HTMLElement;
  load(): Promise<void>;
  draw(): void;
  setSessions?(list: Adventurer[]): void;
  showLane?(id: string | null): void;
}

const TABS: readonly [WorkTabName, string][] = [['timeline', '타임라인'], ['board', '작업 보드'], ['diary', '원정 일지·레벨']];
export const RELOAD_AFTER = 30_000;

// A tab is loaded anew when a lane is asked for or its last load is older than 30 s.
export function needsLoad(loadedAt: number | undefined, now: number, lane: string | undefined): boolean {
  return lane !== undefined || loadedAt === undefined || now - loadedAt > RELOAD_AFTER;
}

const offered = new Map<WorkTabName, WorkTabView>();

// The board's screen offers its view here when it is built; the dialog shows it under its tab.
export function offerWorkTab(tab: WorkTabName, view: WorkTabView): void {
  offered.set(tab, view);
}

export class WorkDialog {
  readonly dialog = el('dialog', { id: 'work', class: 'wk' });
  private tab: WorkTabName = 'timeline';
  private loaded = new Map<WorkTabName, number>();
  private readonly tabs = el('nav', { class: 'wk-tabs', role: 'tablist' });
  private readonly body = el('div', { class: 'body' });

  constructor(private views: Partial<Record<WorkTabName, WorkTabView>>) {
    const close = button('✕', () => this.dialog.close(), { id: 'wk-close', class: 'x', 'aria-label': '닫기' });
    this.dialog.append(el('header', {}, el('h2', {}, '일지'), this.tabs, close), this.body);
    document.body.append(this.dialog);
  }

  private view(tab: WorkTabName): WorkTabView | undefined {
    return this.views[tab] ?? offered.get(tab);
  }

  // The board's session cards follow every snapshot.
  setSessions(list: Adventurer[]): void {
    for (const [tab] of TABS) this.view(tab)?.setSessions?.(list);
  }

  close(): void {
    this.dialog.close();
  }

  open(req: Partial<WorkTab> = {}): void {
    this.tab = req.tab ?? this.tab;
    const view = this.view(this.tab);
    if (req.lane !== undefined) view?.showLane?.(req.lane);
    this.drawTabs();
    this.body.replaceChildren(view ? view.root : el('p', { class: 'wk-none' }, '이 판에는 아직 없어요'));
    if (!this.dialog.open) this.dialog.showModal();
    if (!view) return;
    const now = Date.now();
    if (needsLoad(this.loaded.get(this.tab), now, req.lane)) {
      this.loaded.set(this.tab, now);
      void view.load();
    } else {
      view.draw();
    }
  }

  private drawTabs(): void {
    this.tabs.replaceChildren(...TABS.map(([tab, label]) => button(label, () => this.open({ tab }), {
      id: `wk-tab-${tab}`, role: 'tab', 'aria-selected': String(tab === this.tab), class: tab === this.tab ? 'on' : '',
    })));
  }
}

// The timeline tab of the work dialog: one lane per session and repository of a period, with
// work and wait bars, event markers, the searchable event list and the period's summary.
import './timeline.css';
import type { Bridge } from '../bridge/bridge';
import type { Adventurer, TimelineEvent, TimelineLane, TimelineRange, TimelineResult } from '../bridge/types';
import { friendlyError } from '../convo/errors';
import { avatarCanvas } from '../theme/sprites';
import { T } from '../theme/theme';
import { button, el, errorText } from '../ui/dom';
import { emit } from '../ui/events';
import { withParticle } from '../ui/helpers';
import {
  clock, decisionNote, decisionTile, duration, footText, GROUPS, groupLabel, groupOf, kindLabel, LIST_STEP,
  longDate, MARKER_TOP, markers, markerTitle, MAX_LANES, passingLanes, periodText, position, RANGES, resultLabel,
  shownLanes, spanTitle, ticks, type Group,
} from './texts';

const SEARCH_DELAY = 160;

export class TimelineView {
  readonly root = el('div', { class: 'tl', id: 'wk-timeline' });
  private range: TimelineRange = 'today';
  private shift = 0;
  private hidden = new Set<Group>();
  private folder = '';
  private liveOnly = false;
  private lane: string | null = null;
  private search = '';
  private shown = LIST_STEP;
  private allLanes = false;
  private result: TimelineResult | null = null;
  private error: string | null = null;
  private loading = false;
  private picked: TimelineEvent | null = null;
  private sessions: Adventurer[] = [];
  private listBox: HTMLElement | null = null;
  private searchTimer: ReturnType<typeof setTimeout> | undefined;
  private composing = false;

  constructor(private bridge: Bridge) {}

  setSessions(list: Adventurer[]): void {
    this.sessions = list;
  }

  // Shows one lane alone (or all again), the list back at its first items.
  showLane(id: string | null): void {
    this.lane = id;
    this.shown = LIST_STEP;
  }

  async load(): Promise<void> {
    this.loading = true;
    this.draw();
    try {
      this.result = await this.bridge.getTimeline(this.range, this.shift);
      this.error = null;
    } catch (e) {
      this.result = null;
      this.error = errorText(e);
    }
    this.loading = false;
    this.draw();
  }

  draw(): void {
    this.root.replaceChildren(this.topRow(), this.filterRow(), this.body());
  }

  private topRow(): HTMLElement {
    const ranges = RANGES.map(([r, label]) => button(label, () => {
      this.range = r;
      this.shift = 0;
      void this.load();
    }, { id: `tl-range-${r}`, class: r === this.range ? 'on' : '' }));
    const prev = button('◀', () => {
      this.shift += 1;
      void this.load();
    }, { id: 'tl-prev', title: '이전 기간', disabled: this.range === 'quarter' });
    const next = button('▶', () => {
      this.shift = Math.max(0, this.shift - 1);
      void this.load();
    }, { id: 'tl-next', title: '다음 기간', disabled: this.shift === 0 });
    const r = this.result;
    const period = el('span', { class: 'tl-period' }, r ? periodText(this.range, r.from, r.to) : '');
    const busy = this.loading && r ? el('span', { class: 'tl-busy' }, '새로 읽는 중…') : null;
    return el('div', { class: 'tl-top' }, ...ranges, prev, period, next, busy);
  }

  private filterRow(): HTMLElement {
    const chips = GROUPS.map((g) => button(groupLabel(g), () => {
      if (this.hidden.has(g)) this.hidden.delete(g);
      else this.hidden.add(g);
      this.draw();
    }, { id: `tl-kind-${g}`, class: `tl-chip g-${g}${this.hidden.has(g) ? ' off' : ''}`, 'aria-pressed': String(!this.hidden.has(g)) }));
    const folders = [...new Set((this.result?.lanes ?? []).map((l) => l.folder))].sort();
    const select = el('select', { id: 'tl-folder' }, el('option', { value: '' }, '모든 폴더'),
      ...folders.map((f) => el('option', { value: f, selected: f === this.folder }, f)));
    select.addEventListener('change', () => {
      this.folder = select.value;
      this.draw();
    });
    const live = el('input', { type: 'checkbox', id: 'tl-liveonly', checked: this.liveOnly });
    live.addEventListener('change', () => {
      this.liveOnly = live.checked;
      this.draw();
    });
    const alone = this.lane ? button(`이 줄만: ${this.laneChipName(this.lane)} ✕`, () => {
      this.showLane(null);
      this.draw();
    }, { id: 'tl-laneonly', class: 'tl-chip' }) : null;
    return el('div', { class: 'tl-filters' }, ...chips, select, el('label', {}, live, '지금 세션만'), alone);
  }

  private body(): HTMLElement {
    if (this.error !== null) return el('div', { class: 'tl-error' }, this.error);
    const r = this.result;
    if (!r) return el('div', { class: 'tl-wait' }, '세션 기록을 정리하는 중… 처음 한 번은 몇 초 걸려요');
    this.listBox = el('div', { class: 'tl-list' });
    this.fillList();
    return el('div', { class: 'tl-body' }, el('div', { class: 'tl-main' }, this.chart(r), this.listBox), this.summary(r));
  }

  private laneName(l: TimelineLane): string {
    if (l.kind === 'git') return `git · ${l.folder}`;
    return this.sessions.find((s) => s.id === l.id)?.name || l.folder;
  }

  private laneChipName(id: string): string {
    const l = this.result?.lanes.find((x) => x.id === id);
    return l ? this.laneName(l) : id.slice(0, 8);
  }

  private filter() {
    return { folder: this.folder, liveOnly: this.liveOnly, lane: this.lane, allLanes: this.allLanes };
  }

  private chart(r: TimelineResult): HTMLElement {
    const lanes = shownLanes(r, this.filter());
    const axis = el('div', { class: 'tl-axis' },
      el('span', { class: 'tl-legend' }, el('i', { class: 'tl-bar work' }), '일함', el('i', { class: 'tl-bar wait' }), '나를 기다림'),
      el('div', { class: 'tl-ticks' }, ...ticks(r.from, r.to).map((t) =>
        el('span', { class: 'tl-tick', style: `left:${position(t.at, r.from, r.to)}%` }, t.label))));
    if (lanes.length === 0) {
      return el('div', { class: 'tl-chart' }, axis,
        el('p', { class: 'tl-none' }, r.lanes.length ? '고른 조건에 맞는 줄이 없어요' : '이 기간에는 일한 기록이 없어요'));
    }
    const rows: HTMLElement[] = [];
    let folder: string | null = null;
    const now = Date.now();
    for (const l of lanes) {
      if (l.folder !== folder) {
        folder = l.folder;
        rows.push(el('div', { class: 'tl-group' }, l.folder));
      }
      rows.push(this.laneRow(r, l, now));
    }
    const passing = passingLanes(r, this.filter()).length;
    const more = !this.lane && passing > MAX_LANES
      ? button(this.allLanes ? '최근 24줄만 보기' : `줄 ${passing - MAX_LANES}개 더 보기`, () => {
        this.allLanes = !this.allLanes;
        this.draw();
      }, { id: 'tl-alllanes' })
      : null;
    return el('div', { class: 'tl-chart' }, axis, ...rows, more);
  }

  private laneRow(r: TimelineResult, l: TimelineLane, now: number): HTMLElement {
    const name = this.laneName(l);
    const second = [l.title, l.branch ? `⎇ ${l.branch}` : ''].filter(Boolean).join(' · ');
    const titleParts = [name, l.title, l.branch].filter(Boolean).join(' · ');
    const mark = l.kind === 'git' ? el('span', { class: 'tl-gitmark' }, '◆') : avatarCanvas('claude', l.id);
    const label = button('', () => {
      this.showLane(this.lane === l.id ? null : l.id);
      this.draw();
    }, { class: 'tl-label', title: `${titleParts}\n누르면 이 줄의 기록만`, 'data-lane': l.id });
    label.append(mark, el('span', { class: 'tl-names' }, el('b', {}, name), el('small', {}, second)),
      l.live ? el('span', { class: 'tl-live' }, '●') : '');
    const track = el('div', { class: 'tl-track' });
    const bar = (kind: 'work' | 'wait', [s, e]: [number, number]) => {
      const left = position(s, r.from, r.to);
      const width = Math.max(0.35, position(e, r.from, r.to) - left);
      return el('i', { class: `tl-bar ${kind}`, style: `left:${left}%;width:${width}%`, title: spanTitle(kind === 'work' ? '일함' : '나를 기다림', s, e) });
    };
    for (const s of l.spans) track.append(bar('work', s));
    for (const w of l.waits) track.append(bar('wait', w));
    const own = r.events.filter((e) => e.lane === l.id);
    for (const m of markers(own, r.from, r.to, this.hidden)) {
      const result = m.event.k === 'decision' ? ` r-${m.event.sub ?? ''}` : '';
      const dot = button('', () => this.pick(m.event), {
        class: `tl-mark k-${m.event.k}${result}`, title: markerTitle(m),
        style: `left:${position(m.event.ts, r.from, r.to)}%;top:${MARKER_TOP[m.group]}px`,
      });
      track.append(dot);
    }
    if (now >= r.from && now <= r.to + 60_000) track.append(el('i', { class: 'tl-now', style: `left:${Math.min(100, position(now, r.from, r.to))}%` }));
    return el('div', { class: `tl-lane${l.kind === 'git' ? ' git' : ''}`, 'data-lane': l.id }, label, track);
  }

  private filteredEvents(r: TimelineResult): TimelineEvent[] {
    const lanes = new Map(passingLanes(r, { ...this.filter(), allLanes: true }).map((l) => [l.id, l]));
    const needle = this.search.trim().toLowerCase();
    return r.events.filter((e) => {
      const g = groupOf(e.k);
      if (!g || this.hidden.has(g)) return false;
      const l = lanes.get(e.lane);
      if (!l) return false;
      if (!needle) return true;
      return [e.text, l.title, l.folder, l.branch].join(' ').toLowerCase().includes(needle);
    });
  }

  private pick(e: TimelineEvent): void {
    this.picked = e;
    if (!this.result) return;
    const at = this.filteredEvents(this.result).indexOf(e);
    if (at >= this.shown) this.shown = at + 50;
    this.draw();
    const item = this.root.querySelector<HTMLElement>('.tl-item.picked');
    if (item) {
      item.scrollIntoView({ block: 'center' });
      item.classList.remove('flash');
      void item.offsetWidth;
      item.classList.add('flash');
    }
  }

  private searchBox(): HTMLInputElement {
    const box = el('input', { id: 'tl-search', type: 'search', placeholder: '이 기간 기록에서 찾기', value: this.search });
    const apply = () => {
      this.search = box.value;
      this.shown = LIST_STEP;
      const start = box.selectionStart;
      const end = box.selectionEnd;
      this.fillList();
      const again = this.root.querySelector<HTMLInputElement>('#tl-search');
      if (again) {
        again.focus();
        again.setSelectionRange(start, end);
      }
    };
    box.addEventListener('compositionstart', () => { this.composing = true; });
    box.addEventListener('compositionend', () => {
      this.composing = false;
      clearTimeout(this.searchTimer);
      apply();
    });
    box.addEventListener('input', () => {
      clearTimeout(this.searchTimer);
      if (this.composing) return;
      this.searchTimer = setTimeout(apply, SEARCH_DELAY);
    });
    return box;
  }

  private fillList(): void {
    const r = this.result;
    if (!r || !this.listBox) return;
    const events = this.filteredEvents(r);
    const head = el('div', { class: 'tl-listhead' }, el('b', {}, '기록'),
      el('span', {}, `${events.length}건 · 새 것부터 — 세션 기록·${T.ledger}·git 에서 모았어요`), this.searchBox());
    const parts: (HTMLElement | null)[] = [head];
    if (r.gitError) parts.push(el('p', { class: 'tl-giterr' }, `git 기록 일부를 못 읽었어요: ${r.gitError}`));
    const lanes = new Map(r.lanes.map((l) => [l.id, l]));
    const items: HTMLElement[] = [];
    let day = '';
    for (const e of events.slice(0, this.shown)) {
      const d = longDate(e.ts);
      if (d !== day) {
        day = d;
        items.push(el('li', { class: 'tl-day' }, d));
      }
      items.push(this.item(e, lanes.get(e.lane)));
    }
    if (events.length === 0) {
      parts.push(el('p', { class: 'tl-empty' }, this.search.trim() ? '찾는 말이 든 기록이 없어요' : '고른 종류의 기록이 없어요'));
    } else {
      parts.push(el('ul', { class: 'tl-items' }, ...items));
    }
    const remaining = events.length - this.shown;
    if (remaining > 0) {
      parts.push(button(`${Math.min(LIST_STEP, remaining)}건 더 보기`, () => {
        this.shown += LIST_STEP;
        this.fillList();
      }, { id: 'tl-morelist' }));
    }
    if (r.more) parts.push(el('p', { class: 'tl-cut' }, '기록이 많아 가장 최근 6000건만 담았어요 — 기간을 좁혀 보세요'));
    this.listBox.replaceChildren(...parts.filter((p): p is HTMLElement => p !== null));
  }

  private item(e: TimelineEvent, l: TimelineLane | undefined): HTMLElement {
    const label = e.k === 'decision' ? `${kindLabel(e.k)} · ${resultLabel(e.sub ?? '')}` : kindLabel(e.k);
    let text: HTMLElement;
    if (e.k === 'error') text = el('span', { class: 'tl-text', title: e.text }, friendlyError(e.text));
    else if (e.k === 'commit') text = el('code', { class: 'tl-text' }, `${e.sub ?? ''} ${e.text}`);
    else if (e.k === 'decision') text = el('code', { class: 'tl-text' }, e.text);
    else text = el('span', { class: 'tl-text' }, e.text);
    const extra = e.k === 'decision' ? decisionNote(e.note) : e.k === 'commit' ? e.note ?? '' : '';
    const who = l ? [this.laneName(l), l.kind === 'session' ? l.title : ''].filter(Boolean).join(' · ') : '?';
    const row = el('li', { class: `tl-item k-${e.k}${this.picked === e ? ' picked' : ''}` },
      el('span', { class: 'tl-clock' }, clock(e.ts)), el('i', { class: `tl-icon k-${e.k}` }),
      el('span', { class: 'tl-who' }, who), el('span', { class: 'tl-kind' }, label), text,
      extra ? el('span', { class: 'tl-extra' }, extra) : null);
    if (l && l.kind === 'session') row.append(this.actions(l));
    return row;
  }

  private session(l: TimelineLane): Adventurer {
    return this.sessions.find((s) => s.id === l.id) ?? {
      id: l.id, agent: 'claude', account: l.account, machine: '', name: l.folder, cwd: l.cwd, status: 'returned', tool: null,
      note: '', updated: l.last, pending: [], terminalWait: false, terminalWhy: '', costKrw: 0, contextPct: null, model: null,
      memMb: 0, companions: [], entry: '', hostId: '', canType: false, question: null, term: null, chat: null, goals: [],
      unseen: false,
    };
  }

  private actions(l: TimelineLane): HTMLElement {
    const live = this.sessions.some((s) => s.id === l.id);
    return el('span', { class: 'tl-acts' },
      button('대화', () => emit('quarn:convo', this.session(l)), { title: '이 세션 대화 보기' }),
      button('변경', () => emit('quarn:review', this.session(l)), { title: '이 세션이 고친 것 보기' }),
      live ? null : button('이어하기', () => emit('quarn:term', { open: { cwd: l.cwd, kind: 'claude', resume: l.id, account: l.account } }),
        { title: '앱 안 터미널에서 이 세션을 이어서 열어요(claude --resume)' }));
  }

  private summary(r: TimelineResult): HTMLElement {
    const s = r.summary;
    const tile = (caption: string, value: string, title?: string) =>
      el('div', { class: 'tl-tile', title }, el('b', {}, value), el('span', {}, caption));
    const card = el('div', { class: 'tl-card' }, el('h4', {}, '기간 요약'), el('div', { class: 'tl-tiles' },
      tile('일한 시간(세션 합)', duration(s.activeMs), '세션 기록이 10분 넘게 끊기지 않고 이어진 구간의 합(세션이 여럿이면 겹쳐도 더함)'),
      tile('나를 기다림', duration(s.waitMs), `톨바네가 ${T.approve} 창을 띄운 뒤 답할 때까지 에이전트가 멈춰 있던 시간`),
      tile('보낸 말', String(s.prompts)),
      tile(T.approve, decisionTile(s), `이 기간 세션 기록이 있는 세션에서 내린 결정 — ${withParticle(T.ledger, '은는')} 앱이 받은 결정을 모두 세요`),
      tile('물음', String(s.questions)),
      tile('커밋', String(s.commits)), tile('오류', String(s.errors), '도구 실행 오류·API 오류(사람이 거절한 것은 빼고)'),
      tile('세션', String(s.sessions))));
    const side = el('aside', { class: 'tl-side' }, card);
    if (s.byFolder.length) {
      const top = s.byFolder[0][1] || 1;
      const bars = s.byFolder.slice(0, 7).map(([f, ms]) => {
        const b = button('', () => {
          this.folder = this.folder === f ? '' : f;
          this.draw();
        }, { class: `tl-fbar${this.folder === f ? ' on' : ''}`, title: '누르면 이 폴더만' });
        b.append(el('i', { style: `width:${Math.max(3, (ms / top) * 100)}%` }), el('span', {}, f), el('small', {}, duration(ms)));
        return b;
      });
      side.append(el('div', { class: 'tl-card' }, el('h4', {}, '폴더별 일한 시간'), ...bars));
    }
    side.append(el('p', { class: 'tl-foot' }, footText(r)));
    return side;
  }
}

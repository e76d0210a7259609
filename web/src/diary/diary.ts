// The diary tab of the work dialog: level, streak, the week grid, achievements and one card per
// day; and the top bar's level chip.
import './diary.css';
import type { Bridge } from '../bridge/bridge';
import type { DiaryDay, DiarySummary } from '../bridge/types';
import { currentTheme } from '../theme/theme';
import { clock, duration, longDate, weekdayLetter } from '../timeline/texts';
import { button, byId, el, errorText } from '../ui/dom';
import { emit } from '../ui/events';
import { achievements, achievementText, cellText, chipTitle, dayLine, footText, heat, levelTitle, progress, weekGrid } from './texts';

const CARD_STEP = 30;
const CHIP_FIRST = 4_000;
const CHIP_EVERY = 600_000;
const num = (n: number) => n.toLocaleString('ko-KR');

function dayAt(date: string): number {
  const [y, m, d] = date.split('-').map(Number);
  return new Date(y, m - 1, d).getTime();
}

export class DiaryView {
  readonly root = el('div', { class: 'dy', id: 'wk-diary' });
  private summary: DiarySummary | null = null;
  private error: string | null = null;
  private shown = CARD_STEP;

  constructor(private bridge: Bridge) {}

  async load(): Promise<void> {
    if (!this.summary) this.root.replaceChildren(el('p', { class: 'dy-wait' }, '일지를 쓰는 중… 처음 한 번은 몇 초 걸려요'));
    try {
      this.summary = await this.bridge.getDiary();
      this.error = null;
      showLevel(this.summary);
    } catch (e) {
      this.error = errorText(e);
    }
    this.draw();
  }

  draw(): void {
    if (this.error !== null) {
      this.root.replaceChildren(el('p', { class: 'dy-error' }, this.error));
      return;
    }
    const s = this.summary;
    if (!s) return;
    this.root.replaceChildren(this.hero(s), this.grid(s), this.badges(s), this.cards(s), el('p', { class: 'dy-foot' }, footText(s)));
  }

  private hero(s: DiarySummary): HTMLElement {
    const title = levelTitle(s.level, currentTheme().scene);
    const streak = s.todayActive ? `연속 · 최고 ${s.bestStreak}일` : `오늘은 아직 · 최고 ${s.bestStreak}일`;
    const sum = (caption: string, value: string) => el('div', { class: 'dy-sum' }, el('b', {}, value), el('span', {}, caption));
    return el('section', { class: 'dy-hero' },
      el('div', { class: 'dy-level', id: 'dy-level' }, el('small', {}, '레벨'), el('b', {}, String(s.level))),
      el('div', { class: 'dy-progress' }, el('b', { class: 'dy-title' }, title),
        el('div', { class: 'dy-meter' }, el('i', { style: `width:${progress(s)}%` })),
        el('span', {}, `XP ${num(s.xp)} · 다음 레벨까지 ${num(s.levelTo - s.xp)}`)),
      el('div', { class: `dy-streak${s.todayActive ? ' lit' : ''}` }, el('b', {}, `🔥 ${s.streak}일`), el('span', {}, streak)),
      el('div', { class: 'dy-sums' }, sum('일한 날', `${s.activeDays}일`), sum('일한 시간(세션 합)', duration(s.totals.workMs)),
        sum('보낸 말', num(s.totals.prompts)), sum('내 커밋', num(s.totals.commits))));
  }

  private grid(s: DiarySummary): HTMLElement {
    const g = weekGrid(s.since, Date.now());
    const byDate = new Map(s.days.map((d) => [d.date, d]));
    const width = Math.max(8, Math.min(16, Math.floor(720 / g.weeks)));
    const months = el('div', { class: 'dy-months' }, ...g.months.map((m) => el('span', { style: `width:${width}px` }, m ?? '')));
    const cols = g.columns.map((col) => el('div', { class: 'dy-col', style: `width:${width}px` }, ...col.map((c) => {
      const day = byDate.get(c.date);
      const title = `${Number(c.date.slice(5, 7))}/${Number(c.date.slice(8))} (${weekdayLetter(c.at)})\n${cellText(day)}`;
      const cls = `dy-cell h${c.future ? 'f' : heat(day?.xp ?? 0)}`;
      if (!day) return el('i', { class: cls, title, 'data-date': c.date });
      return button('', () => this.jump(c.date), { class: cls, title, 'data-date': c.date });
    })));
    const legend = el('div', { class: 'dy-legend' }, '적음', ...[0, 1, 2, 3, 4].map((h) => el('i', { class: `dy-cell h${h}` })), '많음');
    return el('section', { class: 'dy-grid', 'data-weeks': g.weeks },
      el('h4', {}, '잔디', el('small', {}, `최근 ${g.weeks}주 · 칸을 누르면 그날 일지로`)), months,
      el('div', { class: 'dy-cols' }, ...cols), legend);
  }

  private badges(s: DiarySummary): HTMLElement {
    const list = achievements(s);
    const earned = list.filter((a) => a.earned).length;
    return el('section', { class: 'dy-badges' }, el('h4', {}, '업적', el('small', { id: 'dy-earned' }, `${earned}/${list.length}`)),
      el('ul', {}, ...list.map((a) => el('li', { class: a.earned ? 'earned' : '', 'data-id': a.id },
        el('span', { class: 'dy-icon' }, a.icon), el('b', {}, a.name), el('span', {}, achievementText(a))))));
  }

  private card(d: DiaryDay): HTMLElement {
    const times = d.first && d.last ? el('span', { class: 'dy-times' }, `${clock(d.first)} – ${clock(d.last)}`) : null;
    return el('li', { class: 'dy-card', 'data-date': d.date },
      el('header', {}, el('b', {}, longDate(dayAt(d.date))), el('span', { class: 'dy-xp' }, `+${d.xp} XP`), times),
      el('p', {}, dayLine(d)),
      el('div', { class: 'dy-folders' }, ...d.folders.map(([f, ms]) => el('span', { class: 'dy-chip' }, `${f} ${duration(ms)}`))),
      d.titles.length ? el('ul', { class: 'dy-titles' }, ...d.titles.map((t) => el('li', {}, t))) : null);
  }

  private cards(s: DiarySummary): HTMLElement {
    const section = el('section', { class: 'dy-days' }, el('h4', {}, '하루 일지', el('small', {}, '새 날부터')));
    if (s.days.length === 0) {
      section.append(el('p', { class: 'dy-none' }, '아직 기록이 없어요'));
      return section;
    }
    section.append(el('ul', {}, ...s.days.slice(0, this.shown).map((d) => this.card(d))));
    const remaining = s.days.length - this.shown;
    if (remaining > 0) {
      section.append(button(`${Math.min(CARD_STEP, remaining)}일 더 보기`, () => {
        this.shown += CARD_STEP;
        this.draw();
      }, { id: 'dy-more' }));
    }
    return section;
  }

  private jump(date: string): void {
    const s = this.summary;
    if (!s) return;
    const at = s.days.findIndex((d) => d.date === date);
    if (at < 0) return;
    if (at >= this.shown) {
      this.shown = at + 10;
      this.draw();
    }
    const card = this.root.querySelector<HTMLElement>(`.dy-card[data-date="${date}"]`);
    if (!card) return;
    card.scrollIntoView({ block: 'center' });
    card.classList.remove('flash');
    void card.offsetWidth;
    card.classList.add('flash');
  }
}

// The top bar's level chip: asked 4 s after start and every 10 minutes; hidden on failure.
let chipOn = false;

// The chip shows the newest diary read, its own or the diary tab's, so that both show one level.
function showLevel(s: DiarySummary): void {
  if (!chipOn) return;
  const chip = byId<HTMLButtonElement>('lv-chip');
  const title = levelTitle(s.level, currentTheme().scene);
  chip.replaceChildren('Lv ', el('b', {}, String(s.level)), ` 🔥${s.streak}`);
  chip.classList.toggle('cold', !s.todayActive);
  chip.title = chipTitle(s, title);
  chip.hidden = false;
}

export function startLevelChip(bridge: Bridge): void {
  const chip = byId<HTMLButtonElement>('lv-chip');
  chipOn = true;
  chip.addEventListener('click', () => emit('quarn:work', { tab: 'diary' }));
  const refresh = async () => {
    try {
      showLevel(await bridge.getDiary());
    } catch {
      chip.hidden = true;
    }
  };
  setTimeout(() => {
    void refresh();
    setInterval(() => void refresh(), CHIP_EVERY);
  }, CHIP_FIRST);
}

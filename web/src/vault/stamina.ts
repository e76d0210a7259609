// The stamina strip of the top bar: per Claude Code account the five-hour, weekly and spend
// limits with the time until they recover.
import type { Bridge } from '../bridge/bridge';
import type { LimitsMap } from '../bridge/types';
import { T } from '../theme/theme';
import { button, byId, el } from '../ui/dom';
import { emit } from '../ui/events';
import { pageVisibility, whileShown } from '../ui/visibility';
import { barWidth, STAMINA_EMPTY_TIP, staminaView, type StaminaGroup } from './texts';

const REDRAW_MS = 30_000;

export class StaminaStrip {
  private limits: LimitsMap = {};
  private readonly strip = byId('stamina');
  // What the strip shows now: the 30-second redraw leaves it alone while that stays the same.
  private shown = '';

  constructor(private bridge: Bridge, private now: () => number = Date.now) {}

  // Without the command the strip stays hidden.
  async init(): Promise<void> {
    this.bridge.onLimits((map) => this.set(map));
    whileShown(pageVisibility, REDRAW_MS, () => this.render());
    try {
      this.set(await this.bridge.getLimits());
    } catch {
      // An older native side: nothing to show.
    }
  }

  set(map: LimitsMap | null | undefined): void {
    this.limits = map ?? {};
    this.strip.hidden = false;
    this.render();
  }

  render(): void {
    if (this.strip.hidden) return;
    const view = staminaView(this.limits, this.now());
    const key = JSON.stringify([T.stamina, view]);
    if (key === this.shown) return;
    this.shown = key;
    if (!view.groups.length) {
      this.strip.title = STAMINA_EMPTY_TIP;
      this.strip.replaceChildren(button(`${T.stamina} —`, () => emit('quarn:settings', { place: 'stamina' }),
        { class: 'st-connect', title: STAMINA_EMPTY_TIP }));
      return;
    }
    this.strip.title = view.tip;
    const several = view.groups.length > 1;
    const parts: (HTMLElement | string)[] = [];
    view.groups.forEach((g, i) => {
      if (i > 0) parts.push(el('span', { class: 'st-sep' }, '|'));
      parts.push(this.group(g, several));
    });
    this.strip.replaceChildren(...parts);
  }

  private group(g: StaminaGroup, several: boolean): HTMLElement {
    const windows = g.windows.map((w) =>
      el('span', { class: `st-win ${w.mark}`.trim(), title: w.tip },
        el('span', { class: 'st-label' }, w.label),
        el('span', { class: 'st-bar' }, el('i', { style: `width:${barWidth(w.use)}` })),
        el('span', { class: 'st-pct' }, w.shown)));
    return el('span', { class: `st-group${g.top ? ' top' : ''}`, 'data-account': g.account },
      ...(several ? [el('span', { class: 'st-account' }, g.account)] : []),
      ...windows,
      ...(g.reset ? [el('span', { class: 'reset' }, g.reset)] : []));
  }
}

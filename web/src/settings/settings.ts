// The settings dialog: every section whose native side is in this version, each change sent at
// once and the dialog rebuilt from the answers.
import './settings.css';
import type { Bridge } from '../bridge/bridge';
import type { CodexStatus, HookStatus, Prefs } from '../bridge/types';
import { PhonePanel } from '../phone/section';
import { storedThemeTexts } from '../theme/theme';
import { byId, el, errorText } from '../ui/dom';
import type { Toast } from '../ui/helpers';
import type { Updates } from '../updates/updates';
import { accountsSection, codexSection, hooksSection, staminaSection, type ConnectContext } from './connect';
import { alertsSection, budgetSection, comfortSection, privacySection, type PrefsContext } from './prefsSections';
import { themeSection, type ThemeContext } from './themeSection';

export interface SettingsHost {
  prefs(): Prefs;
  setPrefs(changes: Partial<Prefs>): Promise<void>;
  useTheme(id: string): Promise<void>;
  hooksRead(h: HookStatus): void;
  flash: Toast;
}

export type SettingsPlace = 'stamina' | 'theme';

// A control of the dialog: its section's id and its place among the section's controls.
interface ControlPlace {
  section: string;
  index: number;
}

export class Settings {
  private seq = 0;
  private readonly dialog = byId<HTMLDialogElement>('settings');
  private readonly body = this.dialog.querySelector<HTMLElement>('.body')!;
  private readonly phone: PhonePanel;

  constructor(private bridge: Bridge, private host: SettingsHost, private updates: Updates) {
    this.phone = new PhonePanel(bridge, host.flash);
    bridge.onThemes(() => {
      if (this.dialog.open) void this.open();
    });
  }

  get isOpen(): boolean {
    return this.dialog.open;
  }

  // Builds the dialog from fresh answers; only the latest of overlapping openings shows.
  async open(place?: SettingsPlace): Promise<void> {
    const mine = ++this.seq;
    const [hooks, codex, themes] = await Promise.all([
      this.bridge.hookStatus().then((h) => (this.host.hooksRead(h), h), (e: unknown) => errorText(e)),
      this.bridge.codexStatus().then((c) => c, (e: unknown) => errorText(e)),
      this.bridge.listThemes().then(storedThemeTexts, () => []),
      this.phone.load(),
    ]);
    if (mine !== this.seq) return;
    const scroll = this.body.scrollTop;
    const focused = this.focusedControl();
    this.body.replaceChildren(...this.sections(hooks, codex, themes));
    if (!this.dialog.open) this.dialog.showModal();
    if (place) this.body.querySelector(`#set-${place}`)?.scrollIntoView({ block: 'start' });
    else this.body.scrollTop = scroll;
    if (focused) this.refocus(focused);
  }

  // A rebuild replaces every control, so the one that had the keyboard's focus is found again
  // by its section and its place there, else the keys would start over from the dialog's top.
  private focusedControl(): ControlPlace | null {
    const active = document.activeElement;
    if (!(active instanceof HTMLElement) || !this.body.contains(active)) return null;
    const section = active.closest<HTMLElement>('.set-sec');
    return section?.id ? { section: section.id, index: controlsOf(section).indexOf(active) } : null;
  }

  private refocus(at: ControlPlace): void {
    const section = this.body.querySelector<HTMLElement>(`#${at.section}`);
    const controls = section ? controlsOf(section) : [];
    controls[Math.min(Math.max(at.index, 0), controls.length - 1)]?.focus({ preventScroll: true });
  }

  close(): void {
    if (this.dialog.open) this.dialog.close();
  }

  private sections(hooks: HookStatus | string, codex: CodexStatus | string, themes: string[]): HTMLElement[] {
    const rebuild = () => void this.open();
    const connect: ConnectContext = { bridge: this.bridge, toast: this.host.flash, rebuild, close: () => this.close() };
    const prefs: PrefsContext = { prefs: this.host.prefs(), save: (changes, done, ms) => void this.save(changes, done, ms) };
    const theme: ThemeContext = { bridge: this.bridge, toast: this.host.flash, rebuild, useTheme: (id) => this.host.useTheme(id) };
    const hookParts = typeof hooks === 'string'
      ? [el('section', { class: 'set-sec', id: 'set-hooks' }, el('h3', {}, 'Claude Code 연결'), el('p', { class: 'bad' }, hooks))]
      : [hooksSection(connect, hooks), accountsSection(connect, hooks)];
    return [
      ...hookParts,
      codexSection(connect, codex),
      ...(typeof hooks === 'string' ? [] : [staminaSection(connect, hooks)]),
      alertsSection(prefs),
      this.phone.section(),
      budgetSection(prefs),
      comfortSection(prefs),
      themeSection(theme, themes),
      this.updates.buildSection(),
      privacySection(),
    ];
  }

  private async save(changes: Partial<Prefs>, done?: string, rebuildMs = 0): Promise<void> {
    try {
      await this.host.setPrefs(changes);
      if (done) this.host.flash(done);
    } catch (e) {
      this.host.flash(errorText(e), true);
    }
    if (rebuildMs) setTimeout(() => void this.open(), rebuildMs);
    else void this.open();
  }
}

const controlsOf = (section: HTMLElement): HTMLElement[] =>
  [...section.querySelectorAll<HTMLElement>('button, input, select, textarea, a[href], [tabindex]')];

// The update bar, the safe restart into a downloaded version and the settings' update section.
// Checking, downloading and installing are the native updater's.
import './updates.css';
import type { Bridge } from '../bridge/bridge';
import type { Adventurer, UpdateStatus } from '../bridge/types';
import { button, el, errorText } from '../ui/dom';
import type { Toast } from '../ui/helpers';
import { barShown, barText, openWork, restartWarning, sectionLine } from './texts';

const RESTART = '다시 시작해 업데이트';
const ARMED = '한 번 더 누르면 다시 시작';
export const ARM_MS = 6000;

export class Updates {
  status: UpdateStatus | null = null;
  private dismissed = false;
  private armTimer: ReturnType<typeof setTimeout> | null = null;
  private section: HTMLElement | null = null;
  private bar: HTMLElement | null = null;

  constructor(private bridge: Bridge, private toast: Toast, private sessions: () => Adventurer[]) {}

  async init(): Promise<void> {
    this.bridge.onUpdate((s) => this.setUpdate(s));
    try {
      this.setUpdate(await this.bridge.getUpdate());
    } catch {
      // Without a status there is no bar; the settings say that it could not be read.
    }
  }

  setUpdate(s: UpdateStatus): void {
    this.status = s;
    this.renderBar();
    if (this.section?.isConnected) this.fillSection(this.section);
  }

  // The settings' section; it follows every later status while it is on the page.
  buildSection(): HTMLElement {
    const section = el('section', { class: 'set-sec', id: 'set-update' });
    this.section = section;
    this.fillSection(section);
    return section;
  }

  private fillSection(section: HTMLElement): void {
    const s = this.status;
    const line = sectionLine(s);
    section.replaceChildren(el('h3', {}, '업데이트'), el('p', { class: line.bad ? 'state bad' : 'state' }, line.text));
    if (!s) return;
    const acts = el('div', { class: 'acts' });
    if (s.ready) acts.append(this.restartButton());
    else acts.append(button('지금 확인', () => void this.check(), { disabled: s.checking }));
    const auto = el('input', { type: 'checkbox' });
    auto.checked = s.auto;
    auto.addEventListener('change', () => void this.setAuto(auto));
    section.append(acts, el('label', { class: 'check' }, auto, ' 새 판을 알아서 받아 두기(켤 때·6시간마다 확인, 설치는 다시 시작할 때)'));
  }

  private async check(): Promise<void> {
    try {
      const s = await this.bridge.checkUpdate();
      this.setUpdate(s);
      if (!s.ready && !s.error) this.toast('최신 판이에요');
    } catch (e) {
      this.toast(errorText(e), true);
    }
  }

  private async setAuto(box: HTMLInputElement): Promise<void> {
    try {
      this.setUpdate(await this.bridge.setAutoUpdate(box.checked));
    } catch (e) {
      box.checked = !box.checked;
      this.toast(errorText(e), true);
    }
  }

  private renderBar(): void {
    if (!barShown(this.status, this.dismissed)) {
      this.bar?.remove();
      this.bar = null;
      return;
    }
    const bar = el('div', { id: 'update-bar', role: 'status' },
      el('span', { class: 'u-text' }, barText(this.status!)),
      this.restartButton(),
      button('나중에', () => {
        this.dismissed = true;
        this.renderBar();
      }, { class: 'later', title: '다음에 앱을 켤 때 다시 알려 드려요' }));
    if (this.bar) this.bar.replaceWith(bar);
    else document.body.append(bar);
    this.bar = bar;
  }

  private restartButton(): HTMLButtonElement {
    const b = button(this.armTimer ? ARMED : RESTART, () => void this.restart(b), { class: 'restart' });
    return b;
  }

  // The first press warns while work is open or waiting; a second press within 6 s restarts.
  async restart(b: HTMLButtonElement): Promise<void> {
    if (!this.armTimer) {
      const [chats, terms] = await Promise.all([
        this.bridge.chatList().catch(() => []),
        this.bridge.termList().catch(() => []),
      ]);
      const warning = restartWarning(openWork(chats ?? [], terms ?? [], this.sessions()));
      if (warning) {
        this.toast(warning, true);
        b.textContent = ARMED;
        this.armTimer = setTimeout(() => {
          this.armTimer = null;
          if (!b.disabled) b.textContent = RESTART;
        }, ARM_MS);
        return;
      }
    }
    if (this.armTimer) clearTimeout(this.armTimer);
    this.armTimer = null;
    b.disabled = true;
    b.textContent = '바꾸는 중…';
    try {
      await this.bridge.installUpdate();
    } catch (e) {
      this.toast(errorText(e), true);
      b.disabled = false;
      b.textContent = RESTART;
    }
  }
}

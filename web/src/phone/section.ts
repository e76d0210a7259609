// The phone section of the settings: the pairing status, what the phone may do and when it is
// notified, the test notification and unpairing. It redraws on every status the native side sends.
import './phone.css';
import type { Bridge } from '../bridge/bridge';
import type { PhonePush, PhoneStatus } from '../bridge/types';
import { acts, checkbox, note, section, select } from '../settings/controls';
import { T } from '../theme/theme';
import { button, el, errorText } from '../ui/dom';
import { twoPress, type Toast } from '../ui/helpers';
import { PairingDialog } from './dialog';
import { pairedLine, testPushText } from './texts';

const PUSHES = [
  ['자리 비웠을 때만(이 PC 를 1분 넘게 안 쓸 때)', 'away'],
  ['늘', 'always'],
  ['끄기', 'off'],
] as const satisfies readonly (readonly [string, PhonePush])[];

export class PhonePanel {
  private last: PhoneStatus | null = null;
  private failed: string | null = null;
  private node: HTMLElement | null = null;
  private seq = 0;
  readonly pairing: PairingDialog;

  constructor(private bridge: Bridge, private toast: Toast) {
    this.pairing = new PairingDialog(bridge, toast);
    bridge.onPhone((s) => {
      this.last = s;
      this.failed = null;
      this.draw();
      this.pairing.status(s);
    });
  }

  // Asks for the status; the settings wait for it, so that they open whole.
  async load(): Promise<void> {
    const mine = ++this.seq;
    try {
      const s = await this.bridge.phoneStatus();
      if (mine !== this.seq) return;
      this.last = s;
      this.failed = null;
    } catch (e) {
      if (mine === this.seq) this.failed = errorText(e);
    }
  }

  // A fresh section from the status last loaded or sent.
  section(): HTMLElement {
    this.node = section('set-phone', this.title(), note('확인하는 중…'));
    this.fill();
    return this.node;
  }

  private async refresh(): Promise<void> {
    await this.load();
    this.fill();
  }

  private fill(): void {
    if (this.failed === null) return this.draw();
    this.node?.replaceChildren(el('h3', {}, this.title()), el('p', { class: 'bad' }, this.failed));
  }

  private title(): string {
    return `폰 ${T.approve}`;
  }

  private draw(): void {
    const node = this.node;
    const s = this.last;
    if (!node || !s) return;
    node.replaceChildren(el('h3', {}, this.title()), ...(s.paired ? this.paired(s) : this.unpaired()));
  }

  private async openPairing(): Promise<void> {
    await this.pairing.show(this.last);
    await this.refresh();
  }

  private unpaired(): Node[] {
    return [
      note(`자리를 비웠을 때도 폰에서 ${T.request}·${T.question}에 답하고, 기다리는 게 생기면 폰으로 알림을 받아요. 앱 설치 없이 폰 브라우저로 열고, 내용은 폰과 이 PC 만 아는 열쇠로 잠겨 오가요.`),
      acts(button('폰 연결하기', () => void this.openPairing(), { class: 'primary', id: 'phone-pair-open' })),
    ];
  }

  private paired(s: PhoneStatus): Node[] {
    const unpair = button('연결 끊기', () => undefined, { class: 'danger' });
    twoPress(unpair, '한 번 더 누르면 끊어요', () => void this.unpair());
    const test = button('시험 알림', () => void this.testPush(test));
    const push = PUSHES.findIndex(([, v]) => v === s.push);
    return [
      el('p', { class: 'ph-line' }, pairedLine(s)),
      s.error ? el('p', { class: 'bad' }, `⚠ ${s.error}`) : null,
      checkbox(`폰에서 ${T.approve}·답하기(끄면 폰은 보기·알림만)`, s.approve, (on) => void this.set({ approve: on })),
      select('폰 알림', PUSHES, push < 0 ? 0 : push, (v) => void this.set({ push: v })),
      acts(button('QR 다시 보기', () => void this.openPairing(), { id: 'phone-pair-open' }), test, unpair),
      note("폰에서 누른 것은 장부에 '폰'으로 남아요. 폰을 잃어버렸으면 [연결 끊기]를 누르세요 — 그 링크는 더는 아무것도 읽거나 누르지 못해요."),
    ].filter((n): n is HTMLElement => !!n);
  }

  private async set(changes: { approve?: boolean; push?: PhonePush }): Promise<void> {
    try {
      this.last = await this.bridge.phoneSet(changes);
    } catch (e) {
      this.toast(errorText(e), true);
    }
    this.draw();
  }

  private async testPush(btn: HTMLButtonElement): Promise<void> {
    btn.disabled = true;
    try {
      const n = await this.bridge.phoneTestPush();
      this.toast(testPushText(n));
    } catch (e) {
      this.toast(errorText(e), true);
    }
    btn.disabled = false;
  }

  private async unpair(): Promise<void> {
    try {
      this.last = await this.bridge.phoneUnpair();
      this.toast('폰 연결을 끊었어요 — 폰에 남은 링크로는 더 읽을 수 없어요');
    } catch (e) {
      this.toast(errorText(e), true);
      await this.refresh();
    }
    this.draw();
  }
}

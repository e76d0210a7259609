// The pairing dialog: the QR code of the pairing link, the steps on the phone, and the wait for
// the phone to open it.
import type { Bridge } from '../bridge/bridge';
import type { PhoneStatus } from '../bridge/types';
import { T } from '../theme/theme';
import { button, el, errorText } from '../ui/dom';
import type { Toast } from '../ui/helpers';
import { joinedNote, svgImageSource } from './texts';

const WAITING = '폰에서 열기를 기다리는 중…';

interface Open {
  dialog: HTMLDialogElement;
  note: HTMLElement;
  openedAt: number;
  phones: number;
}

export class PairingDialog {
  private open: Open | null = null;
  private seq = 0;

  constructor(private bridge: Bridge, private toast: Toast) {}

  get isOpen(): boolean {
    return !!this.open?.dialog.open;
  }

  // Pairs (or shows the stored pairing) and opens the dialog in place of one already open.
  async show(known: PhoneStatus | null): Promise<void> {
    const mine = ++this.seq;
    let shown;
    try {
      shown = await this.bridge.phonePair();
    } catch (e) {
      if (mine === this.seq) this.toast(errorText(e), true);
      return;
    }
    if (mine !== this.seq) return;
    this.close();
    const note = el('p', { class: 'ph-wait' }, WAITING);
    const qr = el('img', { class: 'ph-qr', alt: '폰 연결 QR 코드', src: svgImageSource(shown.qr) });
    const close = button('닫기', () => this.close());
    const copy = button('링크 복사', () => void this.copy(shown.link));
    const dialog = el('dialog', { id: 'phone-pair', class: 'ph-pair' },
      el('header', {}, el('h2', {}, `폰 ${T.approve} 연결`)),
      el('div', { class: 'body' },
        qr,
        el('ol', { class: 'ph-steps' },
          el('li', {}, '폰 카메라로 QR 을 찍어 링크를 열어요'),
          el('li', {}, '열린 페이지에서 [알림 켜기]'),
          el('li', {}, "아이폰은 Safari 공유 › '홈 화면에 추가' 뒤 그 아이콘으로 열어야 알림이 와요")),
        note,
        el('p', { class: 'bad ph-warn' }, '이 QR·링크는 열쇠예요 — 남에게 보내거나 찍히지 않게 해 주세요.'),
        el('div', { class: 'acts' }, copy, close)));
    dialog.addEventListener('close', () => {
      if (this.open?.dialog === dialog) this.open = null;
      dialog.remove();
    });
    document.body.append(dialog);
    this.open = { dialog, note, openedAt: Date.now(), phones: known?.phones.length ?? 0 };
    dialog.showModal();
    close.focus();
  }

  close(): void {
    const open = this.open;
    this.open = null;
    if (open?.dialog.open) open.dialog.close();
    open?.dialog.remove();
  }

  // Every status while the dialog is open: the phone that just joined, and a toast when one more came.
  status(s: PhoneStatus): void {
    const open = this.open;
    if (!open) return;
    const joined = joinedNote(s, open.openedAt);
    if (joined) open.note.textContent = joined.text;
    if (s.phones.length > open.phones && joined) this.toast(`폰이 이어졌어요 — ${joined.name}`);
    open.phones = s.phones.length;
  }

  private async copy(link: string): Promise<void> {
    try {
      await navigator.clipboard.writeText(link);
      this.toast('링크를 복사했어요 — 내 폰으로만 보내세요(열쇠가 들어 있어요)');
    } catch {
      this.toast('복사하지 못했어요', true);
    }
  }
}

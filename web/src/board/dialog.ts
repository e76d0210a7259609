// The board in a dialog of its own, opened by the work tool and by `quarn:work` for the board
// tab; the session cards follow every state snapshot while it is shown.
import type { Bridge } from '../bridge/bridge';
import type { Adventurer } from '../bridge/types';
import { offerScreen } from '../main/tools';
import { el } from '../ui/dom';
import type { Toast } from '../ui/helpers';
import type { Screen } from '../ui/screens';
import { BoardView } from './view';
import './board.css';

export class BoardDialog {
  private readonly dialog: HTMLDialogElement;
  private readonly view: BoardView;
  private live: Adventurer[] = [];

  constructor(bridge: Bridge, toast: Toast) {
    const close = el('button', { type: 'button', class: 'x', 'aria-label': '닫기' }, '✕');
    this.view = new BoardView({ bridge, toast, live: () => this.live, close: () => this.dialog.close() });
    this.dialog = el('dialog', { id: 'work-board' }, el('header', {}, el('h2', { text: '일지' }), close), this.view.root);
    close.addEventListener('click', () => this.dialog.close());
    document.body.append(this.dialog);
    offerScreen('work', () => this.open());
  }

  open(): void {
    if (!this.dialog.open) this.dialog.showModal();
    void this.view.load(false);
  }

  screen(): Screen {
    return {
      name: 'board',
      onState: (snap) => {
        this.live = snap.adventurers;
        if (this.dialog.open) this.view.refreshSessions();
      },
    };
  }
}

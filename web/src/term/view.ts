import { FitAddon } from '@xterm/addon-fit';
import { Terminal, type ITerminalOptions } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import type { TermInfo } from '../bridge/types';
import { el } from '../ui/dom';
import { keyAction } from './model';

// Linux has none of the named faces; its CJK mono face comes before the generic one so that
// Hangul keeps the cell grid.
const OPTIONS: ITerminalOptions = {
  allowProposedApi: true,
  cursorBlink: true,
  fontFamily: '"Cascadia Mono", "D2Coding", Consolas, Menlo, "SF Mono", "Noto Sans Mono CJK KR", monospace',
  fontSize: 13,
  lineHeight: 1.15,
  scrollback: 5000,
  theme: { background: '#1d1712', foreground: '#efe3c8', cursor: '#f4c542', selectionBackground: '#6b4f2a' },
};

export interface ViewHooks {
  // Typed keys and binary data of the emulator, for the terminal's input.
  input(data: string): void;
  copy(text: string): void;
}

// One terminal's emulator in its box of the stage.
export class TermView {
  info: TermInfo;
  readonly box: HTMLElement;
  readonly term: Terminal;
  private readonly fitter = new FitAddon();

  constructor(info: TermInfo, stage: HTMLElement, hooks: ViewHooks) {
    this.info = info;
    this.box = el('div', { class: 'term-box', id: `term-box-${info.id}` });
    this.box.hidden = true;
    stage.append(this.box);
    this.term = new Terminal(OPTIONS);
    this.term.loadAddon(this.fitter);
    this.term.attachCustomKeyEventHandler((e) => {
      const action = keyAction(e, this.term.hasSelection());
      if (action === 'copy' && e.type === 'keydown') {
        hooks.copy(this.term.getSelection());
        this.term.clearSelection();
      }
      return action === 'emulator';
    });
    this.term.onData((d) => hooks.input(d));
    this.term.onBinary((d) => hooks.input(d));
    this.term.open(this.box);
  }

  write(bytes: Uint8Array): void {
    this.term.write(bytes);
  }

  // Fits the emulator to its box; false when it could not be measured.
  fit(): boolean {
    try {
      this.fitter.fit();
      return true;
    } catch {
      return false;
    }
  }

  show(on: boolean): void {
    this.box.hidden = !on;
  }

  focus(): void {
    this.term.focus();
  }

  dispose(): void {
    this.term.dispose();
    this.box.remove();
  }
}

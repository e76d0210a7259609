import type { FrameSource } from './latest';

// Whether the window is on screen and whether it has the focus, from the native side's word
// (the tray hides the window without the page knowing) and the page's own.
export interface PageSignals {
  visibilityState: string;
  hasFocus(): boolean;
}

const HIDDEN_FRAME_MS = 1000;

export class Visibility {
  private native = true;
  private focus: boolean;
  private last: string;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly page: PageSignals) {
    this.focus = page.hasFocus();
    this.last = this.key();
  }

  get shown(): boolean {
    return this.native && this.page.visibilityState !== 'hidden';
  }

  get focused(): boolean {
    return this.shown && this.focus;
  }

  setNative(shown: boolean): void {
    this.native = shown;
    this.changed();
  }

  setFocus(on: boolean): void {
    this.focus = on;
    this.changed();
  }

  // Takes the page's focus anew: a blur before anyone listened is otherwise never heard.
  readFocus(): void {
    this.setFocus(this.page.hasFocus());
  }

  // Hears every change of shown or focused.
  listen(h: () => void): () => void {
    this.listeners.add(h);
    return () => this.listeners.delete(h);
  }

  // Re-reads the page's state; tells the listeners only when something changed.
  changed(): void {
    const key = this.key();
    if (key === this.last) return;
    this.last = key;
    for (const h of this.listeners) h();
  }

  private key(): string {
    return `${this.shown}|${this.focused}`;
  }
}

// Frames while shown; a slow timer while hidden, where the browser runs no frames.
export function frameSource(vis: Visibility): FrameSource {
  if (!vis.shown) {
    return (then) => {
      const id = setTimeout(then, HIDDEN_FRAME_MS);
      return () => clearTimeout(id);
    };
  }
  return (then) => {
    const id = requestAnimationFrame(() => then());
    return () => cancelAnimationFrame(id);
  };
}

// A refresh that only matters on screen: runs every `ms` while shown, stops while hidden, and
// runs once at once when shown again.
export function whileShown(vis: Visibility, ms: number, refresh: () => void): void {
  let timer: ReturnType<typeof setInterval> | null = null;
  const follow = (catchUp: boolean) => {
    if (vis.shown && timer === null) {
      if (catchUp) refresh();
      timer = setInterval(refresh, ms);
    } else if (!vis.shown && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  };
  follow(false);
  vis.listen(() => follow(true));
}

// The page's one instance, fed by main.ts.
export const pageVisibility = new Visibility(typeof document !== 'undefined' ? document : { visibilityState: 'visible', hasFocus: () => true });

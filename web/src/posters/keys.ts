// Timing rules of the decision keys, kept free of the page so that they can be tested alone.

export const MAIN_GUARD_MS = 900;
export const POSTER_REQUEST_GUARD_MS = 800;
export const POSTER_QUESTION_GUARD_MS = 1200;
export const ALWAYS_WINDOW_MS = 2500;

// "Always" takes a second press of 2 on the same request within the window.
export class AlwaysArm {
  private id: number | null = null;
  private at = 0;

  press(id: number, now: number): 'armed' | 'fire' {
    if (this.id === id && now - this.at <= ALWAYS_WINDOW_MS) {
      this.clear();
      return 'fire';
    }
    this.id = id;
    this.at = now;
    return 'armed';
  }

  isArmed(id: number, now: number): boolean {
    return this.id === id && now - this.at <= ALWAYS_WINDOW_MS;
  }

  clear(): void {
    this.id = null;
  }
}

// The oldest request that the main window's keys act on. Keys are held back for a while after
// the request arrived, and also after it became the target, so that a press meant for a request
// answered elsewhere a moment ago never lands on the next one unseen.
export class KeyTarget {
  private id: number | null = null;
  private since = 0;

  track(id: number | null, now: number): void {
    if (id !== this.id) {
      this.id = id;
      this.since = now;
    }
  }

  ready(arrived: number, now: number, guardMs = MAIN_GUARD_MS): boolean {
    return now - Math.max(arrived, this.since) >= guardMs;
  }
}

export function pastGuard(shownAt: number, now: number, guardMs: number): boolean {
  return now - shownAt >= guardMs;
}

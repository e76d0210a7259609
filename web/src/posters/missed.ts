// A poster that could not open by itself because a dialog was open or the user was typing. It
// opens once nothing is in the way and no typing has been seen for a while.

export const MISSED_QUIET_MS = 3000;

export interface PageBusy {
  posterOpen: boolean;
  dialog: boolean;
  tutorial: boolean;
  typing: boolean;
}

export class MissedPoster {
  key: string | null = null;
  at = 0;

  remember(key: string, typing: boolean, now: number): void {
    this.key = key;
    if (typing) this.at = now;
  }

  // The key to open now, if any; it is forgotten once given out.
  due(page: PageBusy, now: number): string | null {
    if (!this.key || page.posterOpen || page.dialog || page.tutorial) return null;
    if (page.typing) {
      this.at = now;
      return null;
    }
    if (now - this.at < MISSED_QUIET_MS) return null;
    const key = this.key;
    this.key = null;
    return key;
  }
}

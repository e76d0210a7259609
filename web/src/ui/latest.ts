// Keeps only the newest of a stream of values and applies it at most once per frame: a burst of
// pushes costs one apply per frame, never a queue of stale ones.

// Calls `then` once at the next frame; answers a function that calls it off.
export type FrameSource = (then: () => void) => () => void;

export class LatestWins<T> {
  private held: { value: T } | null = null;
  private cancel: (() => void) | null = null;

  // `source` is asked at each arming, so that it can follow the page being shown or hidden.
  constructor(private readonly apply: (value: T) => void, private readonly source: () => FrameSource) {}

  // The first value after a quiet frame applies at once; later ones in the same frame wait for it,
  // each replacing the one held before.
  push(value: T): void {
    if (this.cancel) {
      this.held = { value };
      return;
    }
    this.apply(value);
    this.arm();
  }

  // Applies the held value now and arms the next frame from the current source: for when the
  // page is shown or hidden.
  flush(): void {
    if (!this.cancel) return;
    this.cancel();
    this.frame();
  }

  private arm(): void {
    this.cancel = this.source()(() => this.frame());
  }

  private frame(): void {
    this.cancel = null;
    const held = this.held;
    if (!held) return;
    this.held = null;
    this.apply(held.value);
    this.arm();
  }
}

// When the hall draws: every frame while something moves or the window shows its ambient
// animations, otherwise not at all until the next thing that is due.

export interface PaceState {
  shown: boolean;
  focused: boolean;
  // Figures walking, hopping, held or fading; sparks, effects, the stamp, a drag.
  busy: boolean;
  // Something changed since the last frame: a state, the size, the pointer, a card.
  dirty: boolean;
  // The scene has animations that never end: fire, clouds, idle poses, pulsing outlines.
  ambient: boolean;
}

export function needsFrame(p: PaceState): boolean {
  if (!p.shown) return false;
  return p.dirty || p.busy || (p.focused && p.ambient);
}

// Milliseconds until the earliest of the times still ahead, or null when none is.
export function wakeIn(times: number[], now: number): number | null {
  let first: number | null = null;
  for (const t of times) if (t > now && (first === null || t < first)) first = t;
  return first === null ? null : first - now;
}

// The frame rate for a draw that takes `drawMs`: the cap, lowered so that drawing takes at most a
// quarter of the time. Without a GPU a draw can take a large part of a frame, and the page then
// has no time left for new states.
export function frameRate(cap: number, drawMs: number): number {
  return drawMs > 0 ? Math.min(cap, 250 / drawMs) : cap;
}

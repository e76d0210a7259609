// When the hall draws: every frame while something moves smoothly, a step at a time while only
// stepped animations run, otherwise not at all until the next thing that is due.

export interface PaceState {
  // On screen and not covered by a dialog.
  shown: boolean;
  focused: boolean;
  // Figures walking, hopping, held or fading; effects, the stamp, a drag.
  busy: boolean;
  // Something changed since the last frame: a state, the size, the pointer, a card.
  dirty: boolean;
  // The scene has animations that never end: fire, clouds, idle poses, pulsing outlines.
  ambient: boolean;
  // Sparks in the air, which end by themselves.
  sparks: boolean;
}

export type Pace = 'frame' | 'step' | 'still';

// Fire, clouds, poses, pulses and sparks move in whole steps of `stepMs`, as pixel art does:
// between two steps the picture does not change, so nothing is drawn. Smooth motion (walks,
// hops, drags) runs at up to `cap` frames a second. Without a GPU ("paint=cpu" in the page's
// address, from the native side) each drawn frame is painted and composited by the CPU, whole,
// so both are fewer there.
export interface Rates {
  cap: number;
  stepMs: number;
}

export const GPU_RATES: Rates = { cap: 30, stepMs: 100 };
export const CPU_RATES: Rates = { cap: 12, stepMs: 200 };

export function ratesFor(search: string): Rates {
  return new URLSearchParams(search).get('paint') === 'cpu' ? CPU_RATES : GPU_RATES;
}

export function pace(p: PaceState): Pace {
  if (!p.shown) return 'still';
  if (p.dirty || p.busy) return 'frame';
  return p.sparks || (p.focused && p.ambient) ? 'step' : 'still';
}

// The start of the step of `ms` that holds `now`, and the start of the next one.
export function stepOf(now: number, ms: number): number {
  return Math.floor(now / ms) * ms;
}

export function nextStep(now: number, ms: number): number {
  return stepOf(now, ms) + ms;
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

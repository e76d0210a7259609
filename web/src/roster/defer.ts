export const TYPED_QUIET_MS = 1500;
export const TYPING_DEFER_MS = 1600;
export const ARMED_RETRY_MS = 500;

export interface RenderMoment {
  now: number;
  pointerDown: boolean;
  // The focus is in a text field of the list.
  inField: boolean;
  composing: boolean;
  lastTyped: number;
  // A two-press button of the list waits for its second press.
  armed: boolean;
  // The user's own action asked for the redraw.
  byUser: boolean;
}

export type RenderPlan = { kind: 'now' } | { kind: 'on-release' } | { kind: 'later'; ms: number };

// Whether a rebuild of the list may run now. A rebuild never runs under a held pointer or an
// open input-method composition; background redraws also spare fresh typing and an armed
// two-press button, whose state a rebuild would lose.
export function renderPlan(m: RenderMoment): RenderPlan {
  if (m.pointerDown) return { kind: 'on-release' };
  if (m.inField && m.composing) return { kind: 'later', ms: TYPING_DEFER_MS };
  if (m.byUser) return { kind: 'now' };
  if (m.inField && m.now - m.lastTyped < TYPED_QUIET_MS) return { kind: 'later', ms: TYPING_DEFER_MS };
  if (m.armed) return { kind: 'later', ms: ARMED_RETRY_MS };
  return { kind: 'now' };
}

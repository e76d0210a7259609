import { describe, expect, it } from 'vitest';
import { renderPlan, type RenderMoment } from './defer';

const at = (more: Partial<RenderMoment>): RenderMoment => ({
  now: 10_000, pointerDown: false, inField: false, composing: false, lastTyped: 0, armed: false, byUser: false, ...more,
});

describe('when the list may be rebuilt', () => {
  it.each([
    ['nothing going on', at({}), { kind: 'now' }],
    ['pointer held', at({ pointerDown: true, byUser: true }), { kind: 'on-release' }],
    ['5 s redraw right after a key in the search field', at({ inField: true, lastTyped: 9_000 }), { kind: 'later', ms: 1600 }],
    ['typing stopped 1.5 s ago', at({ inField: true, lastTyped: 8_500 }), { kind: 'now' }],
    ['focus elsewhere after typing', at({ inField: false, lastTyped: 9_900 }), { kind: 'now' }],
    ['composing, even for the user', at({ inField: true, composing: true, lastTyped: 0, byUser: true }), { kind: 'later', ms: 1600 }],
    ['the user\'s own search input', at({ inField: true, lastTyped: 10_000, byUser: true }), { kind: 'now' }],
    ['an armed two-press button', at({ armed: true }), { kind: 'later', ms: 500 }],
    ['the user moves on from an armed button', at({ armed: true, byUser: true }), { kind: 'now' }],
  ])('%s', (_name, moment, want) => {
    expect(renderPlan(moment)).toEqual(want);
  });
});

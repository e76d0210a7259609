// When the hall draws, counted in the frames it draws on the page's paused clock: nothing while
// the window has no focus and nothing moves, not even with a hundred working or lounging
// figures; the ambient animations a step at a time while it has the focus; a change at once
// either way.
import { advance, check, open } from './harness.mjs';

// A hundred copies of a demo session in one status; the demo's own ticks are kept off the hall.
async function crowd(page, status) {
  await page.evaluate(async (status) => {
    const hall = window.__quarn.hall;
    window.__hallSync = (l) => Object.getPrototypeOf(hall).sync.call(hall, l);
    hall.sync = () => undefined;
    const base = (await window.__quarn.bridge.getState()).adventurers.find((s) => s.id === 'demo-quest');
    window.__crowd = Array.from({ length: 100 }, (_, i) => ({
      ...base, id: `crowd-${i}`, name: `[c${i}]`, status, pending: [], question: null, companions: [],
    }));
    window.__hallSync(window.__crowd);
  }, status);
}

const drawn = (page) => page.evaluate(() => ({ started: window.__quarn.hall.app.ticker.started, frames: window.__quarn.hall.frames }));
const focus = (page, on) => page.evaluate((on) => window.dispatchEvent(new Event(on ? 'focus' : 'blur')), on);

async function stillWithoutFocus(status, where) {
  const page = await open();
  await page.keyboard.press('Escape');
  await focus(page, false);
  await crowd(page, status);
  // The figures walk to their places from wherever the demo's list had them.
  await advance(page, 8000);
  const settled = await drawn(page);
  check(!settled.started, `pace: ${where}, the ticker stops once all stand still without the focus`);
  await advance(page, 10000);
  const later = await drawn(page);
  check(later.frames === settled.frames && !later.started, `pace: ${where}, 10 s without the focus draw no frame (${later.frames - settled.frames})`);

  await focus(page, true);
  await advance(page, 1000);
  const focused = await drawn(page);
  check(focused.frames - later.frames >= 5, `pace: ${where}, with the focus the ambient animations run (${focused.frames - later.frames} frames in 1 s)`);
  await focus(page, false);
  await advance(page, 1000);
  const blurred = await drawn(page);
  await advance(page, 5000);
  check((await drawn(page)).frames === blurred.frames, `pace: ${where}, losing the focus stops them again`);

  await page.evaluate(() => window.__hallSync(window.__crowd.slice(1)));
  check((await drawn(page)).started, `pace: ${where}, a change starts the ticker without the focus`);
  await advance(page, 8000);
  const gone = await drawn(page);
  check(gone.frames > blurred.frames && !gone.started, `pace: ${where}, and it stops once the figure has left`);
  await page.close();
}

// An empty hall: only the fire and the clouds, which need the focus; a frame for the focus, then
// one for each of their steps (10 a second, 5 where the CPU paints) and none between.
async function emptyHall(query, steps) {
  const page = await open(query);
  await page.keyboard.press('Escape');
  await focus(page, false);
  await crowd(page, 'idle');
  await page.evaluate(() => window.__hallSync([]));
  await advance(page, 8000);
  const still = await drawn(page);
  await advance(page, 10000);
  check((await drawn(page)).frames === still.frames, `pace ${query}: an empty hall without the focus draws no frame`);
  await focus(page, true);
  await advance(page, 1000);
  const lit = (await drawn(page)).frames - still.frames;
  check(lit >= steps - 1 && lit <= steps + 2, `pace ${query}: an empty hall with the focus shows the fire and the clouds a step at a time (${lit} frames in 1 s, ${steps} steps)`);
  await page.close();
}

// A new state leaves the next frame to the page's own painting, once: frames run by hand.
async function stateFirst() {
  const page = await open();
  await page.keyboard.press('Escape');
  await crowd(page, 'idle');
  const counts = await page.evaluate(() => {
    const hall = window.__quarn.hall;
    const step = () => (hall.frame(0.016), hall.frames);
    step();
    const start = step();
    window.__hallSync(window.__crowd.slice(1));
    const afterState = step();
    const next = step();
    window.__hallSync(window.__crowd.slice(2));
    const skipped = step();
    window.__hallSync(window.__crowd.slice(3));
    const running = step();
    return [afterState - start, next - afterState, skipped - next, running - skipped];
  });
  check(JSON.stringify(counts) === '[0,1,0,1]', `pace: the frame after a state draws nothing, the next draws, and a second state in a row draws at once (${counts})`);
  await page.close();
}

export async function run() {
  await stateFirst();
  await stillWithoutFocus('questing', 'a hundred working figures');
  await stillWithoutFocus('idle', 'a hundred lounging figures');
  await emptyHall('?still', 10);
  await emptyHall('?still&paint=cpu', 5);
}

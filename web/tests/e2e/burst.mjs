// Bursts of state pushes and a still hall: the page shows the newest of 2,000 pushes without
// drawing each one, leaves the rows and cards of unchanged sessions in place, and the hall stops
// drawing when nothing in it moves.
import { advance, check, open } from './harness.mjs';

// Runs the clock to a moment at which no row's age text turns over in the next 100 ms, so that
// only the sessions the burst changes have a reason to be drawn again.
async function quietMoment(page) {
  const { now, phases } = await page.evaluate(async () => {
    const list = (await window.__quarn.bridge.getState()).adventurers;
    const times = list.flatMap((s) => [s.updated, ...s.pending.map((p) => p.since), s.question?.since ?? 0]);
    return { now: Date.now(), phases: [...new Set(times.map((t) => t % 1000))] };
  });
  const clear = (d) => phases.every((p) => (((now + d - p) % 1000) + 1000) % 1000 < 800);
  let d = 0;
  while (!clear(d)) d += 10;
  await advance(page, d + 10);
}

async function burst() {
  const page = await open();
  await page.keyboard.press('Escape');
  await quietMoment(page);
  const result = await page.evaluate(async () => {
    const q = window.__quarn;
    const mark = () => [...document.querySelectorAll('#roster .r-row, #approvals .card')].map((n) => {
      n.__before = true;
      return n.dataset.id ?? n.dataset.req ?? n.className;
    });
    const base = (await q.bridge.getState()).adventurers;
    // Drawn now, so that the ages the rows show are those of this moment.
    q.bridge.demoPush(base);
    const marked = mark();
    // A node moved or taken out shows up as removed, even when it is put back.
    window.__removed = [];
    const watch = new MutationObserver((records) => records.forEach((r) => window.__removed.push(...r.removedNodes)));
    for (const id of ['roster', 'approvals']) watch.observe(document.getElementById(id), { childList: true });
    window.__applied = 0;
    const setState = q.ui.setState.bind(q.ui);
    q.ui.setState = (snap) => ((window.__applied++), setState(snap));
    for (let i = 1; i <= 2000; i++) {
      q.bridge.demoPush(base.map((s) => (s.id === 'demo-quest' ? { ...s, tool: `Tool-${i}` } : s)));
    }
    return { marked, applied: window.__applied };
  });
  check(result.marked.length >= 5, `burst: rows and cards to follow (${result.marked.length})`);
  check(result.applied === 0, `burst: pushes within one frame wait for the next (${result.applied})`);
  await advance(page, 50);
  const after = await page.evaluate(() => {
    const rows = [...document.querySelectorAll('#roster .r-row')];
    const quest = rows.find((r) => r.dataset.id === 'demo-quest');
    return {
      applied: window.__applied,
      doing: quest?.querySelector('.r-doing')?.textContent,
      questKept: !!quest?.__before,
      replaced: [...rows, ...document.querySelectorAll('#approvals .card')].filter((n) => n !== quest && !n.__before).map((n) => n.dataset.id ?? n.dataset.req),
      moved: window.__removed.filter((n) => n.__before && n.dataset.id !== 'demo-quest').map((n) => n.dataset.id ?? n.dataset.req ?? n.className),
      hall: window.__quarn.hall.model.actors.get('demo-quest')?.session.tool,
    };
  });
  check(after.applied === 1, `burst: 2,000 pushes are drawn once (${after.applied})`);
  check(after.doing === 'Tool-2000' && after.hall === 'Tool-2000', `burst: the page shows the last state (${after.doing}, ${after.hall})`);
  check(!after.questKept, 'burst: the changed session\'s row is drawn again');
  check(after.replaced.length === 0, `burst: no row or card of an unchanged session is replaced (${after.replaced})`);
  check(after.moved.length === 0, `burst: nor taken out and put back (${after.moved})`);
  await page.close();
}

// Calm mode, so that no ambient animation runs without the focus either; the demo's ticks are
// kept away from the hall.
async function stillHall() {
  const page = await open('', undefined, { reducedMotion: 'reduce' });
  await page.keyboard.press('Escape');
  await page.evaluate(() => {
    const hall = window.__quarn.hall;
    window.__hallSync = (l) => Object.getPrototypeOf(hall).sync.call(hall, l);
    hall.sync = () => undefined;
    window.dispatchEvent(new Event('blur'));
  });
  await advance(page, 500);
  const ticker = () => page.evaluate(() => ({ started: window.__quarn.hall.app.ticker.started, frames: window.__quarn.hall.frames }));
  const still = await ticker();
  check(!still.started, 'hall: the ticker stops when nothing moves and the window has no focus');
  await advance(page, 1000);
  check((await ticker()).frames === still.frames, 'hall: a still hall draws no frames');
  await page.evaluate(async () => window.__hallSync((await window.__quarn.bridge.getState()).adventurers.filter((s) => s.id !== 'demo-idle')));
  check((await ticker()).started, 'hall: a state that changes the scene starts the ticker');
  await advance(page, 1500);
  const gone = await ticker();
  check(!gone.started, 'hall: it stops again once the figure has gone');
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await advance(page, 500);
  // A step at a time: the ticker itself rests between the steps.
  const focused = await ticker();
  check(focused.frames > gone.frames + 2, `hall: with the focus the pulsing bubbles keep it drawing (${focused.frames - gone.frames} frames in 0.5 s)`);
  await page.close();
}

export async function run() {
  await burst();
  await stillHall();
}

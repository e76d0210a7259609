// What the page does while nothing changes, on its paused clock with the demo's activity off:
// with no request waiting, a minute of timers (the 1 s card clocks, the 5 s quiet button and
// roster, the 30 s stamina) writes nothing but the roster's elapsed and ago times, each at most
// once (they show whole minutes by then); without the focus the hall draws no frame and nothing
// asks for one. A waiting card's clock is the one thing written every second.
import { advance, check, open } from './harness.mjs';

// Every request decided and every question answered, so that nothing waits.
async function settle(page) {
  await page.evaluate(async () => {
    const bridge = window.__quarn.bridge;
    for (const s of (await bridge.getState()).adventurers) {
      for (const p of s.pending) await bridge.decide(p.reqId, 'allow');
      if (s.question) await bridge.answerQuestion(s.question.reqId, {});
    }
  });
}

// Starts recording every change below the body: the element it landed on, the attribute, and
// whether it is one of the roster's elapsed or ago times.
const record = (page) => page.evaluate(() => {
  window.__writes = [];
  window.__observer?.disconnect();
  window.__observer = new MutationObserver((rs) => {
    for (const r of rs) {
      const e = r.target.nodeType === Node.ELEMENT_NODE ? r.target : r.target.parentElement;
      const where = e ? `${e.id ? '#' + e.id : ''}.${[...e.classList].join('.')}` : '?';
      window.__writes.push({ where, attr: r.attributeName, age: !!e?.closest('.r-age, .p-ago'), vault: !!e?.closest('#vault') });
    }
  });
  window.__observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  // Every frame the page asks for makes the browser run its rendering steps, drawn or not.
  window.__frameAsks = 0;
  window.__plainFrame ??= window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (then) => (window.__frameAsks++, window.__plainFrame(then));
});

const writes = (page) => page.evaluate(() => window.__writes);
const frames = (page) => page.evaluate(() => window.__quarn.hall.frames);

async function stillMinute() {
  const page = await open('?still');
  await page.keyboard.press('Escape');
  await settle(page);
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  // Past the first minute the elapsed times show minutes; the figures reach their places.
  await advance(page, 70_000);
  const rows = await page.locator('#roster .r-row').count();
  check(rows > 0 && (await page.locator('.card.req').count()) === 0, `idle: sessions listed (${rows}) and no request waits`);
  // The demo's rate limits recover at times of their own; none are read here.
  await page.evaluate(() => window.__quarn.ui.stamina.set({}));
  await advance(page, 1_000);
  await record(page);
  const before = await frames(page);
  await advance(page, 60_000);
  const seen = await writes(page);
  const other = [...new Set(seen.filter((w) => !w.age).map((w) => w.where))];
  check(other.length === 0, `idle: a still minute writes nothing but elapsed times (${other.join(', ')})`);
  const ages = seen.filter((w) => w.age).length;
  check(ages <= rows, `idle: each elapsed time is written at most once in the minute (${ages} writes, ${rows} rows)`);
  check((await frames(page)) === before, `idle: the hall draws no frame without the focus (${(await frames(page)) - before})`);
  const asks = await page.evaluate(() => window.__frameAsks);
  check(asks === 0, `idle: and nothing asks the browser for a frame (${asks} asks)`);
  await page.close();
}

// A waiting request's card: its clock moves every second; besides the clocks and elapsed times
// only a card's wait level (its class) may change.
async function waitingCard() {
  const page = await open('?still');
  await page.keyboard.press('Escape');
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await advance(page, 70_000);
  const clock = page.locator('#approvals .card .clock').first();
  await record(page);
  const start = await clock.textContent();
  await advance(page, 1_000);
  const next = await clock.textContent();
  check(start !== next, `idle: a waiting card's clock moves each second (${start} → ${next})`);
  await advance(page, 9_000);
  const other = (await writes(page)).filter((w) => !w.age && !w.where.endsWith('.clock') && !(w.attr === 'class' && w.where.includes('.card')));
  check(other.length === 0, `idle: nothing but clocks and wait levels is written while a card waits (${[...new Set(other.map((w) => w.where))].join(', ')})`);
  await page.close();
}

// The usage watcher sends the cost summary after every round, mostly unchanged: the same one
// again is not drawn again, a changed one is.
async function sameSummary() {
  const page = await open('?still');
  await page.keyboard.press('Escape');
  const summary = await page.evaluate(() => window.__quarn.bridge.getVault());
  await record(page);
  await page.evaluate((s) => window.__quarn.ui.vault.set(s), summary);
  // Only the box counts: a loaded machine may still be finishing other parts of the page.
  const inBox = async () => (await writes(page)).filter((w) => w.vault).length;
  const again = await inBox();
  check(again === 0, `idle: the same cost summary again writes nothing (${again} writes)`);
  await page.evaluate((s) => window.__quarn.ui.vault.set({ ...s, todayKrw: s.todayKrw + 1000 }), summary);
  check((await inBox()) > 0, 'idle: a changed cost summary is drawn');
  await page.close();
}

export async function run() {
  await sameSummary();
  await stillMinute();
  await waitingCard();
}

// Every screen and dialog, opened as a user opens it (with the mouse where a control opens it):
// its root is dressed by its own style rules, no control is covered by another, no label is cut by
// its box where no ellipsis is meant, what a poster asks and its buttons are in view, and every
// text reaches 4.5:1 against what lies under it. Screenshots land in test-output. The scenarios
// screens and screens-small run it at two sizes each.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { advance, check, open, out, until } from './e2e/harness.mjs';

const SIZES = [
  ['1440x900', { width: 1440, height: 900 }, false],
  ['960x640', { width: 960, height: 640 }, false],
  ['800x600', { width: 800, height: 600 }, false],
  // The size the native side gives the window in mini mode.
  ['mini', { width: 400, height: 280 }, true],
];

// The hall's floor under texts that have no panel of their own.
const FLOOR = 'rgb(166, 116, 63)';

const clickTool = (id) => async (page) => {
  await page.locator(id).click();
};
const emit = (name, detail) => (page) => page.evaluate(([n, d]) => window.dispatchEvent(new CustomEvent(n, { detail: d })), [name, detail]);
const emitFor = (name, id) => (page) => page.evaluate(async ([n, sid]) => {
  const s = (await window.__quarn.bridge.getState()).adventurers.find((a) => a.id === sid);
  window.dispatchEvent(new CustomEvent(n, { detail: s }));
}, [name, id]);

// Runs the page's clock until `test` holds: loaders and demo answers run on it.
async function settle(page, test, arg) {
  for (let i = 0; i < 100; i++) {
    if (await page.evaluate(test, arg)) return true;
    await advance(page, 50);
  }
  return false;
}

// name, how it opens, its root, the marker its own rules must dress and the fragment they name,
// the element that shows it is ready, and whether it wants a fresh page.
const SCREENS = [
  { name: 'main', root: 'body > :is(#roster, #topbar, #approvals, #vault, #hall)', marker: '#roster .r-row', own: '.r-', ready: '#topbar #lv-chip:not([hidden])' },
  { name: 'hall-card', open: async (page) => page.locator('.hall-nav button').first().click(), root: '.hall-card', marker: '.hall-card', own: '.hall-card', ready: '.hall-card' },
  { name: 'quiet-menu', open: clickTool('#btn-quiet'), root: '.quiet-menu', marker: '.quiet-menu', own: '.quiet-menu', ready: '.quiet-menu button' },
  { name: 'vault', open: clickTool('#vault'), root: '#vault', marker: '#vault .vt-title', own: '.vt-', ready: '#vault .vt-detail', skip: (mini) => mini },
  // A request poster shows what is asked and its buttons without scrolling.
  { name: 'request-poster', open: (page) => page.evaluate(() => window.__quarn.ui.posters.show()), root: '.poster', marker: '.poster .p-who', own: '.p-who', ready: '.poster .act.allow',
    inView: ['.poster .act.allow', '.poster .act.deny'], headInView: ['.poster .p-detail pre'] },
  { name: 'question-poster', open: emit('quarn:poster', 'qdemo-ask'), root: '.poster', marker: '.poster .q-item', own: '.q-item', ready: '#p-answer',
    inView: ['#p-answer'], headInView: ['.poster .q-item .q-text'] },
  { name: 'settings', open: clickTool('#btn-settings'), root: '#settings', marker: '#settings .set-sec, #settings [class^="set-"]', own: '.set-', ready: '#settings[open] #set-privacy' },
  { name: 'phone-pairing', open: async (page) => {
    await page.locator('#btn-settings').click();
    await until(page, () => document.querySelector('#settings[open] #phone-pair-open'));
    await page.locator('#phone-pair-open').click();
  }, root: '#phone-pair', marker: '#phone-pair [class^="ph-"]', own: '.ph-', ready: '#phone-pair .ph-wait, #phone-pair canvas, #phone-pair img' },
  { name: 'ledger', open: clickTool('#btn-ledger'), root: '#ledger', marker: '#ledger [class^="lg-"]', own: '.lg-', ready: '#ledger[open] [class^="lg-"]' },
  { name: 'team', open: clickTool('#btn-team'), root: '#team', marker: '#team .tm-card', own: '.tm-', ready: '#team[open] .tm-card' },
  { name: 'timeline', open: clickTool('#btn-work'), root: '#work', marker: '#work .tl-lane', own: '.tl-', ready: '#work[open] .tl-lane' },
  { name: 'board', open: async (page) => {
    await page.locator('#btn-work').click();
    await until(page, () => document.querySelector('#work[open] #wk-tab-board'));
    await page.locator('#wk-tab-board').click();
  }, root: '#work', marker: '#work .bd-col', own: '.bd-', ready: '#work[open] #bd-branches' },
  // Mini mode hides the level chip: the diary is then the work view's tab.
  { name: 'diary', open: async (page) => {
    if (await page.locator('#lv-chip').isVisible()) return page.locator('#lv-chip').click();
    await page.locator('#btn-work').click();
    await until(page, () => document.querySelector('#work[open] #wk-tab-diary'));
    await page.locator('#wk-tab-diary').click();
  }, root: '#work', marker: '#work .dy-hero', own: '.dy-', ready: '#work[open] .dy-hero' },
  { name: 'workshop', open: clickTool('#btn-workshop'), root: '#workshop', marker: '#workshop .ws-item', own: '.ws-', ready: '#workshop[open] .ws-item' },
  { name: 'terminal', open: clickTool('#btn-term'), root: '#term', marker: '#term [class^="term-"]', own: '.term-', ready: '#term [class^="term-"]' },
  { name: 'conversation', open: emitFor('quarn:convo', 'demo-quest'), root: '#convo', marker: '#convo [class^="cv-"]', own: '.cv-', ready: '#convo[open] .cv-md' },
  { name: 'graph', open: async (page) => {
    await emitFor('quarn:convo', 'demo-quest')(page);
    await until(page, () => document.querySelector('#convo[open] #cv-mode-graph'));
    await page.locator('#cv-mode-graph').click();
  }, root: '#convo', marker: '#convo .gv-row', own: '.gv-', ready: '#convo .gv-row' },
  { name: 'review', open: emitFor('quarn:review', 'demo-quest'), root: '#review', marker: '#review [class^="rv-"]', own: '.rv-', ready: '#review .rv-item, #review .rv-note' },
  { name: 'guide', open: clickTool('#btn-help'), root: '#guide', marker: '#guide .g-step', own: '.g-', ready: 'dialog#guide[open] .g-step' },
  { name: 'quit-confirm', open: (page) => page.evaluate(() => window.__quarn.ui.confirmQuit({ open: 3, busy: 1, waits: 2 })), root: '#quit-confirm', marker: '#quit-confirm', own: '.confirm', ready: '#quit-confirm .stay' },
  { name: 'tutorial', fresh: true, open: emit('quarn:tutorial'), root: '.tut-box', marker: '.tut-box', own: '.tut-', ready: '.tut-box .tut-say p' },
  { name: 'theme-chooser', fresh: '?welcome', root: '#theme-chooser', marker: '#theme-chooser .theme-card', own: '.theme-', ready: '#theme-chooser .theme-card' },
];

const CHECKS = readFileSync(path.resolve(path.dirname(fileURLToPath(import.meta.url)), 'checks.mjs'), 'utf8').replace(/^export /gm, '');
const install = (page) => page.evaluate(`(() => { ${CHECKS}; window.__checks = { ownStyles, coveredControls, cutLabels, lowContrast, outOfView }; })()`);
const inPage = (page, fn, arg) => page.evaluate(([f, a]) => window.__checks[f](a), [fn, arg]);

// A page at the size, in mini mode where asked, with the start-up poster closed.
async function fresh(size, mini, query = '?team&update') {
  const page = await open(query, size);
  if (query !== '?welcome') await page.evaluate(() => window.__quarn.ui.posters.close());
  if (mini) await page.evaluate(() => window.__quarn.ui.setPrefs({ mini: true }));
  await advance(page, 300);
  await install(page);
  return page;
}

// Whatever is open closes, as a user would close it; a screen that does not close costs a new page.
async function closeAll(page) {
  await page.evaluate(() => {
    window.__quarn.ui.posters.close();
    if (window.__quarn.term.shown) window.__quarn.term.hide();
    document.querySelectorAll('dialog[open]').forEach((d) => d.close());
  });
  await page.keyboard.press('Escape');
  await advance(page, 400);
  return page.evaluate(() => !document.querySelector('dialog[open], .hall-card, .quiet-menu, .poster') && !window.__quarn.term.shown);
}

// CSS animations run on the real clock: colours are read once the ones that end have ended.
async function settled(page) {
  await page.waitForFunction(() => document.getAnimations().every((a) =>
    a.playState !== 'running' || a.effect?.getComputedTiming().endTime === Infinity));
}

async function inspect(page, sizeName, screen) {
  const at = `${sizeName} ${screen.name}`;
  const ready = await settle(page, (sel) => !!document.querySelector(sel), screen.ready);
  check(ready, `${at}: opens (${screen.ready})`);
  if (!ready) return;
  await advance(page, 600);
  await settled(page);
  await page.screenshot({ path: `${out}/screen-${sizeName}-${screen.name}.png` });
  const styled = await inPage(page, 'ownStyles', [screen.marker, screen.own]);
  check(styled.bad.length === 0, `${at}: dressed by its own rules (${styled.bad.join('; ')})`);
  const covered = await inPage(page, 'coveredControls', screen.root);
  check(covered.seen > 0 && covered.bad.length === 0, `${at}: no control covered (${covered.seen} checked; ${covered.bad.join('; ')})`);
  const cut = await inPage(page, 'cutLabels', screen.root);
  check(cut.bad.length === 0, `${at}: no label cut by its box (${cut.seen} checked; ${cut.bad.join('; ')})`);
  if (screen.inView || screen.headInView) {
    const hidden = [...await inPage(page, 'outOfView', [screen.inView ?? [], false]), ...await inPage(page, 'outOfView', [screen.headInView ?? [], true])];
    check(hidden.length === 0, `${at}: what it asks and its buttons are in view (${hidden.join('; ')})`);
  }
  const low = await inPage(page, 'lowContrast', [screen.root, FLOOR]);
  check(low.seen > 0 && low.bad.length === 0, `${at}: texts reach 4.5:1 (${low.seen} checked; ${low.bad.join('; ')})`);
}

// Checks every screen at each of the sizes given (names from SIZES).
export async function checkScreens(names) {
  for (const [sizeName, size, mini] of SIZES.filter(([n]) => names.includes(n))) {
    let page = await fresh(size, mini);
    for (const screen of SCREENS) {
      if (screen.skip?.(mini)) continue;
      if (screen.fresh) {
        const own = await fresh(size, mini, typeof screen.fresh === 'string' ? screen.fresh : '?team&update');
        await screen.open?.(own);
        await inspect(own, sizeName, screen);
        await own.close();
        continue;
      }
      await screen.open?.(page);
      await inspect(page, sizeName, screen);
      if (!(await closeAll(page))) {
        await page.close();
        page = await fresh(size, mini);
      }
    }
    await page.close();
  }
}

// Below 900 px the list, the hall and the column cannot stand side by side: the list is a drawer
// that ☰ opens over the hall and Escape closes, and the hall keeps the room for its scene.
export async function rosterDrawer() {
  const page = await fresh({ width: 800, height: 600 }, false);
  const hall = () => page.evaluate(() => document.querySelector('#hall canvas').getBoundingClientRect().width);
  const rosterShown = () => page.locator('#roster').isVisible();
  check(!(await rosterShown()) && (await hall()) >= 480, `800x600: the list waits in its drawer and the hall is ${await hall()} px wide`);
  await page.locator('#btn-roster').click();
  await advance(page, 300);
  const covered = await inPage(page, 'coveredControls', '#roster');
  check(await rosterShown() && covered.seen > 0 && covered.bad.length === 0, `800x600: ☰ opens the list over the hall, its controls in front (${covered.bad.join('; ')})`);
  await page.screenshot({ path: `${out}/screen-800x600-drawer.png` });
  await page.keyboard.press('Escape');
  await advance(page, 100);
  check(!(await rosterShown()), '800x600: Escape closes the drawer');
  await page.close();
}

// A crowded hall at a window size users have: 45 sessions in every status, settled at their
// places; no two of the names under the figures, the bubbles over them and the waiting badge
// overlap, and every one lies inside the canvas. Boxes are the hall's own drawn bounds.
export async function crowdedHall(sizeName) {
  const [, size, mini] = SIZES.find(([n]) => n === sizeName);
  const page = await fresh(size, mini);
  await page.evaluate(async () => {
    const hall = window.__quarn.hall;
    const sync = (l) => Object.getPrototypeOf(hall).sync.call(hall, l);
    hall.sync = () => undefined;
    const base = (await window.__quarn.bridge.getState()).adventurers.find((s) => s.id === 'demo-quest');
    const statuses = ['awaiting', 'questing', 'returned', 'injured', 'idle', 'questing', 'awaiting', 'entering'];
    sync(Array.from({ length: 45 }, (_, i) => ({
      ...base, id: `crowd-${i}`, name: `lantern-pass-${i}`, status: statuses[i % statuses.length],
      pending: [], question: null, companions: [], unseen: true, note: i % 8 === 3 ? 'API 과부하' : '',
    })));
  });
  await advance(page, 9000);
  const seen = await page.evaluate(() => {
    const hall = window.__quarn.hall;
    const area = { w: hall.app.screen.width, h: hall.app.screen.height };
    const box = (o, id) => {
      const b = o.getBounds();
      return { id, x: b.x, y: b.y, w: b.width, h: b.height };
    };
    const boxes = [];
    for (const [id, v] of hall.views) {
      if (v.label.visible && v.label.alpha > 0) boxes.push(box(v.label, `${id} name`));
      if (v.bubble.c.visible && v.bubble.c.alpha > 0) boxes.push(box(v.bubble.c, `${id} bubble`));
    }
    if (hall.badge.c.visible) boxes.push(box(hall.badge.c, 'waiting badge'));
    return { area, boxes };
  });
  await page.screenshot({ path: `${out}/hall-crowd-${sizeName}.png` });
  const { area, boxes } = seen;
  const r = (b) => `${b.id} ${Math.round(b.x)},${Math.round(b.y)} ${Math.round(b.w)}×${Math.round(b.h)}`;
  const outside = boxes.filter((b) => b.x < 0 || b.y < 0 || b.x + b.w > area.w || b.y + b.h > area.h);
  const clashes = [];
  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const [a, b] = [boxes[i], boxes[j]];
      if (a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h) clashes.push(`${r(a)} / ${r(b)}`);
    }
  }
  const at = `${sizeName} crowded hall (${area.w}×${area.h}, ${boxes.length} names and bubbles)`;
  check(boxes.some((b) => b.id.endsWith('name')) && boxes.some((b) => b.id.endsWith('bubble')), `${at}: names and bubbles show`);
  check(outside.length === 0, `${at}: all inside the canvas (${outside.map(r).join('; ')})`);
  check(clashes.length === 0, `${at}: none overlaps another (${clashes.slice(0, 6).join('; ')}${clashes.length > 6 ? ` … ${clashes.length}` : ''})`);
  await page.close();
}

// Every screen's root is styled by rules of its own: a screen whose style sheet lost its import
// would show as plain text. Each screen is opened from its control with the mouse and closed
// with the mouse on its close button.
import { advance, check, open, until } from './harness.mjs';

// The rules of the screen's own sheet, named by its class prefix, that style the root or an
// element in it.
function ownRules([sel, mark]) {
  const root = document.querySelector(sel);
  if (!root) return -1;
  const styles = (selector) => {
    try {
      return root.matches(selector) || !!root.querySelector(selector);
    } catch {
      return false;
    }
  };
  let n = 0;
  const walk = (rules) => {
    for (const r of rules) {
      if (r.selectorText) n += r.selectorText.split(',').some((s) => s.includes(mark) && styles(s)) ? 1 : 0;
      else if (r.cssRules) walk(r.cssRules);
    }
  };
  for (const sheet of document.styleSheets) walk(sheet.cssRules);
  return n;
}

// [name, how it opens, its root and its sheet's class prefix, its close button]
const SCREENS = [
  ['timeline', { click: '#btn-work' }, ['#wk-timeline', '.tl-'], '#wk-close'],
  ['board', { click: '#btn-work', then: '#wk-tab-board' }, ['#board', '.bd-'], '#wk-close'],
  ['diary', { click: '#btn-work', then: '#wk-tab-diary' }, ['#wk-diary', '.dy-'], '#wk-close'],
  ['workshop', { click: '#btn-workshop' }, ['#workshop', '.ws-'], '#ws-close'],
  ['ledger', { click: '#btn-ledger' }, ['#ledger', '.lg-'], '#ledger .x'],
  ['settings', { click: '#btn-settings' }, ['#settings', '.set-'], '#settings .x'],
  ['team', { click: '#btn-team' }, ['#team', '.tm-'], '#team .x'],
  ['guide', { click: '#btn-help' }, ['#guide', '.guide'], '#g-x'],
  ['convo', { event: 'quarn:convo', id: 'demo-quest' }, ['#convo', '.cv-'], '#convo .x'],
  ['review', { event: 'quarn:review', id: 'demo-quest' }, ['#review', '.rv-'], '#review .x'],
  ['term', { click: '#btn-term' }, ['#term', '.term-'], '#term-close'],
  ['roster', {}, ['#roster', '.r-'], null],
  ['vault', { click: '#vault' }, ['#vault', '.vt-'], null],
];

async function centreClick(page, sel) {
  const box = await page.locator(sel).first().boundingBox();
  if (!box) return false;
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  return true;
}

export async function run() {
  const page = await open('', { width: 1440, height: 900 });
  await page.evaluate(() => window.__quarn.ui.posters.close());
  await advance(page, 100);
  for (const [name, how, root, close] of SCREENS) {
    if (how.click) check(await centreClick(page, how.click), `${name}: its control is on screen`);
    if (how.event) {
      await page.evaluate(async ([ev, id]) => {
        const s = (await window.__quarn.bridge.getState()).adventurers.find((a) => a.id === id);
        window.dispatchEvent(new CustomEvent(ev, { detail: s }));
      }, [how.event, how.id]);
    }
    await advance(page, 100);
    if (how.then) {
      await until(page, (sel) => !!document.querySelector(sel), how.then);
      await centreClick(page, how.then);
      await advance(page, 100);
    }
    await until(page, (sel) => !!document.querySelector(sel), root[0]);
    const rules = await page.evaluate(ownRules, root);
    check(rules > 0, `${name}: ${root[0]} is styled by its own sheet (${rules} rules)`);
    if (!close) continue;
    check(await centreClick(page, close), `${name}: its close button is on screen`);
    await advance(page, 100);
    const shut = await page.evaluate(() => !document.querySelector('dialog[open]') && !document.body.classList.contains('term-open'));
    check(shut, `${name}: a mouse press on its close button closes it`);
  }
}

// Main window in both themes, the theme chooser, approvals and posters, roster order and
// filters, the hall's spots and the compact layout.
import { advance, check, open, out, pendingIds, posterKey, posterOpen } from './harness.mjs';

export async function run() {
  for (const theme of ['fantasy-quarn', 'joseon-court']) {
    const page = await open(`?theme=${theme}`);
    check(await posterOpen(page), `${theme}: the oldest request opens as a poster at start`);
    await page.keyboard.press('Escape');
    check(!(await posterOpen(page)), `${theme}: Esc closes the poster`);
    check(await page.isVisible('#demo'), `${theme}: demo badge shown`);
    await advance(page, 1200);
    await page.screenshot({ path: `${out}/main-${theme}.png` });
    await page.close();
  }

  {
    const page = await open('?welcome');
    check(await page.isVisible('#theme-chooser'), 'first-run theme chooser opens with ?welcome');
    check((await page.locator('#theme-chooser .theme-card').count()) === 2, 'chooser shows both built-in themes');
    await page.screenshot({ path: `${out}/theme-chooser.png` });
    await page.close();
  }

  {
    const page = await open();
    await page.keyboard.press('Escape');
    const column = page.locator('#approvals');
    check((await column.locator('.card.req').count()) >= 1, 'approvals column has a request card');
    check((await column.locator('.card.ask.can').count()) === 1, 'approvals column has an answerable question card');
    await column.screenshot({ path: `${out}/approvals.png` });

    // Request poster: guard time, arrows, "always" on the second press, Esc.
    const oldest = (await pendingIds(page))[0];
    await page.evaluate((k) => window.dispatchEvent(new CustomEvent('quarn:poster', { detail: k })), 'r' + oldest);
    await page.keyboard.press('1');
    await advance(page, 100);
    check((await pendingIds(page)).includes(oldest) && (await posterKey(page)) === 'r' + oldest, 'poster: 1 right after opening is swallowed');
    await page.screenshot({ path: `${out}/poster-request.png` });
    const pos = () => page.locator('.p-nav .pos').textContent();
    const first = await pos();
    await page.keyboard.press('ArrowRight');
    const second = await pos();
    await page.keyboard.press('ArrowLeft');
    check(first === `1 / ${first.split(' / ')[1]}` && second.startsWith('2 /') && (await pos()) === first, 'poster: arrows step between posters');
    await advance(page, 900);
    await page.keyboard.press('2');
    await advance(page, 50);
    const armed = await page.locator('.poster .act.always').getAttribute('class');
    const hint = await page.locator('.poster .act.always kbd').textContent();
    check(armed.includes('armed') && hint === '2 한 번 더' && (await pendingIds(page)).includes(oldest), 'poster: first 2 arms "always"');
    await page.keyboard.press('2');
    await advance(page, 1200);
    check(!(await pendingIds(page)).includes(oldest), 'poster: second 2 decides "always"');
    check(await posterOpen(page), 'poster: moves on to the next item after deciding');
    await page.keyboard.press('Escape');
    check(!(await posterOpen(page)), 'poster: Esc closes');

    // Question poster: the answer stays disabled until every item is answered.
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('quarn:poster', { detail: 'qdemo-ask' })));
    const answer = page.locator('#p-answer');
    check(await answer.isDisabled(), 'question: answer disabled at first');
    await page.keyboard.press('1');
    await advance(page, 50);
    check((await page.locator('.q-opt.on').count()) === 0, 'question: digits swallowed right after opening');
    await advance(page, 1300);
    await page.keyboard.press('1');
    await advance(page, 50);
    check(await answer.isDisabled(), 'question: still disabled with one item answered');
    check((await page.locator('.q-item.target').getAttribute('data-i')) === '1', 'question: a single-choice pick moves to the next item');
    await page.keyboard.press('3');
    await advance(page, 50);
    check(!(await answer.isDisabled()), 'question: enabled once every item is answered');
    await page.screenshot({ path: `${out}/poster-question.png` });
    await page.keyboard.press('Enter');
    await advance(page, 1300);
    const asker = await page.evaluate(async () => (await window.__quarn.bridge.getState()).adventurers.find((s) => s.id === 'demo-ask'));
    check(asker.question === null, 'question: Enter sends the answer');

    // Roster: awaiting first, filters by agent.
    const firstRow = await page.locator('#roster .r-row').first().getAttribute('class');
    check(firstRow.includes('s-awaiting'), 'roster: a waiting session comes first');
    await page.locator('#roster .r-filters button', { hasText: 'Codex' }).click();
    const ids = await page.locator('#roster .r-row').evaluateAll((rows) => rows.map((r) => r.dataset.id));
    check(ids.length === 2 && ids.every((id) => ['demo-hurt', 'demo-ask'].includes(id)), 'roster: the Codex filter keeps only Codex sessions');
    await page.locator('#roster .r-filters button', { hasText: '전체' }).click();
    check((await page.locator('#roster .r-row').count()) === 8, 'roster: 전체 clears the filter');

    // Hall: one button per spot; with nothing to answer the desk opens the ledger.
    check((await page.locator('.hall-nav button').count()) === 6, 'hall: a button per spot');
    check((await page.locator('#hall canvas').count()) === 1, 'hall: canvas drawn');
    await page.keyboard.press('Escape');
    check((await pendingIds(page)).length === 0, 'nothing left to answer');
    await page.evaluate(() => window.addEventListener('quarn:ledger', () => (window.__ledgerAsked = true)));
    await page.locator('.hall-nav button[data-spot="desk"]').click();
    check(await page.evaluate(() => window.__ledgerAsked === true), 'hall: the desk opens the ledger when nothing waits');
    await page.close();
  }

  {
    const page = await open('', { width: 500, height: 700 });
    await page.keyboard.press('Escape');
    check(await page.evaluate(() => document.body.classList.contains('compact')), 'compact below 560 px');
    await page.click('#btn-roster');
    check(await page.evaluate(() => document.body.classList.contains('roster-drawer')), 'compact: roster button opens the drawer');
    await page.click('#btn-roster');
    await advance(page, 1000);
    await page.screenshot({ path: `${out}/compact.png` });
    await page.close();
  }
}

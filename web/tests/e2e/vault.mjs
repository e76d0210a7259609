// The cost box, the stamina strip and the decision ledger on the demo's figures: the box's
// closed and opened lines, the budget bar over its limit, the two accounts' limit groups with
// their marks, a limit map pushed later, and the ledger's tiles and result words.
import path from 'node:path';
import { advance, check, open, out } from './harness.mjs';

const texts = (page, sel) => page.locator(sel).allTextContents();
const text = (page, sel) => page.locator(sel).first().textContent();

export async function run() {
  const page = await open();
  await page.evaluate(() => window.__quarn.ui.posters.close());
  await advance(page, 1000);

  check(await page.isVisible('#vault'), 'vault: shown once the first summary is read');
  check((await text(page, '#vault .vt-title')) === '쿼른 금고', 'vault: titled with the theme word');
  check((await text(page, '#vault .vt-row')) === '오늘 ₩19,596이번 달 ₩600,000', `vault: today and this month (${await text(page, '#vault .vt-row')})`);
  check(await page.locator('#vault .vt-bar.over').count() === 1, 'vault: the budget bar is over at 120 %');
  check(await page.locator('#vault .vt-detail').count() === 0, 'vault: closed at start');

  await page.click('#vault');
  check(await page.locator('#vault.open .vt-detail').count() === 1, 'vault: a press opens the detail');
  check((await text(page, '#vault .vt-api')) === 'API 단가로 샀다면 이번 달 ₩600,000어치 ($434.78)', 'vault: the API-price line');
  check((await text(page, '#vault .vt-week')) === '이번 주 ₩152,000 · 지난주 이맘때 ₩131,000 (+16%)', `vault: the week line (${await text(page, '#vault .vt-week')})`);
  check((await text(page, '#vault .vt-budget.over')) === '월 예산 ₩500,000 중 120%', 'vault: the budget line marked over');
  const headings = await texts(page, '#vault .vt-list h4');
  check(headings.join('|') === '계정별|모델별|프로젝트별', `vault: the three lists (${headings})`);
  const accounts = await texts(page, '#vault .vt-list:first-of-type li');
  check(accounts.join('|') === '기본 계정₩429,000|work 계정₩171,000', `vault: the accounts (${accounts})`);
  check((await text(page, '#vault .vt-unknown')) === '단가를 모르는 모델(₩0으로 셈): claude-experimental-x', 'vault: the models without a price');
  check((await text(page, '#vault .vt-rate')).startsWith('$1 = ₩1,380 · 오늘 환율 ('), 'vault: the rate line');

  // The hall's chest toggles the same box.
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('quarn:vault')));
  check(await page.locator('#vault.open').count() === 0, 'vault: the page event closes it again');

  // Stamina: two accounts, the work account closest to its limits.
  const groups = await page.locator('#stamina .st-group').evaluateAll((gs) => gs.map((g) => [g.dataset.account, g.classList.contains('top')]));
  check(JSON.stringify(groups) === JSON.stringify([['기본', false], ['work', true]]), `stamina: one group per account, work on top (${JSON.stringify(groups)})`);
  const marks = await page.locator('#stamina .st-group[data-account="work"] .st-win').evaluateAll((ws) => ws.map((w) => `${w.textContent}:${w.className}`));
  check(JSON.stringify(marks) === JSON.stringify(['5시간91%:st-win warn', '주간84%:st-win warn', '지출45%:st-win']), `stamina: windows and marks (${marks})`);
  const tip = await page.getAttribute('#stamina', 'title');
  check(tip === '기본: 5시간 62% · 주간 38%\nwork: 5시간 91% · 주간 84%', `stamina: the strip's tooltip (${tip})`);
  await page.screenshot({ path: path.join(out, 'vault-stamina.png') });

  // A later push with one account at 96 %: a single group that ends on its recovery time.
  await page.evaluate(() => {
    const now = Date.now();
    window.__quarn.ui.stamina.set({ 기본: { fiveHour: { usedPct: 96, resetsAt: now + 75 * 60_000 }, sevenDay: null, spendPct: null, spendUsedUsd: null, spendLimitUsd: null, updated: now } });
  });
  check((await texts(page, '#stamina .st-win.crit')).join('|') === '5시간96%', 'stamina: crit from 95 %');
  check((await text(page, '#stamina .reset')) === '1:15 뒤 회복', `stamina: a single account ends on its recovery time (${await text(page, '#stamina .reset')})`);
  // Past its reset the window reads 0 at the next 30 s redraw.
  await page.evaluate(() => {
    const now = Date.now();
    window.__quarn.ui.stamina.set({ 기본: { fiveHour: { usedPct: 96, resetsAt: now + 5_000 }, sevenDay: null, spendPct: null, spendUsedUsd: null, spendLimitUsd: null, updated: now } });
  });
  check((await texts(page, '#stamina .st-pct')).join('|') === '96%', 'stamina: 96 % until the reset');
  await advance(page, 31_000);
  check((await texts(page, '#stamina .st-pct')).join('|') === '0%', 'stamina: a passed reset reads 0 %');

  await page.evaluate(() => window.__quarn.ui.stamina.set({}));
  check((await text(page, '#stamina .st-connect')) === '스태미나 —', 'stamina: without limits one button to connect the status line');
  await page.click('#stamina .st-connect');
  await advance(page, 300);
  check(await page.evaluate(() => document.getElementById('settings').open), 'stamina: the button opens the settings');
  await page.keyboard.press('Escape');

  // The ledger on today's figures.
  await page.click('#btn-ledger');
  await advance(page, 200);
  const tiles = await page.locator('#ledger .lg-tile').evaluateAll((ts) => ts.map((t) => t.textContent));
  check(tiles[0] === '14결정' && tiles[1] === '11결재(늘 허용 2)' && tiles[6] === '31끝낸 턴', `ledger: the tiles (${tiles})`);
  const results = await texts(page, '#ledger .lg-result');
  check(results.includes('끊김') && results.includes('시간 초과'), `ledger: the result words (${results})`);
  await page.locator('#ledger').screenshot({ path: path.join(out, 'vault-ledger.png') });
  await page.close();
}

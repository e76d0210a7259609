// The work dialog's timeline in demo mode: the ranges and period steps, lanes with work and wait
// bars and markers, the kind chips, one lane alone, the search that applies after a pause, and
// the summary; a screenshot of each stage.
import { advance, check, open, out, until } from './harness.mjs';

const count = (page, sel) => page.locator(sel).count();

async function settle(page) {
  await advance(page, 50);
  for (let i = 0; i < 3; i++) await page.evaluate(() => 0);
}

export async function run() {
  const page = await open();
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('quarn:poster-close')));
  await advance(page, 400);
  await page.click('#btn-work');
  await until(page, () => document.querySelector('#work[open] .tl-lane'));
  const tabs = await page.locator('#work .wk-tabs button').allTextContents();
  check(tabs.join('|') === '타임라인|작업 보드|원정 일지·레벨', `work: the three tabs (${tabs})`);
  check(await page.locator('#tl-range-today').getAttribute('class') === 'on', 'timeline: opens on today');
  check(await page.locator('#tl-next').isDisabled(), 'timeline: ▶ is disabled at the current period');
  check(await count(page, '#work .tl-bar.work') > 0 && await count(page, '#work .tl-bar.wait') > 0, 'timeline: work and wait bars');
  check(await count(page, '#work .tl-lane.git') > 0, 'timeline: a repository lane');
  await page.locator('#work').screenshot({ path: `${out}/timeline-today.png` });

  await page.click('#tl-range-week');
  await until(page, () => document.querySelector('#tl-range-week.on') && document.querySelector('#work .tl-mark'));
  check(/^\d+\/\d+ – \d+\/\d+$/.test(await page.locator('.tl-period').textContent()), 'timeline: the week shows its two short dates');
  await page.click('#tl-prev');
  await until(page, () => !document.querySelector('#tl-next').disabled);
  check(true, 'timeline: ◀ steps back and ▶ comes alive');
  await page.click('#tl-range-quarter');
  await until(page, () => document.querySelector('#tl-range-quarter.on'));
  check(await page.locator('#tl-prev').isDisabled() && await page.locator('#tl-next').isDisabled(), 'timeline: the quarter cannot step');

  await page.click('#tl-range-week');
  await until(page, () => document.querySelector('#tl-range-week.on') && document.querySelector('#work .tl-mark.k-prompt'));
  await page.click('#tl-kind-prompt');
  await settle(page);
  check(await count(page, '#work .tl-mark.k-prompt') === 0 && await count(page, '#work .tl-item.k-prompt') === 0, 'timeline: the prompt chip hides its markers and items');
  await page.click('#tl-kind-prompt');
  await settle(page);
  check(await count(page, '#work .tl-mark.k-prompt') > 0, 'timeline: pressed again, the prompts are back');

  // One lane alone, and back.
  const lanes = await count(page, '#work .tl-lane');
  await page.locator('#work .tl-lane .tl-label').first().click();
  await settle(page);
  check(await count(page, '#work .tl-lane') === 1 && await count(page, '#tl-laneonly') === 1, 'timeline: a lane label shows that lane alone');
  await page.click('#tl-laneonly');
  await settle(page);
  check(await count(page, '#work .tl-lane') === lanes, 'timeline: the chip shows every lane again');

  // The search applies 160 ms after the last key, keeping the focus.
  const before = await count(page, '#work .tl-item');
  await page.locator('#tl-search').fill('커밋이 없는 말');
  await advance(page, 100);
  check(await count(page, '#work .tl-item') === before, 'timeline: no search before the pause');
  await advance(page, 100);
  await settle(page);
  check(await page.locator('#work .tl-empty').textContent() === '찾는 말이 든 기록이 없어요', 'timeline: a search without hits says so');
  check(await page.evaluate(() => document.activeElement?.id) === 'tl-search', 'timeline: the search box keeps the focus');
  await page.locator('#tl-search').fill('');
  await advance(page, 200);
  await settle(page);
  const summary = await page.locator('#work .tl-side .tl-card h4').allTextContents();
  check(summary[0] === '기간 요약', `timeline: the period summary (${summary})`);
  check((await page.locator('#work .tl-foot').textContent()).startsWith('🔒 이 기록은 이 PC 밖으로 나가지 않아요 · 세션 기록 '), 'timeline: the footer');
  await page.locator('#work').screenshot({ path: `${out}/timeline-week.png` });

  await page.click('#wk-tab-board');
  await until(page, () => document.querySelector('#work[open] #board'));
  check(await page.locator('#wk-tab-board').getAttribute('aria-selected') === 'true', 'work: the board sits under its tab');
  await page.click('#wk-tab-timeline');
  await until(page, () => document.querySelector('#work[open] #wk-timeline .tl-lane'));
  check(true, 'work: back on the timeline, drawn from memory');

  await page.click('#wk-close');
  await until(page, () => !document.querySelector('#work[open]'));
  check(true, 'work: ✕ closes the dialog');
}

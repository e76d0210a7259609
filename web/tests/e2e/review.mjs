// The review of changes: the working tree's files with a diff in one column and side by side,
// the keyboard on the file list, the agent's edits by turn with the failed one marked, and the
// layout choice kept in local storage.
import path from 'node:path';
import { advance, check, open, out } from './harness.mjs';

async function openReview(page, id) {
  await page.evaluate(async (id) => {
    const s = (await window.__quarn.bridge.getState()).adventurers.find((a) => a.id === id);
    window.dispatchEvent(new CustomEvent('quarn:review', { detail: s }));
  }, id);
  for (let i = 0; i < 50 && await page.locator('#review .rv-item, #review .rv-note').count() === 0; i++) await advance(page, 50);
}

export async function run() {
  const page = await open('', { width: 1280, height: 1000 });
  await page.keyboard.press('Escape');
  await page.evaluate(() => localStorage.removeItem('hemlar.review.split'));
  await openReview(page, 'demo-quest');
  check(await page.locator('dialog#review[open]').count() === 1, 'the review opens as a dialog');
  const heading = await page.locator('#review h2').textContent();
  check(heading.startsWith('변경 보기 — '), `the heading names the session (${heading})`);
  check(await page.locator('#rv-tab-git').textContent() === '작업 폴더(git) 4파일 +10 −1', 'the git tab counts files and lines');
  check(await page.locator('#rv-tab-turns').textContent() === '에이전트가 고친 것 2턴', 'the turns tab counts turns');
  const items = await page.locator('#review .rv-item').allTextContents();
  check(items.length === 4 && items[2].startsWith('U') && items[3].endsWith('바이너리'), `the file list with badges (${items})`);
  check(await page.locator('#review .rv-item').nth(2).getAttribute('title') === '새 파일(추적 안 함) · docs/notes.md', 'an untracked file is titled as such');

  // One column first: numbers, signs and text per line.
  const one = await page.locator('#review .rv-file tr').allTextContents();
  check(one.length === 8 && one[1] === '9-  return [...list].sort(byName);', `one column (${one[1]})`);
  await page.locator('#review').screenshot({ path: path.join(out, 'review-one.png') });

  // Side by side: the removed line beside the first added one, the store remembers.
  await page.locator('#rv-layout').click();
  check(await page.evaluate(() => localStorage.getItem('hemlar.review.split')) === '1', 'the layout is stored');
  check(await page.locator('#rv-layout').textContent() === '나란히 ▸ 한 줄로', 'the toggle names the way back');
  const cells = await page.locator('#review .rv-file tr').nth(1).locator('td').allTextContents();
  check(cells.join('|') === '9|  return [...list].sort(byName);|9|  return [...list].sort((a, b) => waitOf(b) - waitOf(a) || byName(a, b));', `side by side (${cells})`);
  await page.locator('#review').screenshot({ path: path.join(out, 'review-split.png') });

  // The keyboard moves through the files; a binary file shows no content.
  await page.locator('#review .rv-item').first().focus();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  check(await page.locator('#review .rv-fhead').textContent() === 'assets/icon.png · 고침', 'Arrow Down reaches the last file');
  check(await page.locator('#review .rv-file .rv-note').textContent() === '바이너리(또는 큰) 파일이라 내용은 보여 주지 않아요', 'binary files show the note');
  check(await page.evaluate(() => document.activeElement?.getAttribute('data-index')) === '3', 'the focus follows the choice');

  // Refreshing keeps the chosen file.
  await page.locator('#rv-refresh').click();
  for (let i = 0; i < 20; i++) await advance(page, 50);
  check(await page.locator('#review .rv-fhead').textContent() === 'assets/icon.png · 고침', 'a refresh keeps the chosen file');

  // The agent's edits: newest turn first, the failed edit tagged, a new file in one column.
  await page.locator('#rv-tab-turns').click();
  const prompts = await page.locator('#review .rv-prompt b').allTextContents();
  check(prompts.join('|') === '목록이 대기 시간 순으로 정렬되게 고쳐 줘|메모도 남겨 줘', `the turns as the answer orders them (${prompts})`);
  check(await page.locator('#review .rv-edit.bad .rv-failed').textContent() === '실패(적용 안 됨)', 'the failed edit is tagged');
  const writes = page.locator('#review .rv-edit', { hasText: 'Write' });
  check(await writes.locator('table.rv-one').count() === 1, 'a created file stays in one column when side by side is on');
  check(await page.locator('#review .rv-edit').first().locator('table.rv-split').count() === 1, 'an edit with old text goes side by side');
  await page.locator('#review').screenshot({ path: path.join(out, 'review-turns.png') });

  await page.keyboard.press('Escape');
  check(await page.locator('dialog#review[open]').count() === 0, 'Escape closes the review');
  await openReview(page, 'demo-quest');
  check(await page.locator('#rv-layout').textContent() === '나란히 ▸ 한 줄로', 'the layout choice holds for the next opening');
  await page.close();
}

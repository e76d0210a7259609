// The repository board in demo mode: opened from the work tool's board tab, its columns sort pull requests
// and branches by CI, the branch table shows the branches' state, and another repository is
// chosen from the selector.
import { advance, check, open, out, until } from './harness.mjs';

const text = (page, sel) => page.locator(sel).innerText();

export async function run() {
  const page = await open();
  await page.keyboard.press('Escape');
  await page.locator('#btn-work').click();
  await page.locator('#wk-tab-board').click();
  await until(page, () => !!document.querySelector('#work[open] #bd-branches'));
  check(await page.locator('#work').isVisible(), 'board: the work tool opens the board under its tab');

  const fail = await text(page, '#bd-col-fail');
  check(fail.includes('홀 장면 그리기') && fail.includes('ci/lint-rules'), 'board: the failed column has the failing pull request and the failing branch without one');
  check(!fail.includes('⎇ feat/hall-scene\nCI'), 'board: a failing branch with an open pull request is shown once');
  check(fail.includes('CI 실패 · build, e2e (chromium) 외 1'), 'board: the CI badge names the first two failed checks');
  check(await page.locator('#bd-fix-43').isVisible(), 'board: a failed pull request offers the fix text');
  const review = await text(page, '#bd-col-review');
  check(review.includes('목록을 대기 시간 순으로') && review.includes('초안') && review.includes('승인됨'), 'board: open pull requests in review with their tags');
  const merged = await text(page, '#bd-col-merged');
  check(merged.includes('포스터 키보드') && !merged.includes('설치 안내'), 'board: only merges of the last 7 days are in the merged column');
  check((await text(page, '#bd-news')).includes('설치 안내'), 'board: an older merge is still in the news');

  const table = await text(page, '#bd-branches');
  check(table.includes('기본 브랜치 main 기준'), 'board: the branch table names the default branch');
  const main = await text(page, '#bd-row-main');
  check(main.includes('기본') && main.includes('—'), 'board: the default branch row');
  const gone = await text(page, '[id="bd-row-old/experiment"]');
  check(gone.includes('원격에서 지워짐') && gone.includes('+9 −30'), 'board: a branch gone on the remote with its distance');
  check((await text(page, '#bd-github')).startsWith('GitHub me/tollvane-web'), 'board: the GitHub button names the repository');
  check((await text(page, '.bd-foot')).includes('읽음'), 'board: the footer says when it was read');
  await page.screenshot({ path: `${out}/board.png` });

  const options = await page.locator('#bd-repo option').allInnerTexts();
  check(options.length === 2 && options[1].startsWith('api-server'), 'board: the selector lists both repositories');
  await page.locator('#bd-repo').selectOption({ index: 1 });
  await until(page, () => document.querySelector('#bd-github')?.textContent?.includes('api-server'));
  check((await text(page, '#bd-github')).includes('me/api-server'), 'board: choosing another repository loads its board');

  await page.locator('#bd-refresh').click();
  await advance(page, 50);
  await until(page, () => document.querySelector('#bd-refresh')?.textContent === '새로 고침');
  check(await page.locator('#bd-branches').isVisible(), 'board: a refresh keeps the board');
  await page.keyboard.press('Escape');
  check(!(await page.locator('#work').isVisible()), 'board: Escape closes it');
}

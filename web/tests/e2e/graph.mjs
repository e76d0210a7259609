// The conversation graph tab: the demo conversation's fork, the folded run of tool calls that
// opens when pressed, the dimmed category, the turn strip and the detail of a failed call.
import path from 'node:path';
import { advance, check, open, out } from './harness.mjs';

async function openConvo(page, id) {
  await page.evaluate(async (id) => {
    const s = (await window.__quarn.bridge.getState()).adventurers.find((a) => a.id === id);
    window.dispatchEvent(new CustomEvent('quarn:convo', { detail: s }));
  }, id);
}

async function settle(page, test) {
  for (let i = 0; i < 100; i++) {
    if (await page.evaluate(test)) return true;
    await advance(page, 50);
  }
  return false;
}

const rows = (page) => page.evaluate(() => [...document.querySelectorAll('#convo .gv-row')].map((r) => ({
  row: Number(r.dataset.row), text: r.textContent, cls: r.className,
})));

export async function run() {
  const page = await open('', { width: 1280, height: 1000 });
  await page.keyboard.press('Escape');
  await openConvo(page, 'demo-quest');
  await page.locator('#cv-mode-graph').click();
  check(await settle(page, () => document.querySelectorAll('#convo .gv-row').length > 0), 'the graph tab draws rows');
  check(await page.locator('#convo .cv-body').isHidden(), 'the bubbles are hidden on the graph tab');

  const head = await page.locator('#convo .gv-count').textContent();
  check(head === '턴 3 · 노드 16 · 갈래 1', `the head line counts turns, nodes and forks (${head})`);
  const first = await rows(page);
  const group = first.find((r) => r.cls.includes('group'));
  check(group?.row === 2 && group.text.includes('도구 5번 읽기 4 · 실행 1 · 실패 1 — 눌러서 펼치기'), `five chained calls fold into one row (${group?.text})`);
  check(first.length === 12, `16 nodes in 12 rows (${first.length})`);
  const fork = first.find((r) => r.row === 11);
  check(fork?.text.includes('갈래'), 'the rewound prompt is marked as a branch');
  check(await page.locator('#convo path.gv-fork').count() === 1, 'one orange curve for the fork');
  const rail = await page.locator('#convo .gv-rows').evaluate((n) => getComputedStyle(n).getPropertyValue('--rail').trim());
  check(rail === '38px', `two rails make the rail area 38 px wide (${rail})`);
  check(await page.locator('#convo .gv-turn').count() === 3, 'one strip button per turn');
  const title = await page.locator('#convo .gv-turn').first().getAttribute('title');
  check(/^턴 1 · \d\d:\d\d–\d\d:\d\d · 목록이 대기 시간 순으로 정렬되게 고쳐 줘 · 오류 1$/.test(title ?? ''), `the turn's title (${title})`);
  await page.locator('#convo').screenshot({ path: path.join(out, 'graph.png') });

  // The group opens; the failed call shows its result in the detail pane.
  await page.locator('#convo .gv-row.group').click();
  const opened = await rows(page);
  check(opened.length === 16 && !opened.some((r) => r.cls.includes('group')), `the group expands to its calls (${opened.length})`);
  await page.locator('#convo .gv-row[data-row="6"]').click();
  const detail = await page.locator('#convo .gv-detail').textContent();
  check(detail.includes('Bash · 실행') && detail.includes('결과 · 실패') && detail.includes('FAIL order.test.ts'), `the failed call's detail (${detail})`);
  check(await page.locator('#convo .gv-row.sel').count() === 1, 'one row is selected');

  // Dimming a category dims its rows and keeps the selection.
  await page.locator('#convo .gv-chip[data-cat="read"]').click();
  const dimmed = await rows(page);
  check(dimmed.filter((r) => r.cls.includes('dim')).map((r) => r.row).join() === '2,3,4,5', 'the read calls are dimmed');
  check(await page.locator('#convo .gv-row.sel').getAttribute('data-row') === '6', 'the selection survives the redraw');
  check((await page.locator('#convo .gv-detail').textContent()).includes('결과 · 실패'), 'and so does its detail');
  await page.locator('#convo .gv-row[data-row="12"]').click();
  check((await page.locator('#convo .gv-detail').textContent()).includes('결과 아직 없음'), 'a call without a result says so');

  // Back to the bubbles, and the change review from the header.
  await page.locator('#cv-mode-bubbles').click();
  check(await page.locator('#convo .gv').isHidden(), 'the bubbles tab hides the graph');

  // A Codex conversation has no transcript to draw: no graph tab, even when it was the last one
  // chosen, and its bubbles show.
  await page.locator('#cv-mode-graph').click();
  const codex = await page.evaluate(async () => (await window.__quarn.bridge.getState()).adventurers.find((a) => a.agent === 'codex')?.id);
  check(Boolean(codex), 'the demo has a Codex session');
  await openConvo(page, codex);
  check(await settle(page, () => document.querySelector('#convo .cv-info b')?.textContent !== ''), 'the Codex conversation opens');
  check(await page.locator('#convo .cv-mode').count() === 0, 'a Codex conversation offers no graph tab');
  check(await page.locator('#convo .gv').isHidden(), 'and shows no graph');
  check(await page.locator('#convo .cv-body').isVisible(), 'but its bubbles');
  await page.close();
}

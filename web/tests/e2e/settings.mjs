// The settings dialog in demo mode: every section in order (a screenshot each), the hook and
// status-line switches, the quiet hours, comfort, the budget, themes (a change survives the
// reload that stands for a restart), the update section and bar, and the theme chooser's pointer.
import { advance, check, open, out, until } from './harness.mjs';

const SECTIONS = ['set-hooks', 'set-accounts', 'set-codex', 'set-stamina', 'set-alerts', 'set-phone', 'set-budget', 'set-comfort', 'set-theme', 'set-update', 'set-privacy'];

const toastText = (page) => page.evaluate(() => {
  const t = document.getElementById('toast');
  return t && !t.hidden ? t.textContent : null;
});
const stateLine = (page, id) => page.locator(`#${id} .state`).first().textContent();

async function openSettings(page) {
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('quarn:poster-close')));
  await advance(page, 400);
  await page.click('#btn-settings');
  await until(page, () => document.querySelector('#settings[open] #set-privacy'));
}

// Opens (or rebuilds) the settings the way other screens do, the dialog being modal.
const reopen = (page) => page.evaluate(() => window.dispatchEvent(new CustomEvent('quarn:settings', { detail: {} })));

// Settles the settings after an action: its command, the rebuild and the toast.
async function settle(page, ms = 50) {
  await advance(page, ms);
  // Each evaluation is a task of its own: the promise chains of the answers run in between.
  for (let i = 0; i < 3; i++) await page.evaluate(() => 0);
}

export async function run() {
  {
    const page = await open();
    await openSettings(page);
    const ids = await page.locator('#settings .set-sec').evaluateAll((list) => list.map((s) => s.id));
    check(JSON.stringify(ids) === JSON.stringify(SECTIONS), `settings: the sections in order (${ids})`);
    for (const id of SECTIONS) {
      await page.locator(`#${id}`).scrollIntoViewIfNeeded();
      await page.locator('#settings').screenshot({ path: `${out}/settings-${id}.png` });
    }
    check((await page.locator('#set-accounts .remove').allTextContents()).join('|') === '숨기기', 'accounts: the default account has no remove button');
    check((await page.locator('#set-privacy').textContent()).includes('텔레메트리'), 'privacy: the statement is there');

    // Hooks off and on again; the dialog is rebuilt from the answers.
    await page.locator('#set-hooks button', { hasText: '연결 해제' }).click();
    await until(page, () => document.querySelector('#set-hooks .state')?.textContent.startsWith('○'));
    check((await toastText(page)) === '연결을 해제했어요', 'hooks: 연결 해제 toasts and the state reads off');
    await page.locator('#set-hooks button', { hasText: '연결하기' }).click();
    await until(page, () => document.querySelector('#set-hooks .state')?.textContent.startsWith('●'));
    check((await page.locator('#set-hooks button').allTextContents()).join('|') === '결재 연결 다시 하기|연결 시험|연결 해제', 'hooks: connected again with its three buttons');

    // Two quick openings build the dialog once, from the later one.
    const builds = await page.evaluate(async () => {
      const body = document.querySelector('#settings .body');
      let n = 0;
      const seen = new MutationObserver(() => n++);
      seen.observe(body, { childList: true });
      const s = window.__quarn.ui.settings;
      await Promise.all([s.open(), s.open()]);
      await new Promise((r) => queueMicrotask(r));
      seen.disconnect();
      return n;
    });
    check(builds === 1, `settings: two quick openings build once (${builds})`);

    // The connection test: the settings close, the poster shows the test request, a decision
    // travels back as the success toast.
    await page.locator('#set-hooks button', { hasText: '연결 시험' }).click();
    await settle(page);
    check(!(await page.evaluate(() => document.getElementById('settings').open))
      && (await toastText(page)) === '시험 결재 요청을 보냈어요 — 떠오른 창에서 아무 버튼이나 눌러 보세요', 'connection test: closes the settings and says it was sent');
    await settle(page, 1000);
    const testReq = await page.evaluate(async () => (await window.__quarn.bridge.getState()).adventurers.find((a) => a.id === 'hemlar-connection-test')?.pending[0]?.reqId);
    check(testReq !== undefined && (await page.evaluate(() => window.__quarn.ui.posters.cur)) === 'r' + testReq, 'connection test: the poster shows the test request');
    await page.evaluate((id) => window.__quarn.bridge.decide(id, 'allow'), testReq);
    await settle(page);
    check((await toastText(page)) === "연결 시험 성공 — '결재' 신호가 Claude Code 까지 갔어요", 'connection test: the success toast');
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('quarn:poster-close')));
    await settle(page, 1000);
    await reopen(page);
    await until(page, () => document.querySelector('#settings[open] #set-stamina'));

    // The status line.
    await page.locator('#set-stamina button', { hasText: '상태줄 연결 해제' }).click();
    await until(page, () => document.querySelector('#set-stamina button')?.textContent === '한도 보기 연결');
    check((await stateLine(page, 'set-stamina')) === '○ 연결 안 됨', 'status line: removed');

    // Quiet hours: a stored pair outside the list is its own option, selected.
    await page.evaluate(() => window.__quarn.ui.setPrefs({ quietHours: [60, 300] }));
    await reopen(page);
    await until(page, () => [...document.querySelectorAll('#set-alerts option')].some((o) => o.textContent === '01:00 ~ 05:00'));
    const picked = await page.evaluate(() => {
      const s = [...document.querySelectorAll('#set-alerts select')][0];
      return s.options[s.selectedIndex].textContent;
    });
    check(picked === '01:00 ~ 05:00', `quiet hours: the stored pair is selected (${picked})`);
    await page.locator('#set-alerts select').first().selectOption({ label: '밤 11시 ~ 아침 7시' });
    await settle(page);
    check(JSON.stringify(await page.evaluate(() => window.__quarn.ui.prefs.quietHours)) === '[1380,420]', 'quiet hours: a choice is saved at once');

    // Budget: a number is saved, anything else saves 0.
    await page.locator('#set-budget input').fill('300000');
    await page.locator('#set-budget input').dispatchEvent('change');
    await settle(page);
    check(await page.evaluate(() => window.__quarn.ui.prefs.budgetKrw) === 300000, 'budget: saved');

    // Comfort, by the keyboard: the rebuild after the change gives the focus back to the button
    // pressed, and a rebuild from elsewhere (a theme list that changed) keeps it too.
    const focusedText = () => page.evaluate(() => {
      const a = document.activeElement;
      return a?.closest('.set-sec') ? `${a.closest('.set-sec').id}: ${a.textContent}` : `(${a?.tagName})`;
    });
    await page.locator('#set-comfort button', { hasText: '눈 편하게 한 번에' }).focus();
    await page.keyboard.press('Enter');
    await settle(page, 400);
    check((await focusedText()) === 'set-comfort: 눈 편하게 한 번에', `comfort: the focus stays on the button after the rebuild (${await focusedText()})`);
    await reopen(page);
    await settle(page);
    check((await focusedText()) === 'set-comfort: 눈 편하게 한 번에', `settings: a rebuild keeps the focused control (${await focusedText()})`);
    await page.keyboard.press('Tab');
    check((await focusedText()) === 'set-comfort: 처음대로', `settings: Tab goes on from the kept control (${await focusedText()})`);
    const classes = await page.evaluate(() => document.documentElement.className);
    check(classes.includes('calm') && classes.includes('soft'), `comfort: calm and soft (${classes})`);
    check((await toastText(page)) === '눈 편하게 바꿨어요 — 글자 크게·움직임 줄임·차분한 색', 'comfort: the toast');
    await page.evaluate(() => document.activeElement?.blur());
    await page.locator('#set-comfort button', { hasText: '처음대로' }).click();
    await settle(page, 400);
    check(!(await page.evaluate(() => document.documentElement.classList.contains('soft'))), 'comfort: 처음대로 takes the soft colours back');
    check((await focusedText()) === 'set-comfort: 처음대로', `comfort: the button pressed with the mouse keeps the focus after the rebuild (${await focusedText()})`);

    // Update section: a check that finds nothing new.
    await page.locator('#set-update button', { hasText: '지금 확인' }).click();
    await settle(page);
    check((await toastText(page)) === '최신 판이에요', 'update: 지금 확인 says it is the latest');
    check((await stateLine(page, 'set-update')).startsWith('지금 0.2.7 · 최신이에요 ('), 'update: the section line names the check');

    // Themes: a bad paste, a good one, deleting it with two presses.
    await page.locator('#set-theme button', { hasText: '붙여 넣기' }).click();
    await page.locator('#set-theme textarea').fill('{"schema": 2}');
    await page.locator('#set-theme button', { hasText: '이 테마 넣기' }).click();
    await settle(page);
    check((await toastText(page))?.startsWith('테마를 넣지 못했어요: '), 'theme: an invalid paste is refused');
    const mine = { schema: 1, id: 'my-dusk', name: '내 저녁', scene: 'quarn-hall', poster: 'bounty', terms: { approve: '통과' } };
    await page.locator('#set-theme textarea').fill(JSON.stringify(mine));
    await page.locator('#set-theme button', { hasText: '이 테마 넣기' }).click();
    await until(page, () => document.querySelector('#set-theme [data-id="my-dusk"]'));
    check((await toastText(page)) === "'내 저녁' 테마를 넣었어요 — 눌러서 바꿔 보세요", 'theme: a valid paste is stored');
    const del = page.locator('#set-theme [data-id="my-dusk"] .del');
    await del.click();
    check((await del.textContent()) === '한 번 더 누르면 지워요', 'theme: the first delete press arms');
    await del.click();
    await until(page, () => !document.querySelector('#set-theme [data-id="my-dusk"]'));
    check(true, 'theme: the second press deletes');

    // A theme change reloads the page in the new theme.
    await Promise.all([page.waitForURL(/theme=joseon-court/), page.locator('#set-theme [data-id="joseon-court"]').click()]);
    await page.waitForFunction(() => !!window.__quarn);
    check(await page.evaluate(() => document.documentElement.dataset.theme) === 'joseon-court', 'theme: the court theme is in force after the reload');
    await reopen(page);
    await until(page, () => document.querySelector('#settings[open] #set-theme .now'));
    check(await page.locator('#set-theme .now').getAttribute('data-id') === 'joseon-court', 'theme: the settings mark the court theme 사용 중');
    await page.close();
  }
  {
    // A foreign status line: the instruction naming the executable, no button.
    const page = await open();
    await page.evaluate(() => {
      const b = window.__quarn.bridge;
      const real = b.hookStatus;
      b.hookStatus = async () => ({ ...(await real()), statusline: 'foreign' });
    });
    await openSettings(page);
    check(await page.locator('#set-stamina button').count() === 0, 'foreign status line: no button');
    check((await page.locator('#set-stamina').textContent()).includes('tollvane --statusline'), 'foreign status line: names the executable');
    await page.close();
  }
  {
    // The first-run chooser points to the settings' theme section.
    const page = await open('?welcome');
    await until(page, () => document.querySelector('#theme-chooser[open]'));
    await page.click('#theme-chooser .to-settings');
    await until(page, () => document.querySelector('#settings[open] #set-theme'));
    check(!(await page.locator('#theme-chooser').count()), 'chooser pointer: the chooser closes');
    check(await page.evaluate(() => window.__quarn.ui.prefs.themeChosen) === true, 'chooser pointer: the choice counts as made');
    await page.close();
  }
  {
    // The update bar.
    const page = await open('?update');
    await until(page, () => document.querySelector('#update-bar'));
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('quarn:poster-close')));
    await advance(page, 400);
    await page.locator('#update-bar').screenshot({ path: `${out}/update-bar.png` });
    check((await page.locator('#update-bar .u-text').textContent()) === '새 판 0.2.8 이 준비됐어요 — 팀 창이 빨라지고 폰 알림이 더 정확해졌어요.', 'update bar: version and notes');
    const restart = page.locator('#update-bar .restart');
    await restart.click();
    await settle(page);
    const warned = await toastText(page);
    check(warned?.startsWith('다시 켜면 ') && warned.endsWith(' — 괜찮으면 한 번 더 눌러 주세요') && (await restart.textContent()) === '한 번 더 누르면 다시 시작',
      `update bar: the first press warns about open work and arms (${warned})`);
    await advance(page, 6100);
    check((await restart.textContent()) === '다시 시작해 업데이트', 'update bar: disarmed after 6 s');
    await restart.click();
    await settle(page);
    await restart.click();
    await settle(page);
    check((await toastText(page))?.startsWith('미리보기에서는 다시 시작하지 않아요') && !(await restart.isDisabled()), 'update bar: the second press installs; its failure is shown and the button comes back');
    await page.locator('#update-bar .later').click();
    check(!(await page.locator('#update-bar').count()), 'update bar: 나중에 hides it');
    await page.close();
  }
}

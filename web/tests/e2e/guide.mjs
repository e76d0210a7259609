// A new user's first run: the setup guide connects Claude Code, Codex and the status line and
// sends a test request that is decided on the real poster; the tutorial starts on a fresh install,
// keeps its place when closed, is resumed from the guide and walks through the practice request.
import { advance, check, open, out, posterKey, posterOpen, until } from './harness.mjs';

const text = (page, sel) => page.locator(sel).first().textContent();
const toastText = (page) => page.evaluate(() => {
  const t = document.getElementById('toast');
  return t && !t.hidden ? t.textContent : null;
});
const prefs = (page) => page.evaluate(() => window.__quarn.bridge.getPrefs());
const testPending = (page) => page.evaluate(async () =>
  (await window.__quarn.bridge.getState()).adventurers.find((s) => s.id === 'hemlar-connection-test')?.pending.map((p) => p.reqId) ?? []);
const tutStep = (page) => page.evaluate(() => window.__quarn.tutorial.id);
const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('tollvane.tutorial') ?? 'null'));

// Lets the typed speech finish.
async function settle(page) {
  await advance(page, 1500);
}

async function guideWalk() {
  const page = await open();
  // Nothing connected yet, as on a fresh PC.
  await page.evaluate(async () => {
    const b = window.__quarn.bridge;
    await b.removeHooks();
    await b.removeStatusline();
    await b.codexDisconnect();
    window.__quarn.ui.posters.close();
  });
  await page.click('#btn-help');
  await until(page, () => document.querySelector('dialog#guide[open] #g-connect'));
  check((await text(page, '#g-connect')) === 'Claude Code · Codex · 한도 보기 연결하기', 'guide: the connect button names what is missing');
  check(await page.locator('#g-test').isDisabled(), 'guide: the test waits until the hooks are connected');
  check((await text(page, '#g-step-test h3')) === '③ 연결 시험', 'guide: without Codex connected the test is step ③');
  check(await page.locator('#g-step-agents.done').count() === 1, 'guide: step ① done with Claude Code found');
  await page.screenshot({ path: `${out}/guide.png` });

  await page.click('#g-connect');
  await until(page, () => !document.querySelector('#g-connect') && document.querySelector('#g-step-connect.done'));
  const connected = await text(page, '#g-step-connect .g-text');
  check(connected === '연결됐어요 — Claude Code · Codex · 한도 보기. 이제 권한 요청이 이 앱에도 와요.', `guide: connected (${connected})`);
  check((await toastText(page))?.startsWith('연결했어요 — Claude Code · Codex · 한도 보기.'), 'guide: the success toast');
  const after = await page.evaluate(async () => {
    const b = window.__quarn.bridge;
    const [h, c] = await Promise.all([b.hookStatus(), b.codexStatus()]);
    return { hooks: h.installed && h.accounts.every((a) => a.installed), statusline: h.statusline, codex: c.installed && c.current };
  });
  check(after.hooks && after.statusline === 'ours' && after.codex, `guide: the commands connected everything (${JSON.stringify(after)})`);
  check((await text(page, '#g-step-test h3')) === '④ 연결 시험' && !(await page.locator('#g-test').isDisabled()), 'guide: Codex connected adds step ③, the test is ④ and enabled');
  await page.screenshot({ path: `${out}/guide-connected.png` });

  await page.click('#g-test');
  check(!(await page.evaluate(() => document.querySelector('dialog#guide').open)), 'guide: closes for the test');
  await advance(page, 950);
  const [reqId] = await testPending(page);
  check(reqId !== undefined && (await posterKey(page)) === 'r' + reqId && (await posterOpen(page)), 'guide: the poster shows the test request');
  await advance(page, 900);
  await page.click(`#p-allow-${reqId}`);
  await until(page, () => document.querySelector('dialog#guide[open] #g-step-test.done'));
  check((await text(page, '#g-step-test .g-text')) === "'결재' 신호가 Claude Code 까지 갔어요 — 실제 요청도 이렇게 와요", 'guide: the test succeeded on the poster decision');
  check((await text(page, '#g-test')) === '다시 시험', 'guide: the test button offers another run');
  await page.click('#g-close');
  await advance(page, 50);
  check((await prefs(page)).guideSeen === true, 'guide: closing records that the guide was seen');
  await page.close();
}

async function tutorialWalk() {
  const page = await open('?guide');
  await until(page, () => document.body.classList.contains('tut-on') && document.querySelector('.tut #tut-say'));
  await settle(page);
  check(await tutStep(page) === 'hello', 'tutorial: starts by itself on a fresh install');
  check((await text(page, '#tut-say')).startsWith('어서 오세요, 쿼른장님! 저는 쿼른 접수원이에요.'), 'tutorial: the greeting');
  check(!(await posterOpen(page)), 'tutorial: no poster opens over it');
  await page.screenshot({ path: `${out}/tutorial-step1.png` });

  await page.click('#tut-next');
  check((await page.locator('#tut-agent-claude').getAttribute('aria-pressed')) === 'true', 'tutorial: Claude Code is chosen as found');
  await page.click('#tut-next');
  check(await tutStep(page) === 'surfaces' && (await page.locator('#tut-surface-app').count()) === 0
    && (await page.locator('#tut-surface-term').getAttribute('aria-pressed')) === 'true', 'tutorial: on Linux only the terminal is offered, and chosen');
  await page.click('#tut-next');
  check(await tutStep(page) === 'ready' && (await page.locator('#tut-install-codex').count()) === 1, 'tutorial: Codex without its program is to be installed');
  await page.click('#tut-next');
  check(await tutStep(page) === 'connect', 'tutorial: on to connecting');
  await page.click('#tut-later');
  check((await stored(page))?.step === 'connect' && !(await page.evaluate(() => document.body.classList.contains('tut-on'))), 'tutorial: "나중에 ✕" stores the step');
  check((await toastText(page)) === '위쪽 ? 버튼에서 튜토리얼을 이어서 할 수 있어요', 'tutorial: the resume hint');

  await page.click('#btn-help');
  await until(page, () => document.querySelector('dialog#guide[open] #g-tut-resume'));
  await page.click('#g-tut-resume');
  await until(page, () => document.body.classList.contains('tut-on') && window.__quarn.tutorial.id === 'connect');
  check(true, 'tutorial: the guide resumes it at the stored step');

  // The demo starts connected: only the confirmation, then on (Codex trust is recorded).
  await settle(page);
  check((await text(page, '#tut-say')).startsWith('연결됐어요!'), 'tutorial: connect confirms what is connected');
  await page.click('#tut-next');
  check(await tutStep(page) === 'practice', 'tutorial: practice comes next');
  await page.click('#tut-practice');
  await advance(page, 950);
  const [reqId] = await testPending(page);
  check(reqId !== undefined && (await posterKey(page)) === 'r' + reqId, 'tutorial: the practice request is on the poster');
  await settle(page);
  check((await page.locator('.tut-box').getAttribute('data-place')) === 'modal', 'tutorial: the box moves aside for the poster');
  await page.screenshot({ path: `${out}/tutorial-practice.png` });
  await page.click(`#p-allow-${reqId}`);
  await until(page, () => window.__quarn.tutorial.practice === 'allow');
  check((await page.locator('.tut-box .tut-stamp').count()) === 1, 'tutorial: the success is stamped');
  await advance(page, 500);
  await settle(page);
  check((await page.locator('.tut-box .tut-stamp').count()) === 0, 'tutorial: the stamp goes after 1200 ms');
  check((await testPending(page)).length === 0, 'tutorial: the practice request is decided');
  check((await text(page, '#tut-say')).startsWith("잘하셨어요! '결재' 신호가"), 'tutorial: the practice succeeded');
  check(!(await page.locator('#tut-next').isDisabled()), 'tutorial: next is open after the practice');
  await page.screenshot({ path: `${out}/tutorial-practice-done.png` });

  await page.click('#tut-next');
  check(await tutStep(page) === 'meet', 'tutorial: then meeting a session');
  await page.click('#tut-use-live');
  await page.click('#tut-next');
  check(await tutStep(page) === 'tour', 'tutorial: then the tour');
  while ((await text(page, '#tut-tour-next')) !== '다 봤어요 ✓') await page.click('#tut-tour-next');
  await page.click('#tut-tour-next');
  check(await tutStep(page) === 'done', 'tutorial: the last stop moves on');
  await page.click('#tut-next');
  await advance(page, 50);
  check((await stored(page))?.step === '' && (await prefs(page)).guideSeen === true, 'tutorial: finishing clears the step and records the guide as seen');
  await page.close();
}

async function calmSpeech() {
  const page = await open('?guide', undefined, { reducedMotion: 'reduce' });
  await until(page, () => document.querySelector('.tut #tut-say p'));
  const said = await text(page, '#tut-say');
  check(said.includes('3분이면 끝나요.'), 'tutorial: with motion reduced the speech shows whole at once');
  await page.close();
}

export async function run() {
  await guideWalk();
  await tutorialWalk();
  await calmSpeech();
}

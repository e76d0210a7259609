// The team in demo mode (?team): the chip, the dialog's four cards with their trust and key
// fingerprints, grant boxes only on verified other PCs, the other PC's requests at the head of
// the approvals column decided from there, the two-press room re-key; without a team the join
// forms turn team mode on.
import { advance, check, open, out, until } from './harness.mjs';

const closePosters = (page) => page.evaluate(() => window.dispatchEvent(new CustomEvent('quarn:poster-close')));

export async function run() {
  const page = await open('?team');
  await closePosters(page);
  await advance(page, 400);
  await until(page, () => !document.getElementById('team-chip').hidden);
  const chip = (await page.locator('#team-chip').textContent()).trim();
  check(chip === '2 팀 PC · 대기 2', `chip: two online other PCs and their two waits (${chip})`);

  // The laptop lent its approvals: its two requests head the approvals column.
  await until(page, () => document.querySelectorAll('#approvals .remote-asks .remote-ask').length === 2);
  const heading = await page.locator('#approvals .remote-asks h3').textContent();
  check(heading === '다른 PC 가 맡긴 결재 요청 2', `column: the remote heading (${heading})`);
  await until(page, () => document.querySelector('#roster .remote-asks h3')?.textContent === '다른 PC 결재 요청 2');
  check(await page.locator('#roster .remote-asks .remote-ask').count() === 2, 'roster: the same two requests');

  await page.click('#team-chip');
  await until(page, () => document.querySelectorAll('#team[open] .tm-card').length === 4);
  check(await page.locator('#team .tm-card.me').count() === 1, 'dialog: one card marked as this PC');
  check(await page.locator('#team .tm-card.off').count() === 1, 'dialog: the PC offline for three hours is marked off');
  const fps = await page.locator('#team .tm-fp').allTextContents();
  check(fps.length === 4 && fps.every((t) => /^🔑 [0-9a-f]{10}-[0-9a-f]{10}$/.test(t)), `dialog: a fingerprint on every card (${fps})`);
  const trust = await page.locator('#team .tm-trust').allTextContents();
  check(trust.length === 4 && trust[0] === '🔒 이 PC 서명' && trust.slice(1).every((t) => t === '🔒 서명 확인됨'), `dialog: every card says its trust (${trust})`);
  // Grants on the three verified other PCs, none on this PC's own card.
  check(await page.locator('#team .tm-card.me .tm-grants').count() === 0, 'dialog: no grant boxes on this PC');
  check(await page.locator('#team .tm-card .tm-approver').count() === 3, 'dialog: approver boxes on the other three');
  check(await page.locator('#team .tm-card .tm-talker').count() === 3, 'dialog: talker boxes on the other three');
  check(await page.locator('#team .tm-card .tm-same').count() === 1, 'dialog: the other PC of the same name, granted nothing, is marked');
  await page.locator('#team').screenshot({ path: `${out}/team.png` });

  // A pushed team state rebuilds the cards; the focused grant box keeps the focus.
  const laptopId = await page.locator('#team .tm-card:not(.me)').first().getAttribute('data-member');
  await page.locator(`#team .tm-card[data-member="${laptopId}"] .tm-talker`).focus();
  await page.evaluate(() => (document.activeElement.dataset.old = '1'));
  await page.evaluate(() => window.__quarn.bridge.teamSet({}));
  await advance(page, 100);
  const kept = await page.evaluate((id) => {
    const a = document.activeElement;
    return a?.classList.contains('tm-talker') && !a.dataset.old && a.closest('.tm-card')?.getAttribute('data-member') === id;
  }, laptopId);
  check(kept, 'rebuild: the focused grant box, built anew, keeps the focus');

  // Granting the laptop the approvals: the box stays on and the toast names its fingerprint.
  const laptop = page.locator('#team .tm-card:not(.me)').first();
  const laptopFp = (await laptop.locator('.tm-fp').textContent()).replace('🔑 ', '');
  await laptop.locator('.tm-approver').check();
  await advance(page, 100);
  const toast = await page.locator('#toast').textContent();
  check(toast.includes(`지문이 🔑 ${laptopFp} 인지`), `grant: the toast names the fingerprint (${toast})`);
  const state = await page.evaluate(() => window.__quarn.bridge.getTeam());
  check(state.approvers.length === 1, 'grant: the key is in approvers');
  check(await page.locator('#team .tm-card .tm-same').count() === 0, 'grant: the granted PC loses the same-name mark');

  // Re-keying needs a second press within four seconds.
  const code = state.code;
  await page.click('#tm-rotate');
  await advance(page, 50);
  check((await page.locator('#tm-rotate').textContent()) === '한 번 더 누르면 바꿔요', 'rotate: armed after the first press');
  await advance(page, 4_100);
  check((await page.locator('#tm-rotate').textContent()) === '방 열쇠 바꾸기', 'rotate: disarmed after four seconds');
  await page.click('#tm-rotate');
  await advance(page, 50);
  await page.click('#tm-rotate');
  await advance(page, 100);
  check((await page.evaluate(() => window.__quarn.bridge.getTeam())).code !== code, 'rotate: a new code after two presses');

  // A request decided from the column shows what was sent.
  await page.keyboard.press('Escape');
  await advance(page, 50);
  await page.locator('#approvals .remote-ask .act.allow').first().click();
  await advance(page, 100);
  await until(page, () => [...document.querySelectorAll('#approvals .remote-ask .ra-state')].some((n) => n.textContent === '결재 보냄 — 그 PC 가 받는 중…'));
  check(true, 'column: the decided request says it was sent');

  // "대화" on the laptop's session opens its conversation from here; a message sent to it is
  // followed until the laptop took it, and closing goes back to the team.
  await page.click('#team-chip');
  await until(page, () => !!document.querySelector('#team[open] .tm-talk'));
  const talks = await page.locator('#team .tm-talk').evaluateAll((bs) => bs.map((b) => b.closest('.tm-card').getAttribute('data-member')));
  check(talks.length === 2 && talks.every((id) => id === laptopId), `team: "대화" only on the sessions of the PC that lets this one talk (${talks})`);
  await page.locator(`#team .tm-card[data-member="${laptopId}"] .tm-talk`).first().click();
  await until(page, () => document.querySelector('#convo')?.open && !document.querySelector('#team').open);
  const sub = await page.locator('#convo .cv-sub').textContent();
  check(sub === '노트북의 세션 · 말과 대화는 두 PC 사이 열쇠로 잠겨 오가요', `remote: the header names the PC (${sub})`);
  check(await page.locator('#convo .cv-mode, #convo .cv-review').count() === 0, 'remote: no graph tab and no review in the header');
  await until(page, () => document.querySelector('#cv-status')?.textContent.startsWith('노트북 · '));
  check(await page.locator('#cv-status .remote-ask').count() === 2, 'remote: the laptop lent its approvals, so its two asks of that session show');
  await page.fill('#cv-input', '배포 전에 테스트 돌려 줘');
  await page.press('#cv-input', 'Enter');
  await until(page, () => document.getElementById('toast')?.textContent === '노트북(으)로 보내는 중 — 몇 초 걸려요');
  check((await page.inputValue('#cv-input')) === '', 'remote: the input is cleared once sent');
  // The refresh after sending reads the feed before the laptop takes the message.
  await advance(page, 1_300);
  await until(page, () => document.querySelector('#cv-status span')?.textContent.endsWith('● 보내는 중'));
  check(true, 'remote: the status line says it is being sent');
  await advance(page, 1_000);
  await until(page, () => document.querySelector('#cv-status span')?.textContent.endsWith('✓ 그 세션에 들어갔어요'));
  await until(page, () => document.querySelector('#convo .cv-body')?.textContent.includes('배포 전에 테스트 돌려 줘'));
  check(true, 'remote: the laptop took the message and its feed shows it');
  await page.click('#convo .cv-head .x');
  await until(page, () => !document.querySelector('#convo').open && document.querySelector('#team').open);
  check(true, 'remote: closing the conversation opens the team again');
  await page.keyboard.press('Escape');

  // Without a team: the join forms, and creating a room turns team mode on.
  const fresh = await open();
  await closePosters(fresh);
  await advance(fresh, 400);
  check(await fresh.locator('#team-chip').isHidden(), 'no team: the chip is hidden');
  await fresh.click('#btn-team');
  await until(fresh, () => !!document.querySelector('#team[open] #tm-create'));
  await fresh.fill('#team .tm-name', '서연');
  await fresh.click('#tm-create');
  await advance(fresh, 100);
  await until(fresh, () => document.querySelectorAll('#team[open] .tm-card').length > 0);
  check((await fresh.locator('#toast').textContent()) === '방을 만들었어요 — 아래 초대 코드를 복사해 보내 주세요', 'create: the toast');
  check((await fresh.locator('#team .tm-code-text').textContent()).startsWith('HM1.'), 'create: the invite code is shown');
}

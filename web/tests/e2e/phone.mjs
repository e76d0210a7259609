// The phone section and the pairing dialog in demo mode: pairing shows the QR code as an image,
// the dialog notices the phone that opened it, the settings follow the status, and unpairing
// takes two presses.
import { advance, check, open, out, until } from './harness.mjs';

const toastText = (page) => page.evaluate(() => {
  const t = document.getElementById('toast');
  return t && !t.hidden ? t.textContent : null;
});
const sectionText = (page) => page.locator('#set-phone').textContent();

async function settle(page, ms = 50) {
  await advance(page, ms);
  for (let i = 0; i < 3; i++) await page.evaluate(() => 0);
}

export async function run() {
  const page = await open();
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('quarn:poster-close')));
  await advance(page, 400);
  await page.click('#btn-settings');
  await until(page, () => document.querySelector('#settings[open] #set-phone button'));
  check((await sectionText(page)).includes('폰과 이 PC 만 아는 열쇠로'), 'phone: the unpaired note');

  // Pairing: a modal with the QR as a loaded image, no markup of its own in the page.
  await page.click('#phone-pair-open');
  await until(page, () => {
    const img = document.querySelector('#phone-pair[open] img.ph-qr');
    return img && img.complete && img.naturalWidth > 0;
  });
  const dialog = await page.evaluate(() => {
    const d = document.getElementById('phone-pair');
    return {
      src: d.querySelector('img.ph-qr').getAttribute('src').slice(0, 26),
      svgs: d.querySelectorAll('svg').length,
      focused: document.activeElement?.textContent,
      buttons: [...d.querySelectorAll('button')].map((b) => b.textContent).join('|'),
      wait: d.querySelector('.ph-wait').textContent,
      warn: d.querySelector('.ph-warn').textContent,
    };
  });
  check(dialog.src === 'data:image/svg+xml;base64,' && dialog.svgs === 0, 'pairing: the QR is an image, not markup');
  check(dialog.buttons === '링크 복사|닫기' && dialog.focused === '닫기', `pairing: copy and close, close focused (${dialog.buttons})`);
  check(dialog.wait === '폰에서 열기를 기다리는 중…', 'pairing: waits for the phone');
  check(dialog.warn === '이 QR·링크는 열쇠예요 — 남에게 보내거나 찍히지 않게 해 주세요.', 'pairing: the key warning');
  await page.locator('#phone-pair').screenshot({ path: `${out}/phone-pair.png` });

  // The phone opens the link: the next status names it.
  await page.evaluate(() => window.__quarn.bridge.phoneSet({}));
  await settle(page);
  check((await page.locator('#phone-pair .ph-wait').textContent()) === '✓ iPhone 이(가) 이어졌어요 · 알림 켜짐', 'pairing: the joined phone is named');
  check((await toastText(page)) === '폰이 이어졌어요 — iPhone', 'pairing: the toast of the new phone');

  // Showing the QR again replaces the dialog.
  await page.evaluate(() => document.querySelector('#phone-pair-open').click());
  await until(page, () => document.querySelectorAll('#phone-pair').length === 1 && document.querySelector('#phone-pair .ph-wait')?.textContent.startsWith('폰에서'));
  await page.locator('#phone-pair button', { hasText: '닫기' }).click();
  await until(page, () => !document.getElementById('phone-pair'));

  await until(page, () => document.querySelector('#set-phone .ph-line')?.textContent.startsWith('연결된 폰: iPhone(알림 켜짐 · 지금 보는 중)'));
  await page.locator('#set-phone input[type=checkbox]').uncheck();
  await settle(page);
  check((await page.evaluate(async () => (await window.__quarn.bridge.phoneStatus()).approve)) === false, 'phone: unchecking takes the approval away');
  await page.locator('#set-phone select').selectOption({ label: '끄기' });
  await settle(page);
  check((await page.evaluate(async () => (await window.__quarn.bridge.phoneStatus()).push)) === 'off', 'phone: notifications off');

  // Unpairing: one press arms for 3.5 s, two presses unpair.
  const unpair = page.locator('#set-phone button', { hasText: '연결 끊기' });
  await unpair.click();
  check((await page.locator('#set-phone button.armed').textContent()) === '한 번 더 누르면 끊어요', 'unpair: the first press arms');
  await advance(page, 3600);
  check((await page.locator('#set-phone button.danger').textContent()) === '연결 끊기', 'unpair: the arm runs out');
  await unpair.click();
  await page.locator('#set-phone button.armed').click();
  await settle(page);
  check((await toastText(page)) === '폰 연결을 끊었어요 — 폰에 남은 링크로는 더 읽을 수 없어요', 'unpair: the toast');
  await until(page, () => document.querySelector('#set-phone button')?.textContent === '폰 연결하기');
}

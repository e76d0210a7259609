// The phone section's texts, from the pairing status alone.
import type { PhoneEntry, PhoneStatus } from '../bridge/types';
import { agoPhone } from '../ui/helpers';

// A phone that wrote this recently is looking at its page now.
export const LOOKING_MS = 90_000;
// A phone seen at most this long before the dialog opened counts as the one just paired.
export const JOIN_SLACK_MS = 2_000;

export function phoneEntryText(p: PhoneEntry, now = Date.now()): string {
  const push = p.push ? '알림 켜짐' : '알림 꺼짐';
  const seen = now - p.seen < LOOKING_MS ? '지금 보는 중' : `${agoPhone(p.seen, now)} 소식`;
  return `${p.name}(${push} · ${seen})`;
}

export function pairedLine(s: PhoneStatus, now = Date.now()): string {
  if (s.phones.length) return '연결된 폰: ' + s.phones.map((p) => phoneEntryText(p, now)).join(', ');
  if (s.subs > 0) return `알림 받는 폰 ${s.subs}대 — 최근 3일은 폰에서 열지 않았어요(알림은 그대로 가요)`;
  return '아직 폰에서 열지 않았어요 — [QR 다시 보기]로 폰 카메라에 찍어 주세요';
}

// The phone that joined since the dialog opened, with the dialog's note for it.
export function joinedNote(s: PhoneStatus, openedAt: number): { name: string; text: string } | null {
  const p = s.phones.find((phone) => phone.seen >= openedAt - JOIN_SLACK_MS);
  if (!p) return null;
  const tail = p.push ? ' · 알림 켜짐' : ' — 폰에서 [알림 켜기]를 눌러 주세요';
  return { name: p.name, text: `✓ ${p.name} 이(가) 이어졌어요${tail}` };
}

export function testPushText(n: number): string {
  return `폰 ${n}대에 시험 알림을 보냈어요`;
}

// The SVG text as a data address for an image: the picture is never put into the page as markup.
export function svgImageSource(svg: string): string {
  const bytes = new TextEncoder().encode(svg);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return 'data:image/svg+xml;base64,' + btoa(binary);
}

import { describe, expect, it } from 'vitest';
import type { PhoneStatus } from '../bridge/types';
import { joinedNote, pairedLine, phoneEntryText, svgImageSource } from './texts';

const NOW = 1_700_000_000_000;

function status(over: Partial<PhoneStatus> = {}): PhoneStatus {
  return { paired: true, approve: true, push: 'away', phones: [], subs: 0, error: null, ...over };
}

describe('the phone line', () => {
  it.each([
    [80_000, true, '폰(알림 켜짐 · 지금 보는 중)'],
    [89_999, false, '폰(알림 꺼짐 · 지금 보는 중)'],
    [90_000, true, '폰(알림 켜짐 · 1분 전 소식)'],
    [2 * 3_600_000, true, '폰(알림 켜짐 · 2시간 전 소식)'],
  ])('a phone seen %d ms ago', (ago, push, text) => {
    expect(phoneEntryText({ name: '폰', seen: NOW - ago, push }, NOW)).toBe(text);
  });

  it('lists the phones, else counts the subscriptions, else asks for the scan', () => {
    const phones = [{ name: 'A', seen: NOW, push: true }, { name: 'B', seen: NOW - 600_000, push: false }];
    expect(pairedLine(status({ phones, subs: 1 }), NOW)).toBe('연결된 폰: A(알림 켜짐 · 지금 보는 중), B(알림 꺼짐 · 10분 전 소식)');
    expect(pairedLine(status({ subs: 2 }), NOW)).toBe('알림 받는 폰 2대 — 최근 3일은 폰에서 열지 않았어요(알림은 그대로 가요)');
    expect(pairedLine(status(), NOW)).toBe('아직 폰에서 열지 않았어요 — [QR 다시 보기]로 폰 카메라에 찍어 주세요');
  });
});

describe('the pairing dialog note', () => {
  it('names a phone seen no earlier than 2 s before the opening', () => {
    const opened = NOW;
    expect(joinedNote(status({ phones: [{ name: '갤럭시', seen: opened - 2_001, push: true }] }), opened)).toBeNull();
    expect(joinedNote(status({ phones: [{ name: '갤럭시', seen: opened - 2_000, push: true }] }), opened))
      .toEqual({ name: '갤럭시', text: '✓ 갤럭시 이(가) 이어졌어요 · 알림 켜짐' });
    expect(joinedNote(status({ phones: [{ name: '갤럭시', seen: opened + 5, push: false }] }), opened)?.text)
      .toBe('✓ 갤럭시 이(가) 이어졌어요 — 폰에서 [알림 켜기]를 눌러 주세요');
  });
});

describe('the QR picture', () => {
  it('is an image address that carries the SVG text unchanged, never markup', () => {
    const svg = '<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg"><title>폰 "연결" &amp;</title></svg>';
    const src = svgImageSource(svg);
    expect(src.startsWith('data:image/svg+xml;base64,')).toBe(true);
    const bytes = Uint8Array.from(atob(src.slice(src.indexOf(',') + 1)), (c) => c.charCodeAt(0));
    expect(new TextDecoder().decode(bytes)).toBe(svg);
  });

  it('encodes a picture larger than one chunk', () => {
    const svg = '<svg>' + 'M1 2h3v3h-3z'.repeat(20_000) + '</svg>';
    const src = svgImageSource(svg);
    expect(new TextDecoder().decode(Uint8Array.from(atob(src.slice(src.indexOf(',') + 1)), (c) => c.charCodeAt(0)))).toBe(svg);
  });
});

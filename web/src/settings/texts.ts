// The settings' texts that depend on the answers of the native side.
import type { CodexStatus, HookAccount, HookStatus } from '../bridge/types';
import { T } from '../theme/theme';

export type HookState = 'stale' | 'partial' | 'on' | 'off';

export function accountName(a: HookAccount): string {
  return a.display || a.label;
}

export function hookState(h: HookStatus): { state: HookState; line: string; connect: string } {
  const stale = h.accounts.filter((a) => a.installed && !a.current);
  const on = h.accounts.filter((a) => a.installed);
  const names = (list: HookAccount[]) => list.map(accountName).join(', ');
  if (stale.length) {
    return {
      state: 'stale', connect: `${T.approve} 연결 다시 하기`,
      line: `△ 연결 정보가 달라요 — ${names(stale)} 계정의 연결이 이 앱과 맞지 않아 ${T.request}이 터미널에서만 떠요(다른 PC 와 설정 폴더를 함께 쓰거나 옛 백업으로 되돌린 경우) — [${T.approve} 연결 다시 하기]`,
    };
  }
  if (h.accounts.length > 1 && on.length > 0 && on.length < h.accounts.length) {
    const off = h.accounts.filter((a) => !a.installed);
    return {
      state: 'partial', connect: '나머지 계정도 연결',
      line: `◐ 일부만 연결 — 계정 ${h.accounts.length}개 중 ${on.length}개. ${names(off)} 계정의 세션은 권한 확인을 터미널에서만 해요 — [나머지 계정도 연결]`,
    };
  }
  if (h.installed) return { state: 'on', connect: `${T.approve} 연결 다시 하기`, line: '● 연결됨 — 도구 이름과 권한 요청이 여기로 와요' };
  return { state: 'off', connect: '연결하기', line: '○ 연결 안 됨 — 세션은 보이지만 권한 확인은 터미널에서만' };
}

export function codexLine(c: CodexStatus): string {
  const trust = c.total ? ` (${c.trusted}/${c.total}개 신뢰)` : '';
  if (!c.found) return '이 PC 에서 Codex 를 찾지 못했어요' + trust;
  if (!c.installed) return '○ 연결 안 됨' + trust;
  if (!c.current) return '△ 앱 위치가 바뀌었어요 — 다시 연결해 주세요' + trust;
  if (!c.trustRecorded || c.trusted < c.total) return '△ 연결됨 — Codex 에서 \'모두 신뢰\'해야 실행돼요' + trust;
  return '● 연결됨 — Codex 에서 모두 신뢰했어요' + trust;
}

export function statuslineLine(kind: string): string {
  if (kind === 'ours') return '● 연결됨 — 응답이 올 때마다 한도·컨텍스트가 갱신돼요';
  if (kind === 'foreign') return '○ 직접 만든 상태줄이 있어 바꾸지 않았어요';
  return '○ 연결 안 됨';
}

const QUIET_HOURS: [string, number[]][] = [
  ['끔', []], ['밤 10시 ~ 아침 8시', [1320, 480]], ['밤 11시 ~ 아침 7시', [1380, 420]],
  ['자정 ~ 아침 9시', [0, 540]], ['밤 9시 ~ 아침 9시', [1260, 540]],
];

const hhmm = (m: number) => `${String(Math.floor(m / 60)).padStart(2, '0')}:${String(m % 60).padStart(2, '0')}`;

// The quiet-hours choices, with a stored pair that is not among them added as its own choice.
export function quietHourOptions(stored: number[] | undefined): { label: string; value: number[]; selected: boolean }[] {
  const now = stored && stored.length === 2 ? stored : [];
  const same = (v: number[]) => v.length === now.length && v.every((x, i) => x === now[i]);
  const list = QUIET_HOURS.map(([label, value]) => ({ label, value, selected: same(value) }));
  if (!list.some((o) => o.selected)) list.push({ label: `${hhmm(now[0])} ~ ${hhmm(now[1])}`, value: now, selected: true });
  return list;
}

// The budget field's text as won: anything that is not a number of 0 or more saves 0.
export function budgetOf(text: string): number {
  const n = Number(text.trim());
  return text.trim() !== '' && Number.isFinite(n) && n > 0 ? n : 0;
}

// Folders compared as the native side does: ignoring case and trailing separators.
export function sameFolder(a: string, b: string): boolean {
  const norm = (p: string) => p.replace(/[\\/]+$/, '').toLowerCase();
  return norm(a) === norm(b);
}

// The first option whose value is the stored one, else the first.
export function selectedIndex<V>(options: readonly (readonly [string, V])[], stored: V | undefined): number {
  const at = options.findIndex(([, v]) => v === stored);
  return at < 0 ? 0 : at;
}

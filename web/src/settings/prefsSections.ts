// The settings' sections that set preferences: approvals and notifications, the budget, comfort.
import type { Prefs } from '../bridge/types';
import { T } from '../theme/theme';
import { button, el } from '../ui/dom';
import { platformWords } from '../ui/helpers';
import { checkbox, note, section, select } from './controls';
import { budgetOf, quietHourOptions, selectedIndex } from './texts';

export interface PrefsContext {
  prefs: Prefs;
  // Saves the changes; the dialog shows the preferences it answers.
  save(changes: Partial<Prefs>, done?: string, rebuildMs?: number): void;
}

const WAITS = [['답할 때까지(기본)', 0], ['20초', 20], ['1분', 60], ['5분', 300], ['10분', 600]] as const;
const SLEEPS = [['끔', 0], ['15분', 15], ['30분', 30], ['1시간', 60], ['2시간', 120]] as const;
const SCALES = [['기본', 1], ['크게(115%)', 1.15], ['아주 크게(130%)', 1.3]] as const;
const MOTIONS = [['시스템 설정 따르기', 'auto'], ['그대로', 'full'], ['줄이기(장면 멈춤)', 'calm']] as const;
const LOOKS = [['게임 장면 그대로', 'game'], ['차분하게(채도·대비 낮춤)', 'soft']] as const;

export function alertsSection(c: PrefsContext): HTMLElement {
  const p = c.prefs;
  const quiet = quietHourOptions(p.quietHours);
  const posterStyle = document.documentElement.dataset.poster === 'scroll' ? '상소 두루마리' : '현상금 포스터';
  return section('set-alerts', `${T.approve}·알림`,
    checkbox(`${T.awaiting} 때 ${platformWords.notify}`, p.notify, (on) => c.save({ notify: on })),
    checkbox('턴이 끝났을 때도 알림', p.notifyDone, (on) => c.save({ notifyDone: on })),
    checkbox(`새 요청이 오면 크게 펼치기 (${posterStyle})`, p.posterAuto, (on) => c.save({ posterAuto: on })),
    select('알림 쉬는 시간', quiet.map((o) => [o.label, o.value] as const), quiet.findIndex((o) => o.selected), (v) => c.save({ quietHours: [...v] })),
    note('쉬는 시간엔 알림과 작업 표시줄 깜빡임만 쉬어요 — 요청은 그대로 앱에 쌓이고, 끝나면 그동안 기다린 일을 한 번에 알려 드려요. 지금 보고 있는 터미널 탭의 세션은 따로 알리지 않고, 5분 넘게 자리를 비우면 재촉도 쉬었다가 돌아왔을 때 한 번에 알려 드려요.'),
    select('Codex 터미널·하위 에이전트 요청을 이 앱에서 기다리는 시간', WAITS, selectedIndex(WAITS, p.waitSecs), (v) => c.save({ waitSecs: v })),
    note("Claude 터미널·데스크톱 앱·대화창의 결재와 질문은 늘 답할 때까지 기다려요(터미널 창도 함께 떠 있어 어느 쪽에서 답해도 돼요). Codex 터미널과 하위 에이전트는 이 앱이 놓아야 터미널 쪽 창이 떠요 — 그쪽에서도 답하고 싶으면 짧게 두세요. 시간이 지나면 카드가 '터미널에서 답해 주세요'로 바뀌어요."),
    select('앱 안 터미널 세션이 조용하면 잠재우기', SLEEPS, selectedIndex(SLEEPS, p.sleepIdleMin), (v) => c.save({ sleepIdleMin: v })),
    note("쉬는 중이고 그동안 아무것도 넣지 않은 세션에 /exit 를 보내 메모리를 돌려받아요. 터미널 창의 '깨우기'로 같은 세션을 이어서 열어요."),
    el('p', { class: 'keys' }, `단축키: ${platformWords.shortcut} 가장 오래 기다린 요청을 크게 · 창 안에서 1 ${T.approve} · 2 ${T.always} · 3 ${T.deny} · 크게 펼친 창에서 Esc 접기 · ← → 다른 요청`));
}

export function budgetSection(c: PrefsContext): HTMLElement {
  const field = el('input', { type: 'number', min: 0, step: 10000, placeholder: '예: 300000', class: 'budget' });
  field.value = c.prefs.budgetKrw ? String(c.prefs.budgetKrw) : '';
  field.addEventListener('change', () => c.save({ budgetKrw: budgetOf(field.value) }));
  return section('set-budget', `${T.vault} 예산`,
    el('label', { class: 'pick' }, el('span', {}, '이번 달 예산 ₩'), field),
    note('API 단가로 환산한 금액 기준이에요. 80%·100%를 넘으면 한 번씩 알려 드려요(작업을 멈추지는 않아요). 0 = 끔.'));
}

export function comfortSection(c: PrefsContext): HTMLElement {
  const p = c.prefs;
  return section('set-comfort', '보기 편하게',
    select('글자 크기', SCALES, selectedIndex(SCALES, p.uiScale), (v) => c.save({ uiScale: v })),
    select('움직임', MOTIONS, selectedIndex(MOTIONS, p.motion), (v) => c.save({ motion: v })),
    select('색', LOOKS, selectedIndex(LOOKS, p.look), (v) => c.save({ look: v })),
    el('div', { class: 'acts' },
      button('눈 편하게 한 번에', () => c.save({ uiScale: 1.15, motion: 'calm', look: 'soft' }, '눈 편하게 바꿨어요 — 글자 크게·움직임 줄임·차분한 색', 300),
        { title: '글자 115% · 움직임 줄이기 · 차분한 색' }),
      button('처음대로', () => c.save({ uiScale: 1, motion: 'auto', look: 'game' }, undefined, 300))),
    note("오래 켜 두고 쓸 때 눈이 피곤하면 '눈 편하게'를 눌러 보세요. 시스템 설정에서 '동작 줄이기'를 켜 두었으면 움직임은 저절로 줄어요."));
}

// Every outside contact of the app, and what each one carries.
export function privacySection(): HTMLElement {
  return section('set-privacy', '개인정보',
    note('코드와 대화는 이 PC 밖으로 나가지 않아요(팀에서 메시지 보내기를 허락한 PC 사이만 예외예요). 사용 기록(텔레메트리)도 보내지 않아요.'),
    el('p', {}, '이 앱이 바깥과 주고받는 것은 이것뿐이에요:'),
    el('ul', {},
      el('li', {}, '업데이트 확인 — 켤 때와 6시간마다, 판 번호만 주고받아요.'),
      el('li', {}, '환율 — 하루에 한 번 받아요.'),
      el('li', {}, '폰을 연결하면 릴레이 — 결재 요청·질문·세션 상태를 폰과 이 PC 만 아는 열쇠로 봉인해 주고받아요. 폰 브라우저의 푸시 서비스에도 봉인한 알림만 보내요.'),
      el('li', {}, '팀 모드에서는 릴레이 — 끝에서 끝까지 봉인한 요약을 주고받아요. 결재를 맡긴 PC 끼리는 요청 요약을, 메시지를 허락한 PC 끼리는 메시지·이미지·대화 끝부분을 두 PC 만의 열쇠로 한 번 더 봉인해서 보내요.'),
      el('li', {}, '작업 보드 — 이 PC 의 GitHub 명령줄 프로그램(gh)이 PR·CI 를 읽어요.'),
      el('li', {}, '작업실의 MCP 검사 — 에이전트의 프로그램이 그 서버에 연결해 봐요.')));
}

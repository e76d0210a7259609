// The team dialog: join forms without a team; with one, every PC's card (trust, key fingerprint,
// grants, requests, costs, limits, sessions), the invite code and the room's options.
import './team.css';
import type { Bridge } from '../bridge/bridge';
import type { MemberView, SessionSnap, TeamState } from '../bridge/types';
import { offerScreen } from '../main/tools';
import { copyWith } from '../roster/clipboard';
import { avatarCanvas } from '../theme/sprites';
import { T } from '../theme/theme';
import { button, byId, el, errorText } from '../ui/dom';
import { agoTeam, statusLabel, won, type Toast } from '../ui/helpers';
import { remoteAskRow } from './askRow';
import { remoteDescriptor } from '../convo/remote';
import { emit } from '../ui/events';
import {
  approverOnToast, DEFAULT_RELAY, fingerprint, granted, inviteText, NAME_CHARS, remoteAsks, sameNameMembers, sentText,
  sessionOrder, skippedText, staminaLines, summaryText, syncText, talkerOnToast, trustLabel, trustWarning, TWO_PRESS_MS,
} from './model';

const REDRAW_MS = 5000;
const TYPED_QUIET_MS = 1500;
const DEFER_MS = 1600;

type KeepKey = 'disp' | 'relay' | 'name' | 'code';

export class TeamPanel {
  private readonly dialog = byId<HTMLDialogElement>('team');
  private readonly body = this.dialog.querySelector<HTMLElement>('.body')!;
  private team: TeamState | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;
  private deferred: ReturnType<typeof setTimeout> | null = null;
  private lastTyped = 0;
  private composing = false;
  private pointerDown = false;
  private edited = new Map<KeepKey, string>();
  private armed = new Map<string, number>();

  constructor(private bridge: Bridge, private toast: Toast, private onChange: (team: TeamState) => void) {
    offerScreen('team', () => this.open());
    this.dialog.addEventListener('close', () => this.stopTimer());
    this.dialog.addEventListener('compositionstart', () => (this.composing = true));
    this.dialog.addEventListener('compositionend', () => (this.composing = false));
    this.dialog.addEventListener('pointerdown', () => (this.pointerDown = true));
    window.addEventListener('pointerup', () => (this.pointerDown = false));
    this.dialog.addEventListener('input', (e) => {
      if ((e.target as HTMLInputElement).type === 'text') this.lastTyped = Date.now();
    });
    bridge.onTeam((team) => this.set(team));
  }

  get state(): TeamState | null {
    return this.team;
  }

  async load(): Promise<void> {
    this.set(await this.bridge.getTeam());
  }

  open(): void {
    if (!this.dialog.open) this.dialog.showModal();
    this.render();
    this.stopTimer();
    this.timer = setInterval(() => this.redraw(), REDRAW_MS);
    void this.bridge.getTeam().then((t) => this.set(t), (e) => this.toast(errorText(e), true));
  }

  // The answer to the user's own command is drawn at once; pushed states wait for the typing.
  set(team: TeamState, byUser = false): void {
    this.team = team;
    this.onChange(team);
    if (!this.dialog.open) return;
    if (byUser) this.render();
    else this.redraw();
  }

  private stopTimer(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }

  // A rebuild waits while the user composes, holds the pointer down or has just typed.
  private redraw(): void {
    if (this.deferred) clearTimeout(this.deferred);
    this.deferred = null;
    if (this.composing || this.pointerDown || Date.now() - this.lastTyped < TYPED_QUIET_MS) {
      this.deferred = setTimeout(() => this.redraw(), DEFER_MS);
      return;
    }
    this.render();
  }

  private render(): void {
    if (!this.dialog.open) return;
    const focus = this.focused();
    const team = this.team;
    this.body.replaceChildren(...(team?.enabled ? this.teamView(team) : this.joinForms(team)));
    this.restoreFocus(focus);
  }

  // Across rebuilds: which control had the focus (named by its data-focus or id) and its caret.
  private focused(): { key: string; start: number | null; end: number | null } | null {
    const a = document.activeElement as HTMLInputElement | null;
    const key = a?.dataset?.focus || a?.id;
    if (!a || !key || !this.body.contains(a)) return null;
    const text = a.tagName === 'INPUT' && a.type === 'text';
    return { key, start: text ? a.selectionStart : null, end: text ? a.selectionEnd : null };
  }

  private restoreFocus(f: { key: string; start: number | null; end: number | null } | null): void {
    if (!f) return;
    const node = [...this.body.querySelectorAll<HTMLInputElement>('[data-focus], [id]')].find((n) => (n.dataset.focus || n.id) === f.key);
    if (!node) return;
    node.focus();
    if (f.start !== null) node.setSelectionRange(f.start, f.end ?? f.start);
  }

  private field(key: KeepKey, value: string, attrs: Record<string, string | number>): HTMLInputElement {
    const input = el('input', { type: 'text', 'data-focus': key, ...attrs });
    input.value = this.edited.get(key) ?? value;
    input.addEventListener('input', () => this.edited.set(key, input.value));
    return input;
  }

  private async run(work: () => Promise<TeamState>, done: string | null): Promise<boolean> {
    try {
      this.set(await work(), true);
      if (done) this.toast(done);
      return true;
    } catch (e) {
      this.toast(errorText(e), true);
      this.render();
      return false;
    }
  }

  // Without a team: make a room or join one with a code.
  private joinForms(team: TeamState | null): HTMLElement[] {
    const stored = team?.relay && team.relay !== DEFAULT_RELAY ? team.relay : '';
    const relay = this.field('relay', stored, { placeholder: "비우면 톨바네 기본 중계 서버 — 직접 띄운 중계 서버는 그 주소(https://…)", class: 'tm-relay' });
    const name = this.field('name', '', { placeholder: '팀에 보일 내 이름(비우면 PC 이름)', maxlength: NAME_CHARS, class: 'tm-name' });
    const code = this.field('code', '', { placeholder: '받은 초대 코드를 그대로 붙여 넣기', class: 'tm-code' });
    const relayValue = () => relay.value.trim() || DEFAULT_RELAY;
    const create = button('방 만들기', () => {
      void this.run(() => this.bridge.teamCreate(relayValue(), name.value), '방을 만들었어요 — 아래 초대 코드를 복사해 보내 주세요')
        .then((ok) => ok && this.edited.clear());
    }, { class: 'primary', id: 'tm-create' });
    const join = button('참여하기', () => {
      void this.run(() => this.bridge.teamJoin(code.value, relayValue(), name.value), '방에 들어왔어요').then((ok) => ok && this.edited.clear());
    }, { id: 'tm-join' });
    return [
      el('h3', {}, '팀·여러 PC 한 화면에'),
      el('p', { class: 'tm-intro' }, `내 다른 PC나 팀원의 PC에서 돌고 있는 에이전트 상태(${T.awaiting}·작업 중·₩·한도)를 여기서 같이 봐요. 각 PC가 끝에서 끝 암호화한 요약을 올리고, 서버는 열쇠를 몰라 내용을 볼 수 없어요. 명령 요약·대화는 PC 마다 '${T.approve} 맡기기'·'말 보내기 허락'을 켠 사이에서만 오가요.`),
      el('label', { class: 'tm-row' }, el('span', {}, '중계 서버'), relay),
      el('label', { class: 'tm-row' }, el('span', {}, '내 이름'), name),
      el('section', { class: 'tm-form' },
        el('h4', {}, '새 방 만들기'),
        el('p', {}, '방을 만들면 초대 코드가 생겨요. 팀원이나 내 다른 PC에 그 코드를 보내 주세요.'),
        create),
      el('section', { class: 'tm-form' }, el('h4', {}, '초대 코드로 참여'), code, join),
    ];
  }

  private teamView(team: TeamState): HTMLElement[] {
    const same = sameNameMembers(team);
    const cards = team.members.length
      ? team.members.map((m) => this.card(team, m, same.has(m.member)))
      : [el('p', { class: 'tm-empty' }, '아직 아무도 올리지 않았어요. 잠시 뒤 이 PC가 먼저 보여요.')];
    const skipped = skippedText(team);
    return [
      el('p', { class: 'tm-summary' }, el('span', {}, summaryText(team)), ' · ',
        el('span', { class: team.error ? 'tm-sync bad' : 'tm-sync' }, syncText(team))),
      ...(skipped ? [el('p', { class: 'tm-skipped' }, skipped)] : []),
      el('div', { class: 'tm-cards' }, ...cards),
      this.invite(team),
      this.options(team),
      el('div', { class: 'tm-sent' }, ...sentText(team).map((t) => el('p', {}, t))),
    ];
  }

  private invite(team: TeamState): HTMLElement {
    return el('section', { class: 'tm-invite' },
      el('code', { class: 'tm-code-text' }, team.code),
      el('div', { class: 'row' },
        button('초대 코드 복사', () => void copyWith({ toast: this.toast }, team.code, "초대 코드를 복사했어요 — 팀원이나 내 다른 PC에서 '초대 코드로 참여'에 붙여 넣으세요"), { id: 'tm-copy-code' }),
        button('초대 안내문 복사', () => void copyWith({ toast: this.toast }, inviteText(team.code), '초대 안내문을 복사했어요 — 메신저에 붙여 넣어 보내세요'), {
          title: '설치·참여 방법과 코드를 한 번에 — 메신저에 그대로 붙여 넣으세요', id: 'tm-copy-invite',
        })),
      el('p', { class: 'tm-note' }, "이 코드를 가진 사람은 이 방을 볼 수 있어요(열쇠가 들어 있어요). 서버는 열쇠를 모르고 암호문만 전달해요. 누가 팀을 떠났거나 코드가 샜다면 '방 열쇠 바꾸기'로 새 코드를 만들고 남은 사람에게만 다시 보내세요."));
  }

  private options(team: TeamState): HTMLElement {
    const disp = this.field('disp', team.displayName, { maxlength: NAME_CHARS, class: 'tm-disp' });
    const saveName = () => {
      if (!this.edited.has('disp') || disp.value === team.displayName) return;
      const value = disp.value;
      void this.run(() => this.bridge.teamSet({ displayName: value }), null).then((ok) => ok && this.edited.delete('disp'));
    };
    disp.addEventListener('change', saveName);
    disp.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.isComposing) saveName();
    });
    const share = el('input', { type: 'checkbox', class: 'tm-share', 'data-focus': 'share' });
    share.checked = team.shareFolders;
    share.addEventListener('change', () => {
      void this.run(() => this.bridge.teamSet({ shareFolders: share.checked }), null).then((ok) => {
        if (!ok) share.checked = !share.checked;
      });
    });
    const rotate = this.twoPress('rotate', '방 열쇠 바꾸기', '한 번 더 누르면 바꿔요', () =>
      void this.run(() => this.bridge.teamRotate(), '새 방으로 옮겼어요 — 새 초대 코드를 남은 팀원에게 보내 주세요'), {
      title: '새 초대 코드로 옮겨요 — 옛 코드를 가진 사람은 더 이상 이 PC 를 못 봐요. 남은 팀원은 새 코드로 다시 들어와야 해요', id: 'tm-rotate',
    });
    const leave = this.twoPress('leave', '방에서 나가기', '한 번 더 누르면 나가요(코드도 지워져요)', () =>
      void this.run(() => this.bridge.teamLeave(), '방에서 나왔어요 — 이 PC 상태는 더 올라가지 않아요'), {
      title: '나가면 이 PC 의 초대 코드도 지워져요 — 다시 들어오려면 코드를 다시 받아야 해요', id: 'tm-leave', class: 'danger',
    });
    return el('section', { class: 'tm-options' },
      el('label', { class: 'tm-row' }, el('span', {}, '팀에 보일 내 이름'), disp),
      el('label', { class: 'tm-check' }, share, " 폴더·PC·계정 이름도 보이기 — 끄면 '세션 1'·'계정 2'처럼 보이고 PC 이름과 MCP 서버 이름은 가려요"),
      el('div', { class: 'row' }, rotate, leave));
  }

  // Destructive buttons act on a second press within 4 s; the arming survives rebuilds.
  private twoPress(key: string, text: string, armedText: string, action: () => void, attrs: Record<string, string>): HTMLButtonElement {
    const since = this.armed.get(key);
    const armedNow = since !== undefined && Date.now() - since < TWO_PRESS_MS;
    const b = button(armedNow ? armedText : text, () => {
      const first = this.armed.get(key);
      if (first !== undefined && Date.now() - first < TWO_PRESS_MS) {
        this.armed.delete(key);
        action();
        return;
      }
      this.armed.set(key, Date.now());
      b.textContent = armedText;
      b.classList.add('armed');
      setTimeout(() => {
        if (this.armed.get(key) !== undefined && Date.now() - this.armed.get(key)! >= TWO_PRESS_MS) this.armed.delete(key);
        b.textContent = text;
        b.classList.remove('armed');
      }, TWO_PRESS_MS);
    }, attrs);
    if (armedNow) {
      b.classList.add('armed');
      setTimeout(() => {
        b.textContent = text;
        b.classList.remove('armed');
      }, TWO_PRESS_MS - (Date.now() - since));
    }
    return b;
  }

  private card(team: TeamState, m: MemberView, sameName: boolean): HTMLElement {
    const cls = ['tm-card', m.me ? 'me' : '', m.online ? '' : 'off'];
    if (m.unreadable) {
      return el('article', { class: 'tm-card bad', 'data-member': m.member }, el('p', {}, '읽을 수 없는 PC — 다른 초대 코드로 올린 것 같아요'));
    }
    const warning = trustWarning(m.trust);
    if (warning) cls.push('suspect');
    const fp = fingerprint(m.pk);
    const header = el('header', {},
      el('span', { class: m.online ? 'dot on' : 'dot' }),
      el('b', { class: 'tm-name' }, m.name || '?'),
      m.machine ? el('span', { class: 'tm-machine' }, m.machine) : null,
      m.me ? el('span', { class: 'badge' }, '이 PC') : null,
      el('span', { class: 'tm-trust t-' + (m.trust || 'none') }, trustLabel(m)),
      fp ? el('span', {
        class: 'tm-fp',
        title: m.me
          ? `이 PC 열쇠 지문 — 다른 PC 에서 이 PC 에 말 보내기를 허락하거나 ${T.approve}를 맡길 때, 그 화면에 보이는 지문이 이것과 같은지 확인하게 해 주세요`
          : `이 PC 열쇠 지문 — 말 보내기 허락·${T.approve} 맡기기를 켜기 전에, 그 PC 팀 창의 '이 PC' 카드 지문과 같은지 확인하세요(이름은 누구나 같게 지을 수 있어요)`,
      }, `🔑 ${fp}`) : null,
      sameName ? el('span', { class: 'tm-same', title: '같은 이름의 PC 가 둘 있어요 — 누가 흉내 낸 것일 수 있으니 열쇠 지문으로 구분하세요' }, '⚠ 같은 이름') : null,
      el('span', { class: 'tm-at' }, (m.online ? '' : '끊김 · ') + agoTeam(m.at)));
    if (!m.me && m.trust === 'unsigned') header.title = '서명 없는 카드 — 옛 버전 앱이라 보낸 사람을 확인할 수 없어요. 그 팀원이 앱을 업데이트하면 사라져요';
    const card = el('article', { class: cls.filter(Boolean).join(' '), 'data-member': m.member }, header);
    if (m.me) card.title = '팀원에게 이 카드가 이렇게 보여요';
    if (warning) card.append(el('p', { class: 'tm-warn', title: warning.title }, warning.text));
    if (!m.me && m.trust === 'ok' && m.pk) card.append(this.grants(team, m, fp));
    if (m.canApprove) card.append(el('p', { class: 'tm-got' }, `🔑 ${m.name || '그 PC'}의 ${T.approve}를 내가 맡았어요`));
    if (m.canTalk) card.append(el('p', { class: 'tm-got' }, `💬 ${m.name || '그 PC'}의 세션에 말을 걸 수 있어요 — 세션 옆 '대화'로`));
    const asks = remoteAsks(team).filter((x) => x.member.member === m.member);
    if (asks.length) card.append(el('div', { class: 'tm-asks' }, ...asks.map((x) => remoteAskRow(this.bridge, x.member, x.ask, this.toast, () => this.render()))));
    card.append(this.costs(m), this.sessions(m));
    return card;
  }

  private grants(team: TeamState, m: MemberView, fp: string | null): HTMLElement {
    const pk = m.pk!;
    const g = granted(team, m);
    const label = m.name || '이 PC';
    const toastName = m.name || '그 PC';
    const approver = el('input', { type: 'checkbox', class: 'tm-approver', 'data-focus': `approver:${m.member}` });
    approver.checked = g.approver;
    approver.addEventListener('change', () => {
      const want = approver.checked;
      void this.run(() => this.bridge.teamApprover(pk, want), want ? approverOnToast(toastName, fp) : `${T.approve} 맡기기를 껐어요`)
        .then((ok) => { if (!ok) approver.checked = !want; });
    });
    const talker = el('input', { type: 'checkbox', class: 'tm-talker', 'data-focus': `talker:${m.member}` });
    talker.checked = g.talker;
    talker.addEventListener('change', () => {
      const want = talker.checked;
      const t = talkerOnToast(toastName, fp, approver.checked);
      this.bridge.teamTalker(pk, want).then((state) => {
        this.set(state, true);
        if (want) this.toast(t.text, t.bad);
        else this.toast('말 보내기 허락을 껐어요');
      }, (e) => {
        talker.checked = !want;
        this.toast(errorText(e), true);
      });
    });
    return el('div', { class: 'tm-grants' },
      el('label', {
        title: `켜면 이 PC 에 ${T.approve}가 오면 그 PC 화면에서도 ${T.approve}·${T.deny}할 수 있어요. ${T.request} 내용(도구·명령 앞부분)이 카드에 실려 이 방 사람 모두가 볼 수 있으니, 내 PC 끼리만 쓰는 방에서 켜세요.`,
      }, approver, ` 내 ${T.approve}를 ${label}에도 맡기기`),
      el('label', { title: talkerTitle() }, talker, ` ${label}에서 내 세션에 말 보내기 허락`));
  }

  private costs(m: MemberView): HTMLElement {
    return el('div', { class: 'tm-costs' },
      el('span', {}, `오늘 ${won(m.todayKrw ?? 0)}`), el('span', {}, `이번 달 ${won(m.monthKrw ?? 0)}`),
      ...staminaLines(m).map((l) => el('span', { class: l.warn ? 'tm-limit warn' : 'tm-limit' }, (l.account ? `${l.account} ` : '') + l.text)));
  }

  private sessions(m: MemberView): HTMLElement {
    const list = sessionOrder(m.sessions ?? []);
    if (!list.length) return el('p', { class: 'tm-none' }, m.online ? '돌고 있는 세션 없음' : '—');
    return el('ul', { class: 'tm-sessions' }, ...list.map((s) => this.sessionRow(m, s)));
  }

  private sessionRow(m: MemberView, s: SessionSnap): HTMLElement {
    const parts = [statusLabel(s.status), s.tool, s.agent !== 'claude' ? s.agent : null].filter((x): x is string => !!x);
    return el('li', {},
      avatarCanvas(s.agent, `${m.member}-${s.key}`),
      el('b', {}, s.label),
      el('span', { class: 'tm-what' }, parts.join(' · ')),
      s.waiting > 0 ? el('span', { class: 'tm-wait' }, `${T.awaiting} ${s.waiting}`) : null,
      s.question ? el('span', { class: 'tm-wait' }, T.question) : null,
      s.costKrw >= 1 ? el('span', { class: 'tm-cost' }, won(s.costKrw)) : null,
      m.canTalk && s.talk && m.online ? this.talkButton(m, s) : null);
  }

  private talkButton(m: MemberView, s: SessionSnap): HTMLButtonElement {
    return button('대화', () => {
      this.dialog.close();
      emit('quarn:convo', remoteDescriptor(m, s));
    }, { class: 'tm-talk', title: `${m.name || '그 PC'}의 이 세션과 여기서 주고받아요(글·작은 이미지)` });
  }
}

function talkerTitle(): string {
  return `켜면 그 PC 에서 이 PC 의 대화창·앱 안 터미널·윈도우 터미널 세션에 말(글·이미지)을 보내고 대화를 볼 수 있어요. 에이전트에게 일을 시킬 수 있다는 뜻이라, 세션이 허락 없이 읽는 파일 내용(Claude 는 프로젝트 안, Codex 는 설정에 따라 그 밖도)이 답으로 그 PC 에 보일 수 있어요 — 내 PC 끼리만 켜세요. 다른 PC 에서 온 Codex 턴은 'untrusted'(안전한 읽기 말고는 모두 ${T.approve})로 돌려요. ${T.approve}가 필요한 일은 여전히 이 PC 에서 ${T.approve}해요(${T.approve} 맡기기를 따로 켜지 않았다면). 온 말은 맨 앞에 보낸 PC 가 적히고, '!' 셸·'/' 명령·'@' 파일로는 읽히지 않아요. 말과 대화는 두 PC 사이 열쇠로 한 번 더 잠겨 같은 방 다른 사람·서버는 못 읽어요.`;
}

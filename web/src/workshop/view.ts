// The workshop: sub-agents, MCP servers and skills of Claude Code, changed only through the
// native commands (each of which backs the file up first).
import './workshop.css';
import type { Bridge } from '../bridge/bridge';
import type { AgentDef, McpEntry, Workshop } from '../bridge/types';
import { append, button, byId, el, errorText } from '../ui/dom';
import { folderName, type Toast } from '../ui/helpers';
import {
  argsOf, checkVerdict, COLORS, commandLine, groupByPlace, joinTools, KINDS, MASK, maskOutput, mcpConfig, modelChoices, newAgent, newMcp,
  pairsText, parsePairs, placeLabel, sameMcp, sortWorkshop, splitTools, TEMPLATES, TOOL_BOXES, USER_PLACE, type PairKind,
} from './logic';

export type WorkshopTab = 'agents' | 'mcp' | 'skills';

const ARM_MS = 4000;
const LEAVE_TEXT = '고치던 내용을 저장하지 않았어요 — 한 번 더 누르면 버리고 넘어가요';

interface Output {
  text: string;
  check: boolean;
  done: boolean;
}

type Control = HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement;

function row(label: string, control: Node, hint?: string): HTMLElement {
  return el('label', { class: 'ws-row' }, el('span', { class: 'ws-label' }, label), control, hint ? el('small', { class: 'ws-hint' }, hint) : null);
}

function select(id: string | null, choices: readonly [string, string][], value: string, disabled = false): HTMLSelectElement {
  const s = el('select', { id, disabled });
  for (const [v, label] of choices) s.append(el('option', { value: v, selected: v === value }, label));
  s.value = value;
  return s;
}

// A button that acts on a second press within 4 s; the first shows what the second will do.
function armed(text: string, armedText: string, action: () => void, attrs: Record<string, string | boolean>): HTMLButtonElement {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const b = button(text, () => {
    if (timer) {
      clearTimeout(timer);
      timer = null;
      b.textContent = text;
      b.classList.remove('armed');
      action();
      return;
    }
    b.textContent = armedText;
    b.classList.add('armed');
    timer = setTimeout(() => {
      timer = null;
      b.textContent = text;
      b.classList.remove('armed');
    }, ARM_MS);
  }, attrs);
  return b;
}

// How to find the focused control again in the rebuilt dialog.
function focusKey(node: Element | null): string | null {
  if (!(node instanceof HTMLElement) || !node.closest('#workshop')) return null;
  if (node.id) return '#' + CSS.escape(node.id);
  for (const attr of ['data-path', 'data-name', 'data-template', 'data-tool', 'data-pairs']) {
    const v = node.getAttribute(attr);
    if (v !== null) return `${node.tagName.toLowerCase()}[${attr}="${CSS.escape(v)}"]`;
  }
  return null;
}

export class WorkshopView {
  private readonly dialog = byId<HTMLDialogElement>('workshop');
  private tab: WorkshopTab = 'agents';
  private ws: Workshop | null = null;
  private error = '';
  private agent: AgentDef | null = null;
  private agentPath: string | null = null;
  private mcp: McpEntry | null = null;
  private changed = { agents: false, mcp: false };
  private leaveKey = '';
  private leaveUntil = 0;
  private revealed = new Set<string>();
  private editingPairs = new Set<PairKind>();
  private output: Output | null = null;
  private rawOpen = false;
  private busy = false;
  private drawn = { tab: '', form: '' };
  private focusNext: string | null = null;
  private pendingFocus: string | null = null;

  constructor(private bridge: Bridge, private toast: Toast) {}

  async open(tab?: WorkshopTab): Promise<void> {
    if (tab) this.tab = tab;
    this.draw();
    if (!this.dialog.open) this.dialog.showModal();
    await this.load();
  }

  private async load(): Promise<void> {
    try {
      this.ws = sortWorkshop(await this.bridge.getWorkshop());
      this.error = '';
    } catch (e) {
      this.error = errorText(e);
    }
    this.draw();
  }

  // Leaving a changed form asks once; the same action again within 4 s goes ahead.
  private leave(key: string, go: () => void): void {
    const form = this.tab === 'mcp' ? 'mcp' : 'agents';
    if (this.tab !== 'skills' && this.changed[form] && !(this.leaveKey === key && Date.now() < this.leaveUntil)) {
      this.leaveKey = key;
      this.leaveUntil = Date.now() + ARM_MS;
      this.toast(LEAVE_TEXT, true);
      return;
    }
    this.leaveKey = '';
    if (this.tab !== 'skills') this.changed[form] = false;
    go();
    this.draw();
  }

  private draw(): void {
    const side = this.dialog.querySelector<HTMLElement>('.ws-side');
    const form = this.dialog.querySelector<HTMLElement>('.ws-form');
    const focus = focusKey(document.activeElement);
    const sideTop = side?.scrollTop ?? 0;
    const formTop = form?.scrollTop ?? 0;
    const formKey = this.tab === 'agents' ? `a:${this.agentPath ?? 'new'}:${this.agent ? 1 : 0}` : this.tab === 'mcp' ? `m:${this.mcp?.scope}:${this.mcp?.root}:${this.mcp?.name}` : '';
    // Only the dialog's own parts are replaced: the window's toast may be shown inside it.
    for (const part of this.dialog.querySelectorAll(':scope > .ws-part')) part.remove();
    this.dialog.prepend(this.header(), this.body());
    const sameTab = this.drawn.tab === this.tab;
    if (sameTab) this.dialog.querySelector<HTMLElement>('.ws-side')?.scrollTo(0, sideTop);
    if (sameTab && this.drawn.form === formKey) this.dialog.querySelector<HTMLElement>('.ws-form')?.scrollTo(0, formTop);
    this.drawn = { tab: this.tab, form: formKey };
    // A control that is disabled while a command runs gets the focus back once it is enabled.
    const target = this.focusNext ?? focus ?? this.pendingFocus;
    this.focusNext = null;
    const node = target ? this.dialog.querySelector<HTMLElement>(target) : null;
    if (node && !(node as HTMLButtonElement).disabled) {
      node.focus();
      this.pendingFocus = null;
    } else {
      this.pendingFocus = target;
    }
  }

  private header(): HTMLElement {
    const counts: Record<WorkshopTab, number> = { agents: this.ws?.agents.length ?? 0, mcp: this.ws?.mcp.length ?? 0, skills: this.ws?.skills.length ?? 0 };
    const names: [WorkshopTab, string][] = [['agents', '하위 에이전트'], ['mcp', 'MCP 서버'], ['skills', '스킬']];
    return el('header', { class: 'ws-part' },
      el('h2', {}, '작업실'),
      el('div', { class: 'ws-tabs', role: 'tablist' }, ...names.map(([t, name]) => button(`${name} ${counts[t]}`, () => {
        this.tab = t;
        this.output = null;
        this.draw();
      }, { id: `ws-tab-${t}`, role: 'tab', 'aria-selected': String(t === this.tab), class: t === this.tab ? 'on' : '' }))),
      button('새로 고침', () => void this.load(), { class: 'ws-reload' }),
      button('✕', () => this.dialog.close(), { id: 'ws-close', class: 'x', 'aria-label': '닫기' }));
  }

  private body(): HTMLElement {
    if (this.error) return el('div', { class: 'ws-part body ws-body' }, el('p', { class: 'bad ws-error' }, this.error));
    if (!this.ws) return el('div', { class: 'ws-part body ws-body' }, el('p', { class: 'ws-loading' }, '읽는 중…'));
    const ws = this.ws;
    if (this.tab === 'agents') return el('div', { class: 'ws-part body ws-body ws-split' }, this.agentList(ws), this.agentPane(ws));
    if (this.tab === 'mcp') return el('div', { class: 'ws-part body ws-body ws-split' }, this.mcpList(ws), this.mcpPane(ws));
    return el('div', { class: 'ws-part body ws-body' }, this.skills(ws));
  }

  // ---- sub-agents ----

  private startAgent(key: string, def: AgentDef): void {
    this.leave(key, () => {
      this.agent = def;
      this.agentPath = def.path || null;
    });
  }

  private agentList(ws: Workshop): HTMLElement {
    const side = el('div', { class: 'ws-side' }, button('+ 새 에이전트', () => this.startAgent('new', newAgent(ws.userDir)), { id: 'ws-agent-new', class: 'ws-new' }));
    if (!ws.agents.length) side.append(el('p', { class: 'ws-empty' }, '아직 만든 하위 에이전트가 없어요. 위 버튼이나 오른쪽 본보기로 시작해 보세요.'));
    for (const [label, agents] of groupByPlace(ws.agents)) {
      side.append(el('h4', {}, label));
      for (const a of agents) {
        const item = button('', () => this.startAgent('agent:' + a.path, structuredClone(a)),
          { class: a.path === this.agentPath && this.agent ? 'ws-item on' : 'ws-item', 'data-path': a.path });
        item.append(el('b', {}, a.name), el('small', {}, a.description));
        side.append(item);
      }
    }
    return side;
  }

  private agentPane(ws: Workshop): HTMLElement {
    if (!this.agent) {
      return el('div', { class: 'ws-form ws-intro' },
        el('h3', {}, '하위 에이전트란?'),
        el('p', {}, "Claude Code 가 일을 나눠 맡기는 전문가예요. 이름·설명·쓸 도구·지시를 적어 두면, 설명을 보고 알맞을 때 스스로 부르거나 '코드 리뷰어로 검토해 줘'처럼 불러 쓸 수 있어요. 파일은 .claude/agents/이름.md 로 저장돼요."),
        el('h4', {}, '본보기로 시작'),
        el('div', { class: 'ws-templates' }, ...TEMPLATES.map((t) =>
          button(t.button, () => this.startAgent('tpl:' + t.button, newAgent(ws.userDir, t)), { class: 'ws-template', 'data-template': t.name || 'empty' }))));
    }
    const a = this.agent;
    const touch = () => (this.changed.agents = true);
    const bind = (c: Control, set: (v: string) => void) => {
      c.addEventListener('input', () => {
        set(c.value);
        touch();
      });
      return c;
    };
    const places: [string, string][] = [['user', USER_PLACE], ...ws.projects.map((p): [string, string] => [p, `${folderName(p)} — ${p}`])];
    if (a.scope === 'project' && !ws.projects.includes(a.root)) places.push([a.root, `${folderName(a.root)} — ${a.root}`]);
    const place = select('ws-agent-place', places, a.scope === 'user' ? 'user' : a.root);
    place.addEventListener('change', () => {
      a.scope = place.value === 'user' ? 'user' : 'project';
      a.root = place.value === 'user' ? ws.userDir : place.value;
      touch();
    });
    const name = bind(el('input', { id: 'ws-agent-name', placeholder: 'code-reviewer', value: a.name, spellcheck: 'false' }), (v) => (a.name = v.trim()));
    const desc = bind(el('textarea', { id: 'ws-agent-desc', rows: 2 }), (v) => (a.description = v));
    desc.value = a.description;
    const model = select('ws-agent-model', modelChoices(a.model), a.model || 'inherit');
    model.addEventListener('change', () => {
      a.model = model.value;
      touch();
    });
    const color = select('ws-agent-color', COLORS, a.color);
    color.addEventListener('change', () => {
      a.color = color.value;
      touch();
    });
    const split = splitTools(a.tools);
    const boxes = new Set(split.boxes);
    const other = el('input', { class: 'ws-tools-other', placeholder: '그 밖의 도구(쉼표로, 예: mcp__github__create_issue)', value: split.other, spellcheck: 'false' });
    const retool = () => {
      a.tools = joinTools(boxes, other.value);
      touch();
    };
    other.addEventListener('input', retool);
    const tools = el('div', { class: 'ws-tools' }, ...TOOL_BOXES.map((t) => {
      const box = el('input', { type: 'checkbox', checked: boxes.has(t), 'data-tool': t });
      box.addEventListener('change', () => {
        if (box.checked) boxes.add(t);
        else boxes.delete(t);
        retool();
      });
      return el('label', { class: 'ws-tool' }, box, t);
    }), other);
    const body = bind(el('textarea', { id: 'ws-agent-body', rows: 10, spellcheck: 'false' }), (v) => (a.body = v));
    body.value = a.body;
    const existing = this.agentPath !== null;
    return el('div', { class: 'ws-form' },
      el('h3', {}, existing ? `고치기 — ${a.name}` : '새 하위 에이전트'),
      row('저장할 곳', place, '프로젝트에 두면 그 폴더의 .claude/agents 에 — 저장소에 올려 팀과 함께 쓸 수 있어요'),
      row('이름', name, '영문 소문자·숫자·하이픈'),
      row('설명', desc, '언제 부르면 되는지 — Claude 가 이 글을 보고 맡길지 정해요'),
      row('모델', model),
      row('쓸 도구', tools, '아무것도 안 고르면 부르는 세션의 모든 도구(MCP 포함)를 써요'),
      row('색', color, 'Claude Code 화면에서 이 에이전트가 일할 때 보이는 색'),
      row('지시', body, '이 에이전트의 시스템 프롬프트 — 역할, 순서, 보고 모양'),
      el('div', { class: 'ws-acts' },
        button('저장', () => void this.saveAgent(), { id: 'ws-agent-save', class: 'primary' }),
        existing ? armed('지우기', '한 번 더 누르면 지워요(사본은 backups 에)', () => void this.deleteAgent(), { id: 'ws-agent-del', class: 'del' }) : null,
        button('닫기', () => this.leave('close', () => {
          this.agent = null;
          this.agentPath = null;
        }))));
  }

  private async saveAgent(): Promise<void> {
    const a = this.agent;
    if (!a) return;
    let path: string;
    try {
      path = await this.bridge.saveAgent(a, this.agentPath);
    } catch (e) {
      this.toast(errorText(e), true);
      return;
    }
    this.changed.agents = false;
    this.toast(`저장했어요 — 새로 여는 세션부터 /agents 에 보여요 (${path})`);
    a.path = path;
    this.agentPath = path;
    await this.load();
  }

  private async deleteAgent(): Promise<void> {
    if (!this.agentPath) return;
    try {
      await this.bridge.deleteAgent(this.agentPath);
    } catch (e) {
      this.toast(errorText(e), true);
      return;
    }
    this.toast('지웠어요(사본은 backups 에)');
    this.changed.agents = false;
    this.agent = null;
    this.agentPath = null;
    await this.load();
  }

  // ---- MCP servers ----

  private startMcp(key: string, entry: McpEntry): void {
    this.leave(key, () => {
      this.mcp = entry;
      this.output = null;
      this.revealed.clear();
      this.editingPairs.clear();
    });
  }

  private mcpList(ws: Workshop): HTMLElement {
    const side = el('div', { class: 'ws-side' },
      button('+ MCP 서버 추가', () => this.startMcp('new', newMcp(ws.userDir)), { id: 'ws-mcp-new', class: 'ws-new', disabled: !ws.cli }),
      ws.cli ? null : el('p', { class: 'ws-note' }, 'claude 명령을 찾지 못해 보기만 돼요'));
    if (!ws.mcp.length) side.append(el('p', { class: 'ws-empty' }, 'MCP 서버가 없어요'));
    for (const [label, entries] of groupByPlace(ws.mcp)) {
      side.append(el('h4', {}, label));
      for (const m of entries) {
        const on = this.mcp !== null && sameMcp(m, this.mcp);
        const item = button('', () => this.startMcp(`mcp:${m.scope}:${m.root}:${m.name}`, structuredClone(m)),
          { class: on ? 'ws-item on' : 'ws-item', 'data-name': m.name, 'data-scope': m.scope });
        append(item, el('b', {}, m.name), el('span', { class: 'ws-tag' }, m.kind), m.oauth ? el('span', { class: 'ws-tag' }, 'OAuth') : null,
          el('small', { class: 'ws-cmd' }, commandLine(m)));
        side.append(item);
      }
    }
    return side;
  }

  private mcpPane(ws: Workshop): HTMLElement {
    if (!this.mcp) {
      return el('div', { class: 'ws-form ws-intro' },
        el('h3', {}, 'MCP 서버란?'),
        el('p', {}, 'Claude Code 에 도구를 더해 주는 연결이에요(GitHub·DB·브라우저 등). 여기서 바꾸면 Claude Code 의 공식 명령(claude mcp add-json / remove)으로 저장하고, 바꾸기 전 설정 파일 사본을 앱 데이터 backups 에 남겨요. 새로 여는 세션부터 적용돼요.'));
    }
    const m = this.mcp;
    const current = m;
    const existing = ws.mcp.some((e) => sameMcp(e, current));
    const touch = () => {
      if (!m.oauth) this.changed.mcp = true;
    };
    const places: [string, string][] = [['user', USER_PLACE]];
    for (const p of ws.projects) places.push([`local\n${p}`, `${folderName(p)} — 나만(로컬)`], [`project\n${p}`, `${folderName(p)} — 프로젝트 공유(.mcp.json)`]);
    const placeValue = m.scope === 'user' ? 'user' : `${m.scope}\n${m.root}`;
    if (!places.some(([v]) => v === placeValue)) places.push([placeValue, placeLabel(m.scope, m.root)]);
    const place = select('ws-mcp-place', places, placeValue, existing);
    place.addEventListener('change', () => {
      const [scope, root] = place.value === 'user' ? ['user', ws.userDir] : place.value.split('\n');
      m.scope = scope;
      m.root = root;
      touch();
    });
    const name = el('input', { id: 'ws-mcp-name', value: m.name, disabled: existing, spellcheck: 'false' });
    name.addEventListener('input', () => {
      m.name = name.value.trim();
      touch();
    });
    const kind = select('ws-mcp-kind', KINDS, m.kind);
    kind.addEventListener('change', () => {
      m.kind = kind.value;
      touch();
      this.draw();
    });
    const fields: HTMLElement[] = [];
    if (m.kind === 'stdio') {
      const cmd = el('input', { id: 'ws-mcp-cmd', placeholder: 'npx', value: m.command, spellcheck: 'false' });
      cmd.addEventListener('input', () => {
        m.command = cmd.value;
        touch();
      });
      const args = el('textarea', { id: 'ws-mcp-args', rows: 3, spellcheck: 'false', placeholder: '-y\n@modelcontextprotocol/server-filesystem\n~/work' });
      args.value = m.args.join('\n');
      args.addEventListener('input', () => {
        m.args = argsOf(args.value);
        touch();
      });
      fields.push(row('명령', cmd), row('인자', args, '한 줄에 하나'), row('환경 변수', this.pairs(m, 'env', touch), '비밀값은 가려서 보여요'));
    } else {
      const url = el('input', { id: 'ws-mcp-url', value: m.url, spellcheck: 'false' });
      url.addEventListener('input', () => {
        m.url = url.value;
        touch();
      });
      fields.push(row('주소', url), row('헤더', this.pairs(m, 'headers', touch), '비밀값은 가려서 보여요'));
    }
    const noSave = this.busy || m.oauth || !ws.cli;
    const acts = el('div', { class: 'ws-acts' },
      button(this.busy ? '저장하는 중…' : '저장', () => void this.saveMcp(), { id: 'ws-mcp-save', class: 'primary', disabled: noSave }));
    if (existing) acts.append(this.checkButton(m), armed('지우기', '한 번 더 누르면 지워요(설정 사본은 backups 에)', () => void this.removeMcp(), { id: 'ws-mcp-del', class: 'del', disabled: this.busy }));
    acts.append(button('닫기', () => this.leave('close', () => {
      this.mcp = null;
      this.output = null;
    })));
    return el('div', { class: 'ws-form' },
      el('h3', {}, existing ? `고치기 — ${m.name}` : 'MCP 서버 추가'),
      m.oauth ? el('p', { class: 'ws-note' }, 'OAuth 로 로그인하는 서버라 여기서는 고치지 않아요(로그인 정보를 지킬 수 없어서). 연결 확인·지우기만 돼요. 로그인은 Claude Code 에서 /mcp 로.') : null,
      row('범위', place, existing ? '범위를 옮기려면 지우고 새로 추가' : '공유(.mcp.json)는 저장소에 올라가 팀원도 쓰게 돼요 — 비밀값은 넣지 마세요'),
      row('이름', name, '영문·숫자·-_'),
      row('종류', kind),
      ...fields, acts, this.outputView(m));
  }

  private checkButton(m: McpEntry): HTMLButtonElement {
    const title = m.kind === 'stdio' ? '서버 명령을 이 PC 에서 실제로 실행해 연결을 확인해요' : '주소에 접속해 연결을 확인해요';
    const attrs = { id: 'ws-mcp-check', title, disabled: this.busy };
    const root = m.scope === 'user' ? '' : m.root;
    // The project's own command runs only after the second press, which the native side is told.
    if (m.scope === 'project' && m.kind === 'stdio') {
      return armed('연결 확인', `한 번 더 — '${m.command}' 를 실제로 실행해요`,
        () => void this.run('연결을 확인하는 중…', true, () => this.bridge.mcpCheck(root, m.name, true)), attrs);
    }
    return button('연결 확인', () => void this.run('연결을 확인하는 중…', true, () => this.bridge.mcpCheck(root, m.name)), attrs);
  }

  // Values stay masked until shown one by one; "고치기" turns the list into lines of text.
  private pairs(m: McpEntry, kind: PairKind, touch: () => void): HTMLElement {
    const list = kind === 'env' ? m.env : m.headers;
    const set = (p: [string, string][]) => (kind === 'env' ? (m.env = p) : (m.headers = p));
    if (this.editingPairs.has(kind)) {
      const box = el('textarea', { class: 'ws-pairs-text', 'data-pairs': kind, rows: 3, spellcheck: 'false', placeholder: kind === 'env' ? 'KEY=값' : 'Authorization: Bearer …' });
      box.value = pairsText(list, kind);
      box.addEventListener('input', () => {
        set(parsePairs(box.value, kind));
        touch();
      });
      return box;
    }
    const wrap = el('div', { class: 'ws-pairs', 'data-pairs': kind });
    list.forEach(([key, value], i) => {
      const id = `${kind}:${i}`;
      const shown = this.revealed.has(id);
      wrap.append(el('div', { class: 'ws-pair' }, el('code', {}, key), el('span', { class: 'ws-secret' }, shown ? value : MASK),
        button(shown ? '가리기' : '보기', () => {
          if (shown) this.revealed.delete(id);
          else this.revealed.add(id);
          this.draw();
        }, { class: 'ws-reveal' })));
    });
    if (!m.oauth) {
      wrap.append(button(list.length ? '고치기' : '넣기', () => {
        this.editingPairs.add(kind);
        this.focusNext = `textarea[data-pairs="${kind}"]`;
        this.draw();
      }, { class: 'ws-pairs-edit' }));
    }
    return wrap;
  }

  private outputView(m: McpEntry): HTMLElement | null {
    const out = this.output;
    if (!out) return null;
    if (!out.check || !out.done) return el('pre', { class: 'ws-output' }, out.text);
    const verdict = checkVerdict(out.text, m.kind);
    const raw = el('details', { class: 'ws-raw', open: this.rawOpen || verdict.kind === 'unknown' },
      el('summary', {}, 'claude 가 보낸 원문'), el('pre', { class: 'ws-output' }, maskOutput(out.text, m)));
    raw.addEventListener('toggle', () => (this.rawOpen = raw.open));
    return el('div', { class: 'ws-check' }, el('p', { class: `ws-verdict v-${verdict.kind}` }, verdict.text), raw);
  }

  private async run(busyText: string, check: boolean, command: () => Promise<string>): Promise<string> {
    this.busy = true;
    this.output = { text: busyText, check, done: false };
    this.draw();
    let text: string;
    try {
      text = (await command()) || '완료';
    } catch (e) {
      text = '실패: ' + errorText(e);
    }
    this.output = { text, check, done: true };
    this.busy = false;
    this.draw();
    return text;
  }

  private async saveMcp(): Promise<void> {
    const m = this.mcp;
    if (!m) return;
    const config = mcpConfig(m);
    if (typeof config === 'string') {
      this.toast(config, true);
      return;
    }
    const text = await this.run('저장하는 중…(claude mcp add-json)', false, () => this.bridge.mcpSave(m.scope, m.scope === 'user' ? '' : m.root, m.name, config));
    await this.load();
    if (text.startsWith('실패')) return;
    this.changed.mcp = false;
    const saved = this.ws?.mcp.find((e) => sameMcp(e, m));
    if (saved) {
      this.mcp = structuredClone(saved);
      this.editingPairs.clear();
      this.revealed.clear();
      this.draw();
    }
  }

  private async removeMcp(): Promise<void> {
    const m = this.mcp;
    if (!m) return;
    const text = await this.run('지우는 중…', false, () => this.bridge.mcpRemove(m.scope, m.scope === 'user' ? '' : m.root, m.name));
    if (text.startsWith('실패')) {
      this.toast(text, true);
      return;
    }
    this.toast('지웠어요');
    this.changed.mcp = false;
    this.mcp = null;
    this.output = null;
    await this.load();
  }

  // ---- skills ----

  private skills(ws: Workshop): HTMLElement {
    const wrap = el('div', { class: 'ws-skills' },
      el('p', { class: 'ws-help' }, '스킬은 폴더째 넣으면 돼요(그 안의 SKILL.md). 사용자 스킬은 설정 폴더의 skills, 프로젝트 스킬은 그 폴더의 .claude/skills 에 있어요. Claude 가 설명을 보고 필요할 때 읽어 써요.'));
    if (!ws.skills.length) wrap.append(el('p', { class: 'ws-empty' }, '스킬이 없어요'));
    for (const [label, skills] of groupByPlace(ws.skills)) {
      wrap.append(el('h4', {}, label));
      for (const s of skills) {
        wrap.append(el('div', { class: 'ws-skill' }, el('b', {}, s.name), el('small', {}, s.description),
          button('폴더 열기', () => void this.bridge.openFolder(s.dir).catch((e: unknown) => this.toast(errorText(e), true)))));
      }
    }
    return wrap;
  }
}

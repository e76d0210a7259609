// The team's pieces on the page: the dialog, the top bar's chip and the other PCs' requests at
// the head of the approvals column, all redrawn from each team state.
import type { Bridge } from '../bridge/bridge';
import { nativeHas } from '../bridge/native';
import type { TeamState } from '../bridge/types';
import { T } from '../theme/theme';
import { byId, el } from '../ui/dom';
import type { Toast } from '../ui/helpers';
import { ackToast, recordAck, remoteAskRow, rowsKey, type RemoteAck } from './askRow';
import { chipText, chipView, remoteAsks } from './model';
import { TeamPanel } from './panel';

const ROWS_CHECK_MS = 5000;

export interface RemoteRowsHost {
  setRemote(node: HTMLElement | null): void;
}

export function renderChip(chip: HTMLElement, team: TeamState | null): void {
  const v = chipView(team);
  chip.hidden = v.hidden;
  if (v.hidden) return;
  chip.replaceChildren(el('b', {}, String(v.online)), chipText(v));
  chip.classList.toggle('hot', v.hot);
  chip.classList.toggle('err', v.err);
  chip.title = v.title;
}

export interface RemoteRowsPlace {
  host: RemoteRowsHost;
  heading(n: number): string;
}

// The remote parts are built again only when their requests or their states change.
export class RemoteRows {
  private key = '';
  private team: TeamState | null = null;

  constructor(private bridge: Bridge, private toast: Toast, private places: RemoteRowsPlace[]) {
    setInterval(() => this.update(this.team), ROWS_CHECK_MS);
  }

  update(team: TeamState | null, force = false): void {
    this.team = team;
    const items = remoteAsks(team);
    const key = rowsKey(items.map((x) => x.ask.rid));
    if (key === this.key && !force) return;
    this.key = key;
    const redraw = () => this.update(this.team, true);
    for (const place of this.places) {
      place.host.setRemote(items.length
        ? el('section', { class: 'remote-asks' },
          el('h3', {}, place.heading(items.length)),
          ...items.map((x) => remoteAskRow(this.bridge, x.member, x.ask, this.toast, redraw)))
        : null);
    }
  }
}

export function mountTeam(bridge: Bridge, toast: Toast, column: RemoteRowsHost, roster: RemoteRowsHost): TeamPanel {
  const chip = byId('team-chip');
  const rows = new RemoteRows(bridge, toast, [
    { host: column, heading: (n) => `다른 PC 가 맡긴 ${T.request} ${n}` },
    { host: roster, heading: (n) => `다른 PC ${T.request} ${n}` },
  ]);
  const panel = new TeamPanel(bridge, toast, (team) => {
    renderChip(chip, team);
    rows.update(team);
  });
  chip.addEventListener('click', () => panel.open());
  bridge.onRemoteAck((payload: unknown) => {
    const ack = payload as RemoteAck;
    recordAck(ack);
    const t = ackToast(ack);
    toast(t.text, t.bad);
    rows.update(panel.state, true);
  });
  if (nativeHas('getTeam')) void panel.load().catch(() => undefined);
  return panel;
}

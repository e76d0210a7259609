// Which panes a conversation offers. The flow graph is drawn from a Claude Code transcript of
// this PC; a Codex session or another PC's session has none to draw from.
import type { ConvoDesc } from './remote';

export type Tab = 'bubbles' | 'graph';

export function graphOffered(desc: Pick<ConvoDesc, 'agent' | 'remote'>): boolean {
  return desc.agent === 'claude' && !desc.remote;
}

// The tab to show: the graph only where it is offered.
export function shownTab(wanted: Tab, desc: Pick<ConvoDesc, 'agent' | 'remote'> | null): Tab {
  return wanted === 'graph' && desc !== null && graphOffered(desc) ? 'graph' : 'bubbles';
}

// The top bar's tools that open a screen of their own. A tool is live only when its screen is
// on the page and the native side has its command; otherwise it says plainly that it is not in
// this version, instead of doing nothing or failing with the dispatcher's text.
import type { CommandOp } from '../bridge/commands';
import { NOT_IN_VERSION, nativeHas } from '../bridge/native';
import { T } from '../theme/theme';
import { withParticle } from '../ui/helpers';

export type ToolId = 'team' | 'work' | 'workshop' | 'term' | 'ledger';

export interface Tool {
  id: ToolId;
  button: string;
  needs: CommandOp;
  name(): string;
}

export const TOOLS: readonly Tool[] = [
  { id: 'team', button: 'btn-team', needs: 'getTeam', name: () => '팀·여러 PC' },
  { id: 'work', button: 'btn-work', needs: 'getBoard', name: () => '일지(타임라인·작업 보드)' },
  { id: 'workshop', button: 'btn-workshop', needs: 'getWorkshop', name: () => '작업실' },
  { id: 'term', button: 'btn-term', needs: 'termOpen', name: () => '앱 안 터미널' },
  { id: 'ledger', button: 'btn-ledger', needs: 'getLedger', name: () => T.ledger },
];

const screens = new Map<ToolId, () => void>();

// Called by a screen when it is built, with what opens it from the top bar; the tool's page
// event opens it too.
export function offerScreen(id: ToolId, open: () => void): void {
  screens.set(id, open);
}

export function toolOpener(id: ToolId, has: (op: CommandOp) => boolean = nativeHas): (() => void) | null {
  const tool = TOOLS.find((t) => t.id === id);
  const open = screens.get(id);
  return tool && open && has(tool.needs) ? open : null;
}

export function toolReady(id: ToolId): boolean {
  return toolOpener(id) !== null;
}

export function notYetText(tool: Tool): string {
  return `${withParticle(tool.name(), '은는')} ${NOT_IN_VERSION}`;
}

export function toolNotYet(id: ToolId): string {
  return notYetText(TOOLS.find((t) => t.id === id)!);
}

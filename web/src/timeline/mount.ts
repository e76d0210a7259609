// Builds the work dialog with its timeline, board and diary tabs and the level chip, and offers
// it to the top bar's work tool; its page event opens the tab (and lane) asked for.
import { BoardView } from '../board/view';
import type { Bridge } from '../bridge/bridge';
import { nativeHas } from '../bridge/native';
import type { Adventurer } from '../bridge/types';
import { DiaryView, startLevelChip } from '../diary/diary';
import { offerScreen, toolReady } from '../main/tools';
import { on } from '../ui/events';
import type { Toast } from '../ui/helpers';
import { TimelineView } from './timeline';
import { WorkDialog, type WorkTabView } from './work';

// The board keeps what it drew; it reads the live sessions through its host.
function boardTab(bridge: Bridge, toast: Toast, close: () => void): WorkTabView {
  let live: Adventurer[] = [];
  const board = new BoardView({ bridge, toast, live: () => live, close });
  return {
    root: board.root,
    load: () => board.load(false),
    draw: () => undefined,
    setSessions: (list) => {
      live = list;
      board.refreshSessions();
    },
  };
}

export function mountWork(bridge: Bridge, toast: Toast): WorkDialog {
  let work: WorkDialog | null = null;
  const board = nativeHas('getBoard') ? boardTab(bridge, toast, () => work?.close()) : undefined;
  work = new WorkDialog({ timeline: new TimelineView(bridge), board, diary: new DiaryView(bridge) });
  const dialog = work;
  offerScreen('work', () => dialog.open({ tab: 'timeline' }));
  if (toolReady('work')) on('quarn:work', (d) => dialog.open(d ?? {}));
  if (nativeHas('getDiary')) startLevelChip(bridge);
  return dialog;
}

// Builds the work dialog with its timeline and diary tabs and the level chip, and offers it to
// the top bar's work tool; its page event opens the tab (and lane) asked for.
import type { Bridge } from '../bridge/bridge';
import { DiaryView, startLevelChip } from '../diary/diary';
import { offerScreen, toolReady } from '../main/tools';
import { nativeHas } from '../bridge/native';
import { on } from '../ui/events';
import { TimelineView } from './timeline';
import { WorkDialog } from './work';

export function mountWork(bridge: Bridge): WorkDialog {
  const work = new WorkDialog({ timeline: new TimelineView(bridge), diary: new DiaryView(bridge) });
  offerScreen('work', () => work.open({ tab: 'timeline' }));
  if (toolReady('work')) on('quarn:work', (d) => work.open(d ?? {}));
  if (nativeHas('getDiary')) startLevelChip(bridge);
  return work;
}

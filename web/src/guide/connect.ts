// One press that connects what is missing, in the order given; every item is tried, whatever
// the ones before it did.
import type { Bridge } from '../bridge/bridge';
import { errorText } from '../ui/dom';
import type { Item } from './model';

export interface ConnectResult {
  done: Item[];
  failed: string[];
}

type ConnectOps = Pick<Bridge, 'installHooks' | 'codexConnect' | 'installStatusline'>;

async function connectOne(bridge: ConnectOps, item: Item): Promise<void> {
  if (item === 'Claude Code') {
    const status = await bridge.installHooks();
    if (status?.error) throw status.error;
  } else if (item === 'Codex') {
    await bridge.codexConnect();
  } else {
    await bridge.installStatusline();
  }
}

export async function connectItems(bridge: ConnectOps, items: Item[]): Promise<ConnectResult> {
  const result: ConnectResult = { done: [], failed: [] };
  for (const item of items) {
    try {
      await connectOne(bridge, item);
      result.done.push(item);
    } catch (e) {
      result.failed.push(`${item}: ${errorText(e)}`);
    }
  }
  return result;
}

import { shellMarker } from './marker';

export function invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  return shellMarker().invoke(cmd, args);
}

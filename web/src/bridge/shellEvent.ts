import { shellMarker } from './marker';

export function listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  return shellMarker().listen(event, (record) => handler(record.payload));
}

// The object the window shell injects into the pages it hosts.
export interface ShellMarker {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (record: { event: string; payload: unknown }) => void): Promise<() => void>;
}

export function shellMarker(): ShellMarker {
  const marker = (globalThis as { __TOLLVANE__?: ShellMarker }).__TOLLVANE__;
  if (!marker) throw new Error('창 셸이 없어요');
  return marker;
}

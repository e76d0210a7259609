// Keeping the elements of a list whose items did not change: each item has an id and a cheap
// key of what its element shows; an element is built again only when its key changed.

export interface KeyDiff {
  added: string[];
  changed: string[];
  removed: string[];
  same: string[];
}

// Ids in the order of `after`, then the removed ones in the order of `before`.
export function diffKeys(before: ReadonlyMap<string, string>, after: ReadonlyMap<string, string>): KeyDiff {
  const d: KeyDiff = { added: [], changed: [], removed: [], same: [] };
  for (const [id, key] of after) {
    const old = before.get(id);
    if (old === undefined) d.added.push(id);
    else if (old === key) d.same.push(id);
    else d.changed.push(id);
  }
  for (const id of before.keys()) if (!after.has(id)) d.removed.push(id);
  return d;
}

export interface Keyed<N> {
  id: string;
  key: string;
  build(): N;
}

export class KeptNodes<N> {
  private kept = new Map<string, { key: string; node: N }>();

  // The node of each item in order: the kept one where the key is the same, a new one elsewhere.
  nodes(items: Keyed<N>[]): N[] {
    const d = diffKeys(new Map([...this.kept].map(([id, k]) => [id, k.key])), new Map(items.map((i) => [i.id, i.key])));
    for (const id of d.removed) this.kept.delete(id);
    const fresh = new Set([...d.added, ...d.changed]);
    return items.map((i) => {
      if (fresh.has(i.id)) this.kept.set(i.id, { key: i.key, node: i.build() });
      return this.kept.get(i.id)!.node;
    });
  }

  // Forgets one node, for when its element was taken out of the page.
  drop(id: string): void {
    this.kept.delete(id);
  }
}

// Makes the host's children exactly `nodes`: the ones not wanted go first, then only those out
// of place are moved or inserted. A child that keeps its place is never taken out, so its focus,
// scroll and animations are left alone.
export function placeChildren(host: Element, nodes: Node[]): void {
  const want = new Set(nodes);
  for (const c of [...host.childNodes]) if (!want.has(c)) c.remove();
  let at: ChildNode | null = host.firstChild;
  for (const n of nodes) {
    if (n === at) {
      at = at.nextSibling;
      continue;
    }
    host.insertBefore(n, at);
  }
}

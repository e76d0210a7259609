// A value several screens read from the native side: fetched once and shared, then kept current
// by the native side's pushes and answers; every subscriber hears each new value.
export class Shared<T> {
  private value: T | undefined;
  private loading: Promise<T> | null = null;
  // Bumped by every fetch and every new value: an answer that something newer overtook is dropped.
  private version = 0;
  private readonly subscribers = new Set<(value: T) => void>();

  constructor(private readonly fetch: () => Promise<T>) {}

  // The value; only the first call fetches it (callers meanwhile share that fetch).
  get(): Promise<T> {
    if (this.value !== undefined) return Promise.resolve(this.value);
    return this.loading ?? this.refresh();
  }

  // Fetches it again, for when the native side says it changed.
  refresh(): Promise<T> {
    const loading = this.load().finally(() => {
      if (this.loading === loading) this.loading = null;
    });
    this.loading = loading;
    return loading;
  }

  // A new value from a push or an answer.
  set(value: T): void {
    this.version++;
    this.value = value;
    for (const h of this.subscribers) h(value);
  }

  subscribe(h: (value: T) => void): () => void {
    this.subscribers.add(h);
    return () => this.subscribers.delete(h);
  }

  private async load(): Promise<T> {
    const ticket = ++this.version;
    const value = await this.fetch();
    if (this.version === ticket) this.set(value);
    return this.value ?? value;
  }
}

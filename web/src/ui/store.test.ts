import { describe, expect, it } from 'vitest';
import { Shared } from './store';

// A fetch whose answers the test hands out one by one.
function fakeFetch<T>() {
  const waiting: { resolve: (v: T) => void; reject: (e: unknown) => void }[] = [];
  const fetch = () => new Promise<T>((resolve, reject) => waiting.push({ resolve, reject }));
  return { fetch, waiting };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('shared value', () => {
  it('fetches once for every reader and tells the subscribers', async () => {
    const { fetch, waiting } = fakeFetch<number>();
    const shared = new Shared(fetch);
    const heard: number[] = [];
    shared.subscribe((v) => heard.push(v));
    const first = shared.get();
    const second = shared.get();
    expect(waiting).toHaveLength(1);
    waiting[0].resolve(7);
    expect([await first, await second, await shared.get()]).toEqual([7, 7, 7]);
    expect(waiting).toHaveLength(1);
    expect(heard).toEqual([7]);
  });

  it('takes pushed values and fetches again on refresh', async () => {
    const { fetch, waiting } = fakeFetch<string>();
    const shared = new Shared(fetch);
    const heard: string[] = [];
    const stop = shared.subscribe((v) => heard.push(v));
    shared.set('pushed');
    expect(await shared.get()).toBe('pushed');
    const again = shared.refresh();
    waiting[0].resolve('fetched');
    expect(await again).toBe('fetched');
    stop();
    shared.set('unheard');
    expect(heard).toEqual(['pushed', 'fetched']);
    expect(await shared.get()).toBe('unheard');
  });

  it('fetches again after a failed fetch', async () => {
    const { fetch, waiting } = fakeFetch<number>();
    const shared = new Shared(fetch);
    const failed = shared.get();
    waiting[0].reject(new Error('down'));
    await expect(failed).rejects.toThrow('down');
    const retried = shared.get();
    expect(waiting).toHaveLength(2);
    waiting[1].resolve(3);
    expect(await retried).toBe(3);
  });

  it.each([
    ['a push', (shared: Shared<string>) => shared.set('push')],
    ['a later fetch', (shared: Shared<string>, answer: (v: string) => void) => (void shared.refresh(), answer('later'))],
  ])('drops a fetched value that %s overtook', async (_, overtake) => {
    const { fetch, waiting } = fakeFetch<string>();
    const shared = new Shared(fetch);
    const heard: string[] = [];
    shared.subscribe((v) => heard.push(v));
    const old = shared.get();
    overtake(shared, (v) => waiting[1].resolve(v));
    await settle();
    waiting[0].resolve('old');
    const newer = heard[0];
    expect(await old).toBe(newer);
    expect(heard).toEqual([newer]);
  });
});

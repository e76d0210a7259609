import { randomHex, type DemoHub, type DemoOps } from './demoHub';
import type { PhonePairing, PhonePush, PhoneStatus } from './types';

const PHONE_NAME = 'iPhone';
const QR_SIZE = 21;

const FINDERS = [[0, 0], [QR_SIZE - 7, 0], [0, QR_SIZE - 7]];

// Dark or light inside one of the three corner squares; null outside them.
function finderCell(x: number, y: number): boolean | null {
  for (const [ox, oy] of FINDERS) {
    const dx = x - ox;
    const dy = y - oy;
    if (dx >= 0 && dx < 7 && dy >= 0 && dy < 7) return Math.min(dx, dy, 6 - dx, 6 - dy) !== 1;
  }
  return null;
}

// A small picture in the form of a QR code; it encodes nothing.
function sampleQr(seed: string): string {
  const cells: string[] = [];
  for (let y = 0; y < QR_SIZE; y++) {
    for (let x = 0; x < QR_SIZE; x++) {
      const dark = finderCell(x, y) ?? parseInt(seed[(x * 7 + y * 3) % seed.length], 16) % 2 === 0;
      if (dark) cells.push(`M${x} ${y}h1v1h-1z`);
    }
  }
  const box = QR_SIZE + 4;
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="-2 -2 ${box} ${box}" shape-rendering="crispEdges">`
    + `<rect x="-2" y="-2" width="${box}" height="${box}" fill="#fff"/><path fill="#000" d="${cells.join('')}"/></svg>`;
}

function unpaired(): PhoneStatus {
  return { paired: false, approve: true, push: 'away', phones: [], subs: 0, error: null };
}

// The phone pairing of the demo: pairing makes one phone appear at once.
export function demoPhone(hub: DemoHub) {
  let status: PhoneStatus = unpaired();

  function changed(): PhoneStatus {
    hub.fire('onPhone', structuredClone(status));
    return structuredClone(status);
  }

  async function phonePair(): Promise<PhonePairing> {
    const key = randomHex(16);
    status = { ...status, paired: true, phones: [{ name: PHONE_NAME, seen: Date.now(), push: true }], subs: 1 };
    changed();
    return { link: `https://tollvane.app/m/#${key}`, qr: sampleQr(key) };
  }

  async function phoneSet(given: { approve?: boolean | null; push?: PhonePush | null } | null = null): Promise<PhoneStatus> {
    const changes = given ?? {};
    if (typeof changes.approve === 'boolean') status.approve = changes.approve;
    if (changes.push) status.push = changes.push;
    return changed();
  }

  const ops: DemoOps = {
    phoneStatus: async () => structuredClone(status),
    phonePair,
    phoneUnpair: async () => ((status = { ...unpaired(), approve: status.approve, push: status.push }), changed()),
    phoneSet,
    phoneTestPush: async () => (status.paired ? 1 : 0),
  };
  return { ops };
}

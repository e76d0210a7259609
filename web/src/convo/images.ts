// Images pasted or dropped into a chat: sent as they are when small enough, else drawn smaller.
import { REMOTE_MAX_BASE64, REMOTE_QUALITIES, remoteSides } from './composeLogic';

const MAX_SIDE = 1568;
const MAX_BYTES = 3_500_000;
const AS_IS = ['image/png', 'image/jpeg', 'image/gif', 'image/webp'];

export interface Prepared {
  data: string;
  mediaType: string;
  thumb: string;
}

export function base64Of(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result).replace(/^data:[^,]*,/, ''));
    r.onerror = () => reject(r.error);
    r.readAsDataURL(blob);
  });
}

const encode = (canvas: HTMLCanvasElement, type: string, quality?: number) =>
  new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, type, quality));

async function shrink(bitmap: ImageBitmap, png: boolean): Promise<Blob> {
  const scale = Math.min(1, MAX_SIDE / Math.max(bitmap.width, bitmap.height));
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(bitmap.width * scale));
  canvas.height = Math.max(1, Math.round(bitmap.height * scale));
  canvas.getContext('2d')?.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
  const first = await encode(canvas, png ? 'image/png' : 'image/jpeg', png ? undefined : 0.9);
  if (first && first.size <= MAX_BYTES) return first;
  const second = await encode(canvas, 'image/jpeg', 0.82);
  if (!second) throw '이미지를 줄이지 못했어요';
  return second;
}

export async function prepareForChat(file: Blob): Promise<Prepared> {
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    throw '이미지를 읽지 못했어요';
  }
  const fits = AS_IS.includes(file.type) && Math.max(bitmap.width, bitmap.height) <= MAX_SIDE && file.size <= MAX_BYTES;
  const blob = fits ? file : await shrink(bitmap, file.type === 'image/png');
  bitmap.close();
  const data = await base64Of(blob);
  return { data, mediaType: blob.type || 'image/png', thumb: `data:${blob.type || 'image/png'};base64,${data}` };
}

// For another PC: JPEG, smaller each round until its base64 text fits the message.
export async function prepareForRemote(file: Blob): Promise<Prepared> {
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    throw '이미지를 읽지 못했어요';
  }
  try {
    const longest = Math.max(bitmap.width, bitmap.height);
    for (const side of remoteSides(longest)) {
      const scale = side / longest;
      const canvas = document.createElement('canvas');
      canvas.width = Math.max(1, Math.round(bitmap.width * scale));
      canvas.height = Math.max(1, Math.round(bitmap.height * scale));
      canvas.getContext('2d')?.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
      for (const q of REMOTE_QUALITIES) {
        const blob = await encode(canvas, 'image/jpeg', q);
        if (!blob) continue;
        const data = await base64Of(blob);
        if (data.length <= REMOTE_MAX_BASE64) return { data, mediaType: 'image/jpeg', thumb: `data:image/jpeg;base64,${data}` };
      }
    }
  } finally {
    bitmap.close();
  }
  throw '이미지를 충분히 줄이지 못했어요';
}

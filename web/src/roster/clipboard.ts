import type { Toast } from '../ui/helpers';

async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

// Copies a text and says whether it worked.
export async function copyWith(ctx: { toast: Toast }, text: string, done: string): Promise<void> {
  if (await copyText(text)) ctx.toast(done);
  else ctx.toast('복사하지 못했어요', true);
}

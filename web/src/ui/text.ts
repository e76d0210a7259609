// The first n characters, counted as code points so that no surrogate pair is split.
export function firstChars(text: string, n: number): string {
  return Array.from(text).slice(0, n).join('');
}

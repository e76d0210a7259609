import { describe, expect, it } from 'vitest';
import { BATCH_TEXTURES, fewTexturesPerBatch } from './canvas';

const MAX_TEXTURE_IMAGE_UNITS = 0x8872;
const MAX_TEXTURE_SIZE = 0x0d33;

function fakeGl(units: number) {
  const gl = {
    asked: [] as number[],
    getParameter(p: number): unknown {
      gl.asked.push(p);
      return p === MAX_TEXTURE_IMAGE_UNITS ? units : p === MAX_TEXTURE_SIZE ? 16384 : null;
    },
  };
  return gl;
}

describe('fewTexturesPerBatch', () => {
  it.each([
    [32, BATCH_TEXTURES],
    [16, BATCH_TEXTURES],
    [4, 4],
    [2, 2],
  ])('a GL of %i units reports %i', (units, reported) => {
    const gl = fakeGl(units);
    fewTexturesPerBatch(gl as unknown as WebGLRenderingContext);
    expect(gl.getParameter(MAX_TEXTURE_IMAGE_UNITS)).toBe(reported);
  });

  it('passes every other parameter through to the GL', () => {
    const gl = fakeGl(32);
    fewTexturesPerBatch(gl as unknown as WebGLRenderingContext);
    expect(gl.getParameter(MAX_TEXTURE_SIZE)).toBe(16384);
    expect(gl.asked).toEqual([MAX_TEXTURE_SIZE]);
  });
});

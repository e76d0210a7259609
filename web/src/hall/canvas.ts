// Pixi's batch shader picks each pixel's texture from up to MAX_TEXTURE_IMAGE_UNITS (32 on many
// GLs) with a chain of branches. A software GL (Mesa's llvmpipe, as on a machine without a GPU)
// runs every branch for every pixel, so a frame of the hall there cost several cores; the browser
// does not tell the page which GL it has. At four textures a batch the hall takes about a quarter
// of that, and a GPU a few more draw calls.
export const BATCH_TEXTURES = 4;

const MAX_TEXTURE_IMAGE_UNITS = 0x8872;

type GL = WebGLRenderingContext | WebGL2RenderingContext;

// Makes the context report at most BATCH_TEXTURES texture units.
export function fewTexturesPerBatch(gl: GL): void {
  const own = gl.getParameter.bind(gl);
  gl.getParameter = (p: number) => {
    const value = own(p);
    return p === MAX_TEXTURE_IMAGE_UNITS ? Math.min(Number(value), BATCH_TEXTURES) : value;
  };
}

// A canvas whose WebGL context, made by the renderer with its own attributes, gets
// `fewTexturesPerBatch`.
export function hallCanvas(): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  const made = new WeakSet<object>();
  const make = canvas.getContext.bind(canvas) as (kind: string, attrs?: unknown) => RenderingContext | null;
  canvas.getContext = ((kind: string, attrs?: unknown) => {
    const ctx = make(kind, attrs);
    if (ctx && kind.startsWith('webgl') && !made.has(ctx)) {
      made.add(ctx);
      fewTexturesPerBatch(ctx as GL);
    }
    return ctx;
  }) as HTMLCanvasElement['getContext'];
  return canvas;
}

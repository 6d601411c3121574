// Canvases for drawn pages, and giving their bitmaps back.

// The most pixels a canvas of the reader may hold (128 MiB of bitmap), and the longest side.
// A page too large for them (a page of 100 000 points drawn at the scale of its neighbours, a
// view zoomed in on a large display) is drawn with fewer pixels than the screen has, at the
// same size on screen.
export const MAX_CANVAS_AREA = 32 * 1024 * 1024;
export const MAX_CANVAS_SIDE = 16384;

/** The factor (at most 1) that brings a canvas of w x h pixels within the limits. */
export function canvasFit(w, h) {
  if (!(w > 0) || !(h > 0)) return 1;
  return Math.min(1, MAX_CANVAS_SIDE / w, MAX_CANVAS_SIDE / h, Math.sqrt(MAX_CANVAS_AREA / (w * h)));
}

export function newCanvas(pixelW, pixelH, cssW, cssH) {
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, pixelW);
  canvas.height = Math.max(1, pixelH);
  canvas.style.width = `${cssW}px`;
  canvas.style.height = `${cssH}px`;
  canvas.className = "page-layer";
  return canvas;
}

// Frees a canvas's bitmap at once, instead of whenever the garbage collector gets to it (a page
// bitmap is several megabytes). A released canvas has width 0 (drawn ones have at least 1).
export function releaseCanvas(canvas) {
  canvas.width = 0;
  canvas.height = 0;
}

export const isReleased = (canvas) => canvas.width === 0;

export const cssWidth = (canvas) => parseFloat(canvas.style.width) || 0;
export const cssHeight = (canvas) => parseFloat(canvas.style.height) || 0;

// Canvases for drawn pages, and giving their bitmaps back.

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

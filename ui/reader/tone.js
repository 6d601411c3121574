// The page tone: pages as drawn, in sepia (warm paper, dark brown ink) or at night (dark paper,
// light ink, every colour keeping its hue).
//
// The tone is a filter of the style sheet on the drawn pages (:root[data-tone]), so a change shows
// at once on every page on screen, in spread view, zone zoom, rotation and turns, the curl
// included, and nothing is drawn again. The night filter turns lightness around; the pictures of a
// page (photographs, scans) are not meant to turn into negatives, so their pixels are turned once by
// the filter's own inverse where they lie on the drawn page, and the filter brings them back.
//
// Where the pictures lie is learnt while PDF.js draws: a picture reaches the page through
// drawImage from a decoded image, or from a canvas that a decoded image was drawn into on its way
// (PDF.js scales large pictures down step by step). Masks (a scanned page's text kept as a
// stencil) and transparency groups of drawings are not pictures and take the tone.

import { setting, setSetting } from "./store.js";

export const TONES = Object.freeze(["drawn", "sepia", "night"]);

/** The page tone in use: "drawn", "sepia" or "night". */
export function pageTone() {
  const saved = setting("pageTone");
  return TONES.includes(saved) ? saved : "drawn";
}

/** As drawn, sepia, night, and round again; answers the new tone. */
export function stepPageTone() {
  const next = TONES[(TONES.indexOf(pageTone()) + 1) % TONES.length];
  setSetting("pageTone", next);
  applyPageTone();
  return next;
}

/** Puts the saved tone on screen: the style sheet's filter and the pictures' pixels. */
export function applyPageTone() {
  const tone = pageTone();
  if (document.documentElement.dataset.tone !== tone) document.documentElement.dataset.tone = tone;
  const night = tone === "night";
  for (const canvas of withPictures) {
    if (canvas.width === 0) {
      withPictures.delete(canvas);
      continue;
    }
    if (turned.has(canvas) !== night) turnPictures(canvas);
  }
}

// ---- The pictures of a drawn page ----------------------------------------------------------

// Canvases holding what a decoded picture became on its way to the page.
const fromPicture = new WeakSet();
// Page canvases being drawn, with the places of the pictures drawn into them so far.
const recording = new Map();
// Drawn pages with pictures: their places, and whether their pixels are turned for the night.
const pictureRects = new WeakMap();
const withPictures = new Set();
const turned = new WeakSet();

const isPictureSource = (src) =>
  (typeof ImageBitmap !== "undefined" && src instanceof ImageBitmap) ||
  (typeof HTMLImageElement !== "undefined" && src instanceof HTMLImageElement) ||
  (typeof VideoFrame !== "undefined" && src instanceof VideoFrame) ||
  fromPicture.has(src);

// The device pixels drawImage's destination covers, as a whole-pixel box.
function destinationBox(ctx, src, args) {
  let x = 0;
  let y = 0;
  let w = src.width ?? src.displayWidth ?? 0;
  let h = src.height ?? src.displayHeight ?? 0;
  if (args.length === 2) [x, y] = args;
  else if (args.length === 4) [x, y, w, h] = args;
  else if (args.length === 8) [, , , , x, y, w, h] = args;
  const m = ctx.getTransform();
  const xs = [];
  const ys = [];
  for (const [px, py] of [[x, y], [x + w, y], [x, y + h], [x + w, y + h]]) {
    xs.push(m.a * px + m.c * py + m.e);
    ys.push(m.b * px + m.d * py + m.f);
  }
  return [Math.floor(Math.min(...xs)), Math.floor(Math.min(...ys)), Math.ceil(Math.max(...xs)), Math.ceil(Math.max(...ys))];
}

let watching = false;
function watchDrawing() {
  if (watching) return;
  watching = true;
  for (const Context of [globalThis.CanvasRenderingContext2D, globalThis.OffscreenCanvasRenderingContext2D]) {
    if (!Context) continue;
    const proto = Context.prototype;
    const drawImage = proto.drawImage;
    proto.drawImage = function (src, ...args) {
      if (isPictureSource(src)) {
        const rects = recording.get(this.canvas);
        if (rects) rects.push(destinationBox(this, src, args));
        else fromPicture.add(this.canvas);
      }
      return drawImage.call(this, src, ...args);
    };
    // PDF.js reuses its scratch canvases: new pixels put there are no picture's
    const putImageData = proto.putImageData;
    proto.putImageData = function (...args) {
      fromPicture.delete(this.canvas);
      return putImageData.apply(this, args);
    };
  }
  for (const Canvas of [globalThis.HTMLCanvasElement, globalThis.OffscreenCanvas]) {
    if (!Canvas) continue;
    for (const side of ["width", "height"]) {
      const d = Object.getOwnPropertyDescriptor(Canvas.prototype, side);
      if (!d?.set) continue;
      Object.defineProperty(Canvas.prototype, side, {
        ...d,
        set(v) {
          fromPicture.delete(this);
          d.set.call(this, v);
        },
      });
    }
  }
}

/** Starts learning where the pictures lie on a page canvas that PDF.js is about to draw. */
export function watchPictures(canvas) {
  watchDrawing();
  recording.set(canvas, []);
}

/**
 * Ends the learning for a page canvas: a drawn one keeps the places of its pictures and, at
 * night, has them turned; a failed one forgets them.
 */
export function picturesDrawn(canvas, drawn = true) {
  const rects = recording.get(canvas);
  recording.delete(canvas);
  if (!drawn || !rects || rects.length === 0) return;
  const boxes = clipBoxes(rects, canvas.width, canvas.height);
  if (boxes.length === 0) return;
  pictureRects.set(canvas, boxes);
  keep(canvas);
  if (pageTone() === "night") turnPictures(canvas);
}

// Pages given back (their bitmaps released) are let go as new ones come.
function keep(canvas) {
  for (const old of withPictures) if (old.width === 0) withPictures.delete(old);
  withPictures.add(canvas);
}

/**
 * A canvas made of drawn pages (the two pages of a spread) takes over their pictures' places:
 * `parts` lists each page with where it went (x, y) and its scale there (k).
 */
export function carryPictures(target, parts) {
  const boxes = [];
  let anyTurned = false;
  for (const { canvas, x = 0, y = 0, kx = 1, ky = 1 } of parts) {
    anyTurned ||= turned.has(canvas);
    for (const [x0, y0, x1, y1] of pictureRects.get(canvas) ?? [])
      boxes.push([Math.floor(x + x0 * kx), Math.floor(y + y0 * ky), Math.ceil(x + x1 * kx), Math.ceil(y + y1 * ky)]);
  }
  const clipped = clipBoxes(boxes, target.width, target.height);
  if (clipped.length === 0) return;
  pictureRects.set(target, clipped);
  keep(target);
  if (anyTurned) turned.add(target);
  if (turned.has(target) !== (pageTone() === "night")) turnPictures(target);
}

/** The places of the pictures on a drawn page (for tests): [x0, y0, x1, y1] in canvas pixels. */
export const picturesOf = (canvas) => pictureRects.get(canvas) ?? [];

export function clipBoxes(rects, width, height) {
  let boxes = [];
  for (const [x0, y0, x1, y1] of rects) {
    const box = [Math.max(0, x0), Math.max(0, y0), Math.min(width, x1), Math.min(height, y1)];
    if (box[2] > box[0] && box[3] > box[1]) boxes.push(box);
  }
  // Pictures that overlap (a scan drawn in strips, a photograph on a picture) become one box:
  // a pixel turned twice would be turned back. A page of very many pictures is one box.
  if (boxes.length > MAX_BOXES) boxes = [boxes.reduce(union)];
  for (let merged = true; merged; ) {
    merged = false;
    outer: for (let i = 0; i < boxes.length; i += 1) {
      for (let j = i + 1; j < boxes.length; j += 1) {
        if (overlap(boxes[i], boxes[j])) {
          boxes[i] = union(boxes[i], boxes[j]);
          boxes.splice(j, 1);
          merged = true;
          break outer;
        }
      }
    }
  }
  return boxes;
}

const MAX_BOXES = 64;
const overlap = (a, b) => a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
const union = (a, b) => [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[2], b[2]), Math.max(a[3], b[3])];

// The night filter is the style sheet's invert(0.9) hue-rotate(180deg). Its inverse on the full
// range is the full turn: 255 minus the hue rotation (which keeps grey grey and is its own
// inverse). A picture turned so is shown by the filter as itself, a little softened (from a tenth
// to nine tenths of the full lightness, like the page around it).
const HUE_180 = [
  [-0.574, 1.43, 0.144],
  [0.426, 0.43, 0.144],
  [0.426, 1.43, -0.856],
];

/** The night turn of one colour, for tests: [r, g, b] in 0-255. */
export function nightTurn([r, g, b]) {
  return HUE_180.map(([kr, kg, kb]) => clamp(255 - (kr * r + kg * g + kb * b)));
}

const clamp = (v) => (v < 0 ? 0 : v > 255 ? 255 : Math.round(v));

// Turns (or turns back: the turn is its own inverse) the pictures of a page canvas.
function turnPictures(canvas) {
  const boxes = pictureRects.get(canvas);
  if (!boxes) return;
  const ctx = canvas.getContext("2d");
  for (const [x0, y0, x1, y1] of boxes) {
    const image = ctx.getImageData(x0, y0, x1 - x0, y1 - y0);
    const d = image.data;
    for (let i = 0; i < d.length; i += 4) {
      const r = d[i];
      const g = d[i + 1];
      const b = d[i + 2];
      d[i] = 255 - (-0.574 * r + 1.43 * g + 0.144 * b);
      d[i + 1] = 255 - (0.426 * r + 0.43 * g + 0.144 * b);
      d[i + 2] = 255 - (0.426 * r + 1.43 * g - 0.856 * b);
    }
    ctx.putImageData(image, x0, y0);
  }
  if (turned.has(canvas)) turned.delete(canvas);
  else turned.add(canvas);
}

// ---- The tone in pixels ---------------------------------------------------------------------

// The style sheet's filters as colour maps on 0-255 values: night is invert(0.9) then
// hue-rotate(180deg) (229.5 - 0.8 c, then the rotation, which keeps grey grey); sepia is the
// #tone-sepia colour matrix of the reader's page.
const TONE_MAPS = {
  night: HUE_180.map((row) => ({ k: row.map((v) => -0.8 * v), add: 229.5 })),
  sepia: [
    { k: [0.694, 0, 0], add: 0.263 * 255 },
    { k: [0, 0.722, 0], add: 0.204 * 255 },
    { k: [0, 0, 0.714], add: 0.133 * 255 },
  ],
};

/** One colour as a tone shows it: [r, g, b] in 0-255; as drawn it is itself. */
export function toneRgb(tone, [r, g, b]) {
  const map = TONE_MAPS[tone];
  if (!map) return [r, g, b];
  return map.map(({ k, add }) => clamp(add + k[0] * r + k[1] * g + k[2] * b));
}

/** A colour of the style sheet's forms "#rrggbb" and "rgba(r,g,b,a)" as a tone shows it. */
export function toneColour(tone, css) {
  if (!TONE_MAPS[tone]) return css;
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(css);
  const fn = /^rgba?\(([^)]*)\)$/i.exec(css);
  let rgb;
  let alpha = 1;
  if (hex) rgb = hex.slice(1, 4).map((h) => parseInt(h, 16));
  else if (fn) {
    const parts = fn[1].split(",").map((v) => parseFloat(v));
    rgb = parts.slice(0, 3);
    if (parts.length > 3) alpha = parts[3];
  } else return css;
  const [r, g, b] = toneRgb(tone, rgb);
  return `rgba(${r},${g},${b},${alpha})`;
}

/**
 * A copy of a drawn page with the tone in its pixels, for a picture drawn anew on every frame of an
 * animation (the curl): the style sheet's filter would be worked out again on every frame. The
 * copy shows what the filter shows on the page (its pictures come out natural at night the same
 * way). Answers null as drawn.
 */
export function tonedCopy(src, tone = pageTone()) {
  const map = TONE_MAPS[tone];
  if (!map || src.width === 0 || src.height === 0) return null;
  const copy = document.createElement("canvas");
  copy.width = src.width;
  copy.height = src.height;
  copy.style.width = src.style.width;
  copy.style.height = src.style.height;
  const image = src.getContext("2d").getImageData(0, 0, src.width, src.height);
  const d = image.data;
  const [[r0, r1, r2], [g0, g1, g2], [b0, b1, b2]] = map.map(({ k }) => k);
  const [ar, ag, ab] = map.map(({ add }) => add);
  for (let i = 0; i < d.length; i += 4) {
    const r = d[i];
    const g = d[i + 1];
    const b = d[i + 2];
    // (the clamped array rounds and clamps each value)
    d[i] = ar + r0 * r + r1 * g + r2 * b;
    d[i + 1] = ag + g0 * r + g1 * g + g2 * b;
    d[i + 2] = ab + b0 * r + b1 * g + b2 * b;
  }
  copy.getContext("2d").putImageData(image, 0, 0);
  return copy;
}


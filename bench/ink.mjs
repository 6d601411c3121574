// What a reader's first page looks like on screen, from a still frame of it: where the page lies and
// which of its pixels are ink and which paper. The screen watcher (screen-ink.c) then reads only
// these pixels and tells the first frame where the page is on screen. Also the small statistics the
// benchmark prints.
import { readFileSync } from 'node:fs';

/** Luminance 0–255 of one pixel, the same integer formula as the screen watcher's. */
export const luma = (r, g, b) => Math.floor((r * 299 + g * 587 + b * 114) / 1000);

/** A binary PPM (P6, 8 bits) as { width, height, data } with data RGB, 3 bytes a pixel. */
export function parsePpm(buf) {
  const head = buf.subarray(0, 64).toString('latin1').match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  if (!head) throw new Error('not a binary 8-bit PPM');
  const width = Number(head[1]);
  const height = Number(head[2]);
  const data = buf.subarray(head[0].length);
  if (data.length < width * height * 3) throw new Error('PPM shorter than its size');
  return { width, height, data };
}

export const readPpm = (file) => parsePpm(readFileSync(file));

/**
 * The largest 4-connected region of pixels that pass `keep(r, g, b)`, looked at on a grid of every
 * `step`-th pixel. Answers { x0, y0, x1, y1, area } in screen pixels (area in grid cells), or null.
 */
export function largestRegion(frame, keep, step = 2) {
  const { width: W, height: H, data } = frame;
  const gw = Math.ceil(W / step);
  const gh = Math.ceil(H / step);
  const ok = new Uint8Array(gw * gh);
  for (let gy = 0; gy < gh; gy++) {
    for (let gx = 0; gx < gw; gx++) {
      const i = (gy * step * W + gx * step) * 3;
      ok[gy * gw + gx] = keep(data[i], data[i + 1], data[i + 2]) ? 1 : 0;
    }
  }
  const seen = new Uint8Array(gw * gh);
  const stack = new Int32Array(gw * gh);
  let best = null;
  for (let s = 0; s < ok.length; s++) {
    if (!ok[s] || seen[s]) continue;
    let top = 0;
    stack[top++] = s;
    seen[s] = 1;
    let area = 0;
    let x0 = gw;
    let y0 = gh;
    let x1 = -1;
    let y1 = -1;
    while (top) {
      const p = stack[--top];
      area++;
      const x = p % gw;
      const y = (p - x) / gw;
      if (x < x0) x0 = x;
      if (x > x1) x1 = x;
      if (y < y0) y0 = y;
      if (y > y1) y1 = y;
      const push = (q) => {
        if (ok[q] && !seen[q]) {
          seen[q] = 1;
          stack[top++] = q;
        }
      };
      if (x > 0) push(p - 1);
      if (x < gw - 1) push(p + 1);
      if (y > 0) push(p - gw);
      if (y < gh - 1) push(p + gw);
    }
    if (!best || area > best.area) best = { x0: x0 * step, y0: y0 * step, x1: Math.min(W - 1, x1 * step), y1: Math.min(H - 1, y1 * step), area };
  }
  return best;
}

// a page is grey, not tinted: the reader's own backgrounds (paper, dark or tinted themes) are not pages
const neutral = (r, g, b) => Math.max(r, g, b) - Math.min(r, g, b) <= 12;

/**
 * Where page 1 lies in a still frame: the largest region of white, neutral pixels (luminance ≥ 250),
 * or, when the largest region of light neutral pixels (≥ 200) is more than twice as large, that
 * one: a scanned page's paper is light grey, not white, and its white gutter alone would be a
 * narrow strip. Answers { x0, y0, x1, y1, area, level } or null.
 */
export function pageBox(frame, step = 2, { bluish = false } = {}) {
  // the test documents' even pages have a faint blue paper, never the window's warm one
  if (bluish) {
    const tinted = largestRegion(frame, (r, g, b) => b >= r && b >= 250 && luma(r, g, b) >= 230, step);
    return tinted ? { ...tinted, level: 230 } : null;
  }
  const white = largestRegion(frame, (r, g, b) => neutral(r, g, b) && luma(r, g, b) >= 250, step);
  const light = largestRegion(frame, (r, g, b) => neutral(r, g, b) && luma(r, g, b) >= 200, step);
  if (light && (!white || light.area > 2 * white.area)) return { ...light, level: 200 };
  return white ? { ...white, level: 250 } : null;
}

/** Every k-th of xs, so that at most max are left, spread over the whole list. */
export function thin(xs, max) {
  if (xs.length <= max) return xs;
  const out = [];
  for (let i = 0; i < max; i++) out.push(xs[Math.floor((i * xs.length) / max)]);
  return out;
}

/**
 * A page box can hold more than page 1: the reader's light top bar above it, or the next page below
 * it in a continuous view, joined to it by a light background. Rows where a line that is neither
 * ink nor paper (luminance 120–214: a page's edge or shadow, a bar's border) crosses nearly the whole box
 * cut it into bands; page 1 is the band with the most ink. Answers the box narrowed to that band.
 */
export function firstPageBand(frame, box, { step = 2, dark = 110 } = {}) {
  const { width: W, data } = frame;
  const bands = [];
  let band = null;
  for (let y = box.y0; y <= box.y1; y += step) {
    let edge = 0;
    let ink = 0;
    let all = 0;
    for (let x = box.x0; x <= box.x1; x += step) {
      const i = (y * W + x) * 3;
      const l = luma(data[i], data[i + 1], data[i + 2]);
      all++;
      if (l < dark) ink++;
      else if (l >= 120 && l < 215) edge++;
    }
    if (edge >= 0.85 * all) {
      band = null;
    } else {
      if (!band) bands.push((band = { y0: y, y1: y, ink: 0 }));
      band.y1 = y;
      band.ink += ink;
    }
  }
  const best = bands.reduce((a, b) => (!a || b.ink > a.ink ? b : a), null);
  return best ? { ...box, y0: best.y0, y1: best.y1 } : box;
}

/**
 * The page's ink and paper in a still frame: inside the page's box, every `step`-th pixel of every
 * `step`-th row that is dark (luminance < dark) is ink, and one that is light (at or above the box's
 * level less 20) is paper. Answers { box, ink: [[x, y, luma]], paper: [[x, y, luma]] }, each list
 * thinned to at most maxInk / maxPaper, or null when the frame shows no page.
 */
export function pageInk(frame, { step = 2, dark = 110, maxInk = 6000, maxPaper = 2000, bluish = false } = {}) {
  const whole = pageBox(frame, step, { bluish });
  if (!whole) return null;
  const box = firstPageBand(frame, whole, { step, dark });
  const { width: W, data } = frame;
  const ink = [];
  const paper = [];
  for (let y = box.y0; y <= box.y1; y += step) {
    for (let x = box.x0; x <= box.x1; x += step) {
      const i = (y * W + x) * 3;
      const l = luma(data[i], data[i + 1], data[i + 2]);
      if (l < dark) ink.push([x, y, l]);
      else if (l >= box.level - 20) paper.push([x, y, l]);
    }
  }
  return { box, ink: thin(ink, maxInk), paper: thin(paper, maxPaper), inkFound: ink.length };
}

/**
 * The samples file the screen watcher reads: the page is on screen when at least `inkShare` of the
 * ink samples are dark (luminance < dark) and at least `paperShare` of the paper samples are as
 * light as in the still frame, less 40.
 */
export function samplesFile(sel, { dark = 110, inkShare = 0.92, paperShare = 0.9 } = {}) {
  const lines = [`g ${Math.ceil(sel.ink.length * inkShare)}`];
  for (const [x, y] of sel.ink) lines.push(`s ${x} ${y} 0 ${dark - 1}`);
  lines.push(`g ${Math.ceil(sel.paper.length * paperShare)}`);
  for (const [x, y, l] of sel.paper) lines.push(`s ${x} ${y} ${Math.max(0, l - 40)} 255`);
  return `${lines.join('\n')}\n`;
}

/** Median, least and largest of a list of numbers, and how many. */
export function stats(xs) {
  const s = [...xs].sort((a, b) => a - b);
  if (!s.length) return null;
  const median = s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  return { median, min: s[0], max: s[s.length - 1], runs: s.length };
}

/** a / b of two medians, or null when either is missing. */
export const ratio = (a, b) => (a && b && a.median > 0 && b.median > 0 ? a.median / b.median : null);

/**
 * Of several readers' figures ({ name: stats }), the name of the fastest (least median) among
 * `names`; null when none of them has a figure.
 */
export function fastest(figures, names) {
  let best = null;
  for (const n of names) if (figures[n] && (!best || figures[n].median < figures[best].median)) best = n;
  return best;
}

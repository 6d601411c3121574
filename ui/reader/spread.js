// Spread view and scanned double pages: which pages a view holds, where a turn goes, and the vote
// that recognises a scanned book whose every PDF page already holds two book pages.
// Everything but analyzePagePreSpread and detectPreSpread is pure.

import { releaseCanvas } from "./canvas.js";

export const PRE_SPREAD_MIN_RATIO = 1.22;
export const PRE_SPREAD_STRONG_RATIO = 1.38;

// The cover stands alone; then every even page with the odd page after it.
export function spreadStart(p, active) {
  if (!active) return p;
  if (p <= 1) return 1;
  return p % 2 === 0 ? p : p - 1;
}

/** The pages on screen when the view shows page p of a document of numPages. */
export function viewPages(p, numPages, active) {
  if (numPages < 1) return [];
  if (!active) return [p];
  const s = spreadStart(p, true);
  return s > 1 && s + 1 <= numPages ? [s, s + 1] : [s];
}

/** The first page of the view one turn away from page p (dir 1 forward, -1 back). */
export function turnTarget(p, dir, active) {
  if (!active) return p + dir;
  const s = spreadStart(p, true);
  if (dir > 0) return s === 1 ? 2 : s + 2;
  return s === 2 ? 1 : s - 2;
}

/** The indicator's text: "3 / 10", or "4-5 / 10" in spread view. */
export function indicatorText(pages, count, number = String) {
  const label = pages.length === 2 ? `${number(pages[0])}-${number(pages[1])}` : number(pages[0] ?? 1);
  return `${label} / ${number(count)}`;
}

// ---- Scanned double pages -------------------------------------------------------------------

// Some scanned PDFs hold a left and a right book page on every PDF page. Such a page is wide and
// has the binding gutter near its vertical centre line: a band of columns brighter than the text
// columns on either side, with about as much ink left and right of it. A few pages are sampled
// and the document is decided by vote. This runs before a new document is first shown, so it is
// kept small: narrow pages are judged by their size alone, the others are drawn at most 320 px
// wide, and the vote stops as soon as its outcome is settled.

const PRE_SPREAD_SAMPLE_MIN_W = 180;
const PRE_SPREAD_SAMPLE_MAX_W = 320;
// The cover is sampled only when it is the only page.
export function pagesToSampleForPreSpread(numPages) {
  if (!(numPages > 1)) return [1];
  const pages = [];
  for (const p of [2, 3, 4, Math.max(2, Math.ceil(numPages / 2))]) {
    if (p >= 1 && p <= numPages && !pages.includes(p)) pages.push(p);
  }
  return pages;
}

// The mean ink of colInk over the columns [from, to), skipping columns outside the sample.
export function meanInk(colInk, from, to) {
  let sum = 0;
  let count = 0;
  for (let x = Math.max(0, from); x < Math.min(colInk.length, to); x += 1) {
    sum += colInk[x];
    count += 1;
  }
  return count > 0 ? sum / count : 0;
}

// Ink per column, 0 for white and 1 for black, from the RGBA pixels of a cw x ch sample.
export function columnInk(pixels, cw, ch) {
  const colInk = new Float32Array(cw);
  const sums = new Float64Array(cw);
  for (let y = 0; y < ch; y += 1) {
    let i = y * cw * 4;
    for (let x = 0; x < cw; x += 1, i += 4) {
      sums[x] += 255 - (0.299 * pixels[i] + 0.587 * pixels[i + 1] + 0.114 * pixels[i + 2]);
    }
  }
  for (let x = 0; x < cw; x += 1) colInk[x] = sums[x] / (ch * 255);
  return colInk;
}

export async function analyzePagePreSpread(page) {
  const vp = page.getViewport({ scale: 1 });
  const ratio = vp.width / vp.height;
  // Too narrow to hold two pages: judged without drawing anything.
  if (!(ratio >= PRE_SPREAD_MIN_RATIO)) return { preSpread: false, strong: false, ratio };

  const sampleW = Math.min(PRE_SPREAD_SAMPLE_MAX_W, Math.max(PRE_SPREAD_SAMPLE_MIN_W, Math.floor(vp.width)));
  const svp = page.getViewport({ scale: sampleW / vp.width });
  // The tiny epsilon keeps a width of 319.99999999 from rounding floating error down a column.
  const cw = Math.floor(svp.width + 1e-7);
  const ch = Math.floor(svp.height + 1e-7);
  const canvas = document.createElement("canvas");
  canvas.width = cw;
  canvas.height = ch;
  let pixels;
  try {
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    await page.render({ canvasContext: ctx, viewport: svp }).promise;
    pixels = ctx.getImageData(0, 0, cw, ch).data;
  } finally {
    releaseCanvas(canvas);
  }
  const colInk = columnInk(pixels, cw, ch);

  // The gutter: the brightest column near the centre line.
  const band = Math.max(3, Math.floor(0.07 * cw));
  const cx = Math.floor(cw / 2);
  let minInk = Infinity;
  for (let x = Math.max(0, cx - band); x <= Math.min(cw - 1, cx + band); x += 1) {
    minInk = Math.min(minInk, colInk[x]);
  }

  // The text columns of the left and right page.
  const sideW = Math.max(2, Math.floor(0.12 * cw));
  const leftStart = Math.floor(0.08 * cw);
  const rightStart = Math.floor(0.8 * cw);
  const leftInk = meanInk(colInk, leftStart, leftStart + sideW);
  const rightInk = meanInk(colInk, rightStart, rightStart + sideW);
  const contentInk = (leftInk + rightInk) / 2;
  const gutterContrast = contentInk - minInk;

  // Two book pages carry about the same amount of ink.
  const mid = Math.floor(cw / 2);
  const leftHalf = meanInk(colInk, 0, mid);
  const rightHalf = meanInk(colInk, mid, cw);
  const symDiff = Math.abs(leftHalf - rightHalf) / Math.max(contentInk, 0.02);

  const strong = ratio >= PRE_SPREAD_STRONG_RATIO && gutterContrast >= 0.025 && symDiff < 0.4;
  const preSpread = ratio >= PRE_SPREAD_MIN_RATIO && gutterContrast >= 0.018 && symDiff < 0.45;
  return { preSpread, strong, ratio, gutterContrast, symDiff };
}

/** The vote: one page of strong evidence, or two likely ones. */
export const voteCarried = (votes, strong) => strong >= 1 || votes >= 2;

// True when one sampled page is strong evidence or two are likely scanned double pages. A page
// that cannot be loaded, drawn or measured is left out of the vote.
export async function detectPreSpread(doc) {
  let votes = 0;
  let strong = 0;
  for (const num of pagesToSampleForPreSpread(doc.numPages)) {
    try {
      const result = await analyzePagePreSpread(await doc.getPage(num));
      if (result.preSpread) votes += 1;
      if (result.strong) strong += 1;
    } catch {
      continue;
    }
    // Counts only grow: once the vote is carried, later pages cannot change it.
    if (voteCarried(votes, strong)) return true;
  }
  return false;
}


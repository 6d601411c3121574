// The view: which page is on screen at which zoom, the fit to the window, the drawing of pages
// and spreads, and the cache of drawn views. Only the requests of the sequencer (sequencer.js)
// call the functions that change what is on screen; news goes out as events.

import { els } from "./dom.js";
import { emit } from "./events.js";
import { pdfDoc, isPreSpread, numPages } from "./book.js";
import { rotationDeg } from "./rotation.js";
import { setting } from "./store.js";
import { spreadStart, viewPages } from "./spread.js";
import { RenderCache } from "./render-cache.js";
import { newCanvas, releaseCanvas, cssWidth, cssHeight, canvasFit } from "./canvas.js";
import { watchPictures, picturesDrawn, carryPictures } from "./tone.js";

export const CACHE_LIMIT = 7;
export const FIT_MARGIN = 48;
export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 4;
const PRERENDER_DELAY_MS = 60;
const GUTTER_SHADE = "rgba(60,45,25,0.18)";
const GUTTER_CLEAR = "rgba(60,45,25,0)";

export const clampZoom = (z) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));

let currentPage = 1;
let userZoom = 1;
let baseScale = 1;
// Raised by invalidate(): a render of an older generation is cancelled and never cached.
let renderGen = 0;
// Raised each time a view is put up in #pageHost.
let viewGen = 0;
// Canvases that must keep their bitmaps although the cache lets them go: the left page of a
// spread while the right one is drawn, and the whole page set aside while a zone is shown.
const heldCanvases = new Set();
const cache = new RenderCache(CACHE_LIMIT, (canvas) => {
  if (canvas.isConnected || heldCanvases.has(canvas)) return;
  releaseCanvas(canvas);
});
// Renders under way, by cache key: a second request for the same view joins the first.
const inflight = new Map();
// Pages drawn since they last let go: PDF.js keeps a drawn page's drawing instructions and
// decoded pictures for a redraw until the page is told to let them go. Pages near the view keep
// them (a turn back, a zone, a zoom redraws them); the others let go once a new view is up, so
// that reading through a book holds no more than a few pages (a page still being drawn lets go
// when its drawing ends). Its drawn canvas, if the cache keeps it, stays.
const drawnPages = new Set();
// How far from the view's first page a page keeps what it needs for a redraw.
const KEEP_BEHIND = 2;
const KEEP_AHEAD = 3;

export const currentPageNum = () => currentPage;
export const zoom = () => userZoom;
export const fitScale = () => baseScale;
export const renderGeneration = () => renderGen;
export const viewGeneration = () => viewGen;
export const cacheKeys = () => cache.keys();
/** Whether pages are being drawn for the screen right now. */
export const drawing = () => inflight.size > 0;
export const hold = (canvas) => heldCanvases.add(canvas);
export const unhold = (canvas) => heldCanvases.delete(canvas);

// Spread view is in force only upright, and never for a document whose pages are each already a
// scanned double page (pairing those would put four book pages side by side).
export const spreadMode = () => setting("spread") === true;
export const spreadActive = () => spreadMode() && rotationDeg() === 0 && !isPreSpread();

export const visiblePages = () => viewPages(currentPage, numPages(), spreadActive());

/** A new document: nothing of the old one's views stays. */
export function resetForDocument(page, zoomValue) {
  invalidate();
  // every page drawn before lets go (those of a document already ended have nothing left)
  releasePagesAway(true);
  currentPage = page;
  userZoom = clampZoom(zoomValue);
  emit("zoom-changed", { zoom: userZoom });
}

export function setZoomValue(z) {
  userZoom = clampZoom(z);
  emit("zoom-changed", { zoom: userZoom });
}

/** Every drawn view is out of date (document, scale or layout changed): renders under way stop. */
export function invalidate() {
  renderGen += 1;
  for (const [key, job] of inflight) cancelJob(key, job);
  cache.clear();
}

export async function computeBaseScale() {
  const doc = pdfDoc();
  if (!doc) return;
  const page = await doc.getPage(currentPage);
  const { width, height } = page.getViewport({ scale: 1 });
  // A stage smaller than the margin still gets a (tiny) positive scale.
  const availH = Math.max(1, els.stage.clientHeight - FIT_MARGIN);
  const availW = Math.max(1, els.stage.clientWidth - FIT_MARGIN);
  const cols = spreadActive() && doc.numPages > 1 ? 2 : 1;
  const scale = Math.min(availH / height, availW / (width * cols));
  if (doc !== pdfDoc() || !(scale > 0) || !Number.isFinite(scale)) return;
  baseScale = scale;
}

const devicePixelRatioNow = () => globalThis.devicePixelRatio || 1;

function cancelJob(key, job) {
  job.cancelled = true;
  job.task?.cancel();
  if (inflight.get(key) === job) inflight.delete(key);
}

/**
 * Draws the view under key at scale with draw(job) (which sets job.task to its PDF.js render
 * task), or joins a render of it already under way, or answers the cached canvas. Answers null
 * when the render was overtaken: invalidated, or cancelled because every request that wanted it
 * was aborted (signal) — then its PDF.js render task is cancelled, not drawn and thrown away.
 */
export async function drawView(key, scale, signal, draw) {
  const hit = cache.get(key, scale);
  if (hit) return hit;
  if (signal?.aborted) return null;
  let job = inflight.get(key);
  if (!job || job.scale !== scale || job.gen !== renderGen) {
    const created = { scale, gen: renderGen, task: null, cancelled: false, waiters: 0 };
    const live = () => !created.cancelled && created.gen === renderGen;
    created.promise = (async () => {
      let canvas = null;
      try {
        canvas = await draw(created, live);
      } catch (err) {
        if (canvas) releaseCanvas(canvas);
        // A render cancelled because it was overtaken ends as stale, not as a failure.
        if (!live()) return null;
        throw err;
      } finally {
        if (inflight.get(key) === created) inflight.delete(key);
      }
      if (!canvas) return null;
      if (!live()) {
        releaseCanvas(canvas);
        return null;
      }
      cache.put(key, canvas, scale);
      return canvas;
    })();
    job = created;
    inflight.set(key, job);
  }
  const joined = job;
  if (signal) {
    joined.waiters += 1;
    signal.addEventListener("abort", () => {
      joined.waiters -= 1;
      if (joined.waiters === 0 && !joined.background) cancelJob(key, joined);
    }, { once: true });
  } else {
    // A render nobody can abort (drawing ahead) is never cancelled for an aborted request.
    joined.background = true;
  }
  const canvas = await joined.promise;
  return signal?.aborted ? null : canvas;
}

export function renderPage(num, signal) {
  const scale = baseScale * userZoom;
  const doc = pdfDoc();
  if (!doc) return Promise.resolve(null);
  return drawView(num, scale, signal, async (job, live) => {
    const page = await doc.getPage(num);
    if (!live()) return null;
    const dpr = devicePixelRatioNow();
    const full = page.getViewport({ scale: scale * dpr });
    // a page too large for a canvas is drawn with fewer pixels, at the same size on screen
    const fit = canvasFit(full.width, full.height);
    const viewport = fit < 1 ? page.getViewport({ scale: scale * dpr * fit }) : full;
    const canvas = newCanvas(
      Math.floor(viewport.width), Math.floor(viewport.height),
      Math.floor(full.width / dpr), Math.floor(full.height / dpr),
    );
    return paint(job, page, canvas, viewport);
  });
}

/**
 * Draws page into canvas through a PDF.js render task kept on job (so that it can be cancelled);
 * a canvas whose drawing failed or was cancelled gives its bitmap back at once.
 */
export async function paint(job, page, canvas, viewport) {
  drawnPages.add(page);
  watchPictures(canvas);
  job.task = page.render({ canvasContext: canvas.getContext("2d"), viewport });
  try {
    await job.task.promise;
  } catch (err) {
    picturesDrawn(canvas, false);
    releaseCanvas(canvas);
    throw err;
  }
  picturesDrawn(canvas);
  return canvas;
}

/** The view that holds page p: the page, or in spread view the two pages side by side. */
export async function renderView(p, signal) {
  if (!spreadActive()) return renderPage(p, signal);
  const s = spreadStart(p, true);
  if (s === 1 || s + 1 > numPages()) return renderPage(s, signal);
  const scale = baseScale * userZoom;
  return drawView(`s${s}`, scale, signal, async (job, live) => {
    const left = await renderPage(s, signal);
    if (!left || !live()) return null;
    // Renders finishing meanwhile may push the left page out of the cache; it must keep its
    // bitmap until the two are joined.
    let right;
    hold(left);
    try {
      right = await renderPage(s + 1, signal);
    } finally {
      unhold(left);
    }
    if (!right || !live() || left.width === 0) return null;
    return joinSpread(left, right);
  });
}

// The two pages side by side. Pages drawn with as many pixels as the screen has are joined pixel
// for pixel; when one of them was drawn with fewer (a page too large for a canvas) or the two
// together pass the limits of a canvas, both are scaled to one density within the limits.
function joinSpread(left, right) {
  const cssW = cssWidth(left) + cssWidth(right);
  const cssH = Math.max(cssHeight(left), cssHeight(right));
  const density = (c) => (cssWidth(c) > 0 ? c.width / cssWidth(c) : 1);
  const dl = density(left);
  const dr = density(right);
  const fit = canvasFit(left.width + right.width, Math.max(left.height, right.height));
  if (fit === 1 && Math.abs(dl - dr) <= 0.02 * Math.max(dl, dr)) {
    const composite = newCanvas(left.width + right.width, Math.max(left.height, right.height), cssW, cssH);
    const ctx = composite.getContext("2d");
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, composite.width, composite.height);
    ctx.drawImage(left, 0, 0);
    ctx.drawImage(right, left.width, 0);
    drawGutter(ctx, left.width, composite.width, composite.height);
    carryPictures(composite, [{ canvas: left }, { canvas: right, x: left.width }]);
    return composite;
  }
  const d = Math.min(dl, dr);
  const k = d * canvasFit(cssW * d, cssH * d);
  const composite = newCanvas(Math.floor(cssW * k), Math.floor(cssH * k), cssW, cssH);
  const ctx = composite.getContext("2d");
  ctx.fillStyle = "#fff";
  ctx.fillRect(0, 0, composite.width, composite.height);
  const seam = Math.round(cssWidth(left) * k);
  ctx.drawImage(left, 0, 0, seam, Math.round(cssHeight(left) * k));
  ctx.drawImage(right, seam, 0, composite.width - seam, Math.round(cssHeight(right) * k));
  drawGutter(ctx, seam, composite.width, composite.height);
  carryPictures(composite, [
    { canvas: left, kx: seam / left.width, ky: Math.round(cssHeight(left) * k) / left.height },
    { canvas: right, x: seam, kx: (composite.width - seam) / right.width, ky: Math.round(cssHeight(right) * k) / right.height },
  ]);
  return composite;
}

// The seam is darkest and the shade fades out to both sides.
function drawGutter(ctx, x, width, height) {
  const gw = Math.max(8, width * 0.012);
  const leftBand = ctx.createLinearGradient(x - gw, 0, x, 0);
  leftBand.addColorStop(0, GUTTER_CLEAR);
  leftBand.addColorStop(1, GUTTER_SHADE);
  ctx.fillStyle = leftBand;
  ctx.fillRect(x - gw, 0, gw, height);
  const rightBand = ctx.createLinearGradient(x, 0, x + gw, 0);
  rightBand.addColorStop(0, GUTTER_SHADE);
  rightBand.addColorStop(1, GUTTER_CLEAR);
  ctx.fillStyle = rightBand;
  ctx.fillRect(x, 0, gw, height);
}

export function sizeHostTo(canvas) {
  els.pageHost.style.width = canvas.style.width;
  els.pageHost.style.height = canvas.style.height;
}

/** Removes what a zone view put into #pageHost. */
export function clearZoneDom(zoneClasses) {
  const host = els.pageHost;
  host.querySelector(".part-zoom-wrap")?.remove();
  host.classList.remove(...zoneClasses);
  host.style.overflow = "";
  host.style.height = "";
  host.style.width = "";
}

export const ZONE_CLASSES = Object.freeze(["part-top", "part-middle", "part-bottom"]);

/** Puts a canvas up as the one view on screen. */
export function mountView(canvas) {
  clearZoneDom(ZONE_CLASSES);
  els.pageHost.replaceChildren();
  canvas.className = "page-layer base";
  canvas.style.transform = "";
  canvas.style.transformOrigin = "";
  canvas.style.position = "";
  sizeHostTo(canvas);
  els.pageHost.append(canvas);
  viewGen += 1;
}

/** Something else now stands in #pageHost (a turn's layers); answers the new generation. */
export function markViewChange() {
  viewGen += 1;
  return viewGen;
}

/** Puts a wrapper (a zone view) up as the one view on screen. */
export function mountWrapper(wrap) {
  els.pageHost.replaceChildren(wrap);
  viewGen += 1;
}

/** The page or spread canvas on screen, if any. */
export const viewOnScreen = () => els.pageHost.querySelector(":scope > .page-layer.base");

/**
 * Where each page of the whole-page view on screen lies, for the layers drawn over pages (text,
 * links): [{page, container, left, top, width, height, scale}] in CSS pixels inside container
 * (#pageHost), scale being the PDF scale the page is drawn at. Empty without a document.
 */
export async function pageBoxes() {
  const doc = pdfDoc();
  if (!doc) return [];
  const scale = baseScale * userZoom;
  const boxes = [];
  let left = 0;
  for (const num of visiblePages()) {
    const vp = (await doc.getPage(num)).getViewport({ scale });
    const width = Math.floor(vp.width);
    boxes.push({ page: num, container: els.pageHost, left, top: 0, width, height: Math.floor(vp.height), scale });
    left += width;
  }
  return boxes;
}

function releasePagesAway(all = false) {
  for (const page of drawnPages) {
    const near = page.pageNumber >= currentPage - KEEP_BEHIND && page.pageNumber <= currentPage + KEEP_AHEAD;
    if (near && !all) continue;
    drawnPages.delete(page);
    page.cleanup();
  }
}

/** Tells everyone that the view now shows page (its first page). */
function announce() {
  releasePagesAway();
  emit("page-shown", { page: currentPage, pages: visiblePages(), count: numPages() });
}

/**
 * Shows the view that holds page num; answers false when overtaken (the screen is unchanged).
 * leaveZone is called once the view is ready, just before it goes up.
 */
export async function display(num, signal, leaveZone = () => {}) {
  if (!pdfDoc()) return false;
  const target = spreadStart(num, spreadActive());
  const canvas = await renderView(target, signal);
  if (!canvas || signal?.aborted) return false;
  leaveZone();
  currentPage = target;
  mountView(canvas);
  announce();
  settle();
  return true;
}

/** A turn has put page target's view in place of the old one (its animation follows). */
export function turnedTo(target) {
  currentPage = target;
  announce();
}

/** After a display or turn: the view is still; draw the neighbours ahead. */
export function settle() {
  emit("view-settled", { page: currentPage });
  prerenderNeighbors();
}

/** The view drawn anew at the same fit (a change of zoom). */
export async function redraw(signal, leaveZone) {
  if (!pdfDoc()) return false;
  invalidate();
  return display(currentPage, signal, leaveZone);
}

/** The fit is recomputed and the view drawn anew (layout, rotation, window size). */
export async function refit(signal, leaveZone) {
  if (!pdfDoc()) return false;
  invalidate();
  await computeBaseScale();
  return display(currentPage, signal, leaveZone);
}

export function prerenderNeighbors() {
  const c = currentPage;
  const doc = pdfDoc();
  const gen = renderGen;
  const targets = spreadActive() ? [c + 2, c + 3, c - 1, c - 2] : [c + 1, c - 1, c + 2, c - 2];
  setTimeout(async () => {
    for (const p of targets) {
      if (pdfDoc() !== doc || gen !== renderGen || p < 1 || p > numPages()) continue;
      try {
        await renderPage(p);
        if (spreadActive()) await renderView(p);
      } catch {
        // Rendering ahead is best effort.
      }
    }
  }, PRERENDER_DELAY_MS);
}

// The reader takes the keys back after a display, but never from a field the user is typing in
// (the page jump, the language request): a display that ends while the user types must not send
// the rest of what is typed to the reading keys.
const isTypingField = (el) => !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA");

export function focusReader() {
  if (els.stage && pdfDoc()) els.stage.focus({ preventScroll: true });
}

/** After a display: the reading keys come back to the stage unless the user is typing somewhere. */
export function returnFocusAfterDisplay() {
  const active = globalThis.document?.activeElement;
  if (isTypingField(active) && !active.closest(".closed")) return;
  focusReader();
}

// Page turns: one page (one spread in spread view) forward or back, with the slide or the curl.
// A turn is a request of the sequencer (sequencer.js), which runs it to its end before the next
// request; the queue slot for turns pressed meanwhile lives there too.

import { els } from "./dom.js";
import { pdfDoc, numPages } from "./book.js";
import { setting, setSetting } from "./store.js";
import { turnTarget } from "./spread.js";
import { releaseCanvas } from "./canvas.js";
import * as view from "./view.js";
import { leaveZone } from "./zoom.js";
import { emit } from "./events.js";
import { carryPictures, pageTone, tonedCopy, toneColour } from "./tone.js";

export const turnStyle = () => (setting("turnStyle") === "curl" ? "curl" : "slide");

export function toggleTurnStyle() {
  setSetting("turnStyle", turnStyle() === "curl" ? "slide" : "curl");
  return turnStyle();
}

let turning = false;
/** True while a turn's animation runs. */
export const isTurning = () => turning;

const TURN_MS_DEFAULT = 300;
// The slide's clean-up waits this much longer than the transition itself.
const SLIDE_CLEANUP_SLACK_MS = 20;
const SLIDE_CLEAR_CLASSES = ["turn-active", "turn-to-center", "turn-enter-next", "turn-enter-prev"];

const CURL_ROLL_MIN_PX = 36;
const CURL_ROLL_SHARE = 0.1;
const CURL_CAST_SHADOW = ["rgba(60,45,25,0.30)", "rgba(60,45,25,0)"];
const CURL_BEND_SHADOW = ["rgba(0,0,0,0)", "rgba(0,0,0,0.16)"];
const CURL_ROLL_STOPS = [[0, "#b3aa99"], [0.28, "#fdfbf3"], [0.6, "#f2ecdd"], [1, "#a49b89"]];
const CURL_EDGE_COLOR = "rgba(90,70,40,0.35)";
const CURL_EDGE_PX = 1.5;
const CURL_PALETTE = { cast: CURL_CAST_SHADOW, bend: CURL_BEND_SHADOW, roll: CURL_ROLL_STOPS, edge: CURL_EDGE_COLOR };

/** The curl's own colours as a page tone shows them. */
function curlPalette(tone) {
  const t = (css) => toneColour(tone, css);
  return { cast: CURL_CAST_SHADOW.map(t), bend: CURL_BEND_SHADOW.map(t), roll: CURL_ROLL_STOPS.map(([at, c]) => [at, t(c)]), edge: t(CURL_EDGE_COLOR) };
}

// The duration shared with the style sheet's transitions. "300ms" and "300" give 300; a value
// in seconds ("0.5s") is converted, so script and transitions always agree.
export function turnDurationMs() {
  const raw = getComputedStyle(document.documentElement).getPropertyValue("--turn-ms").trim();
  const n = parseFloat(raw);
  if (!Number.isFinite(n)) return TURN_MS_DEFAULT;
  const ms = /\ds$/i.test(raw) ? n * 1000 : n;
  return Math.max(0, ms);
}

/**
 * Request handler: turns one view forward (dir 1) or back (dir -1). At either end of the document
 * nothing moves and the indicator shows where the reader stands.
 */
export async function runTurn(dir, signal) {
  if (!pdfDoc()) return;
  const target = turnTarget(view.currentPageNum(), dir, view.spreadActive());
  if (target < 1 || target > numPages()) {
    emit("turn-refused", { page: view.currentPageNum() });
    return;
  }
  let canvas;
  try {
    canvas = await view.renderView(target, signal);
  } catch (err) {
    // Nothing moved: what was on screen (a zone view too) stays.
    console.error("turn failed", err);
    return;
  }
  if (!canvas || signal?.aborted) return;
  const oldView = els.pageHost.querySelector(".page-layer.base");
  leaveZone();
  view.turnedTo(target);
  turning = true;
  try {
    if (turnStyle() === "curl" && oldView) await animateCurl(dir, oldView, canvas);
    else await animateSlide(dir, oldView, canvas);
  } catch (err) {
    console.error("turn animation failed", err);
  } finally {
    turning = false;
  }
  view.settle();
}

// Answers a promise that is fulfilled once the slide has been cleaned up.
// Answers a promise that is fulfilled once the slide has been cleaned up.
export function animateSlide(dir, oldView, newCanvas) {
  const forward = dir > 0;
  const duration = turnDurationMs();
  view.clearZoneDom(view.ZONE_CLASSES);
  // A zone view leaves with its wrapper; the new page then slides in alone.
  const old = oldView && oldView.parentNode === els.pageHost && oldView !== newCanvas ? oldView : null;
  newCanvas.className = `page-layer ${forward ? "turn-enter-next" : "turn-enter-prev"}`;
  view.sizeHostTo(newCanvas);
  els.pageHost.append(newCanvas);
  // The entry position must be in effect before the transition starts.
  void newCanvas.offsetWidth;
  newCanvas.classList.add("turn-active", "turn-to-center");
  if (old) {
    old.classList.remove("base");
    old.classList.add("turn-active", forward ? "turn-exit-next" : "turn-exit-prev");
  }
  const ours = view.markViewChange();
  return new Promise((resolve) => {
    setTimeout(() => {
      // A display that came in meanwhile owns #pageHost now.
      if (view.viewGeneration() === ours) {
        old?.remove();
        newCanvas.classList.remove(...SLIDE_CLEAR_CLASSES);
        newCanvas.classList.add("base");
      }
      resolve();
    }, duration + SLIDE_CLEANUP_SLACK_MS);
  });
}

/**
 * The curl, drawn frame by frame on an overlay from snapshots: forward the page on screen rolls
 * up from its right edge and uncovers the next one; backward the previous page comes in rolled
 * up from the left and unrolls over the current one. Snapshots, because a canvas taken out of
 * the document can come out blank in this web view when it is drawn again or put back.
 * Fulfilled when the new view stands alone in #pageHost (or a display has replaced the turn).
 */
export function animateCurl(dir, oldCanvas, newCanvas) {
  const forward = dir > 0;
  const base = clonePageCanvas(forward ? newCanvas : oldCanvas);
  const moving = clonePageCanvas(forward ? oldCanvas : newCanvas);
  const final = clonePageCanvas(newCanvas);

  const overlay = document.createElement("canvas");
  overlay.width = moving.width;
  overlay.height = moving.height;
  overlay.style.width = moving.style.width;
  overlay.style.height = moving.style.height;
  overlay.className = "curl-layer";
  const W = overlay.width;
  const H = overlay.height;
  const R = Math.max(CURL_ROLL_MIN_PX, CURL_ROLL_SHARE * W);
  const ctx = overlay.getContext("2d");
  const duration = turnDurationMs();
  // In sepia or at night the curl starts with the style sheet's filter on its layers, as every page
  // has it; over its first frames the two pages are copied with the tone in their pixels (the
  // rolling page first, one a frame), and each layer leaves the filter as its copy takes its place:
  // this engine would otherwise work the filter out again over the whole page on every frame. The
  // roll's own colours are toned with the rolling page. A tone changed during the turn starts over.
  let tone = null;
  let tonedMoving = null;
  let tonedBase = null;
  let palette = CURL_PALETTE;
  let toDo = [];
  const untone = () => {
    if (tonedBase?.parentNode) tonedBase.replaceWith(base);
    for (const c of [tonedMoving, tonedBase]) if (c) releaseCanvas(c);
    tonedMoving = null;
    tonedBase = null;
    palette = CURL_PALETTE;
    overlay.classList.remove("toned");
    tone = pageTone();
    toDo = tone === "drawn" ? [] : ["moving", "base"];
  };
  // Makes the next toned copy; answers whether the overlay is to be drawn again whole.
  const toneStep = () => {
    const next = toDo.shift();
    if (next === "moving") {
      tonedMoving = tonedCopy(moving, tone);
      if (!tonedMoving) return false;
      palette = curlPalette(tone);
      overlay.classList.add("toned");
      return true;
    }
    if (next === "base") {
      tonedBase = tonedCopy(base, tone);
      if (tonedBase) {
        tonedBase.className = "page-layer base toned";
        base.replaceWith(tonedBase);
      }
    }
    return false;
  };
  untone();
  // The overlay shows the starting picture from its first paint, so the page underneath
  // never flashes up before the first animation frame.
  drawCurlFrame(ctx, moving, W, H, forward ? 0 : 1, R);
  let lastXc = curlRollX(W, forward ? 0 : 1, R);

  view.clearZoneDom(view.ZONE_CLASSES);
  base.className = "page-layer base";
  view.sizeHostTo(base);
  els.pageHost.replaceChildren(base, overlay);
  const ours = view.markViewChange();
  const t0 = performance.now();
  let drawnFrames = 0;

  const release = () => {
    for (const c of [base, moving, overlay, tonedMoving, tonedBase]) if (c) releaseCanvas(c);
  };
  return new Promise((resolve) => {
    const frame = (now) => {
      if (view.viewGeneration() !== ours) {
        // A display replaced the turn: its view stands; stop drawing.
        release();
        resolve();
        return;
      }
      const elapsed = now - t0;
      const u = duration > 0 ? Math.min(1, Math.max(0, elapsed / duration)) : 1;
      const eased = 1 - (1 - u) ** 2;
      const t = forward ? eased : 1 - eased;
      // Only the band the roll swept since the last frame changes; the flat page left of it and
      // the clear area right of it stay as they are, so only that band is drawn again.
      const xc = curlRollX(W, t, R);
      let whole = false;
      if (pageTone() !== tone) {
        untone();
        whole = true;
      } else if (toDo.length && drawnFrames > 0) {
        // (not in the frame the turn first shows in)
        whole = toneStep();
      }
      drawnFrames += 1;
      const left = whole ? 0 : Math.max(0, Math.floor(Math.min(xc, lastXc) - 0.5 * R) - 2);
      const right = whole ? W : Math.min(W, Math.ceil(Math.max(xc, lastXc) + 1.9 * R) + 2);
      lastXc = xc;
      if (right > left) {
        ctx.save();
        ctx.beginPath();
        ctx.rect(left, 0, right - left, H);
        ctx.clip();
        drawCurlFrame(ctx, tonedMoving ?? moving, W, H, t, R, palette);
        ctx.restore();
      }
      if (elapsed < duration) {
        requestAnimationFrame(frame);
        return;
      }
      final.className = "page-layer base";
      view.sizeHostTo(final);
      els.pageHost.replaceChildren(final);
      view.markViewChange();
      release();
      resolve();
    };
    requestAnimationFrame(frame);
  });
}

/** A copy of a drawn page; it keeps the places of the page's pictures, for the page tone. */
export function clonePageCanvas(src) {
  const copy = document.createElement("canvas");
  copy.width = src.width;
  copy.height = src.height;
  copy.style.width = src.style.width;
  copy.style.height = src.style.height;
  if (src.width > 0 && src.height > 0) {
    copy.getContext("2d").drawImage(src, 0, 0);
    carryPictures(copy, [{ canvas: src }]);
  }
  return copy;
}

// The left edge of the roll when the share t of the page is rolled away.
const curlRollX = (W, t, R) => W - t * (W + R);

/**
 * One picture of the curl on the overlay (device pixels W x H). t is the share of the page
 * rolled away: at 0 the roll stands at the right edge, at 1 it has left the page on the left.
 * Where the overlay stays clear the page underneath shows through.
 */
export function drawCurlFrame(ctx, img, W, H, t, R, palette = CURL_PALETTE) {
  const xc = curlRollX(W, t, R);
  ctx.clearRect(0, 0, W, H);

  // The roll's shadow on the page beneath, to its right.
  if (xc + R < W) {
    const x = xc + R;
    const w = 0.9 * R;
    const cast = ctx.createLinearGradient(x, 0, x + w, 0);
    cast.addColorStop(0, palette.cast[0]);
    cast.addColorStop(1, palette.cast[1]);
    ctx.fillStyle = cast;
    ctx.fillRect(x, 0, w, H);
  }

  // The part not yet rolled, and the shade where it bends into the roll.
  if (xc > 0) {
    const w = Math.min(xc, W);
    ctx.drawImage(img, 0, 0, w, H, 0, 0, w, H);
    const half = 0.5 * R;
    const bend = ctx.createLinearGradient(xc - half, 0, xc, 0);
    bend.addColorStop(0, palette.bend[0]);
    bend.addColorStop(1, palette.bend[1]);
    ctx.fillStyle = bend;
    ctx.fillRect(Math.max(0, xc - half), 0, Math.min(half, xc), H);
  }

  // The roll: the back of the paper, shaded like a cylinder, with its two edges.
  if (xc + R > 0 && xc < W) {
    const roll = ctx.createLinearGradient(xc, 0, xc + R, 0);
    for (const [at, color] of palette.roll) roll.addColorStop(at, color);
    ctx.fillStyle = roll;
    ctx.fillRect(xc, 0, R, H);
    ctx.fillStyle = palette.edge;
    ctx.fillRect(xc, 0, CURL_EDGE_PX, H);
    ctx.fillRect(xc + R - CURL_EDGE_PX, 0, CURL_EDGE_PX, H);
  }
}

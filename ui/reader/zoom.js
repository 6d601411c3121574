// Zoom and zone zoom. The zoom scales the fitted page; zone zoom enlarges the top, middle or
// bottom third of the page to the width of the window (U, M, L, or a click on the page).

import { els } from "./dom.js";
import { emit } from "./events.js";
import { pdfDoc } from "./book.js";
import { rotationDeg } from "./rotation.js";
import { t } from "../i18n.js";
import { showToast } from "./toast.js";
import { hasOwn } from "./util.js";
import { isReleased, newCanvas, cssWidth } from "./canvas.js";
import * as view from "./view.js";

export const PART_ZOOM_KEY = Object.freeze({ top: "partTop", middle: "partMiddle", bottom: "partBottom" });
const PART_ZOOM_LETTER = Object.freeze({ top: "U", middle: "M", bottom: "L" });
const WHEEL_RENDER_DELAY_MS = 160;
const WHEEL_STEP = 1.1;

// The zone on screen (null: the whole page) and the whole page set aside on entry, to come back
// at once when the zone ends.
let zone = null;
let zoneBase = null;
// The Ctrl+wheel burst under way: the document in sight at its first step and its steps (+1 in,
// -1 out). Its zoom is worked out when its request runs, from the zoom on screen then; the label
// shows where it goes meanwhile.
let burst = null;
let wheelTarget = null;
let wheelTimer = null;

export const currentZone = () => zone;

/** Forgets the zone (a display or turn replaces what is on screen). */
export function leaveZone() {
  zone = null;
  if (zoneBase) view.unhold(zoneBase);
  zoneBase = null;
}

/** The zoom a wheel burst still to be drawn aims at, else the zoom on screen. */
export const zoomShown = () => wheelTarget ?? view.zoom();

/** The zoom reached from `from` by wheel steps, each held within the zoom's bounds. */
export function stepZoom(from, steps) {
  let z = from;
  for (const s of steps) z = view.clampZoom(s > 0 ? z * WHEEL_STEP : z / WHEEL_STEP);
  return z;
}

// ---- Zoom -----------------------------------------------------------------------------------

/** Request handler: draws the page at zoom z (Ctrl+0, the zoom button). */
export async function runZoom(z, signal) {
  if (!pdfDoc()) return;
  wheelTarget = null;
  view.setZoomValue(z);
  await view.redraw(signal, leaveZone);
}

/** Request handler: the end of a wheel burst, from the zoom on screen as it is now. */
export async function runWheelZoom(b, signal) {
  b.ran = true;
  if (burst === b) burst = null;
  if (!pdfDoc()) return;
  await runZoom(stepZoom(view.zoom(), b.steps), signal);
}

/**
 * One Ctrl+wheel event: one step of 1.1 whatever its delta. The label follows every step; the
 * page is drawn again once the burst has been quiet for a moment, through request (the
 * sequencer's), so that a burst ending during a turn is drawn when the turn ends. `doc` is the
 * document in sight: a burst belongs to the document of its first step, and steps made once
 * another document shows start a burst of their own.
 */
export function wheelStep(deltaY, request, doc, shownDoc) {
  clearTimeout(wheelTimer);
  // a burst whose request still waits takes further steps; one that has run or belongs to
  // another document is over
  if (!burst || burst.ran || burst.doc !== doc) burst = { doc, steps: [], ran: false };
  burst.steps.push(deltaY < 0 ? 1 : -1);
  const b = burst;
  if (doc === shownDoc) {
    wheelTarget = stepZoom(view.zoom(), b.steps);
    emit("zoom-changed", { zoom: wheelTarget });
  }
  wheelTimer = setTimeout(() => {
    wheelTimer = null;
    request("wheel-zoom", b, b.doc).catch((err) => {
      console.error("zoom failed", err);
      return false;
    }).then((drawn) => {
      // Refused or dropped (another document came): the label goes back to the zoom on screen.
      if (drawn || wheelTimer !== null) return;
      if (burst === b) burst = null;
      wheelTarget = null;
      emit("zoom-changed", { zoom: view.zoom() });
    });
  }, WHEEL_RENDER_DELAY_MS);
}

/**
 * A new document took the screen: a burst made at the one before is given up (the label shows
 * the new document's zoom); one made at the new document's picture stays.
 */
export function dropWheelBurst(gen) {
  wheelTarget = null;
  if (burst && burst.doc === gen) return;
  clearTimeout(wheelTimer);
  wheelTimer = null;
  burst = null;
}

// ---- Zone zoom ------------------------------------------------------------------------------

/** Why zone zoom cannot be used now (a message key), or null. */
export function zoneRefusal() {
  if (rotationDeg() !== 0) return "partZoomLandscapeOnly";
  if (view.spreadActive()) return "partZoomNoSpread";
  return null;
}

/** Request handler: U, M, L and clicks on the page; the same zone again goes back to the whole page. */
export async function runZone(which, signal) {
  if (!pdfDoc() || !hasOwn(PART_ZOOM_KEY, which)) return;
  const refusal = zoneRefusal();
  if (refusal) {
    showToast(t(refusal));
    return;
  }
  const next = zone === which ? null : which;
  const shown = next ? await enterZone(next, signal) : await leaveToWholePage(signal);
  if (!shown) return;
  if (next) showToast(t("partZoomToast", { zone: t(PART_ZOOM_KEY[next]), key: PART_ZOOM_LETTER[next] }));
  else showToast(t("restoredFullPage"));
}

/**
 * Request handler: the zone `which` is shown (a find step's zone following its hit, also after
 * the turn that left the zone); never a toggle that would switch it off.
 */
export async function runZoneFollow(which, signal) {
  if (zone !== which) await runZone(which, signal);
}

/** Request handler: Escape ends zone zoom without a message. */
export async function runZoneClear(_arg, signal) {
  if (zone) await leaveToWholePage(signal);
}

// Back to the whole page: the page set aside on entry comes back at once.
async function leaveToWholePage(signal) {
  let canvas = zoneBase && !isReleased(zoneBase) ? zoneBase : null;
  if (!canvas) {
    const drawn = await view.renderView(view.currentPageNum(), signal);
    if (!drawn || signal?.aborted) return false;
    canvas = drawn;
  }
  leaveZone();
  view.mountView(canvas);
  view.settle();
  return true;
}

/**
 * Shows zone `which` of the current page. What is on screen stays until the section is ready
 * (taking the host's size away now would let the whole page overflow the stage and bring up
 * scroll bars, which shrink the area the section is fitted to). On a change of zone the view on
 * screen is the previous section, so the whole page set aside on entry stays set aside.
 */
export async function enterZone(which, signal) {
  const section = await renderPartSection(view.currentPageNum(), which, signal);
  if (!section || signal?.aborted) return false;
  if (!zoneBase) {
    const onScreen = view.viewOnScreen();
    if (onScreen) {
      zoneBase = onScreen;
      view.hold(onScreen);
    }
  }
  zone = which;
  mountZone(section);
  view.settle();
  return true;
}

// The stage's size without scroll bars: a zone view never overflows, so the bars that a whole
// page larger than the stage brings up go away as soon as the section is mounted.
export function partStageSize() {
  return {
    availW: Math.max(1, els.stage.offsetWidth - view.FIT_MARGIN),
    availH: Math.max(1, els.stage.offsetHeight - view.FIT_MARGIN),
  };
}

// The third of page num, drawn from the PDF at the scale that fills the available width (or the
// height, for very narrow pages), so that it stays sharp. The scale depends on the stage and the
// page alone, not on the user zoom.
export async function renderPartSection(num, which, signal) {
  const doc = pdfDoc();
  if (!doc) return null;
  const { availW, availH } = partStageSize();
  const page = await doc.getPage(num);
  const { width: pageW, height: pageH } = page.getViewport({ scale: 1 });
  const pdfScale = Math.min(availW / pageW, (3 * availH) / pageH);
  const outW = Math.min(availW, pageW * pdfScale);
  const outH = (pageH * pdfScale) / 3;
  const key = `pz${num}-${which}-${pdfScale.toFixed(5)}`;
  zoneScale = pdfScale;
  return view.drawView(key, pdfScale, signal, async (job, live) => {
    if (!live()) return null;
    // Only the third is drawn: the page is shifted up by the thirds above it, and the canvas is
    // one third of the page high, so the other two thirds cost no pixels.
    const dpr = globalThis.devicePixelRatio || 1;
    const whole = page.getViewport({ scale: pdfScale * dpr });
    const thirdH = whole.height / 3;
    const srcY = which === "top" ? 0 : which === "middle" ? thirdH : 2 * thirdH;
    const vp = page.getViewport({ scale: pdfScale * dpr, offsetY: -srcY });
    // A page narrower than the stage (fitted by height) keeps its own width, centred, rather
    // than being stretched across the stage.
    const section = newCanvas(Math.floor(outW * dpr), Math.floor(outH * dpr), Math.floor(outW), Math.floor(outH));
    return view.paint(job, page, section, vp);
  });
}

// The scale the zone on screen is drawn at (see zoneBox).
let zoneScale = 0;

/**
 * Where the page of the zone on screen lies, in the form of view.pageBoxes(): the whole page at
 * the zone's scale, shifted up by the thirds above the zone, inside the zone's wrapper (which
 * clips it). Null when no zone is shown.
 */
export function zoneBox() {
  const wrap = els.pageHost.querySelector(".part-zoom-wrap");
  const section = wrap?.querySelector(".page-layer");
  if (!zone || !wrap || !section) return null;
  const thirdH = parseFloat(section.style.height) || 0;
  const width = parseFloat(section.style.width) || 0;
  const index = zone === "top" ? 0 : zone === "middle" ? 1 : 2;
  return {
    page: view.currentPageNum(), container: wrap, left: 0, top: -index * thirdH, width, height: 3 * thirdH,
    scale: zoneScale,
  };
}

function mountZone(canvas) {
  const { availW, availH } = partStageSize();
  view.clearZoneDom(view.ZONE_CLASSES);
  const host = els.pageHost;
  host.classList.add(`part-${zone}`);
  host.style.width = `${availW}px`;
  host.style.height = `${availH}px`;
  host.style.overflow = "hidden";
  const wrap = document.createElement("div");
  wrap.className = "part-zoom-wrap";
  wrap.style.height = canvas.style.height;
  // Only a section narrower than the stage needs a width of its own.
  if (cssWidth(canvas) < Math.floor(availW)) wrap.style.width = canvas.style.width;
  canvas.className = "page-layer base";
  canvas.style.position = "relative";
  canvas.style.transform = "";
  canvas.style.transformOrigin = "";
  wrap.append(canvas);
  view.mountWrapper(wrap);
}

// ---- Clicks on the page ---------------------------------------------------------------------

export function pageClickZone(fraction) {
  if (fraction < 1 / 3) return "top";
  if (fraction < 2 / 3) return "middle";
  return "bottom";
}

/** The rectangle of what shows the page (the zone view, or the page), or null. */
export function pageRect() {
  const target = els.pageHost.querySelector(".part-zoom-wrap") ?? els.pageHost.querySelector(".page-layer.base");
  return target ? target.getBoundingClientRect() : null;
}

export const insideRect = (r, x, y) => !!r && x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;

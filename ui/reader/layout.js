// Displays of a place or a layout: a page (Home, End, a jump, the outline, a bookmark), the spread
// toggle, portrait rotation and the re-fit after the window changed size. Each is a request
// handler of the sequencer.

import { pdfDoc, numPages, isPreSpread } from "./book.js";
import { t } from "../i18n.js";
import { showToast } from "./toast.js";
import { emit } from "./events.js";
import { setSetting } from "./store.js";
import { applyRotation, rotationDeg, ROTATION_NEXT, setFullscreen } from "./rotation.js";
import * as view from "./view.js";
import { leaveZone, currentZone, enterZone } from "./zoom.js";
import { pause } from "./util.js";

// Time for the window to settle into or out of fullscreen before the page is fitted anew.
const ROTATION_SETTLE_MS = 120;
const ROTATION_TOAST_MS = 3200;

/** Request handler: shows page `where` (a number, "first" or "last"). */
export async function runShow(where, signal) {
  if (!pdfDoc()) return;
  const page = where === "first" ? 1 : where === "last" ? numPages() : where;
  if (!Number.isInteger(page) || page < 1 || page > numPages()) return;
  await view.display(page, signal, leaveZone);
}

/** Request handler: switches spread view; on the start screen it takes effect with the next document. */
export async function runSpread(_arg, signal) {
  if (isPreSpread()) {
    showToast(t("preSpreadNoSpread"));
    return;
  }
  if (rotationDeg() !== 0) {
    showToast(t("spreadNoPortrait"));
    return;
  }
  setSetting("spread", !view.spreadMode());
  emit("layout-changed");
  // The view moves to the first page of the view that holds the current page.
  await view.refit(signal, leaveZone);
  showToast(t(view.spreadMode() ? "switchedSpread" : "switchedSingle"));
}

/**
 * Request handler: turns the whole interface to deg (0, 90 or 270; "cycle" for the next one)
 * and sets fullscreen to match.
 */
export async function runRotate(deg, signal) {
  const next = deg === "cycle" ? ROTATION_NEXT[rotationDeg()] ?? 0 : deg;
  applyRotation(next);
  emit("layout-changed");
  await setFullscreen(next !== 0);
  await pause(ROTATION_SETTLE_MS);
  try {
    await view.refit(signal, leaveZone);
  } catch (err) {
    console.error("show page failed", err);
  }
  if (next === 0) {
    showToast(t("restoredUpright"), ROTATION_TOAST_MS);
  } else {
    const right = next === 90;
    showToast(t("portraitToast", {
      side: t(right ? "sideRight" : "sideLeft"),
      way: t(right ? "wayCCW" : "wayCW"),
    }), ROTATION_TOAST_MS);
  }
}

/** Request handler: the window changed size; the page is fitted anew, a zone on screen stays. */
export async function runRefit(_arg, signal) {
  if (!pdfDoc()) return;
  const zone = currentZone();
  const shown = await view.refit(signal, leaveZone);
  if (shown && zone) await enterZone(zone, signal);
}

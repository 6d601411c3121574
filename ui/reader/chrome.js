// What surrounds the page: the page indicator, the top bar that comes down when the pointer
// nears the top, the edge hints, and the shortcut overlay.

import { els } from "./dom.js";
import { pdfDoc } from "./book.js";
import { indicatorText } from "./spread.js";
import { formatNumber, t } from "../i18n.js";
import { logicalX, logicalY, logicalWidth } from "./rotation.js";

export const INDICATOR_HIDE_MS = 2500;
export const EDGE_HINT_PX = 56;
const TOPBAR_SHOW_Y = 56;
const TOPBAR_HIDE_Y = 90;

let indicatorTimer = null;
let hintOverlayOpen = false;

export function showIndicator(pages, count) {
  els.pageIndicator.textContent = indicatorText(pages, count, formatNumber);
  announcePages(pages, count);
  els.pageIndicator.classList.remove("fade-out");
  clearTimeout(indicatorTimer);
  indicatorTimer = setTimeout(() => els.pageIndicator.classList.add("fade-out"), INDICATOR_HIDE_MS);
}

// A screen reader says the page on screen once it is shown (a turn, a jump, an open).
function announcePages(pages, count) {
  if (!els.pageAnnounce) return;
  const list = Array.isArray(pages) ? pages : [pages];
  els.pageAnnounce.textContent = list.length > 1
    ? t("spreadAnnounce", { first: list[0], second: list[1], total: count })
    : t("pageAnnounce", { page: list[0], total: count });
}

export const isHintOverlayOpen = () => hintOverlayOpen;

export function setHintOverlay(open) {
  hintOverlayOpen = open;
  els.hintOverlay.classList.toggle("closed", !open);
  els.hintOverlay.setAttribute("aria-hidden", open ? "false" : "true");
  if (open) {
    els.shortcutHints.classList.add("closed");
    els.shortcutHints.setAttribute("aria-hidden", "true");
    els.edgeHintLeft.classList.remove("visible");
    els.edgeHintRight.classList.remove("visible");
  }
}

export function toggleHintOverlay() {
  setHintOverlay(!hintOverlayOpen);
}

export function handleReaderPointerMove(event) {
  if (!pdfDoc()) return;
  const ly = logicalY(event, globalThis.innerWidth);
  if (ly < TOPBAR_SHOW_Y) {
    els.topbar.classList.add("show");
  } else if (ly > TOPBAR_HIDE_Y && document.activeElement !== els.jumpInput
      && els.jumpBox.classList.contains("closed")) {
    els.topbar.classList.remove("show");
  }
  updateEdgeHints(event);
}

export function updateEdgeHints(event) {
  if (!pdfDoc() || hintOverlayOpen) return;
  const r = els.viewport.getBoundingClientRect();
  const lx = logicalX(event, r);
  const vw = logicalWidth(r);
  const showLeft = lx < EDGE_HINT_PX;
  const showRight = lx > vw - EDGE_HINT_PX;
  els.edgeHintLeft.classList.toggle("visible", showLeft);
  els.edgeHintRight.classList.toggle("visible", showRight);
  const open = showLeft || showRight;
  els.shortcutHints.classList.toggle("closed", !open);
  els.shortcutHints.setAttribute("aria-hidden", open ? "false" : "true");
}

export function showReadingScreen() {
  els.startScreen.classList.add("closed");
  els.topbar.classList.remove("hidden-doc");
  for (const btn of [els.btnOutline, els.btnJump, els.btnZoomReset, els.btnBookmarks, els.btnFind, els.btnPrint]) btn.disabled = false;
}

// Keys, clicks, the wheel and the window's size, turned into requests of the sequencer (for
// everything that changes what is on screen) or into the actions of the surrounding interface.

import { els } from "./dom.js";
import { pdfDoc } from "./book.js";
import { request, send } from "./sequencer.js";
import { readerNavFromKey, shortcutAction, edgeTurn } from "./keys.js";
import { rotationDeg, logicalXFraction, toggleFullscreen } from "./rotation.js";
import { spreadActive } from "./view.js";
import { currentZone, pageClickZone, pageRect, insideRect, wheelStep } from "./zoom.js";
import { toggleHintOverlay, setHintOverlay } from "./chrome.js";
import { openJumpBox, handleJumpKey } from "./panels.js";
import { moveToPrimaryMonitor, moveToSecondaryMonitor } from "./displays.js";
import { handleLangRequestKey, closeLangRequestBox, langRequestOpen, isLangRequestField } from "./outreach.js";
import { passwordBoxOpen, handlePasswordKey } from "./password.js";
import { logError } from "./util.js";

const RESIZE_DELAY_MS = 200;
let resizeTimer = null;
// Opens the file dialog; set by app.js.
let pickFile = () => {};

export function onPickFile(fn) {
  pickFile = fn;
}

const ACTIONS = {
  open: () => pickFile(),
  jump: () => openJumpBox(),
  "zoom-reset": () => send("zoom", 1),
  "display-primary": () => moveToPrimaryMonitor(),
  "display-secondary": () => moveToSecondaryMonitor(),
  fullscreen: () => toggleFullscreen(),
  rotate: () => send("rotate", "cycle"),
  bookmark: () => send("bookmark"),
  spread: () => send("spread"),
  "zone-top": () => send("zone", "top"),
  "zone-middle": () => send("zone", "middle"),
  "zone-bottom": () => send("zone", "bottom"),
  hints: () => toggleHintOverlay(),
};

/** Arrows, Page Up/Down, Home and End (in the capture phase, before the page scrolls). */
export function handleReaderNavKey(event) {
  // The password question holds the keyboard: the arrows move in its field.
  if (!pdfDoc() || passwordBoxOpen()) return;
  if (event.target === els.jumpInput || isLangRequestField(event.target)) return;
  if (event.ctrlKey || event.altKey || event.metaKey) return;
  const nav = readerNavFromKey(event);
  if (nav === 0) return;
  event.preventDefault();
  event.stopPropagation();
  if (nav === "home") send("show", "first");
  else if (nav === "end") send("show", "last");
  else send("turn", nav);
}

export function handleReaderShortcutKey(event) {
  if (passwordBoxOpen()) {
    handlePasswordKey(event);
    return;
  }
  if (isLangRequestField(event.target)) {
    handleLangRequestKey(event);
    return;
  }
  if (event.target === els.jumpInput) {
    handleJumpKey(event);
    return;
  }
  const action = shortcutAction(event, pdfDoc() !== null);
  if (action) {
    event.preventDefault();
    Promise.resolve(ACTIONS[action]()).catch(logError("shortcut failed"));
    return;
  }
  if (!pdfDoc()) return;
  if (event.key === "Escape") escapeChain();
}

function escapeChain() {
  if (!els.hintOverlay.classList.contains("closed")) {
    setHintOverlay(false);
  } else if (currentZone()) {
    send("zone-clear");
  } else if (langRequestOpen()) {
    closeLangRequestBox();
  } else {
    els.outlinePanel.classList.add("closed");
    els.bookmarkPanel.classList.add("closed");
    els.jumpBox.classList.add("closed");
  }
}

/**
 * A click on the stage. A zone on screen goes back to the whole page wherever it is clicked;
 * otherwise the outer tenth on either side turns, and between them a click on the page enlarges
 * the clicked third (upright and in single view only).
 */
export function handleStageClick(event) {
  if (!pdfDoc()) return;
  const rect = pageRect();
  const onPage = insideRect(rect, event.clientX, event.clientY);
  const zone = currentZone();
  if (zone && onPage) {
    send("zone", zone);
    return;
  }
  const dir = edgeTurn(logicalXFraction(event, els.viewport.getBoundingClientRect()));
  if (dir !== 0) {
    send("turn", dir);
    return;
  }
  if (rotationDeg() !== 0 || spreadActive() || !onPage) return;
  const fraction = rect.height > 0 ? (event.clientY - rect.top) / rect.height : 0;
  send("zone", pageClickZone(fraction));
}

export function handleZoomWheel(event) {
  if (!event.ctrlKey || !pdfDoc()) return;
  event.preventDefault();
  // The zoom waits while the password question is up.
  if (!passwordBoxOpen()) wheelStep(event.deltaY, request);
}

export function handleResize() {
  if (!pdfDoc()) return;
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(() => {
    resizeTimer = null;
    send("refit");
  }, RESIZE_DELAY_MS);
}

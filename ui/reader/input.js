// Keys, clicks, the wheel and the window's size, turned into requests of the sequencer (for
// everything that changes what is on screen) or into the actions of the surrounding interface.

import { els } from "./dom.js";
import { pdfDoc, inSight, heldIsShown, sightGeneration, shownGeneration } from "./book.js";
import { request, send } from "./sequencer.js";
import { readerNavFromKey, shortcutAction, edgeTurn } from "./keys.js";
import { rotationDeg, logicalXFraction, toggleFullscreen } from "./rotation.js";
import { spreadActive } from "./view.js";
import { currentZone, pageClickZone, pageRect, insideRect, wheelStep } from "./zoom.js";
import { toggleHintOverlay, setHintOverlay } from "./chrome.js";
import { openJumpBox, handleJumpKey } from "./panels.js";
import { moveToPrimaryMonitor, moveToSecondaryMonitor } from "./displays.js";
import { handleLangRequestKey, closeLangRequestBox, langRequestOpen, isLangRequestField } from "./outreach.js";
import { handleLinkClick, goBack, goForward } from "./links.js";
import { passwordBoxOpen, handlePasswordKey } from "./password.js";
import { logError } from "./util.js";
import { markTiming } from "./host.js";
import { findOpen, openFind, closeFind, findStep, handleFindKey } from "./find.js";
import { hasTextSelection, clearSelection, selectAllOnScreen, textSpanOf } from "./textlayer.js";
import { printDocument } from "./print.js";

const RESIZE_DELAY_MS = 200;
// Steps the page tone; set by app.js (it names the new tone).
let stepTone = () => {};

export function onStepTone(fn) {
  stepTone = fn;
}
// A press and release farther apart than this is a drag (it selects text), not a click.
const DRAG_PX = 5;
// A click on text waits this long before it acts: a second click makes it a double click, which
// selects a word instead.
const TEXT_CLICK_WAIT_MS = 300;
let resizeTimer = null;
// Opens the file dialog; set by app.js.
let pickFile = () => {};

export function onPickFile(fn) {
  pickFile = fn;
}

// Made when the request runs: the choice depends on the view as it is then (and the document may
// still be opening when the key is pressed).
const act = (choose) => () => send("act", choose);
// A box that takes typing (the jump box, find) opens at once, so that what is typed next goes
// into it; while the document still opens, it opens once the reader holds it.
const whenHeld = (open) => () => (heldIsShown() ? open() : send("act", open));

const ACTIONS = {
  open: () => pickFile(),
  jump: whenHeld(() => openJumpBox()),
  "zoom-reset": () => send("zoom", 1),
  "display-primary": () => moveToPrimaryMonitor(),
  "display-secondary": () => moveToSecondaryMonitor(),
  fullscreen: () => toggleFullscreen(),
  rotate: () => send("rotate", "cycle"),
  bookmark: () => send("bookmark"),
  spread: () => send("spread"),
  tone: () => stepTone(),
  print: whenHeld(() => printDocument()),
  "zone-top": () => send("zone", "top"),
  "zone-middle": () => send("zone", "middle"),
  "zone-bottom": () => send("zone", "bottom"),
  hints: () => toggleHintOverlay(),
  find: whenHeld(() => openFind()),
  "find-next": act(() => findStep(1)),
  "find-previous": act(() => findStep(-1)),
  "select-all": whenHeld(() => selectAllOnScreen()),
  copy: () => document.execCommand("copy"),
  "link-back": act(() => goBack()),
  "link-forward": act(() => goForward()),
};

const isFindField = (target) => !!els.findInput && target === els.findInput;

/** Arrows, Page Up/Down, Home and End (in the capture phase, before the page scrolls). */
export function handleReaderNavKey(event) {
  // The password question holds the keyboard: the arrows move in its field. From the first sight
  // of a document's page, keys are meant for it even while it still opens.
  markTiming(`key-${event.key}${event.isTrusted ? "" : "-held"}${inSight() ? "" : "-before-sight"}`);
  if (!inSight() || passwordBoxOpen()) return;
  if (event.target === els.jumpInput || isLangRequestField(event.target) || isFindField(event.target)) return;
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
  if (isFindField(event.target)) {
    handleFindKey(event);
    return;
  }
  const action = shortcutAction(event, inSight());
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
  } else if (findOpen()) {
    closeFind();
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

// Where the primary button went down on the stage, and whether text was selected then.
let press = null;
let waitingClick = null;

/** The primary button goes down on the stage (before the page sees it). */
export function handleStagePress(event) {
  if (event.button !== 0) return;
  if (event.detail >= 2) {
    // a double or triple click: the click waiting on text gives way to the selection
    clearTimeout(waitingClick);
    waitingClick = null;
  }
  press = { x: event.clientX, y: event.clientY, hadSelection: event.detail === 1 && hasTextSelection() };
  // the first click after a selection only takes it away
  if (press.hadSelection && !event.shiftKey) clearSelection();
}

/**
 * A click on the stage. A link has its clicks first, wherever it lies. Otherwise a zone on screen
 * goes back to the whole page wherever it is clicked; the outer tenth on either side turns, and
 * between them a click on the page enlarges the clicked third (upright and in single view only).
 * A click that ends a drag, selects text or takes a selection away does none of that; a click on
 * text waits a moment, since a second click would make it a double click.
 */
export function handleStageClick(event) {
  if (!pdfDoc()) return;
  if (handleLinkClick(event)) return;
  const pressed = press;
  press = null;
  if (pressed && (pressed.hadSelection || Math.hypot(event.clientX - pressed.x, event.clientY - pressed.y) > DRAG_PX)) return;
  if (hasTextSelection()) return;
  const act = clickAction(event);
  if (!act) return;
  if (act.kind === "turn" || !textSpanOf(event.target)) {
    act.run();
    return;
  }
  if (event.detail > 1) return;
  clearTimeout(waitingClick);
  waitingClick = setTimeout(() => {
    waitingClick = null;
    if (!hasTextSelection()) act.run();
  }, TEXT_CLICK_WAIT_MS);
}

// What a click at the event's place does: {kind, run}, or null.
function clickAction(event) {
  const rect = pageRect();
  const onPage = insideRect(rect, event.clientX, event.clientY);
  const zone = currentZone();
  if (zone && onPage) return { kind: "zone", run: () => send("zone", zone) };
  const dir = edgeTurn(logicalXFraction(event, els.viewport.getBoundingClientRect()));
  if (dir !== 0) return { kind: "turn", run: () => send("turn", dir) };
  if (rotationDeg() !== 0 || spreadActive() || !onPage) return null;
  const fraction = rect.height > 0 ? (event.clientY - rect.top) / rect.height : 0;
  return { kind: "zone", run: () => send("zone", pageClickZone(fraction)) };
}

export function handleZoomWheel(event) {
  if (!event.ctrlKey || !pdfDoc()) return;
  event.preventDefault();
  // The zoom waits while the password question is up.
  if (!passwordBoxOpen()) wheelStep(event.deltaY, request, sightGeneration(), shownGeneration());
}

export function handleResize() {
  if (!pdfDoc()) return;
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(() => {
    resizeTimer = null;
    send("refit");
  }, RESIZE_DELAY_MS);
}

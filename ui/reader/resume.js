// The resume picture: when the reader leaves a document's view (the window closes, another
// document opens), the host keeps a picture of the page area; at the next open of that document
// the host shows it at once, and the reader tells it when its own first frame of the same view is
// on screen, so the picture goes without a visible jump.

import { hostMode, invoke } from "./host.js";
import * as book from "./book.js";
import * as view from "./view.js";
import { store, savedEntry, setting } from "./store.js";
import { currentZone } from "./zoom.js";
import { rotationDeg } from "./rotation.js";
import { neededPassword } from "./password.js";
import { on } from "./events.js";
import { busy, idle } from "./sequencer.js";

// The path of the document on screen, as it was opened (documents opened from bytes have none).
let shownPath = null;
on("document-committed", ({ path }) => {
  shownPath = path ?? null;
});

const nextFrame = () => new Promise((r) => requestAnimationFrame(() => r()));
// How long the window's close waits for a running request before it goes without a picture.
const SETTLE_LIMIT_MS = 1500;
// Pictures being taken now.
let captures = 0;

/**
 * The view as the reader restores it at an open: two descriptions are equal exactly when the
 * page area looks the same.
 */
export function viewDescription() {
  return [
    book.docId(),
    `p${view.currentPageNum()}`,
    `z${view.zoom()}`,
    view.spreadActive() ? "spread" : "single",
    book.isPreSpread() ? "pre-spread" : "",
    document.documentElement.dir || "ltr",
    document.documentElement.lang || "",
    `${globalThis.innerWidth}x${globalThis.innerHeight}@${globalThis.devicePixelRatio}`,
  ].join("|");
}

/**
 * The host's preview of a document never shown before is its first page alone, fitted, at zoom 1,
 * in a view of the preview's size (with spread view off, as the host asks for it, a scanned
 * double page stands alone too).
 */
function previewMatches({ width, height }) {
  return view.currentPageNum() === 1 && view.zoom() === 1 && view.visiblePages().length === 1
    && rotationDeg() === 0 && !currentZone()
    && globalThis.innerWidth === width && globalThis.innerHeight === height && globalThis.devicePixelRatio === 1;
}

/** The data-file values the next open restores this view from. */
function expectations(id) {
  const entry = savedEntry(id);
  return [
    [["progress", id, "page"], entry?.page ?? null],
    [["progress", id, "zoom"], entry?.zoom ?? null],
    [["settings", "spread"], setting("spread") ?? null],
    [["settings", "locale"], setting("locale") ?? null],
  ];
}

// A view the next open would draw the same: the document's own view is on screen (not the page of
// the document before it, still showing while its first page draws), the saved place is the place
// on screen, and nothing of this session alone (a zone, a portrait rotation, a protected document)
// is in it.
function resumable() {
  const doc = book.pdfDoc();
  if (!doc || !shownPath || book.docSource()?.handle === undefined || !book.heldIsShown()) return false;
  if (neededPassword(doc) || currentZone() || rotationDeg() !== 0 || store.unreadable) return false;
  const entry = savedEntry(book.docId());
  return entry?.page === view.currentPageNum() && entry?.zoom === view.zoom();
}

/**
 * Keeps the picture of the view on screen before the reader leaves it. The page area alone: the
 * top bar, toasts, panels and the text layer are hidden for the moment of the picture. The saved
 * place is written first, unless the caller has just done so (`flushed`: the host's close).
 */
export async function leaveView({ flushed = false } = {}) {
  if (!hostMode()) return false;
  // The window's close (`flushed`) comes from outside the sequencer: a turn or a jump still
  // running ends first, its place is saved, and the picture is of the view at rest. (An open's
  // own call runs inside the sequencer, where nothing else runs.)
  if (flushed && busy()) {
    await Promise.race([idle(), new Promise((r) => setTimeout(r, SETTLE_LIMIT_MS))]);
    if (busy()) return false;
    flushed = false;
  }
  if (!resumable()) return false;
  if (!flushed) await store.flush();
  if (!resumable()) return false;
  const root = document.documentElement;
  // captures may overlap (the window's close during an open's): the page area stays bare until
  // the last one has its picture
  captures += 1;
  root.classList.add("resume-capture");
  try {
    await nextFrame();
    await invoke("window.resume_capture", {
      path: shownPath,
      handle: book.docSource().handle,
      view: viewDescription(),
      expect: expectations(book.docId()),
    });
    return true;
  } catch (err) {
    console.warn("resume picture not kept", err);
    return false;
  } finally {
    captures -= 1;
    if (captures === 0) root.classList.remove("resume-capture");
  }
}

// Offers whose answer has not reached the reader yet, and the keys pressed meanwhile. Once the
// host has been asked it gives keys to the web view, but its answer (the page is in sight) may
// queue behind other work here (the renderer's load) and reach the reader after such a key: the
// key waits for the answer, so that it is taken for the document whose picture shows.
let unanswered = 0;
const caughtKeys = [];
const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta", "AltGraph", "CapsLock", "OS"]);

const takesTyping = (target) =>
  target instanceof HTMLElement && (target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName));

/** A key pressed while an offer is unanswered waits for the answer (a window listener, capture phase, first). */
export function holdKeyForOffer(event) {
  if (unanswered === 0 || !event.isTrusted || MODIFIER_KEYS.has(event.key) || takesTyping(event.target)) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  caughtKeys.push({
    key: event.key,
    code: event.code,
    ctrlKey: event.ctrlKey,
    shiftKey: event.shiftKey,
    altKey: event.altKey,
    metaKey: event.metaKey,
  });
}

/**
 * Keys the host held for the document whose picture it showed before the reader could take them,
 * given to the reader's own key handlers in the order they were pressed.
 */
function replayHeldKeys(keys) {
  if (!Array.isArray(keys)) return;
  for (const k of keys) {
    if (typeof k?.key !== "string") continue;
    const init = { key: k.key, code: typeof k.code === "string" ? k.code : "", bubbles: true, cancelable: true };
    for (const m of ["ctrlKey", "shiftKey", "altKey", "metaKey"]) init[m] = k[m] === true;
    document.body.dispatchEvent(new KeyboardEvent("keydown", init));
  }
}

/**
 * Asks the host to show the picture of the document at `path` while it opens; `inSight()` is
 * called when it shows, before the keys the host held for it are handed on. Answers a hand-over
 * to finish with `done()` once the open has drawn (or failed).
 */
// How long the hand-over waits for the host to say the picture is gone.
const DONE_WAIT_MS = 1000;
// The newest offer: the hand-over look belongs to it alone (an overtaken open's end leaves it).
let latestOffer = null;

export function offerPicture(path, inSight = () => {}) {
  if (!hostMode()) return { done() {} };
  const root = document.documentElement;
  const token = {};
  latestOffer = token;
  unanswered += 1;
  const answered = (offer) => {
    unanswered -= 1;
    // While the picture shows, the reading screen comes without its cross-fade, and the toast and
    // page number wait: the frame that replaces the picture shows the page as the picture does.
    if (offer?.shown && !finished) {
      root.classList.add("resume-handover");
      inSight();
      replayHeldKeys(offer.keys);
    }
    // the keys pressed since the host was asked come after those it held
    replayHeldKeys(caughtKeys.splice(0));
    return offer;
  };
  const answer = invoke("window.resume_offer", { path }).then(answered, () => answered({ shown: false }));
  let finished = false;
  return {
    /** `drawn`: the open's first view is on screen (false: it failed or was overtaken). */
    async done(drawn) {
      if (finished) return;
      finished = true;
      const offer = await answer;
      if (offer?.shown) {
        const same = drawn && (offer.preview ? previewMatches(offer) : offer.view === viewDescription());
        // the frame with the reader's view reaches the window before the picture goes
        if (same) {
          await nextFrame();
          await nextFrame();
        }
        // answered once the picture is off the screen; a window that draws no frame (hidden, or
        // on no display) does not hold the reader
        await Promise.race([
          invoke("window.resume_done", { same, offer: offer.offer }).catch(() => {}),
          new Promise((resolve) => setTimeout(resolve, DONE_WAIT_MS)),
        ]);
        await nextFrame();
        await nextFrame();
      }
      if (latestOffer === token) root.classList.remove("resume-handover");
    },
  };
}

// Find in the document: the find field (Ctrl+F, the top bar's button), the search as the reader
// types, the marks over the text on screen and the moves from hit to hit (Enter, F3, the arrows
// of the field).
//
// The search reads the pages' text off the critical path: page after page from the page on
// screen to the end and round to it again, a few at a time, pausing for input in between (see
// textcache.js); every page's hits are counted as it comes, and the view goes to the first hit at
// or after the page on screen as soon as the pages up to it have been read. Moving to a hit on
// another page is a display of the sequencer: a turn when the hit lies in the next or previous
// view, else a jump; in zone zoom the zone follows to the third that holds the hit.

import { els } from "./dom.js";
import { pdfDoc, numPages } from "./book.js";
import { t } from "../i18n.js";
import { showToast } from "./toast.js";
import { request, busy } from "./sequencer.js";
import * as view from "./view.js";
import { spreadStart, turnTarget } from "./spread.js";
import { currentZone, pageClickZone } from "./zoom.js";
import { readPages, knownPageText } from "./textcache.js";
import { foldQuery, findAll, hitRanges, hitCount, hitOrdinal, firstHitFrom, stepHit } from "./pagetext.js";
import { layersOnScreen, markLayer } from "./textlayer.js";
import { logError } from "./util.js";

let open = false;
// The folded query, the document it is searched in, and its hits so far (see pagetext.js).
let query = "";
let searchDoc = null;
let hits = [];
let complete = true;
// The hit the reader is at: {page, index}, or null.
let current = null;
// The page the search started from, and whether the view still goes to the first hit after it.
let anchor = 1;
let followFirst = false;
let reading = null;
// Reading ahead from the moment the field opens, so that much of the text is there once the
// reader has typed; a search takes the reading over.
let prefetch = null;
let countFrame = 0;

export const findOpen = () => open;

/** The state of the search, for tests and benchmarks. */
export function findState() {
  return {
    open,
    query,
    total: hitCount(hits),
    current: current && { ...current, ordinal: hitOrdinal(hits, current) },
    complete,
  };
}

// ---- The field -------------------------------------------------------------------------------

/** Opens the find field (or takes the keys back to it), its text selected. */
export function openFind() {
  if (!pdfDoc()) return;
  open = true;
  els.findBox.classList.remove("closed");
  els.findInput.focus({ preventScroll: true });
  els.findInput.select();
  if (els.findInput.value) search(els.findInput.value);
  else if (!reading && !prefetch) readAhead();
}

// Once a document has been still on screen for a moment, its text is read quietly in the
// background (two pages at a time, never while the screen has work of its own), so that a search
// typed later finds its first hit at once even far into the book. Books longer than this are read
// only when the reader searches.
const QUIET_DELAY_MS = 1500;
const QUIET_PAGE_LIMIT = 1500;
const QUIET_AHEAD = 2;
let quiet = null;
let quietTimer = 0;
let quietDoneFor = null;

/** Schedules the quiet reading of the document on screen; called whenever the view comes to rest. */
export function readQuietlySoon() {
  clearTimeout(quietTimer);
  if (quiet || !pdfDoc() || quietDoneFor === pdfDoc() || numPages() > QUIET_PAGE_LIMIT) return;
  const d = pdfDoc();
  quietTimer = setTimeout(() => {
    if (quiet || pdfDoc() !== d || reading || prefetch) return;
    const controller = new AbortController();
    quiet = controller;
    readPages(pageOrder(view.currentPageNum(), numPages()), () => {}, controller.signal, {
      ahead: QUIET_AHEAD,
      holdWhile: () => busy() || view.drawing(),
    })
      .then((finished) => {
        if (finished) quietDoneFor = d;
      })
      .catch(logError("reading the text failed"))
      .finally(() => {
        if (quiet === controller) quiet = null;
      });
  }, QUIET_DELAY_MS);
}

function stopQuietReading() {
  clearTimeout(quietTimer);
  quiet?.abort();
  quiet = null;
}

function readAhead() {
  const n = numPages();
  if (n < 1) return;
  stopQuietReading();
  const from = view.currentPageNum();
  const controller = new AbortController();
  prefetch = controller;
  readPages(pageOrder(from, n), () => {}, controller.signal)
    .catch(logError("reading ahead failed"))
    .finally(() => {
      if (prefetch === controller) prefetch = null;
    });
}

// Every page, from page `from` to the end and round to the page before it.
const pageOrder = (from, n) => Array.from({ length: n }, (_, k) => ((from - 1 + k) % n) + 1);

/** Closes the find field: the marks go and the keys go back to reading. */
export function closeFind({ focus = true } = {}) {
  if (!open) return;
  open = false;
  stopSearch();
  els.findBox.classList.add("closed");
  paintMarks();
  showFindCount();
  if (focus) view.focusReader();
}

function stopSearch() {
  stopQuietReading();
  reading?.abort();
  reading = null;
  prefetch?.abort();
  prefetch = null;
  query = "";
  hits = [];
  current = null;
  complete = true;
  followFirst = false;
}

/** Keys typed in the find field; answers true when the key was the field's own. */
export function handleFindKey(event) {
  if (event.key === "Escape") {
    event.preventDefault();
    closeFind();
  } else if (event.key === "Enter" || event.key === "F3") {
    event.preventDefault();
    findStep(event.shiftKey ? -1 : 1);
  } else if (event.ctrlKey && String(event.key).toLowerCase() === "f") {
    event.preventDefault();
    els.findInput.select();
  }
}

/** The field's wiring; called once by app.js. */
export function wireFind() {
  els.findInput.addEventListener("input", (event) => {
    if (!event.isComposing) search(els.findInput.value);
  });
  els.findInput.addEventListener("compositionend", () => search(els.findInput.value));
  els.btnFindNext.addEventListener("click", () => findStep(1));
  els.btnFindPrev.addEventListener("click", () => findStep(-1));
  els.btnFindClose.addEventListener("click", () => closeFind());
}

// ---- The search ------------------------------------------------------------------------------

function search(value) {
  const q = foldQuery(value);
  if (q === query && pdfDoc() === searchDoc && (reading || complete)) return;
  stopQuietReading();
  reading?.abort();
  reading = null;
  prefetch?.abort();
  prefetch = null;
  query = q;
  searchDoc = pdfDoc();
  hits = [];
  current = null;
  complete = false;
  followFirst = false;
  const n = numPages();
  if (!q || !searchDoc || n < 1) {
    complete = true;
    paintMarks();
    showFindCount();
    return;
  }
  anchor = view.currentPageNum();
  followFirst = true;
  const order = pageOrder(anchor, n);
  const controller = new AbortController();
  reading = controller;
  readPages(order, (num, text) => {
    hits[num] = findAll(text.text, q);
    if (followFirst) goToFirst();
    // the pages on screen now: the reader may have turned since the search began
    if (layersOnScreen().some((layer) => layer.page === num)) paintMarks();
    scheduleCount();
  }, controller.signal).then((finished) => {
    if (reading !== controller || !finished) return;
    reading = null;
    complete = true;
    if (followFirst) goToFirst();
    paintMarks();
    showFindCount();
  }).catch(logError("search failed"));
  showFindCount();
}

// Once the pages from the anchor to a hit have been read, the view goes to that hit.
function goToFirst() {
  const first = firstHitFrom(hits, numPages(), anchor);
  if (first === "pending") return;
  followFirst = false;
  if (!first) return;
  current = { page: first.page, index: first.index };
  paintMarks();
  reveal();
}

/** Goes to the next (dir 1) or previous (dir -1) hit, round the document's ends with a note. */
export function findStep(dir) {
  if (!pdfDoc()) return;
  if (!open || !query) {
    openFind();
    return;
  }
  if (!current) return;
  const next = stepHit(hits, numPages(), current, dir);
  if (!next) return;
  followFirst = false;
  current = { page: next.page, index: next.index };
  if (next.wrapped) showToast(t(dir > 0 ? "findWrappedEnd" : "findWrappedStart"));
  paintMarks();
  showFindCount();
  reveal();
}

// ---- What the reader sees --------------------------------------------------------------------

function scheduleCount() {
  if (countFrame) return;
  countFrame = requestAnimationFrame(() => {
    countFrame = 0;
    showFindCount();
  });
}

/** Writes the count into the find field ("3 of 17", "No results"), in the language of the moment. */
export function showFindCount() {
  const total = hitCount(hits);
  let text = "";
  if (query && total > 0) text = t("findCount", { current: current ? hitOrdinal(hits, current) : 0, total });
  else if (query && complete) text = t("findNone");
  els.findCount.textContent = text;
  // while pages are still being read the count may grow
  els.findCount.classList.toggle("searching", !complete);
  els.findBox.classList.toggle("no-results", !!query && complete && total === 0);
}

/** Marks the hits over the text layers on screen, the current one stronger. */
export function paintMarks() {
  const live = open && query && pdfDoc() === searchDoc;
  for (const layer of layersOnScreen()) {
    const list = live ? hits[layer.page] : null;
    const text = list ? knownPageText(layer.page) : null;
    const marks = [];
    if (list && text) {
      list.forEach((start, index) => {
        const isCurrent = !!current && current.page === layer.page && current.index === index;
        for (const range of hitRanges(text, start, query.length)) marks.push({ ...range, current: isCurrent });
      });
    }
    markLayer(layer, marks);
  }
}

// The third of its page (top, middle, bottom) that holds the current hit.
function thirdOfCurrent() {
  const text = knownPageText(current.page);
  const start = hits[current.page]?.[current.index];
  if (!text || start === undefined) return null;
  const [first] = hitRanges(text, start, query.length);
  return first ? pageClickZone(text.tops[first.item]) : null;
}

// Moves are made one at a time; a move asked for meanwhile goes to wherever the current hit is then.
let moving = false;
let moveAgain = false;

async function reveal() {
  if (moving) {
    moveAgain = true;
    return;
  }
  moving = true;
  try {
    do {
      moveAgain = false;
      await moveToCurrent();
    } while (moveAgain);
  } catch (err) {
    console.error("move to hit failed", err);
  } finally {
    moving = false;
  }
}

async function moveToCurrent() {
  if (!current || pdfDoc() !== searchDoc) return;
  const { page } = current;
  const zone = currentZone();
  const third = zone ? thirdOfCurrent() : null;
  if (!view.visiblePages().includes(page)) {
    const spread = view.spreadActive();
    const here = view.currentPageNum();
    const viewOf = spreadStart(page, spread);
    const dir = [1, -1].find((d) => turnTarget(here, d, spread) === viewOf);
    if (dir) await request("turn", dir);
    else await request("show", page);
  }
  // the zone as it is when this request runs: it moves to the hit's third, and is never switched off
  if (zone && third && view.visiblePages().includes(page) && currentZone() !== third) await request("zone-follow", third);
}

/** A new document: the search of the old one ends and the field closes. */
export function forgetDocument() {
  closeFind({ focus: false });
  stopSearch();
  searchDoc = null;
}

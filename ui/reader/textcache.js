// The text of the document's pages, read through PDF.js and kept for the document on screen:
// the text content of the few pages that carry a text layer, and the searchable text of every
// page read so far (small: the text, its folded form and where each item lies). A new document
// starts afresh; reading for a document that has gone away is dropped.

import { pdfDoc } from "./book.js";
import { pageTextOf, foldText } from "./pagetext.js";

// Text contents kept for layers: the view on screen and its neighbours.
const CONTENT_LIMIT = 8;
// Pages read at once while reading ahead for a search: enough to keep the worker busy, few
// enough that a page the reader turns to is drawn without waiting behind them.
const READ_AHEAD = 12;
// The longest run of work between two pauses for input while reading ahead.
const SLICE_MS = 8;

let doc = null;
let texts = new Map();
let contents = new Map();
let reading = new Map();

// The caches belong to the document on screen.
function current() {
  const d = pdfDoc();
  if (d !== doc) {
    doc = d;
    texts = new Map();
    contents = new Map();
    reading = new Map();
  }
  return d;
}

/**
 * The searchable text of a page from its PDF.js page and text content: {raw, starts, ends, text,
 * map, tops}, text being the folded form and tops[i] the height of item i's line on the page,
 * as a share of the page's height from its top.
 */
function entryOf(page, content) {
  const items = content.items.filter((item) => item.str !== undefined);
  const built = pageTextOf(items);
  const { text, map } = foldText(built.raw);
  const vp = page.getViewport({ scale: 1 });
  const tops = new Float32Array(items.length);
  items.forEach((item, i) => {
    const [, , , , x, y] = item.transform;
    const [, py] = vp.convertToViewportPoint(x, y + (item.height || 0) / 2);
    tops[i] = vp.height > 0 ? py / vp.height : 0;
  });
  return { ...built, text, map, tops };
}

const EMPTY = Object.freeze({
  raw: "", starts: new Int32Array(0), ends: new Int32Array(0), text: "", map: new Int32Array(0),
  tops: new Float32Array(0),
});

// PDF.js's page.getTextContent() walks its stream with for await, which this web view's streams
// do not offer; the stream is read here with a reader instead.
async function readTextContent(page) {
  const reader = page.streamTextContent().getReader();
  const content = { items: [], styles: Object.create(null), lang: null };
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return content;
    content.lang ??= value.lang;
    Object.assign(content.styles, value.styles);
    for (const item of value.items) content.items.push(item);
  }
}

// Reads page num of d once, however many ask at the same time.
function read(d, num) {
  let job = reading.get(num);
  if (!job) {
    job = (async () => {
      const page = await d.getPage(num);
      const content = await readTextContent(page);
      return { page, content };
    })();
    reading.set(num, job);
    job.finally(() => {
      if (reading.get(num) === job) reading.delete(num);
    }).catch(() => {});
  }
  return job;
}

/** PDF.js's text content of page num for the layer over it, or null (no document, or another one now). */
export async function textContent(num) {
  const d = current();
  if (!d) return null;
  const kept = contents.get(num);
  if (kept) {
    contents.delete(num);
    contents.set(num, kept);
    return kept;
  }
  const { page, content } = await read(d, num);
  if (current() !== d) return null;
  contents.set(num, content);
  while (contents.size > CONTENT_LIMIT) contents.delete(contents.keys().next().value);
  if (!texts.has(num)) texts.set(num, entryOf(page, content));
  return content;
}

/** The searchable text of page num if it has been read. */
export function knownPageText(num) {
  current();
  return texts.get(num) ?? null;
}

/** The searchable text of page num, read if need be; a page that cannot be read has none. */
export async function pageText(num) {
  const d = current();
  if (!d) return null;
  const known = texts.get(num);
  if (known) return known;
  let entry;
  try {
    const { page, content } = await read(d, num);
    entry = entryOf(page, content);
  } catch (err) {
    console.warn(`text of page ${num} unreadable`, err);
    entry = EMPTY;
  }
  if (current() !== d) return null;
  texts.set(num, entry);
  return entry;
}

// A pause that lets input and drawing in, without the clamping of nested timers.
const channel = typeof MessageChannel === "function" ? new MessageChannel() : null;
const waiting = [];
if (channel) channel.port1.onmessage = () => waiting.shift()?.();
function pauseForInput() {
  if (!channel) return new Promise((resolve) => setTimeout(resolve, 0));
  return new Promise((resolve) => {
    waiting.push(resolve);
    channel.port2.postMessage(null);
  });
}

const HOLD_POLL_MS = 100;

/**
 * Reads the pages of order one after the other (a few at once), handing each page's text to
 * onPage(num, text) in that order; pauses for input between pages. Stops, answering false, when
 * signal aborts or another document is shown; answers true once every page has been handed over.
 * `ahead` is how many pages are asked of PDF.js at once; while holdWhile() answers true no new page
 * is asked for (quiet reading waits for the screen's own work).
 */
export async function readPages(order, onPage, signal, { ahead = READ_AHEAD, holdWhile = null } = {}) {
  const d = current();
  if (!d) return false;
  const stopped = () => signal?.aborted || pdfDoc() !== d;
  const inFlight = [];
  let next = 0;
  const startNext = () => {
    const num = order[next];
    next += 1;
    inFlight.push({ num, text: texts.get(num) ?? pageText(num) });
  };
  const fill = async () => {
    while (holdWhile?.() && !stopped()) await new Promise((resolve) => setTimeout(resolve, HOLD_POLL_MS));
    while (next < order.length && inFlight.length < ahead) startNext();
  };
  let sliceStart = performance.now();
  await fill();
  while (inFlight.length > 0) {
    const { num, text } = inFlight.shift();
    const entry = await text;
    if (stopped() || !entry) return false;
    onPage(num, entry);
    await fill();
    if (performance.now() - sliceStart > SLICE_MS) {
      await pauseForInput();
      if (stopped()) return false;
      sliceStart = performance.now();
    }
  }
  return true;
}

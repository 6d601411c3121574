// Lectorn reader: the main script of the reader document.
//
// Everything here is module-level functions over one document and a handful of state variables.
// Load order: imports, PDF.js set-up, constants and mode, element constants, queues, the store,
// the reader view state, the load-time wiring, and finally start().

import {
  initI18n, setLocale, t, getLocale, fillLangSelect, applyI18n, onLocaleChange,
} from "./i18n.js";
import { submitLangRequest, SUPPORT_URL } from "./lang-request.js";

// ==== PDF.js set-up ==========================================================================

// PDF.js is imported once the start screen is on screen, not ahead of it: evaluating the library
// holds the script thread for a good tenth of a second, and the start screen need not wait for
// that. A document named on the command line is the exception: then the library is imported as
// the script starts, beside the rest of start-up. Anything that needs the library before it is
// there waits for loadPdfjs().
//
// Every document is parsed on a worker of its own, which ends with it. The first is started as
// the script loads, on its own thread, so that the first open does not wait for a worker to start;
// later ones start when their open does. (A worker handed from one document to the next, or
// started ahead, kept what the documents before had loaded.)
const WORKER_SRC = "./vendor/pdfjs/pdf.worker.min.mjs";
let pdfjsLib = null;
let pdfjsLoading = null;
const startWorker = () => (typeof Worker === "function" ? new Worker(WORKER_SRC, { type: "module" }) : null);
let firstWorkerPort = startWorker();
// The workers that documents took, by their loading task, to be ended with them.
const taskWorkers = new WeakMap();
// How long a released document's worker may take to finish what it was doing before it is ended
// regardless. PDF.js waits for the worker's answer to its destroy, and a worker caught waiting for
// a range of the file when the destroy comes can wait forever, keeping its thread and every byte
// of the file it had loaded (a whole copy of a 100 MB file).
const RELEASE_GRACE_MS = 1000;

/** Loads PDF.js once; answers the library. */
export function loadPdfjs() {
  pdfjsLoading ??= import("./vendor/pdfjs/pdf.min.mjs").then((lib) => {
    lib.GlobalWorkerOptions.workerSrc = WORKER_SRC;
    pdfjsLib = lib;
    markTiming("pdfjs-ready");
    return lib;
  });
  return pdfjsLoading;
}

// Loads a document for the reader (PDF.js is loaded) on a worker of its own.
function loadReaderDocument(params) {
  const port = firstWorkerPort ?? startWorker();
  firstWorkerPort = null;
  if (!port) return pdfjsLib.getDocument(params);
  const worker = new pdfjsLib.PDFWorker({ name: "reader", port });
  const task = pdfjsLib.getDocument({ ...params, worker });
  taskWorkers.set(task, { worker, port });
  return task;
}

// Ends a loading task and its document, then the worker it was given: once PDF.js has finished
// the destroy, or failed it, or after RELEASE_GRACE_MS at the latest. Asked again (a document whose
// file became unreadable is ended at once and released later), it answers the first end.
function destroyTask(task) {
  const owned = taskWorkers.get(task);
  if (!owned) return task.destroy();
  owned.end ??= endWithWorker(task.destroy(), owned);
  return owned.end;
}

function endWithWorker(destroyed, { worker, port }) {
  let timer;
  const grace = new Promise((resolve) => {
    timer = setTimeout(resolve, RELEASE_GRACE_MS);
  });
  return Promise.race([destroyed, grace]).finally(() => {
    clearTimeout(timer);
    worker.destroy();
    port.terminate();
  });
}

const vendorUrl = (path) => new URL(`./vendor/pdfjs/${path}`, document.baseURI).href;

// Absolute addresses: the worker resolves relative ones against its own location when it fetches
// them itself, and JPEG 2000 / JBIG2 decoders only load from an absolute wasm address here.
export const PDF_OPTIONS = Object.freeze({
  cMapUrl: vendorUrl("cmaps/"),
  cMapPacked: true,
  standardFontDataUrl: vendorUrl("standard_fonts/"),
  wasmUrl: vendorUrl("wasm/"),
  iccUrl: vendorUrl("iccs/"),
});

// ==== Constants and mode =====================================================================

export const MAX_BYTES = 300 * 1024 * 1024;
export const CACHE_LIMIT = 7;
export const INDICATOR_HIDE_MS = 2500;
export const THUMB_LAZY_MAX_BYTES = 80 * 1024 * 1024;
export const THUMB_MAX_W = 140;
export const THUMB_JPEG_Q = 0.72;
export const RECENT_GRID_LIMIT = 12;
export const RECENT_LIMIT = 20;
export const EDGE_HINT_PX = 56;
export const TURN_EDGE = 0.1;
export const PRE_SPREAD_MIN_RATIO = 1.22;
export const PRE_SPREAD_STRONG_RATIO = 1.38;
export { SUPPORT_URL };

const FIT_MARGIN = 48;
const PRERENDER_DELAY_MS = 60;
const RESIZE_DELAY_MS = 200;
const SCALE_EPSILON = 1e-6;
const ZOOM_MIN = 0.5;
const ZOOM_MAX = 4;
const WHEEL_RENDER_DELAY_MS = 160;
const RANGE_CHUNK_SIZE = 65536;
const TOPBAR_SHOW_Y = 56;
const TOPBAR_HIDE_Y = 90;
const LANG_REQUEST_LIMIT = 50;

// The reader runs in host mode exactly when the host's bridge is present now.
const bridge = window.__LECTORN__ ?? null;
export const HOST_MODE = bridge !== null;

// Timing marks for the benchmarks: always recorded as performance marks; with the reader page's
// query parameter "trace" (the host sets it from LECTORN_TRACE) also written to the console as
// "lectorn-trace <name> <epoch ms>", which reaches the terminal the program was started from.
const TRACE = new URLSearchParams(location.search).has("trace");
export function markTiming(name) {
  const mark = performance.mark(name);
  if (TRACE) console.info(`lectorn-trace ${name} ${(performance.timeOrigin + mark.startTime).toFixed(1)}`);
}
if (TRACE) console.info(`lectorn-trace navigation-start ${performance.timeOrigin.toFixed(1)}`);

// Marks name + "-painted" once the frame that shows what the script has just done is on screen
// (the task after the next animation frame callback); answers a promise of that moment.
function markPainted(name) {
  return new Promise((resolve) => {
    requestAnimationFrame(() =>
      setTimeout(() => {
        markTiming(`${name}-painted`);
        resolve();
      }, 0),
    );
  });
}

// ==== Elements ===============================================================================

export const $ = (id) => document.getElementById(id);

const topbar = $("topbar");
const stage = $("stage");
const pageHost = $("pageHost");
const startScreen = $("startScreen");
const pageIndicator = $("pageIndicator");
const outlinePanel = $("outlinePanel");
const outlineList = $("outlineList");
const bookmarkPanel = $("bookmarkPanel");
const bookmarkList = $("bookmarkList");
const jumpBox = $("jumpBox");
const jumpInput = $("jumpInput");
const jumpTotal = $("jumpTotal");
const toast = $("toast");
const dropMask = $("dropMask");
const fileInput = $("fileInput");
const docTitle = $("docTitle");
const recentList = $("recentList");
const langSelect = $("langSelect");
const langRequestBox = $("langRequestBox");
const langRequestInput = $("langRequestInput");
const langRequestNote = $("langRequestNote");
const shortcutHints = $("shortcutHints");
const edgeHintLeft = $("edgeHintLeft");
const edgeHintRight = $("edgeHintRight");
const hintOverlay = $("hintOverlay");

// ==== Queues: launch paths, shortcut overlay, background thumbnails ==========================

let launchReady = false;
const pendingLaunchPaths = [];
let dragDepth = 0;

let hintOverlayOpen = false;

const thumbQueue = [];
let thumbQueueBusy = false;

// ==== Persistent store =======================================================================

const STORE_KEY = "sorvel:store";
const LEGACY_PROGRESS_PREFIX = "sorvel:progress:";
const LEGACY_RECENTS_KEY = "sorvel:recents";
// An unreadable data text is kept here before the next write replaces it.
const UNREADABLE_STORE_KEY = "lectorn:unreadable-store";
const STORE_SAVE_DELAY_MS = 400;
// A write that failed (disk full, data directory read-only) is tried again, less and less often,
// so that what is in memory reaches the file once the cause has gone, even without a new change.
const STORE_RETRY_MIN_MS = 2000;
const STORE_RETRY_MAX_MS = 30000;

const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);
const isPlainObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

// Sets an own data field, also for names such as "__proto__" that plain assignment would not store.
function setOwn(obj, key, value) {
  Object.defineProperty(obj, key, { value, writable: true, enumerable: true, configurable: true });
}

export const store = {
  data: { progress: {}, recents: [], settings: {} },
  _timer: null,
  _retryDelay: 0,

  async init() {
    try {
      const text = await readStoredText();
      if (text) {
        const parsed = parseStoredText(text);
        for (const [key, value] of Object.entries(parsed)) setOwn(this.data, key, value);
      }
    } catch (err) {
      console.error("store load failed", err);
    }
    repairStoreData(this.data);
    this.migrate();
  },

  migrate() {
    const data = this.data;
    if (data.migrated) return;
    try {
      const ls = window.localStorage;
      for (let i = 0; i < ls.length; i += 1) {
        const key = ls.key(i);
        if (!key || !key.startsWith(LEGACY_PROGRESS_PREFIX)) continue;
        const id = key.slice(LEGACY_PROGRESS_PREFIX.length);
        const existing = hasOwn(data.progress, id) ? data.progress[id] : null;
        if (existing == null) setOwn(data.progress, id, JSON.parse(ls.getItem(key)));
      }
      const legacyRecents = ls.getItem(LEGACY_RECENTS_KEY);
      if (legacyRecents != null && data.recents.length === 0) {
        const list = JSON.parse(legacyRecents);
        // Only a list can stand in for the recent list; anything else is left behind.
        if (Array.isArray(list)) data.recents = list;
      }
    } catch {
      // A damaged older value ends the migration; what was taken over stays.
    }
    data.migrated = true;
    this.save();
  },

  save() {
    clearTimeout(this._timer);
    this._timer = setTimeout(() => {
      this._timer = null;
      this.flush();
    }, STORE_SAVE_DELAY_MS);
  },

  async flush() {
    clearTimeout(this._timer);
    this._timer = null;
    try {
      const text = JSON.stringify(this.data);
      if (HOST_MODE) {
        const answer = await bridge.invoke("save_data", { content: text });
        if (typeof answer === "string" && answer) throw new Error(answer);
      } else {
        window.localStorage.setItem(STORE_KEY, text);
      }
      this._retryDelay = 0;
    } catch (err) {
      console.error("store save failed", err);
      this._retryDelay = Math.min(STORE_RETRY_MAX_MS, Math.max(STORE_RETRY_MIN_MS, this._retryDelay * 2));
      if (this._timer === null) {
        this._timer = setTimeout(() => {
          this._timer = null;
          this.flush();
        }, this._retryDelay);
      }
    }
  },
};

async function readStoredText() {
  if (HOST_MODE) {
    const text = await bridge.invoke("load_data");
    return typeof text === "string" ? text : "";
  }
  return window.localStorage.getItem(STORE_KEY) ?? "";
}

// Parses the stored text; a text that is not a JSON object is set aside before it is refused,
// because the next write would otherwise replace it for good.
function parseStoredText(text) {
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch (err) {
    setAsideUnreadable(text);
    throw err;
  }
  if (!isPlainObject(parsed)) {
    setAsideUnreadable(text);
    throw new Error("stored data is not an object");
  }
  return parsed;
}

function setAsideUnreadable(text) {
  try {
    window.localStorage.setItem(UNREADABLE_STORE_KEY, JSON.stringify({ ts: Date.now(), text }));
    console.warn(`store: unreadable data kept under "${UNREADABLE_STORE_KEY}"`);
  } catch (err) {
    console.warn("store: unreadable data could not be kept", err);
  }
}

function repairStoreData(data) {
  if (!isPlainObject(data.progress)) data.progress = {};
  if (!Array.isArray(data.recents)) data.recents = [];
  if (!isPlainObject(data.settings)) data.settings = {};
}

window.addEventListener("pagehide", () => store.flush());
document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "hidden") store.flush();
});

// ==== Reader view state ======================================================================

let pdfDoc = null;
let docId = null;
let currentPage = 1;
let userZoom = 1;
let baseScale = 1;
let animating = false;
let pendingTurn = 0;
const renderCache = new Map();
let renderSeq = 0;
let indicatorTimer = null;
let resizeTimer = null;
let rotation = 0;
let partZoom = null;
let partZoomBaseCanvas = null;
let pdfPreSpread = false;

// The byte source of the open document (a host handle for documents opened by path).
let docSource = null;
// Open generations: every open claims one; a newer claim makes an older open that has not yet
// taken the screen stand down, and once an open has taken the screen (committed) an older one
// that is still finishing stops at its next step.
let openGen = 0;
let committedGen = 0;
// Raised each time a view is put up in #pageHost, so a running turn can tell that a display
// came in meanwhile and must not be removed or covered by the turn's clean-up.
let viewGen = 0;
let wheelTimer = null;

export function state() {
  return {
    pdfDocLoaded: pdfDoc !== null,
    numPages: pdfDoc ? pdfDoc.numPages : 0,
    docId,
    currentPage,
    userZoom,
    baseScale,
    animating,
    pendingTurn,
    rotation,
    partZoom,
    pdfPreSpread,
    renderSeq,
    cacheKeys: Array.from(renderCache.keys()),
    launchReady,
    started: startFinished,
  };
}

// ==== Toast ==================================================================================

let toastTimer = null;

export function showToast(msg, ms = 2600) {
  toast.textContent = String(msg);
  toast.classList.remove("fade-out");
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => toast.classList.add("fade-out"), ms);
}

// ==== Opening documents ======================================================================

export function claimOpen() {
  openGen += 1;
  return openGen;
}

const isLatestOpen = (gen) => gen === openGen;
const holdsScreen = (gen) => gen === committedGen;

class RangeReadError extends Error {
  constructor(cause) {
    super(`range read failed: ${cause?.message ?? cause}`);
    this.name = "RangeReadError";
    this.cause = cause;
  }
}

function toUint8Array(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer || ArrayBuffer.isView(bytes)) {
    return bytes instanceof ArrayBuffer
      ? new Uint8Array(bytes)
      : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }
  return Uint8Array.from(bytes ?? []);
}

// What openData reads from: whole bytes, or a range source {range, failed, close} over a file the
// host keeps open. Normalised, every source has `params` for getDocument, `failed` (rejects when
// the bytes cannot be read) and `close()`.
function bytesSource(bytes) {
  return {
    params: { data: toUint8Array(bytes) },
    failed: new Promise(() => {}),
    close() {},
  };
}

export function rangeSource(handle, size) {
  const transport = new pdfjsLib.PDFDataRangeTransport(size, null);
  const failure = Promise.withResolvers();
  failure.promise.catch(() => {});
  let closed = false;

  transport.requestDataRange = (begin, end) => {
    if (closed) return;
    readRange(handle, begin, end).then(
      (bytes) => {
        if (closed) return;
        try {
          transport.onDataRange(begin, bytes);
        } catch (err) {
          // The request was withdrawn meanwhile (the document went away).
          console.warn("pdf range dropped", err);
        }
      },
      (err) => {
        if (closed) return;
        console.error("pdf range read failed", err);
        failure.reject(new RangeReadError(err));
      },
    );
  };

  return {
    range: transport,
    handle,
    size,
    failed: failure.promise,
    close() {
      if (closed) return;
      closed = true;
      closeHostDocument(handle);
    },
  };
}

// Tells the host to close a file it opened for the reader.
function closeHostDocument(handle) {
  bridge.invoke("pdf_close", { handle }).catch((err) => console.warn("pdf close failed", err));
}

// One retry: a read error on a descriptor the host keeps open is rare and usually passing.
async function readRange(handle, begin, end) {
  try {
    return toUint8Array(await bridge.readRange(handle, begin, end));
  } catch {
    return toUint8Array(await bridge.readRange(handle, begin, end));
  }
}

const isRangeSource = (data) => pdfjsLib !== null && data?.range instanceof pdfjsLib.PDFDataRangeTransport;

// PDF.js asks a range source only for the slices it needs.
function normaliseSource(data) {
  if (!isRangeSource(data)) return bytesSource(data);
  return {
    params: {
      range: data.range,
      disableAutoFetch: true,
      disableStream: true,
      rangeChunkSize: RANGE_CHUNK_SIZE,
    },
    failed: data.failed ?? new Promise(() => {}),
    close: () => data.close?.(),
  };
}

function reportOpenError(err, name) {
  if (err?.name === "PasswordException") {
    showToast(t("encryptedPdf"));
  } else if (err?.name === "RangeReadError") {
    console.error("open pdf failed", err);
    showToast(t("openFailed", { name }));
  } else {
    console.error("open pdf failed", err);
    showToast(t("corruptPdf"));
  }
}

// Lets the replaced document go. The caller has already raised the render generation, so renders
// still running on it end as stale when destroy() cancels them; its host handle closes after.
function releaseDocument(doc, source) {
  Promise.resolve(destroyDocument(doc))
    .catch((err) => console.warn("pdf release failed", err))
    .finally(() => source?.close());
}

// A PDF.js document is released through the task that loaded it.
function destroyDocument(doc) {
  return doc ? destroyTask(doc.loadingTask) : undefined;
}

const validSavedPage = (page, numPages) => Number.isInteger(page) && page >= 1 && page <= numPages;
const clampZoom = (z) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));

/**
 * Opens a document and shows it; answers true when it is open and on screen, false when it was
 * refused, failed (the user has been told) or was overtaken by a newer open (silently).
 *
 * data: the file's bytes (Uint8Array or ArrayBuffer), or a prepared source for a file read in
 *   ranges: `rangeSource(handle, size)`, or any object `{range: PDFDataRangeTransport}` with
 *   optional `failed` (a promise that rejects when reading fails) and `close()`. openData owns a
 *   source from then on and closes it when the document does not stay on screen.
 * sizeBytes: the file's size in bytes (for a range source, the size the host reported).
 * gen: the open generation; callers that wait for something before calling claim one first with
 *   claimOpen(), so that a later open started meanwhile wins.
 */
export async function openData(data, name, sizeBytes, gen = claimOpen()) {
  const source = normaliseSource(data);
  if (!isLatestOpen(gen)) {
    source.close();
    return false;
  }
  if (sizeBytes > MAX_BYTES) {
    source.close();
    showToast(t("fileTooLarge", { mb: Math.round(sizeBytes / 1048576) }));
    return false;
  }

  let task = null;
  let doc;
  try {
    await loadPdfjs();
    if (!isLatestOpen(gen)) {
      source.close();
      return false;
    }
    task = loadReaderDocument({ ...PDF_OPTIONS, ...source.params });
    doc = await Promise.race([task.promise, source.failed]);
    markTiming("document-loaded");
  } catch (err) {
    if (task) destroyTask(task).catch(() => {});
    source.close();
    if (isLatestOpen(gen)) reportOpenError(err, name);
    return false;
  }
  if (!isLatestOpen(gen)) {
    releaseDocument(doc, source);
    return false;
  }

  commitDocument(gen, doc, source, name, sizeBytes);
  let readFailed = false;
  source.failed.catch(() => {
    // The file became unreadable after the open: release the document so that pending renders
    // end instead of waiting for bytes that never come.
    if (pdfDoc !== doc) return;
    readFailed = true;
    showToast(t("openFailed", { name }));
    destroyDocument(doc).catch(() => {});
  });

  try {
    const preSpread = await detectPreSpread(doc);
    markTiming("spread-checked");
    if (!holdsScreen(gen)) return false;
    pdfPreSpread = preSpread;
    applySpreadLabel();
    if (pdfPreSpread && spreadMode()) showToast(t("preSpreadDetected"), 3400);

    const saved = savedEntry(docId);
    currentPage = validSavedPage(saved?.page, doc.numPages) ? saved.page : 1;
    userZoom = Number.isFinite(saved?.zoom) && saved.zoom > 0 ? clampZoom(saved.zoom) : 1;
    updateZoomLabel();

    await computeBaseScale();
    if (!holdsScreen(gen)) return false;
    await showPage(currentPage);
    if (!holdsScreen(gen)) return false;
    markTiming("first-page");
    markPainted("first-page");

    showReadingScreen();

    await buildOutline();
    if (!holdsScreen(gen)) return false;
    renderBookmarkPanel();

    if (saved && saved.page > 1) showToast(t("resumedPage", { page: currentPage }));
    return true;
  } catch (err) {
    if (holdsScreen(gen) && !readFailed) reportOpenError(err, name);
    return false;
  }
}

// The new document takes over the reader view state in one step.
function commitDocument(gen, doc, source, name, sizeBytes) {
  const replacedDoc = pdfDoc;
  const replacedSource = docSource;
  committedGen = gen;
  renderSeq += 1;
  clearRenderCache();
  pdfDoc = doc;
  docSource = source;
  pdfPreSpread = false;
  docId = `${name}|${sizeBytes}`;
  docTitle.textContent = name;
  if (replacedDoc !== doc) releaseDocument(replacedDoc, replacedSource);
}

function showReadingScreen() {
  startScreen.classList.add("closed");
  topbar.classList.remove("hidden-doc");
  for (const id of ["btnOutline", "btnJump", "btnZoomReset", "btnBookmarks"]) $(id).disabled = false;
}

function savedEntry(id) {
  const progress = store.data.progress;
  return id && hasOwn(progress, id) && isPlainObject(progress[id]) ? progress[id] : null;
}

export async function openFile(file) {
  if (!file) return;
  const name = file.name ?? "document.pdf";
  if (!/\.pdf$/i.test(name) && file.type !== "application/pdf") {
    showToast(t("pdfOnly"));
    return;
  }
  const gen = claimOpen();
  // A file that will be refused for its size is not read into memory first.
  if (file.size > MAX_BYTES) return void (await openData(new Uint8Array(0), name, file.size, gen));
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (err) {
    console.error("read file failed", err);
    if (isLatestOpen(gen)) showToast(t("openFailed", { name }));
    return;
  }
  await openData(bytes, name, file.size, gen);
}

// ==== Fit, rendering and the view ============================================================

export async function computeBaseScale() {
  const doc = pdfDoc;
  if (!doc) return;
  const page = await doc.getPage(currentPage);
  const { width, height } = page.getViewport({ scale: 1 });
  // A stage smaller than the margin still gets a (tiny) positive scale.
  const availH = Math.max(1, stage.clientHeight - FIT_MARGIN);
  const availW = Math.max(1, stage.clientWidth - FIT_MARGIN);
  const cols = spreadActive() && doc.numPages > 1 ? 2 : 1;
  const scale = Math.min(availH / height, availW / (width * cols));
  if (doc !== pdfDoc || !(scale > 0) || !Number.isFinite(scale)) return;
  baseScale = scale;
}

const devicePixelRatioNow = () => window.devicePixelRatio || 1;

function cacheGet(key, scale) {
  const entry = renderCache.get(key);
  if (!entry || Math.abs(entry.scale - scale) >= SCALE_EPSILON) return null;
  renderCache.delete(key);
  renderCache.set(key, entry);
  return entry.canvas;
}

function cachePut(key, canvas, scale) {
  const replaced = renderCache.get(key);
  renderCache.delete(key);
  if (replaced && replaced.canvas !== canvas) dropCached(replaced);
  renderCache.set(key, { canvas, scale });
  while (renderCache.size > CACHE_LIMIT) {
    const oldest = renderCache.keys().next().value;
    dropCached(renderCache.get(oldest));
    renderCache.delete(oldest);
  }
}

// Empties the cache (a new document, scale or layout).
function clearRenderCache() {
  for (const entry of renderCache.values()) dropCached(entry);
  renderCache.clear();
}

// A canvas that leaves the cache gives its bitmap back at once, instead of whenever the garbage
// collector gets to it (a page bitmap is several megabytes), unless it is still on screen or set
// aside as the way back from a zone.
function dropCached(entry) {
  const { canvas } = entry;
  if (canvas.isConnected || canvas === partZoomBaseCanvas || heldCanvases.has(canvas)) return;
  releaseCanvas(canvas);
}
// Canvases that a render still works with across a wait, although the cache may let them go.
const heldCanvases = new Set();

// Frees a canvas's bitmap at once. A released canvas has width 0 (drawn ones have at least 1).
function releaseCanvas(canvas) {
  canvas.width = 0;
  canvas.height = 0;
}
const isReleased = (canvas) => canvas.width === 0;

function newCanvas(pixelW, pixelH, cssW, cssH) {
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, pixelW);
  canvas.height = Math.max(1, pixelH);
  canvas.style.width = `${cssW}px`;
  canvas.style.height = `${cssH}px`;
  canvas.className = "page-layer";
  return canvas;
}

const cssWidth = (canvas) => parseFloat(canvas.style.width) || 0;
const cssHeight = (canvas) => parseFloat(canvas.style.height) || 0;

export async function renderPage(num) {
  const scale = baseScale * userZoom;
  const hit = cacheGet(num, scale);
  if (hit) return hit;
  const seq = renderSeq;
  const doc = pdfDoc;
  if (!doc) return null;
  let canvas = null;
  try {
    const page = await doc.getPage(num);
    const dpr = devicePixelRatioNow();
    const viewport = page.getViewport({ scale: scale * dpr });
    canvas = newCanvas(
      Math.floor(viewport.width), Math.floor(viewport.height),
      Math.floor(viewport.width / dpr), Math.floor(viewport.height / dpr),
    );
    await page.render({ canvasContext: canvas.getContext("2d"), viewport }).promise;
  } catch (err) {
    if (canvas) releaseCanvas(canvas);
    // A render cancelled because its document went away ends as stale, not as a failure.
    if (seq !== renderSeq) return null;
    throw err;
  }
  if (seq !== renderSeq) {
    releaseCanvas(canvas);
    return null;
  }
  cachePut(num, canvas, scale);
  return canvas;
}

const GUTTER_SHADE = "rgba(60,45,25,0.18)";
const GUTTER_CLEAR = "rgba(60,45,25,0)";

export async function renderView(p) {
  if (!spreadActive()) return renderPage(p);
  const s = spreadStart(p);
  if (s === 1 || s + 1 > (pdfDoc?.numPages ?? 0)) return renderPage(s);

  const key = `s${s}`;
  const scale = baseScale * userZoom;
  const hit = cacheGet(key, scale);
  if (hit) return hit;

  const seq = renderSeq;
  const left = await renderPage(s);
  if (!left || seq !== renderSeq) return null;
  // Renders finishing meanwhile may push the left page out of the cache; it must keep its
  // bitmap until the two are joined.
  let right;
  heldCanvases.add(left);
  try {
    right = await renderPage(s + 1);
  } finally {
    heldCanvases.delete(left);
  }
  if (!right || seq !== renderSeq) return null;

  const composite = newCanvas(
    left.width + right.width, Math.max(left.height, right.height),
    cssWidth(left) + cssWidth(right), Math.max(cssHeight(left), cssHeight(right)),
  );
  const ctx = composite.getContext("2d");
  ctx.fillStyle = "#fff";
  ctx.fillRect(0, 0, composite.width, composite.height);
  ctx.drawImage(left, 0, 0);
  ctx.drawImage(right, left.width, 0);
  drawGutter(ctx, left.width, composite.width, composite.height);

  cachePut(key, composite, scale);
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
  pageHost.style.width = canvas.style.width;
  pageHost.style.height = canvas.style.height;
}

// Puts a view up as the one view on screen.
function mountView(canvas) {
  cleanupPartZoomDom();
  pageHost.replaceChildren();
  canvas.className = "page-layer base";
  sizeHostTo(canvas);
  pageHost.append(canvas);
  viewGen += 1;
}

export async function showPage(num) {
  partZoom = null;
  partZoomBaseCanvas = null;
  const target = spreadStart(num);
  currentPage = target;
  const canvas = await renderView(target);
  // Stale, or a later display or turn has moved on: what that one puts up stands.
  if (!canvas || currentPage !== target) return;
  mountView(canvas);
  updateRibbon();
  showIndicator();
  saveProgress();
  prerenderNeighbors();
  focusReader();
}

export function prerenderNeighbors() {
  const c = currentPage;
  const doc = pdfDoc;
  const targets = spreadActive() ? [c + 2, c + 3, c - 1, c - 2] : [c + 1, c - 1, c + 2, c - 2];
  setTimeout(async () => {
    for (const p of targets) {
      if (!pdfDoc || pdfDoc !== doc || p < 1 || p > pdfDoc.numPages) continue;
      try {
        await renderPage(p);
        if (spreadActive()) await renderView(p);
      } catch {
        // Rendering ahead is best effort.
      }
    }
  }, PRERENDER_DELAY_MS);
}

export function showIndicator() {
  if (!pdfDoc) return;
  const pages = visiblePages();
  const label = pages.length === 2 ? `${pages[0]}-${pages[1]}` : String(pages[0] ?? currentPage);
  pageIndicator.textContent = `${label} / ${pdfDoc.numPages}`;
  pageIndicator.classList.remove("fade-out");
  clearTimeout(indicatorTimer);
  indicatorTimer = setTimeout(() => pageIndicator.classList.add("fade-out"), INDICATOR_HIDE_MS);
}

export function docState() {
  if (!docId) return null;
  const progress = store.data.progress;
  if (!hasOwn(progress, docId) || !isPlainObject(progress[docId])) setOwn(progress, docId, {});
  return progress[docId];
}

export function saveProgress() {
  const entry = docState();
  if (!entry) return;
  entry.page = currentPage;
  entry.zoom = userZoom;
  entry.ts = Date.now();
  store.save();
}

export function focusReader() {
  if (stage && pdfDoc) stage.focus({ preventScroll: true });
}

function handleResize() {
  if (!pdfDoc) return;
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(() => {
    resizeTimer = null;
    refit().catch((err) => console.error("refit failed", err));
  }, RESIZE_DELAY_MS);
}

async function refit() {
  if (!pdfDoc) return;
  const zone = partZoom;
  renderSeq += 1;
  clearRenderCache();
  await computeBaseScale();
  await showPage(currentPage);
  if (zone) {
    partZoom = zone;
    partZoomBaseCanvas = null;
    await applyPartZoomView();
  }
}

// ==== Document intake ========================================================================

export async function pickAndOpen() {
  if (HOST_MODE) {
    let answer;
    try {
      answer = await bridge.invoke("dialog.open", {
        title: t("dialogOpenPdf"),
        filters: [{ name: "PDF", extensions: ["pdf"] }],
        multiple: false,
        directory: false,
      });
    } catch (err) {
      console.error("native dialog failed, fallback", err);
      fileInput.click();
      return;
    }
    const path = dialogPath(answer);
    if (path) await openPath(path);
    return;
  }
  fileInput.click();
}

function dialogPath(answer) {
  if (typeof answer === "string") return answer || null;
  if (Array.isArray(answer)) return dialogPath(answer[0]);
  if (answer && typeof answer === "object") return dialogPath(answer.path);
  return null;
}

export function fileNameOf(path) {
  const segment = String(path).split(/[\\/]/).pop();
  return segment || "document.pdf";
}

export async function openPath(path) {
  const name = fileNameOf(path);
  const gen = claimOpen();
  try {
    // The host opens the file while PDF.js may still be loading.
    const opening = bridge.invoke("pdf_open", { path });
    opening.catch(() => {}); // its failure is met below, once PDF.js is there
    try {
      await loadPdfjs();
    } catch (err) {
      opening.then(({ handle }) => closeHostDocument(handle), () => {});
      throw err;
    }
    const { handle, size } = await opening;
    markTiming("pdf-opened");
    if (!Number.isSafeInteger(size) || size < 0) throw new Error(`pdf_open: bad size ${size}`);
    const source = rangeSource(handle, size);
    const opened = await openData(source, name, size, gen);
    if (!opened || !holdsScreen(gen)) return;
    const doc = pdfDoc;
    const thumb = await captureThumbFromDoc(doc);
    // A newer document that took the screen meanwhile makes its own entry.
    if (!holdsScreen(gen)) return;
    addRecent(path, name, size, thumb);
  } catch (err) {
    console.error("open path failed", path, err);
    if (isLatestOpen(gen)) showToast(t("openFailed", { name }));
    removeRecent(path);
  }
}

export function queueLaunchPath(path) {
  if (typeof path !== "string" || !path) return;
  if (launchReady) {
    openPath(path);
    return;
  }
  pendingLaunchPaths.push(path);
}

export async function flushPendingLaunchPaths() {
  launchReady = true;
  while (pendingLaunchPaths.length > 0) {
    await openPath(pendingLaunchPaths.shift());
  }
}

function dropPaths(payload) {
  const list = Array.isArray(payload) ? payload : payload?.paths;
  return Array.isArray(list) ? list.filter((p) => typeof p === "string" && p) : [];
}

function handleHostDrop(payload) {
  dropMask.classList.add("closed");
  const paths = dropPaths(payload);
  if (paths.length === 0) return;
  const pdf = paths.find((p) => /\.pdf$/i.test(p));
  if (pdf) openPath(pdf);
  else showToast(t("pdfOnly"));
}

function wireHostEvents() {
  bridge.listen("open-pdf", (path) => queueLaunchPath(path));
  bridge.listen("drag-enter", () => dropMask.classList.remove("closed"));
  bridge.listen("drag-leave", () => dropMask.classList.add("closed"));
  bridge.listen("drag-drop", (payload) => handleHostDrop(payload));
}

function wireBrowserDrop() {
  window.addEventListener("dragenter", (e) => {
    e.preventDefault();
    dragDepth += 1;
    dropMask.classList.remove("closed");
  });
  window.addEventListener("dragleave", (e) => {
    e.preventDefault();
    dragDepth -= 1;
    if (dragDepth <= 0) {
      dragDepth = 0;
      dropMask.classList.add("closed");
    }
  });
  window.addEventListener("dragover", (e) => e.preventDefault());
  window.addEventListener("drop", (e) => {
    e.preventDefault();
    dragDepth = 0;
    dropMask.classList.add("closed");
    openFile(e.dataTransfer?.files?.[0]);
  });
}

// ==== Recent files ===========================================================================

const recentEntries = () => {
  if (!Array.isArray(store.data.recents)) store.data.recents = [];
  return store.data.recents;
};
const samePath = (entry, path) => entry && typeof entry === "object" && entry.path === path;
// The data file may have been edited by hand or by other tools: only entries with a path make a
// card, and only an image data URL is used as a thumbnail (anything else would be fetched).
const isRecentEntry = (entry) => isPlainObject(entry) && typeof entry.path === "string" && entry.path !== "";
const usableThumb = (thumb) => (typeof thumb === "string" && /^data:image\//i.test(thumb) ? thumb : null);

export async function captureThumbFromDoc(doc) {
  try {
    const page = await doc.getPage(1);
    const { width } = page.getViewport({ scale: 1 });
    const viewport = page.getViewport({ scale: Math.min(1, THUMB_MAX_W / width) });
    const canvas = document.createElement("canvas");
    canvas.width = Math.ceil(viewport.width);
    canvas.height = Math.ceil(viewport.height);
    await page.render({ canvasContext: canvas.getContext("2d"), viewport }).promise;
    const url = canvas.toDataURL("image/jpeg", THUMB_JPEG_Q);
    releaseCanvas(canvas);
    return url;
  } catch (err) {
    console.warn("thumb capture failed", err);
    return null;
  }
}

export function addRecent(path, name, sizeBytes, thumb) {
  if (!path) return;
  const list = recentEntries();
  const earlier = list.find((entry) => samePath(entry, path));
  const rest = list.filter((entry) => !samePath(entry, path));
  const entry = {
    path,
    name,
    ts: Date.now(),
    size: sizeBytes ?? earlier?.size,
    thumb: thumb ?? usableThumb(earlier?.thumb),
  };
  store.data.recents = [entry, ...rest].slice(0, RECENT_LIMIT);
  store.save();
  store.flush();
  renderRecents();
}

export function removeRecent(path) {
  const list = recentEntries();
  store.data.recents = list.filter((entry) => !samePath(entry, path));
  store.save();
  renderRecents();
}

// The recent-file grid on the start screen (host mode only).
export function renderRecents() {
  if (!HOST_MODE) return;
  const list = recentEntries().filter(isRecentEntry);
  $("recentBox").classList.toggle("closed", list.length === 0);
  recentList.replaceChildren();
  recentList.classList.add("recent-grid");
  for (const entry of list.slice(0, RECENT_GRID_LIMIT)) recentList.append(recentCard(entry));
}

function recentCard(entry) {
  const card = document.createElement("button");
  card.type = "button";
  card.className = "recent-card";
  card.title = entry.path;
  const thumb = usableThumb(entry.thumb);
  if (thumb) {
    const img = document.createElement("img");
    img.className = "recent-thumb";
    img.alt = "";
    img.loading = "lazy";
    img.src = thumb;
    card.append(img);
  } else {
    const placeholder = document.createElement("div");
    placeholder.className = "recent-thumb recent-thumb-placeholder";
    placeholder.textContent = "PDF";
    card.append(placeholder);
    queueRecentThumb(entry);
  }
  const label = document.createElement("span");
  label.className = "recent-name";
  label.textContent = typeof entry.name === "string" ? entry.name : fileNameOf(entry.path);
  card.append(label);
  card.addEventListener("click", () => openPath(entry.path));
  return card;
}

// Background thumbnails for entries without one, made one file at a time.
export function queueRecentThumb(recent) {
  if (!isRecentEntry(recent) || usableThumb(recent.thumb)) return;
  if (Number.isFinite(recent.size) && recent.size > THUMB_LAZY_MAX_BYTES) return;
  if (thumbQueue.some((waiting) => waiting.path === recent.path)) return;
  thumbQueue.push(recent);
  drainThumbQueue();
}

export async function drainThumbQueue() {
  if (thumbQueueBusy) return;
  thumbQueueBusy = true;
  try {
    while (thumbQueue.length > 0) await loadRecentThumb(thumbQueue.shift());
  } finally {
    thumbQueueBusy = false;
  }
}

export async function loadRecentThumb(recent) {
  if (!HOST_MODE || usableThumb(recent.thumb)) return;
  try {
    if (!Number.isFinite(recent.size)) {
      recent.size = await bridge.invoke("pdf_file_size", { path: recent.path });
    }
    if (recent.size > THUMB_LAZY_MAX_BYTES) return;
    const res = await fetch(bridge.convertFileSrc(recent.path));
    if (!res.ok) return;
    const data = new Uint8Array(await res.arrayBuffer());
    await loadPdfjs();
    const task = pdfjsLib.getDocument({ ...PDF_OPTIONS, data });
    let thumb = null;
    try {
      thumb = await captureThumbFromDoc(await task.promise);
    } finally {
      task.destroy().catch(() => {});
    }
    if (!thumb) return;
    // The list may have changed meanwhile.
    const entry = recentEntries().find((e) => samePath(e, recent.path));
    if (!entry) return;
    entry.thumb = thumb;
    entry.size = recent.size;
    store.save();
    renderRecents();
  } catch (err) {
    console.warn("recent thumb load failed", recent.path, err);
  }
}

// ==== Spread view ============================================================================

export function spreadMode() {
  return store.data.settings.spread === true;
}

// Spread view is in force only upright, and never for a document whose pages are each already a
// scanned double page (pairing those would put four book pages side by side).
export function spreadActive() {
  return spreadMode() && rotation === 0 && !pdfPreSpread;
}

// The cover stands alone; then every even page with the odd page after it.

export function spreadStart(p) {
  if (!spreadActive()) return p;
  if (p <= 1) return 1;
  return p % 2 === 0 ? p : p - 1;
}

export function visiblePages() {
  if (!pdfDoc) return [];
  if (!spreadActive()) return [currentPage];
  const s = spreadStart(currentPage);
  return s > 1 && s + 1 <= pdfDoc.numPages ? [s, s + 1] : [s];
}

export function applySpreadLabel() {
  const btn = $("btnSpread");
  btn.disabled = pdfPreSpread;
  btn.title = t(pdfPreSpread ? "preSpreadBtnTitle" : "btnSpreadTitle");
  btn.textContent = t(spreadActive() ? "dualPage" : "singlePage");
}

// Switches the spread setting; on the start screen it only takes effect with the next document.
export async function toggleSpread() {
  if (pdfPreSpread) {
    showToast(t("preSpreadNoSpread"));
    return;
  }
  if (rotation !== 0) {
    showToast(t("spreadNoPortrait"));
    return;
  }
  partZoom = null;
  store.data.settings.spread = !spreadMode();
  store.save();
  applySpreadLabel();
  if (pdfDoc) {
    renderSeq += 1;
    clearRenderCache();
    await computeBaseScale();
    // Moves currentPage to the first page of the view that holds it.
    await showPage(currentPage);
  }
  showToast(t(spreadMode() ? "switchedSpread" : "switchedSingle"));
}

// ---- Scanned double pages -------------------------------------------------------------------
//
// Some scanned PDFs hold a left and a right book page on every PDF page. Such a page is wide and
// has the binding gutter near its vertical centre line: a band of columns brighter than the text
// columns on either side, with about as much ink left and right of it. A few pages are sampled
// and the document is decided by vote. This runs before a new document is first shown, so it is
// kept small: narrow pages are judged by their size alone, the others are drawn at most 320 px
// wide, and the vote stops as soon as its outcome is settled.

const PRE_SPREAD_SAMPLE_MIN_W = 180;
const PRE_SPREAD_SAMPLE_MAX_W = 320;

// The cover is sampled only when it is the only page.
export function pagesToSampleForPreSpread(numPages) {
  if (!(numPages > 1)) return [1];
  const pages = [];
  for (const p of [2, 3, 4, Math.max(2, Math.ceil(numPages / 2))]) {
    if (p >= 1 && p <= numPages && !pages.includes(p)) pages.push(p);
  }
  return pages;
}

// The mean ink of colInk over the columns [from, to), skipping columns outside the sample.
function meanInk(colInk, from, to) {
  let sum = 0;
  let count = 0;
  for (let x = Math.max(0, from); x < Math.min(colInk.length, to); x += 1) {
    sum += colInk[x];
    count += 1;
  }
  return count > 0 ? sum / count : 0;
}

// Ink per column, 0 for white and 1 for black, from the RGBA pixels of a cw x ch sample.
function columnInk(pixels, cw, ch) {
  const colInk = new Float32Array(cw);
  const sums = new Float64Array(cw);
  for (let y = 0; y < ch; y += 1) {
    let i = y * cw * 4;
    for (let x = 0; x < cw; x += 1, i += 4) {
      sums[x] += 255 - (0.299 * pixels[i] + 0.587 * pixels[i + 1] + 0.114 * pixels[i + 2]);
    }
  }
  for (let x = 0; x < cw; x += 1) colInk[x] = sums[x] / (ch * 255);
  return colInk;
}

export async function analyzePagePreSpread(page) {
  const vp = page.getViewport({ scale: 1 });
  const ratio = vp.width / vp.height;
  // Too narrow to hold two pages: judged without drawing anything.
  if (!(ratio >= PRE_SPREAD_MIN_RATIO)) return { preSpread: false, strong: false, ratio };

  const sampleW = Math.min(PRE_SPREAD_SAMPLE_MAX_W, Math.max(PRE_SPREAD_SAMPLE_MIN_W, Math.floor(vp.width)));
  const svp = page.getViewport({ scale: sampleW / vp.width });
  // The tiny epsilon keeps a width of 319.99999999 from rounding floating error down a column.
  const cw = Math.floor(svp.width + 1e-7);
  const ch = Math.floor(svp.height + 1e-7);
  const canvas = document.createElement("canvas");
  canvas.width = cw;
  canvas.height = ch;
  let pixels;
  try {
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    await page.render({ canvasContext: ctx, viewport: svp }).promise;
    pixels = ctx.getImageData(0, 0, cw, ch).data;
  } finally {
    releaseCanvas(canvas);
  }
  const colInk = columnInk(pixels, cw, ch);

  // The gutter: the brightest column near the centre line.
  const band = Math.max(3, Math.floor(0.07 * cw));
  const cx = Math.floor(cw / 2);
  let minInk = Infinity;
  for (let x = Math.max(0, cx - band); x <= Math.min(cw - 1, cx + band); x += 1) {
    minInk = Math.min(minInk, colInk[x]);
  }

  // The text columns of the left and right page.
  const sideW = Math.max(2, Math.floor(0.12 * cw));
  const leftStart = Math.floor(0.08 * cw);
  const rightStart = Math.floor(0.8 * cw);
  const leftInk = meanInk(colInk, leftStart, leftStart + sideW);
  const rightInk = meanInk(colInk, rightStart, rightStart + sideW);
  const contentInk = (leftInk + rightInk) / 2;
  const gutterContrast = contentInk - minInk;

  // Two book pages carry about the same amount of ink.
  const mid = Math.floor(cw / 2);
  const leftHalf = meanInk(colInk, 0, mid);
  const rightHalf = meanInk(colInk, mid, cw);
  const symDiff = Math.abs(leftHalf - rightHalf) / Math.max(contentInk, 0.02);

  const strong = ratio >= PRE_SPREAD_STRONG_RATIO && gutterContrast >= 0.025 && symDiff < 0.4;
  const preSpread = ratio >= PRE_SPREAD_MIN_RATIO && gutterContrast >= 0.018 && symDiff < 0.45;
  return { preSpread, strong, ratio, gutterContrast, symDiff };
}

// True when one sampled page is strong evidence or two are likely scanned double pages. A page
// that cannot be loaded, drawn or measured is left out of the vote.
export async function detectPreSpread(doc) {
  let votes = 0;
  let strong = 0;
  for (const num of pagesToSampleForPreSpread(doc.numPages)) {
    try {
      const result = await analyzePagePreSpread(await doc.getPage(num));
      if (result.preSpread) votes += 1;
      if (result.strong) strong += 1;
    } catch {
      continue;
    }
    // Counts only grow: once the vote is carried, later pages cannot change it.
    if (strong >= 1 || votes >= 2) return true;
  }
  return false;
}

// ==== Page turning ===========================================================================

export function turnStyle() {
  return store.data.settings.turnStyle === "curl" ? "curl" : "slide";
}

export function applyTurnStyleLabel() {
  $("btnTurnStyle").textContent = t(turnStyle() === "curl" ? "turnCurl" : "turnSlide");
}

export function toggleTurnStyle() {
  store.data.settings.turnStyle = turnStyle() === "curl" ? "slide" : "curl";
  store.save();
  applyTurnStyleLabel();
  showToast(t(turnStyle() === "curl" ? "switchedCurl" : "switchedSlide"));
}

function turnTarget(dir) {
  if (!spreadActive()) return currentPage + dir;
  const s = spreadStart(currentPage);
  if (dir > 0) return s === 1 ? 2 : s + 2;
  return s === 2 ? 1 : s - 2;
}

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
 * Turns one page (one spread in spread view) forward (dir 1) or back (dir -1) with the chosen
 * animation. Never rejects; callers do not wait for it. A request while a turn runs fills the
 * one queue slot, the last request winning.
 */
export async function turnPage(dir) {
  if (!pdfDoc) return;
  if (animating) {
    pendingTurn = dir;
    return;
  }
  const target = turnTarget(dir);
  if (target < 1 || target > pdfDoc.numPages) {
    showIndicator();
    return;
  }
  const zoneBefore = [partZoom, partZoomBaseCanvas];
  partZoom = null;
  partZoomBaseCanvas = null;
  animating = true;
  const fromPage = currentPage;
  const viewAtStart = viewGen;
  let canvas;
  try {
    canvas = await renderView(target);
  } catch (err) {
    console.error("turn failed", err);
    // Nothing moved: the zone view, if any, is still on screen. The queued request was made
    // against a turn that could not happen; the next press starts afresh.
    if (viewGen === viewAtStart) [partZoom, partZoomBaseCanvas] = zoneBefore;
    pendingTurn = 0;
    animating = false;
    return;
  }
  // Stale, or a display was asked for while the view was rendering: that display stands.
  if (!canvas || viewGen !== viewAtStart || currentPage !== fromPage) {
    animating = false;
    return;
  }
  const oldView = pageHost.querySelector(".page-layer.base");
  currentPage = target;
  showIndicator();
  saveProgress();
  try {
    if (turnStyle() === "curl" && oldView) await animateCurl(dir, oldView, canvas);
    else await animateSlide(dir, oldView, canvas);
  } catch (err) {
    console.error("turn animation failed", err);
  }
  finishTurn();
}

// Answers a promise that is fulfilled once the slide has been cleaned up.
function animateSlide(dir, oldView, newCanvas) {
  const forward = dir > 0;
  const duration = turnDurationMs();
  cleanupPartZoomDom();
  // A zone view leaves with its wrapper; the new page then slides in alone.
  const old = oldView && oldView.parentNode === pageHost && oldView !== newCanvas ? oldView : null;
  newCanvas.className = `page-layer ${forward ? "turn-enter-next" : "turn-enter-prev"}`;
  sizeHostTo(newCanvas);
  pageHost.append(newCanvas);
  // The entry position must be in effect before the transition starts.
  void newCanvas.offsetWidth;
  newCanvas.classList.add("turn-active", "turn-to-center");
  if (old) {
    old.classList.remove("base");
    old.classList.add("turn-active", forward ? "turn-exit-next" : "turn-exit-prev");
  }
  viewGen += 1;
  const ours = viewGen;
  return new Promise((resolve) => {
    setTimeout(() => {
      // A display that came in meanwhile owns #pageHost now.
      if (viewGen === ours) {
        old?.remove();
        newCanvas.classList.remove(...SLIDE_CLEAR_CLASSES);
        newCanvas.classList.add("base");
      }
      resolve();
    }, duration + SLIDE_CLEANUP_SLACK_MS);
  });
}

export function finishTurn() {
  animating = false;
  updateRibbon();
  prerenderNeighbors();
  if (pendingTurn !== 0) {
    const dir = pendingTurn;
    pendingTurn = 0;
    turnPage(dir);
  }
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
  // The overlay shows the starting picture from its first paint, so the page underneath
  // never flashes up before the first animation frame.
  drawCurlFrame(ctx, moving, W, H, forward ? 0 : 1, R);
  let lastXc = curlRollX(W, forward ? 0 : 1, R);

  cleanupPartZoomDom();
  base.className = "page-layer base";
  sizeHostTo(base);
  pageHost.replaceChildren(base, overlay);
  viewGen += 1;
  const ours = viewGen;
  const t0 = performance.now();

  const release = () => {
    for (const c of [base, moving, overlay]) releaseCanvas(c);
  };
  return new Promise((resolve) => {
    const frame = (now) => {
      if (viewGen !== ours) {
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
      const left = Math.max(0, Math.floor(Math.min(xc, lastXc) - 0.5 * R) - 2);
      const right = Math.min(W, Math.ceil(Math.max(xc, lastXc) + 1.9 * R) + 2);
      lastXc = xc;
      if (right > left) {
        ctx.save();
        ctx.beginPath();
        ctx.rect(left, 0, right - left, H);
        ctx.clip();
        drawCurlFrame(ctx, moving, W, H, t, R);
        ctx.restore();
      }
      if (elapsed < duration) {
        requestAnimationFrame(frame);
        return;
      }
      final.className = "page-layer base";
      sizeHostTo(final);
      pageHost.replaceChildren(final);
      viewGen += 1;
      release();
      resolve();
    };
    requestAnimationFrame(frame);
  });
}

export function clonePageCanvas(src) {
  const copy = document.createElement("canvas");
  copy.width = src.width;
  copy.height = src.height;
  copy.style.width = src.style.width;
  copy.style.height = src.style.height;
  if (src.width > 0 && src.height > 0) copy.getContext("2d").drawImage(src, 0, 0);
  return copy;
}

// The left edge of the roll when the share t of the page is rolled away.
const curlRollX = (W, t, R) => W - t * (W + R);

/**
 * One picture of the curl on the overlay (device pixels W x H). t is the share of the page
 * rolled away: at 0 the roll stands at the right edge, at 1 it has left the page on the left.
 * Where the overlay stays clear the page underneath shows through.
 */
export function drawCurlFrame(ctx, img, W, H, t, R) {
  const xc = curlRollX(W, t, R);
  ctx.clearRect(0, 0, W, H);

  // The roll's shadow on the page beneath, to its right.
  if (xc + R < W) {
    const x = xc + R;
    const w = 0.9 * R;
    const cast = ctx.createLinearGradient(x, 0, x + w, 0);
    cast.addColorStop(0, CURL_CAST_SHADOW[0]);
    cast.addColorStop(1, CURL_CAST_SHADOW[1]);
    ctx.fillStyle = cast;
    ctx.fillRect(x, 0, w, H);
  }

  // The part not yet rolled, and the shade where it bends into the roll.
  if (xc > 0) {
    const w = Math.min(xc, W);
    ctx.drawImage(img, 0, 0, w, H, 0, 0, w, H);
    const half = 0.5 * R;
    const bend = ctx.createLinearGradient(xc - half, 0, xc, 0);
    bend.addColorStop(0, CURL_BEND_SHADOW[0]);
    bend.addColorStop(1, CURL_BEND_SHADOW[1]);
    ctx.fillStyle = bend;
    ctx.fillRect(Math.max(0, xc - half), 0, Math.min(half, xc), H);
  }

  // The roll: the back of the paper, shaded like a cylinder, with its two edges.
  if (xc + R > 0 && xc < W) {
    const roll = ctx.createLinearGradient(xc, 0, xc + R, 0);
    for (const [at, color] of CURL_ROLL_STOPS) roll.addColorStop(at, color);
    ctx.fillStyle = roll;
    ctx.fillRect(xc, 0, R, H);
    ctx.fillStyle = CURL_EDGE_COLOR;
    ctx.fillRect(xc, 0, CURL_EDGE_PX, H);
    ctx.fillRect(xc + R - CURL_EDGE_PX, 0, CURL_EDGE_PX, H);
  }
}

// ==== Zoom and zone zoom =====================================================================

export const PART_ZOOM_KEY = Object.freeze({ top: "partTop", middle: "partMiddle", bottom: "partBottom" });
const PART_ZOOM_LETTER = Object.freeze({ top: "U", middle: "M", bottom: "L" });
const PART_ZONE_CLASSES = ["part-top", "part-middle", "part-bottom"];
// Raised by every applyPartZoomView; only the latest one may change the screen, so overlapping
// zone requests end with the view that partZoom names.
let partZoomGen = 0;

export function updateZoomLabel() {
  $("btnZoomReset").textContent = t("zoomLabel", { pct: Math.round(userZoom * 100) });
}

export async function setZoom(z) {
  if (!pdfDoc || animating) return;
  // This display also covers a wheel burst still waiting for its re-render.
  clearTimeout(wheelTimer);
  wheelTimer = null;
  partZoom = null;
  userZoom = clampZoom(z);
  updateZoomLabel();
  renderSeq += 1;
  clearRenderCache();
  await showPage(currentPage);
}

// One Ctrl+wheel event: one step of 1.1 whatever its delta. The label follows every step; the
// page is drawn again once, after the burst has been quiet for a moment.
function zoomWheelStep(event) {
  clearTimeout(wheelTimer);
  const next = event.deltaY < 0 ? userZoom * 1.1 : userZoom / 1.1;
  userZoom = clampZoom(next);
  updateZoomLabel();
  showIndicator();
  wheelTimer = setTimeout(() => {
    wheelTimer = null;
    setZoom(userZoom).catch((err) => console.error("zoom failed", err));
  }, WHEEL_RENDER_DELAY_MS);
}

// The stage's size without scroll bars: a zone view never overflows, so the bars that a whole
// page larger than the stage brings up go away as soon as the section is mounted.
export function partStageSize() {
  return {
    availW: Math.max(1, stage.offsetWidth - FIT_MARGIN),
    availH: Math.max(1, stage.offsetHeight - FIT_MARGIN),
  };
}

export function cleanupPartZoomDom() {
  pageHost.querySelector(".part-zoom-wrap")?.remove();
  pageHost.classList.remove(...PART_ZONE_CLASSES);
  pageHost.style.overflow = "";
  pageHost.style.height = "";
  pageHost.style.width = "";
}

// U, M, L and clicks on the page: the same zone again goes back to the whole page, another zone
// replaces the one shown.
export async function togglePartZoom(zone) {
  if (!pdfDoc || animating) return;
  if (!hasOwn(PART_ZOOM_KEY, zone)) return;
  if (rotation !== 0) {
    showToast(t("partZoomLandscapeOnly"));
    return;
  }
  if (spreadActive()) {
    showToast(t("partZoomNoSpread"));
    return;
  }
  partZoom = partZoom === zone ? null : zone;
  await applyPartZoomView();
  // A later request or display took over meanwhile: it tells the user what it shows.
  if (partZoom !== null && partZoom !== zone) return;
  if (partZoom) {
    showToast(t("partZoomToast", { zone: t(PART_ZOOM_KEY[partZoom]), key: PART_ZOOM_LETTER[partZoom] }));
  } else {
    showToast(t("restoredFullPage"));
  }
}

// Shows the view that partZoom asks for: the enlarged section, or the whole page again.
export async function applyPartZoomView() {
  const gen = ++partZoomGen;

  if (!partZoom) {
    // Leaving: the page set aside on entry comes back at once.
    cleanupPartZoomDom();
    let canvas = partZoomBaseCanvas;
    partZoomBaseCanvas = null;
    // The page set aside may have been given back while a failed turn held it.
    if (canvas && isReleased(canvas)) canvas = null;
    if (!canvas) canvas = pageHost.querySelector(".page-layer.base");
    if (!canvas) {
      canvas = await renderView(currentPage);
      if (!canvas || gen !== partZoomGen || partZoom) return;
    }
    canvas.style.transform = "";
    canvas.style.transformOrigin = "";
    canvas.style.position = "";
    mountView(canvas);
    updateRibbon();
    return;
  }

  // Entering or changing the zone. What is on screen stays until the section is ready (taking
  // the host's size away now would let the whole page overflow the stage and bring up scroll
  // bars, which shrink the area the section is fitted to). On a change of zone the view on
  // screen is the previous section, so the whole page set aside on entry stays set aside.
  const onScreen = pageHost.querySelector(":scope > .page-layer.base");
  if (onScreen && !partZoomBaseCanvas) partZoomBaseCanvas = onScreen;
  const zone = partZoom;
  const page = currentPage;
  const viewAtStart = viewGen;
  const section = await renderPartSection(page, zone);
  if (!section || gen !== partZoomGen || partZoom !== zone || currentPage !== page) return;
  // A display of this page came in while the section was drawn: its page is the one to return to.
  if (viewGen !== viewAtStart) {
    partZoomBaseCanvas = pageHost.querySelector(":scope > .page-layer.base") ?? partZoomBaseCanvas;
  }
  mountPartZoom(section);
  updateRibbon();
}

// The third of page num, drawn from the PDF at the scale that fills the available width (or the
// height, for very narrow pages), so that it stays sharp. The scale depends on the stage and the
// page alone, not on the user zoom.
export async function renderPartSection(num, zone) {
  const seq = renderSeq;
  const doc = pdfDoc;
  if (!doc) return null;
  const { availW, availH } = partStageSize();
  const page = await doc.getPage(num);
  if (seq !== renderSeq) return null;
  const { width: pageW, height: pageH } = page.getViewport({ scale: 1 });
  const pdfScale = Math.min(availW / pageW, (3 * availH) / pageH);
  const outW = Math.min(availW, pageW * pdfScale);
  const outH = (pageH * pdfScale) / 3;

  const key = `pz${num}-${zone}-${pdfScale.toFixed(5)}`;
  const hit = cacheGet(key, pdfScale);
  if (hit) return hit;

  // Only the third is drawn: the page is shifted up by the thirds above it, and the canvas is one
  // third of the page high, so the other two thirds cost no pixels.
  const dpr = devicePixelRatioNow();
  const whole = page.getViewport({ scale: pdfScale * dpr });
  const thirdH = whole.height / 3;
  const srcY = zone === "top" ? 0 : zone === "middle" ? thirdH : 2 * thirdH;
  const vp = page.getViewport({ scale: pdfScale * dpr, offsetY: -srcY });
  // A page narrower than the stage (fitted by height) keeps its own width, centred, rather
  // than being stretched across the stage.
  const section = newCanvas(
    Math.floor(outW * dpr), Math.floor(outH * dpr),
    Math.floor(outW), Math.floor(outH),
  );
  try {
    await page.render({ canvasContext: section.getContext("2d"), viewport: vp }).promise;
  } catch (err) {
    releaseCanvas(section);
    // A render cancelled because its document went away ends as stale, not as a failure.
    if (seq !== renderSeq) return null;
    throw err;
  }
  if (seq !== renderSeq) {
    releaseCanvas(section);
    return null;
  }
  cachePut(key, section, pdfScale);
  return section;
}

export function mountPartZoom(canvas) {
  const { availW, availH } = partStageSize();
  cleanupPartZoomDom();
  pageHost.classList.add(`part-${partZoom}`);
  pageHost.style.width = `${availW}px`;
  pageHost.style.height = `${availH}px`;
  pageHost.style.overflow = "hidden";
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
  pageHost.replaceChildren(wrap);
  viewGen += 1;
}

// Ends zone zoom without a message (Escape).
export async function clearPartZoom() {
  if (!partZoom) return;
  partZoom = null;
  await applyPartZoomView();
}

// Click tests, in client coordinates (used upright only, where they are the logical ones).

export function pageClickZone(fraction) {
  if (fraction < 1 / 3) return "top";
  if (fraction < 2 / 3) return "middle";
  return "bottom";
}

function pageClickTarget() {
  return pageHost.querySelector(".part-zoom-wrap") ?? pageHost.querySelector(".page-layer.base");
}

export function clickOnPage(event) {
  const target = pageClickTarget();
  if (!target) return false;
  const r = target.getBoundingClientRect();
  return event.clientX >= r.left && event.clientX <= r.right
    && event.clientY >= r.top && event.clientY <= r.bottom;
}

export function pageClickYFraction(event) {
  const target = pageClickTarget();
  if (!target) return 0;
  const r = target.getBoundingClientRect();
  return r.height > 0 ? (event.clientY - r.top) / r.height : 0;
}

// ==== Rotation and fullscreen ================================================================

export function applyRotateLabel() {
  const key = rotation === 90 ? "portraitRight" : rotation === 270 ? "portraitLeft" : "portrait";
  $("btnRotate").textContent = t(key);
}

const ROTATION_NEXT = { 0: 90, 90: 270, 270: 0 };
// Time for the window to settle into or out of fullscreen before the page is fitted anew.
const ROTATION_SETTLE_MS = 120;
const ROTATION_TOAST_MS = 3200;

export function cycleRotation() {
  setRotation(ROTATION_NEXT[rotation] ?? 0).catch((err) => console.error("rotation failed", err));
}

/**
 * Turns the whole interface to deg (0, 90 or 270) and sets fullscreen to match. Not queued: the
 * state, classes and label change before the first wait, so the last call decides; an older
 * re-render is dropped by the render generation.
 */
export async function setRotation(deg) {
  partZoom = null;
  rotation = deg;
  document.body.classList.toggle("rot90", deg === 90);
  document.body.classList.toggle("rot270", deg === 270);
  applyRotateLabel();
  await setFullscreen(deg !== 0);
  await new Promise((resolve) => setTimeout(resolve, ROTATION_SETTLE_MS));
  if (pdfDoc) {
    renderSeq += 1;
    clearRenderCache();
    try {
      await computeBaseScale();
      await showPage(currentPage);
    } catch (err) {
      console.error("show page failed", err);
    }
  }
  if (deg === 0) {
    showToast(t("restoredUpright"), ROTATION_TOAST_MS);
  } else {
    const right = deg === 90;
    showToast(t("portraitToast", {
      side: t(right ? "sideRight" : "sideLeft"),
      way: t(right ? "wayCCW" : "wayCW"),
    }), ROTATION_TOAST_MS);
  }
}

const fullscreenElement = () => document.fullscreenElement ?? document.webkitFullscreenElement ?? null;

function requestDocumentFullscreen() {
  const root = document.documentElement;
  return (root.requestFullscreen ?? root.webkitRequestFullscreen)?.call(root);
}

function leaveDocumentFullscreen() {
  return (document.exitFullscreen ?? document.webkitExitFullscreen)?.call(document);
}

// Never fails: a refused or failed change leaves the window as it is, without a message.
export async function setFullscreen(on) {
  try {
    if (HOST_MODE) {
      await bridge.invoke("window.set_fullscreen", { fullscreen: on });
    } else if (on && !fullscreenElement()) {
      await requestDocumentFullscreen();
    } else if (!on && fullscreenElement()) {
      await leaveDocumentFullscreen();
    }
  } catch (err) {
    console.warn("fullscreen change failed", err);
  }
}

// F11: fullscreen on or off, leaving the rotation as it is.
export async function toggleFullscreen() {
  try {
    if (HOST_MODE) {
      const on = await bridge.invoke("window.is_fullscreen");
      await bridge.invoke("window.set_fullscreen", { fullscreen: !on });
    } else if (fullscreenElement()) {
      await leaveDocumentFullscreen();
    } else {
      await requestDocumentFullscreen();
    }
  } catch (err) {
    console.warn("fullscreen toggle failed", err);
  }
}

// ==== Pointer input and navigation keys ======================================================

export function readerNavFromKey(event) {
  const names = [event.key, event.code];
  if (names.includes("Home")) return "home";
  if (names.includes("End")) return "end";
  if (names.some((n) => n === "ArrowRight" || n === "ArrowDown" || n === "PageDown")) return 1;
  if (names.some((n) => n === "ArrowLeft" || n === "ArrowUp" || n === "PageUp")) return -1;
  return 0;
}

const isTextField = (el) => el === jumpInput || el === langRequestInput || el === langRequestNote;

export function handleReaderNavKey(event) {
  if (!pdfDoc) return;
  if (isTextField(event.target)) return;
  if (event.ctrlKey || event.altKey || event.metaKey) return;
  const nav = readerNavFromKey(event);
  if (nav === 0) return;
  event.preventDefault();
  event.stopPropagation();
  if (nav === "home") showPage(1).catch((err) => console.error("show page failed", err));
  else if (nav === "end") showPage(pdfDoc.numPages).catch((err) => console.error("show page failed", err));
  else turnPage(nav);
}

export function logicalXFraction(event) {
  const r = $("viewport").getBoundingClientRect();
  if (rotation === 90) return (event.clientY - r.top) / r.height;
  if (rotation === 270) return 1 - (event.clientY - r.top) / r.height;
  return (event.clientX - r.left) / r.width;
}

export function logicalX(event) {
  const r = $("viewport").getBoundingClientRect();
  if (rotation === 90) return event.clientY - r.top;
  if (rotation === 270) return r.bottom - event.clientY;
  return event.clientX - r.left;
}

export function logicalY(event) {
  if (rotation === 90) return window.innerWidth - event.clientX;
  if (rotation === 270) return event.clientX;
  return event.clientY;
}

export function logicalViewportWidth() {
  const r = $("viewport").getBoundingClientRect();
  return rotation === 0 ? r.width : r.height;
}

export function handleStageClick(event) {
  if (!pdfDoc) return;
  const fx = logicalXFraction(event);
  if (fx < TURN_EDGE) {
    turnPage(-1);
    return;
  }
  if (fx > 1 - TURN_EDGE) {
    turnPage(1);
    return;
  }
  // Between the turn zones a click on the page enlarges the clicked third, or ends zone zoom;
  // only upright and in single view.
  if (rotation !== 0 || spreadActive() || !clickOnPage(event)) return;
  const zone = partZoom ?? pageClickZone(pageClickYFraction(event));
  togglePartZoom(zone).catch((err) => console.error("zone zoom failed", err));
}

export function handleZoomWheel(event) {
  if (!event.ctrlKey || !pdfDoc) return;
  event.preventDefault();
  zoomWheelStep(event);
}

export function handleReaderPointerMove(event) {
  if (!pdfDoc) return;
  const ly = logicalY(event);
  if (ly < TOPBAR_SHOW_Y) {
    topbar.classList.add("show");
  } else if (ly > TOPBAR_HIDE_Y && document.activeElement !== jumpInput
      && jumpBox.classList.contains("closed")) {
    topbar.classList.remove("show");
  }
  updateEdgeHints(event);
}

export function updateEdgeHints(event) {
  if (!pdfDoc || hintOverlayOpen) return;
  const lx = logicalX(event);
  const vw = logicalViewportWidth();
  const showLeft = lx < EDGE_HINT_PX;
  const showRight = lx > vw - EDGE_HINT_PX;
  edgeHintLeft.classList.toggle("visible", showLeft);
  edgeHintRight.classList.toggle("visible", showRight);
  const open = showLeft || showRight;
  shortcutHints.classList.toggle("closed", !open);
  shortcutHints.setAttribute("aria-hidden", open ? "false" : "true");
}

// ==== Bookmarks, outline and page jump =======================================================

export function getBookmarks() {
  const entry = docState();
  if (!entry) return [];
  if (!Array.isArray(entry.bookmarks)) entry.bookmarks = [];
  // A list written elsewhere may hold anything; the panel and the jumps need real page numbers,
  // ascending and each once.
  const list = entry.bookmarks;
  const numPages = pdfDoc?.numPages ?? Infinity;
  const pages = [...new Set(list.filter((p) => Number.isInteger(p) && p >= 1 && p <= numPages))].sort((a, b) => a - b);
  if (pages.length !== list.length || pages.some((p, i) => p !== list[i])) {
    list.splice(0, list.length, ...pages);
    store.save();
  }
  return list;
}

export function isBookmarked(p) {
  return docId ? getBookmarks().includes(p) : false;
}

export function toggleBookmark() {
  if (!pdfDoc) return;
  const list = getBookmarks();
  const page = currentPage;
  const at = list.indexOf(page);
  if (at >= 0) {
    list.splice(at, 1);
    showToast(t("bookmarkRemoved", { page }));
  } else {
    list.push(page);
    list.sort((a, b) => a - b);
    showToast(t("bookmarkAdded", { page }));
  }
  store.save();
  updateRibbon();
  renderBookmarkPanel();
}

export function updateRibbon() {
  for (const ribbon of pageHost.querySelectorAll(".bookmark-ribbon")) ribbon.remove();
  if (!pdfDoc || partZoom) return;
  const pages = visiblePages();
  pages.forEach((page, index) => {
    if (!isBookmarked(page)) return;
    const ribbon = document.createElement("div");
    ribbon.className = "bookmark-ribbon";
    if (pages.length === 2) ribbon.style.right = index === 0 ? "53.5%" : "3.5%";
    pageHost.append(ribbon);
  });
}

function emptyNote(key) {
  const note = document.createElement("div");
  note.className = "outline-empty";
  note.innerHTML = t(key);
  return note;
}

export function renderBookmarkPanel() {
  bookmarkList.replaceChildren();
  if (!pdfDoc) return;
  const list = getBookmarks();
  if (list.length === 0) {
    bookmarkList.append(emptyNote("noBookmarks"));
    return;
  }
  for (const page of list) {
    const row = document.createElement("div");
    row.className = "bm-row";
    const item = document.createElement("button");
    item.className = "outline-item";
    item.textContent = t("pageLabel", { n: page });
    item.addEventListener("click", () => {
      bookmarkPanel.classList.add("closed");
      showPage(page).catch((err) => console.error("show page failed", err));
    });
    const del = document.createElement("button");
    del.className = "bm-del";
    del.textContent = "✕";
    del.title = t("removeBookmarkTitle");
    del.addEventListener("click", () => {
      const bookmarks = getBookmarks();
      const at = bookmarks.indexOf(page);
      if (at >= 0) bookmarks.splice(at, 1);
      store.save();
      renderBookmarkPanel();
      updateRibbon();
    });
    row.append(item, del);
    bookmarkList.append(row);
  }
}

export async function buildOutline() {
  const doc = pdfDoc;
  outlineList.replaceChildren();
  if (!doc) return;
  const outline = await doc.getOutline();
  if (doc !== pdfDoc) return;
  if (!Array.isArray(outline) || outline.length === 0) {
    outlineList.append(emptyNote("noOutline"));
    return;
  }
  const walk = (items, depth) => {
    for (const item of items) {
      const button = document.createElement("button");
      button.className = "outline-item";
      button.textContent = item.title || t("untitled");
      button.style.paddingLeft = `${14 + 16 * depth}px`;
      button.addEventListener("click", async () => {
        const page = await outlineItemPage(item);
        if (!page || doc !== pdfDoc) return;
        outlinePanel.classList.add("closed");
        showPage(page).catch((err) => console.error("show page failed", err));
      });
      outlineList.append(button);
      if (Array.isArray(item.items) && item.items.length) walk(item.items, depth + 1);
    }
  };
  walk(outline, 0);
}

export async function outlineItemPage(item) {
  const doc = pdfDoc;
  try {
    let dest = item.dest;
    if (typeof dest === "string") dest = await doc.getDestination(dest);
    if (!Array.isArray(dest) || dest[0] == null || dest[0] === "") return null;
    const ref = dest[0];
    // Some writers put a page index where a page reference belongs.
    const index = Number.isInteger(ref) ? ref : await doc.getPageIndex(ref);
    return Number.isInteger(index) && index >= 0 && index < doc.numPages ? index + 1 : null;
  } catch {
    return null;
  }
}

export function openJumpBox(focus = true) {
  if (!pdfDoc) return;
  jumpTotal.textContent = t("jumpTotal", { n: pdfDoc.numPages });
  jumpInput.value = "";
  jumpInput.max = String(pdfDoc.numPages);
  jumpBox.classList.remove("closed");
  if (focus) jumpInput.focus();
}

// A hidden field keeps the keyboard focus in this web view, and every shortcut would stay
// with it; the reader takes the focus back when the box closes.
function closeJumpBox() {
  jumpBox.classList.add("closed");
  if (document.activeElement === jumpInput) {
    jumpInput.blur();
    focusReader();
  }
}

function handleJumpKey(event) {
  if (event.key === "Enter") {
    const raw = jumpInput.value;
    const n = parseInt(raw, 10);
    closeJumpBox();
    if (pdfDoc && n >= 1 && n <= pdfDoc.numPages) {
      showPage(n).catch((err) => console.error("show page failed", err));
    } else if (raw !== "") {
      showToast(t("pageOutOfRange"));
    }
  } else if (event.key === "Escape") {
    closeJumpBox();
  }
}

// ==== Display switching ======================================================================

// The window manager needs a moment after unmaximising before it accepts a new position.
const UNMAXIMIZE_SETTLE_MS = 80;
// The window's corner is put this far inside the target's work area, so that the window manager
// counts it on that display before it is maximised there.
const MONITOR_ANCHOR_INSET = 20;

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A display's identity: position and size, in physical pixels; the work area is left out.
export function monitorKey(m) {
  return [m?.position?.x, m?.position?.y, m?.size?.width, m?.size?.height].join(",");
}

export function isSameMonitor(a, b) {
  if (!a || !b) return false;
  return monitorKey(a) === monitorKey(b);
}

export function monitorWorkAreaPixels(m) {
  const size = m?.workArea?.size ?? m?.size;
  return (Number(size?.width) || 0) * (Number(size?.height) || 0);
}

export function monitorAnchorPhysical(m) {
  const origin = m?.workArea?.position ?? m?.position;
  return {
    x: (Number(origin?.x) || 0) + MONITOR_ANCHOR_INSET,
    y: (Number(origin?.y) || 0) + MONITOR_ANCHOR_INSET,
  };
}

// The bridge has no position type of its own: a plain record that names its unit.
export function makePhysicalPosition(x, y) {
  return { type: "Physical", x, y };
}

export async function fetchMonitors() {
  const answer = await bridge.invoke("window.monitors");
  return {
    monitors: Array.isArray(answer?.monitors) ? answer.monitors.filter(Boolean) : [],
    primary: answer?.primary ?? null,
    current: answer?.current ?? null,
  };
}

// The non-primary display with the largest work area; the first listed wins a tie.
export function pickSecondaryMonitor(monitors, primary) {
  let best = null;
  let bestPixels = -1;
  for (const m of monitors ?? []) {
    if (!m || isSameMonitor(m, primary)) continue;
    const pixels = monitorWorkAreaPixels(m);
    if (pixels > bestPixels) {
      best = m;
      bestPixels = pixels;
    }
  }
  return best;
}

// Leaves fullscreen, puts the window's corner inside the target's work area and maximises it there.
export async function moveWindowToMonitor(monitor) {
  if (!HOST_MODE || !monitor) return false;
  if (await bridge.invoke("window.is_fullscreen")) {
    await bridge.invoke("window.set_fullscreen", { fullscreen: false });
  }
  if (await bridge.invoke("window.is_maximized")) {
    await bridge.invoke("window.unmaximize");
    await pause(UNMAXIMIZE_SETTLE_MS);
  }
  const anchor = monitorAnchorPhysical(monitor);
  await bridge.invoke("window.set_position", makePhysicalPosition(anchor.x, anchor.y));
  await bridge.invoke("window.maximize");
  await bridge.invoke("window.show");
  await bridge.invoke("window.set_focus");
  return true;
}

async function moveAndReport(monitor, movedKey) {
  if (await moveWindowToMonitor(monitor)) {
    showToast(t(movedKey));
    await refreshMonitorButton();
  }
}

// Ctrl+1. The window is moved and maximised also when it already stands on the primary display.
export async function moveToPrimaryMonitor() {
  if (!HOST_MODE) {
    showToast(t("monitorDesktopOnly"));
    return;
  }
  try {
    const { primary } = await fetchMonitors();
    if (!primary) {
      showToast(t("monitorPrimaryMissing"));
      return;
    }
    await moveAndReport(primary, "monitorMovedPrimary");
  } catch (err) {
    console.error("moveToPrimaryMonitor", err);
    showToast(t("monitorMoveFailed"));
  }
}

// Ctrl+2.
export async function moveToSecondaryMonitor() {
  if (!HOST_MODE) {
    showToast(t("monitorDesktopOnly"));
    return;
  }
  try {
    const { monitors, primary } = await fetchMonitors();
    const secondary = pickSecondaryMonitor(monitors, primary);
    if (!secondary) {
      showToast(t("monitorSecondaryMissing"));
      return;
    }
    await moveAndReport(secondary, "monitorMovedSecondary");
  } catch (err) {
    console.error("moveToSecondaryMonitor", err);
    showToast(t("monitorMoveFailed"));
  }
}

// The display button: from the primary display to the secondary one, from anywhere else
// (a third display, or one the shell cannot name) to the primary one.
export async function toggleMonitor() {
  if (!HOST_MODE) {
    showToast(t("monitorDesktopOnly"));
    return;
  }
  try {
    const { monitors, primary, current } = await fetchMonitors();
    const secondary = pickSecondaryMonitor(monitors, primary);
    if (!secondary) {
      showToast(t("monitorSecondaryMissing"));
      return;
    }
    if (isSameMonitor(current, primary)) {
      await moveAndReport(secondary, "monitorMovedSecondary");
    } else if (!primary) {
      showToast(t("monitorPrimaryMissing"));
    } else {
      await moveAndReport(primary, "monitorMovedPrimary");
    }
  } catch (err) {
    console.error("toggleMonitor", err);
    showToast(t("monitorMoveFailed"));
  }
}

// Shown only while a secondary display exists; its text names where it goes.
export async function refreshMonitorButton() {
  const btn = $("btnMonitor");
  if (!btn) return;
  if (!HOST_MODE) {
    btn.hidden = true;
    return;
  }
  try {
    const { monitors, primary, current } = await fetchMonitors();
    if (!pickSecondaryMonitor(monitors, primary)) {
      btn.hidden = true;
      return;
    }
    btn.hidden = false;
    btn.disabled = false;
    btn.textContent = t(isSameMonitor(current, primary) ? "monitorGoSecondary" : "monitorGoPrimary");
    btn.title = t("btnMonitorTitle");
  } catch (err) {
    console.warn("refreshMonitorButton", err);
    btn.hidden = true;
  }
}

// ==== Shortcut keys and overlay ==============================================================

export function setHintOverlay(open) {
  hintOverlayOpen = open;
  hintOverlay.classList.toggle("closed", !open);
  hintOverlay.setAttribute("aria-hidden", open ? "false" : "true");
  if (open) {
    shortcutHints.classList.add("closed");
    shortcutHints.setAttribute("aria-hidden", "true");
    edgeHintLeft.classList.remove("visible");
    edgeHintRight.classList.remove("visible");
  }
}

export function toggleHintOverlay() {
  setHintOverlay(!hintOverlayOpen);
}

function handleLangRequestKey(event) {
  if (event.key === "Enter" && event.target === langRequestInput) {
    event.preventDefault();
    sendLangRequest();
  } else if (event.key === "Escape") {
    closeLangRequestBox();
  }
}

const isLetter = (event, letter) => String(event.key ?? "").toLowerCase() === letter;
const noCtrlAlt = (event) => !event.ctrlKey && !event.altKey;

// Tested top to bottom; the first row that applies cancels the key's default and acts.
const SHORTCUT_ROWS = [
  [(e) => e.ctrlKey && isLetter(e, "o"), () => pickAndOpen()],
  [(e) => e.ctrlKey && isLetter(e, "g"), () => openJumpBox()],
  [(e) => e.ctrlKey && e.key === "0", () => setZoom(1)],
  [(e) => e.ctrlKey && e.key === "1", () => moveToPrimaryMonitor()],
  [(e) => e.ctrlKey && e.key === "2", () => moveToSecondaryMonitor()],
  [(e) => e.key === "F11", () => toggleFullscreen()],
  [(e) => noCtrlAlt(e) && isLetter(e, "r"), () => cycleRotation()],
  [(e) => noCtrlAlt(e) && isLetter(e, "b"), () => toggleBookmark()],
  [(e) => noCtrlAlt(e) && isLetter(e, "d"), () => toggleSpread()],
  [(e) => noCtrlAlt(e) && isLetter(e, "u"), () => togglePartZoom("top")],
  [(e) => noCtrlAlt(e) && isLetter(e, "m"), () => togglePartZoom("middle")],
  [(e) => noCtrlAlt(e) && isLetter(e, "l"), () => togglePartZoom("bottom")],
  [(e) => e.key === " " && noCtrlAlt(e) && !e.shiftKey && pdfDoc !== null, () => toggleHintOverlay()],
];

export function handleReaderShortcutKey(event) {
  if (event.target === langRequestInput || event.target === langRequestNote) {
    handleLangRequestKey(event);
    return;
  }
  if (event.target === jumpInput) {
    handleJumpKey(event);
    return;
  }
  const row = SHORTCUT_ROWS.find(([applies]) => applies(event));
  if (row) {
    event.preventDefault();
    Promise.resolve(row[1]()).catch((err) => console.error("shortcut failed", err));
    return;
  }
  if (!pdfDoc) return;
  if (event.key === "Escape") escapeChain();
}

function escapeChain() {
  if (!hintOverlay.classList.contains("closed")) {
    setHintOverlay(false);
  } else if (partZoom) {
    clearPartZoom();
  } else if (!langRequestBox.classList.contains("closed")) {
    closeLangRequestBox();
  } else {
    outlinePanel.classList.add("closed");
    bookmarkPanel.classList.add("closed");
    jumpBox.classList.add("closed");
  }
}

// ==== Language =============================================================================

export async function changeLocale(loc) {
  try {
    await setLocale(loc);
  } catch (err) {
    console.error("change locale failed", err);
    return;
  }
  store.data.settings.locale = loc;
  store.save();
  syncLangSelects(loc);
  refreshDynamicLabels();
  renderBookmarkPanel();
  renderRecents();
  if (pdfDoc) openJumpBox(false);
}

export function syncLangSelects(loc) {
  if (langSelect) fillLangSelect(langSelect, loc);
}

export function setupLangSelects() {
  if (!langSelect) return;
  fillLangSelect(langSelect, getLocale());
  langSelect.addEventListener("change", () => changeLocale(langSelect.value));
}

export function refreshDynamicLabels() {
  applyI18n();
  applyTurnStyleLabel();
  applySpreadLabel();
  applyRotateLabel();
  updateZoomLabel();
  refreshMonitorButton().catch((err) => console.warn("refreshMonitorButton", err));
}

// ==== Language request and support ===========================================================

export function openLangRequestBox() {
  langRequestInput.value = "";
  langRequestNote.value = "";
  langRequestBox.classList.remove("closed");
  langRequestInput.focus();
}

export function closeLangRequestBox() {
  langRequestBox.classList.add("closed");
}

export function persistLangRequest(entry) {
  if (!Array.isArray(store.data.langRequests)) store.data.langRequests = [];
  const list = store.data.langRequests;
  list.push(entry);
  while (list.length > LANG_REQUEST_LIMIT) list.shift();
  store.save();
}

export async function sendLangRequest() {
  const language = langRequestInput.value;
  return submitLangRequest({
    language,
    note: langRequestNote.value,
    uiLocale: getLocale(),
    mailSubject: t("langRequestMailSubject", { lang: language.trim() }),
    onEmpty: () => showToast(t("langRequestEmpty")),
    onDone: () => {
      closeLangRequestBox();
      showToast(t("langRequestSent"), 3400);
    },
    persist: persistLangRequest,
  });
}

export async function openSupportUrl() {
  if (HOST_MODE) {
    try {
      await bridge.invoke("opener.open_url", { url: SUPPORT_URL });
      return;
    } catch (err) {
      console.error("open support url failed", err);
    }
  }
  window.open(SUPPORT_URL, "_blank", "noopener,noreferrer");
}

export function setupLangRequest() {
  for (const id of ["btnLangRequest", "btnLangRequestStart"]) {
    $(id).addEventListener("click", () => openLangRequestBox());
  }
  $("btnLangRequestSubmit").addEventListener("click", () => {
    sendLangRequest();
  });
  $("btnLangRequestClose").addEventListener("click", () => closeLangRequestBox());
  langRequestBox.addEventListener("click", (event) => {
    if (event.target === langRequestBox) closeLangRequestBox();
  });
}

export function setupSupport() {
  for (const id of ["btnSupport", "btnSupportStart"]) {
    $(id).addEventListener("click", () => {
      openSupportUrl();
    });
  }
}

// ==== Start-up ===============================================================================

// Answers the document named on the command line, once, or null.
async function takeLaunchPath() {
  try {
    return (await bridge.invoke("take_launch_pdf")) || null;
  } catch (err) {
    console.error("launch pdf failed", err);
    return null;
  }
}

// Debugging aid: opens the document named by the "file" query parameter.
async function debugLoad() {
  const address = new URLSearchParams(window.location.search).get("file");
  if (!address) return;
  try {
    const res = await fetch(address);
    if (!res.ok && res.status !== 0) throw new Error(`status ${res.status}`);
    const bytes = new Uint8Array(await res.arrayBuffer());
    const name = address.slice(address.lastIndexOf("/") + 1);
    await openData(bytes, name, bytes.byteLength);
  } catch (err) {
    console.error("autoload failed", err);
  }
}

/** Set once start() has run to its end (or stopped early); tests and benchmarks wait for it. */
let startFinished = false;

export async function start() {
  try {
    await startSteps();
  } finally {
    revealInterface();
    startFinished = true;
  }
}

// Shows the interface, held back while start-up fills in its texts (also when start-up stops early).
function revealInterface() {
  document.documentElement.removeAttribute("data-starting");
}

async function startSteps() {
  markTiming("script-start");
  // A document named on the command line wants the PDF engine at once; the start screen alone
  // gets it once it is up.
  const launchPath = HOST_MODE ? takeLaunchPath() : Promise.resolve(null);
  launchPath.then((path) => {
    if (path) loadPdfjs().catch(() => {});
  });
  await store.init();
  markTiming("store-ready");
  try {
    await initI18n(store.data.settings.locale);
    markTiming("i18n-ready");
  } catch (err) {
    console.error("start-up stopped", err);
    return;
  }
  setupLangSelects();
  setupLangRequest();
  setupSupport();
  refreshDynamicLabels();
  revealInterface();
  markTiming("start-screen-interactive");
  // Evaluating PDF.js holds the script thread: the start screen's first frame goes first.
  markPainted("start-screen").then(() =>
    loadPdfjs().catch((err) => console.error("pdf engine failed to load", err)),
  );
  renderRecents();
  if (HOST_MODE) {
    queueLaunchPath(await launchPath);
    await flushPendingLaunchPaths();
  }
  await debugLoad();
}

// ==== Load-time wiring =======================================================================

function wire() {
  const onClick = (id, fn) => $(id).addEventListener("click", fn);

  onClick("btnOpen", () => pickAndOpen());
  onClick("btnStartOpen", () => pickAndOpen());
  onClick("btnRotate", () => cycleRotation());
  onClick("btnMonitor", () => toggleMonitor());
  onClick("btnTurnStyle", () => toggleTurnStyle());
  onClick("btnSpread", () => toggleSpread());
  onClick("btnBookmarks", () => {
    renderBookmarkPanel();
    bookmarkPanel.classList.toggle("closed");
  });
  onClick("btnBookmarkClose", () => bookmarkPanel.classList.add("closed"));
  onClick("btnOutline", () => outlinePanel.classList.toggle("closed"));
  onClick("btnOutlineClose", () => outlinePanel.classList.add("closed"));
  onClick("btnJump", () => openJumpBox());
  onClick("btnZoomReset", () => setZoom(1).catch((err) => console.error("zoom failed", err)));

  fileInput.addEventListener("change", () => {
    const file = fileInput.files?.[0];
    fileInput.value = "";
    openFile(file);
  });

  if (HOST_MODE) wireHostEvents();
  else wireBrowserDrop();

  stage.addEventListener("mousedown", () => {
    if (pdfDoc) focusReader();
  });
  stage.addEventListener("click", handleStageClick);
  window.addEventListener("keydown", handleReaderNavKey, true);
  document.addEventListener("keydown", handleReaderShortcutKey);
  window.addEventListener("wheel", handleZoomWheel, { passive: false });
  document.addEventListener("mousemove", handleReaderPointerMove);
  window.addEventListener("resize", handleResize);
}

wire();
start();

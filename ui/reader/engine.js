// The PDF engine: loading PDF.js, a worker for every document, the byte sources documents are
// read from, and the release of a document with its worker.
//
// PDF.js is imported once the start screen is on screen, not ahead of it: evaluating the library
// holds the script thread for a good tenth of a second, and the start screen need not wait for
// that. A document named on the command line is the exception: then the library is imported as
// the script starts, beside the rest of start-up. Anything that needs the library before it is
// there waits for loadPdfjs().
//
// Every document is parsed on a worker of its own, which ends with it. The first is started as
// the script loads (prestartWorker), on its own thread, so that the first open does not wait for
// a worker to start; later ones start when their open does. (A worker handed from one document
// to the next, or started ahead, kept what the documents before had loaded.)

import { invoke, bridge, markTiming } from "./host.js";
import { MAX_CANVAS_AREA } from "./canvas.js";
import { installTransferFunctions } from "./transfer.js";

const WORKER_SRC = "./vendor/pdfjs/pdf.worker.min.mjs";
const RANGE_CHUNK_SIZE = 65536;
// How long a released document's worker may take to finish what it was doing before it is ended
// regardless. PDF.js waits for the worker's answer to its destroy, and a worker caught waiting for
// a range of the file when the destroy comes can wait forever, keeping its thread and every byte
// of the file it had loaded (a whole copy of a 100 MB file).
const RELEASE_GRACE_MS = 1000;

let pdfjsLib = null;
let pdfjsLoading = null;
let firstWorkerPort = null;
// The workers that documents took, by their loading task, to be ended with them.
const taskWorkers = new WeakMap();

const startWorker = () => (typeof Worker === "function" ? new Worker(WORKER_SRC, { type: "module" }) : null);

/** Starts the worker the first document will take. */
export function prestartWorker() {
  firstWorkerPort ??= startWorker();
}

/** The library once loaded, else null. */
export const pdfjs = () => pdfjsLib;

/** Loads PDF.js once; answers the library. */
export function loadPdfjs() {
  pdfjsLoading ??= import("../vendor/pdfjs/pdf.min.mjs").then((lib) => {
    lib.GlobalWorkerOptions.workerSrc = WORKER_SRC;
    // PDF.js learns whether the canvas has a filter of its own (it has not, and PDF.js then draws
    // masks its own way) before the canvas is given one for the transfer functions
    void lib.FeatureTest.isCanvasFilterSupported;
    installTransferFunctions();
    pdfjsLib = lib;
    markTiming("pdfjs-ready");
    return lib;
  });
  return pdfjsLoading;
}

// An image of more pixels is left out of its page (PDF.js says so in the console); one of
// 100 million pixels is a 600 dpi scan of an A3 page. An image stream declaring 50 000 x 50 000
// pixels would otherwise be inflated and converted in memory until the web process dies.
export const MAX_IMAGE_PIXELS = 100_000_000;

let options = null;
const vendorUrl = (path) => new URL(`./vendor/pdfjs/${path}`, document.baseURI).href;

// Absolute addresses: the worker resolves relative ones against its own location when it fetches
// them itself, and JPEG 2000 / JBIG2 decoders only load from an absolute wasm address here.
export function pdfOptions() {
  options ??= Object.freeze({
    cMapUrl: vendorUrl("cmaps/"),
    cMapPacked: true,
    standardFontDataUrl: vendorUrl("standard_fonts/"),
    wasmUrl: vendorUrl("wasm/"),
    iccUrl: vendorUrl("iccs/"),
    maxImageSize: MAX_IMAGE_PIXELS,
    // Larger images are scaled down on the worker before they reach a canvas.
    canvasMaxAreaInBytes: MAX_CANVAS_AREA * 4,
  });
  return options;
}

/** Loads a document for the reader (PDF.js is loaded) on a worker of its own. */
export function loadReaderDocument(params) {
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
export function destroyTask(task) {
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

/** A PDF.js document is released through the task that loaded it. */
export function destroyDocument(doc) {
  return doc ? destroyTask(doc.loadingTask) : undefined;
}

// ---- Byte sources ---------------------------------------------------------------------------

export class RangeReadError extends Error {
  constructor(cause) {
    super(`range read failed: ${cause?.message ?? cause}`);
    this.name = "RangeReadError";
    this.cause = cause;
  }
}

export function toUint8Array(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer || ArrayBuffer.isView(bytes)) {
    return bytes instanceof ArrayBuffer
      ? new Uint8Array(bytes)
      : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }
  return Uint8Array.from(bytes ?? []);
}

// What a document is read from: whole bytes, or a range source {range, failed, close} over a
// file the host keeps open. Normalised, every source has `params` for getDocument, `failed`
// (rejects when the bytes cannot be read) and `close()`.
function bytesSource(bytes) {
  return {
    params: { data: toUint8Array(bytes) },
    failed: new Promise(() => {}),
    close() {},
  };
}

/** A source over a file the host holds open under handle; PDF.js asks only for the slices it needs. */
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

/** Tells the host which of its open files is on screen: the limit of open files never closes it. */
export function showHostDocument(handle) {
  invoke("pdf_shown", { handle }).catch((err) => console.warn("pdf shown failed", err));
}

/** Tells the host to close a file it opened for the reader. */
export function closeHostDocument(handle) {
  invoke("pdf_close", { handle }).catch((err) => console.warn("pdf close failed", err));
}

// One retry: a read error on a descriptor the host keeps open is rare and usually passing.
async function readRange(handle, begin, end) {
  try {
    return toUint8Array(await bridge().readRange(handle, begin, end));
  } catch {
    return toUint8Array(await bridge().readRange(handle, begin, end));
  }
}

const isRangeSource = (data) => pdfjsLib !== null && data?.range instanceof pdfjsLib.PDFDataRangeTransport;

export function normaliseSource(data) {
  if (!isRangeSource(data)) return bytesSource(data);
  return {
    params: {
      range: data.range,
      disableAutoFetch: true,
      disableStream: true,
      rangeChunkSize: RANGE_CHUNK_SIZE,
    },
    handle: data.handle,
    failed: data.failed ?? new Promise(() => {}),
    close: () => data.close?.(),
  };
}

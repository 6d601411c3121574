// Opening documents: from bytes, from a file the user picked in the page, or from a path the
// host opens. Every open claims a generation: a newer claim makes an older open that has not yet
// taken the screen stand down, and takes a password question of that open off the screen. The new
// document takes the screen as one request of the sequencer, so nothing else changes the view
// between its commit and its first page.

import * as book from "./book.js";
import { t } from "../i18n.js";
import { showToast } from "./toast.js";
import { emit } from "./events.js";
import { invoke, markTiming, markPainted } from "./host.js";
import { savedEntry } from "./store.js";
import {
  loadPdfjs, loadReaderDocument, destroyTask, destroyDocument, normaliseSource, rangeSource,
  closeHostDocument, showHostDocument, pdfOptions,
} from "./engine.js";
import { detectPreSpread } from "./spread.js";
import * as view from "./view.js";
import { leaveZone, dropWheelBurst } from "./zoom.js";
import { request, settle } from "./sequencer.js";
import { buildOutline, renderBookmarkPanel } from "./panels.js";
import { addRecent, removeRecent, captureThumbFromDoc } from "./recents.js";
import { answerPasswords, cancelPassword, neededPassword, PasswordCancelled } from "./password.js";
import { leaveView, offerPicture } from "./resume.js";

export const MAX_BYTES = 300 * 1024 * 1024;
const PRE_SPREAD_TOAST_MS = 3400;

let openGen = 0;
let committedGen = 0;
// The path of the document held, as it was opened (null: opened from bytes).
let committedPath = null;
// The resume picture the host shows for an open, by its generation, until the open has drawn.
const pictures = new Map();

export function claimOpen() {
  openGen += 1;
  book.markOpening(openGen);
  cancelPassword();
  return openGen;
}

// An open that ends without its first view on screen: input kept for it is dropped, and the
// document still shown is the one in sight again.
function openEnded(gen) {
  if (book.shownGeneration() === gen) return;
  book.markOpenEnded(gen, false);
  settle();
}

const isLatestOpen = (gen) => gen === openGen;
const holdsScreen = (gen) => gen === committedGen;

const validSavedPage = (page, numPages) => Number.isInteger(page) && page >= 1 && page <= numPages;

function reportOpenError(err, name) {
  if (err instanceof PasswordCancelled) return;
  if (err?.name === "RangeReadError") {
    console.error("open pdf failed", err);
    showToast(t("openFailed", { name }));
  } else {
    console.error("open pdf failed", err);
    showToast(t("corruptPdf"));
  }
}

// Lets a document go. Renders still running on it end as stale when destroy() cancels them;
// its host handle closes after.
function releaseDocument(doc, source) {
  Promise.resolve(destroyDocument(doc))
    .catch((err) => console.warn("pdf release failed", err))
    .finally(() => source?.close());
}

/**
 * Opens a document and shows it; answers true when it is open and on screen, false when it was
 * refused, failed (the user has been told), its password question was cancelled or it was
 * overtaken by a newer open (silently).
 *
 * data: the file's bytes (Uint8Array or ArrayBuffer), or a prepared source for a file read in
 *   ranges: `rangeSource(handle, size)`, or any object `{range: PDFDataRangeTransport}` with
 *   optional `failed` (a promise that rejects when reading fails) and `close()`. openData owns a
 *   source from then on and closes it when the document does not stay on screen.
 * sizeBytes: the file's size in bytes (for a range source, the size the host reported).
 * gen: the open generation; callers that wait for something before calling claim one first with
 *   claimOpen(), so that a later open started meanwhile wins.
 * path: the file's path when it was opened from one (told with document-committed).
 */
export async function openData(data, name, sizeBytes, gen = claimOpen(), path = null) {
  try {
    return await openDocument(data, name, sizeBytes, gen, path);
  } finally {
    openEnded(gen);
  }
}

async function openDocument(data, name, sizeBytes, gen, path) {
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
  let question = null;
  let doc;
  try {
    await loadPdfjs();
    if (!isLatestOpen(gen)) {
      source.close();
      return false;
    }
    task = loadReaderDocument({ ...pdfOptions(), ...source.params });
    // A document that needs a password asks for it; a cancel ends the open here.
    question = answerPasswords(task, name, () => isLatestOpen(gen));
    doc = await Promise.race([task.promise, source.failed, question.stopped]);
    markTiming("document-loaded");
  } catch (err) {
    if (task) destroyTask(task).catch(() => {});
    source.close();
    if (isLatestOpen(gen)) reportOpenError(err, name);
    return false;
  } finally {
    question?.close();
  }

  // An open overtaken while its document loaded must not ask for the screen: its request would
  // end the newer open that is drawing its first page.
  if (!isLatestOpen(gen)) {
    releaseDocument(doc, source);
    return false;
  }
  let shown = false;
  await request("open", async (signal) => {
    shown = await takeScreen(gen, doc, source, name, sizeBytes, signal, path);
  }, gen);
  // Overtaken before it took the screen: nobody else will release it.
  if (book.pdfDoc() !== doc && committedGen !== gen) releaseDocument(doc, source);
  if (!shown || !holdsScreen(gen)) return false;

  await buildPanels();
  return holdsScreen(gen);
}

async function buildPanels() {
  try {
    await buildOutline();
  } catch (err) {
    console.warn("outline failed", err);
  }
  renderBookmarkPanel();
}

// The new document takes over the reader in one step, then its saved place is shown.
async function takeScreen(gen, doc, source, name, sizeBytes, signal, path) {
  if (!isLatestOpen(gen)) return false;
  // the view of the document on screen is kept as a picture before it goes
  if (book.pdfDoc() && book.pdfDoc() !== doc) await leaveView();
  if (!isLatestOpen(gen)) return false;
  // what was held before: it comes back if this document fails before its first view is shown
  const before = book.pdfDoc() && book.pdfDoc() !== doc && book.heldIsShown()
    ? {
      doc: book.pdfDoc(), source: book.docSource(), name: book.docName(), size: book.docSize(),
      gen: book.heldGeneration(), committed: committedGen, path: committedPath,
      page: view.currentPageNum(), zoom: view.zoom(), preSpread: book.isPreSpread(),
    }
    : null;
  const replaced = book.commit(doc, source, name, sizeBytes, gen);
  committedGen = gen;
  committedPath = path;
  if (source.handle !== undefined) showHostDocument(source.handle);
  dropWheelBurst(gen);
  leaveZone();
  view.invalidate();
  emit("document-committed", { name, path });
  // the document replaced stays loaded until this one is shown
  let keptBefore = before;
  const letBeforeGo = () => {
    if (keptBefore) releaseDocument(keptBefore.doc, replaced.source);
    keptBefore = null;
  };
  if (!before && replaced.doc && replaced.doc !== doc) releaseDocument(replaced.doc, replaced.source);
  try {
    const shown = await showCommitted(gen, doc, source, name, signal);
    if (shown || !holdsScreen(gen) || signal.aborted) letBeforeGo();
    return shown;
  } finally {
    // failed while it held the screen: the document before comes back as it was
    if (keptBefore && holdsScreen(gen) && !signal.aborted) await rollBack(keptBefore, replaced.source, doc, source);
  }
}

// The document before an open that failed after it took the screen is held and shown again, on
// its page and zoom; the failed one is let go.
async function rollBack(before, beforeSource, failedDoc, failedSource) {
  book.commit(before.doc, before.source, before.name, before.size, before.gen);
  committedGen = before.committed;
  committedPath = before.path;
  book.setPreSpread(before.preSpread);
  if (before.source?.handle !== undefined) showHostDocument(before.source.handle);
  releaseDocument(failedDoc, failedSource === beforeSource ? null : failedSource);
  emit("document-committed", { name: before.name, path: before.path });
  emit("layout-changed");
  view.resetForDocument(before.page, before.zoom);
  try {
    await view.computeBaseScale();
    await view.display(before.page, null, leaveZone);
  } catch (err) {
    console.error("the document before could not be shown again", err);
  }
  await buildPanels();
}

// The held document's saved place is shown; answers whether its first view is on screen.
async function showCommitted(gen, doc, source, name, signal) {
  // the first view stops when the request is overtaken or the file can no longer be read
  const local = new AbortController();
  const stop = () => local.abort();
  signal.addEventListener("abort", stop, { once: true });
  let readFailed = false;
  const unreadable = source.failed.then(() => false, () => {
    // The file became unreadable after the open: release the document so that pending renders
    // end instead of waiting for bytes that never come, and stop waiting for them here.
    if (book.pdfDoc() !== doc) return false;
    readFailed = true;
    local.abort();
    showToast(t("openFailed", { name }));
    destroyDocument(doc).catch(() => {});
    return false;
  });
  try {
    return await Promise.race([firstView(gen, doc, local.signal), unreadable]);
  } catch (err) {
    if (holdsScreen(gen) && !readFailed) reportOpenError(err, name);
    return false;
  } finally {
    signal.removeEventListener("abort", stop);
  }
}

// The document held draws its saved place; answers true once that first view is on screen.
async function firstView(gen, doc, signal) {
  const name = book.docName();
  const preSpread = await detectPreSpread(doc);
  markTiming("spread-checked");
  if (signal.aborted || !holdsScreen(gen)) return false;
  book.setPreSpread(preSpread);
  emit("layout-changed");
  const detected = preSpread && view.spreadMode();
  if (detected) showToast(t("preSpreadDetected"), PRE_SPREAD_TOAST_MS, { hold: true });

  const saved = savedEntry(book.docId());
  const page = validSavedPage(saved?.page, doc.numPages) ? saved.page : 1;
  const zoom = Number.isFinite(saved?.zoom) && saved.zoom > 0 ? saved.zoom : 1;
  view.resetForDocument(page, zoom);

  await view.computeBaseScale();
  if (signal.aborted || !holdsScreen(gen)) return false;
  if (!(await view.display(page, signal, leaveZone))) return false;
  book.markOpenEnded(gen, true);
  markTiming("first-page");
  markPainted("first-page");
  pictures.get(gen)?.done(true);
  emit("document-shown", { id: book.docId(), name });
  if (saved && saved.page > 1) showToast(t("resumedPage", { page: view.currentPageNum() }));
  return true;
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

export function fileNameOf(path) {
  const segment = String(path).split(/[\\/]/).pop();
  return segment || "document.pdf";
}

export async function openPath(path) {
  const name = fileNameOf(path);
  const gen = claimOpen();
  // a picture of this document's last view shows while it opens
  const picture = offerPicture(path, () => book.markInSight(gen));
  pictures.set(gen, picture);
  try {
    // The host opens the file while PDF.js may still be loading.
    const opening = invoke("pdf_open", { path });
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
    const opened = await openData(source, name, size, gen, path);
    if (!opened || !holdsScreen(gen)) return;
    const doc = book.pdfDoc();
    // A document opened with its password shows nothing of itself on the start screen.
    const locked = neededPassword(doc);
    const thumb = locked ? null : await captureThumbFromDoc(doc);
    // A newer document that took the screen meanwhile makes its own entry.
    if (!holdsScreen(gen)) return;
    addRecent(path, name, size, thumb, { locked });
  } catch (err) {
    console.error("open path failed", path, err);
    if (isLatestOpen(gen)) showToast(t("openFailed", { name }));
    removeRecent(path);
  } finally {
    pictures.delete(gen);
    picture.done(false);
    openEnded(gen);
  }
}

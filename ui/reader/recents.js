// Recent files: the list in the store, the cards of the start screen and their thumbnails.

import { els } from "./dom.js";
import { hostMode, invoke, bridge } from "./host.js";
import { store, recentList, setRecents } from "./store.js";
import { loadPdfjs, pdfjs, pdfOptions } from "./engine.js";
import { releaseCanvas, canvasFit } from "./canvas.js";
import { isPlainObject } from "./util.js";

export const RECENT_GRID_LIMIT = 12;
export const RECENT_LIMIT = 20;
export const THUMB_LAZY_MAX_BYTES = 80 * 1024 * 1024;
export const THUMB_MAX_W = 140;
export const THUMB_JPEG_Q = 0.72;

const thumbQueue = [];
let thumbQueueBusy = false;
// Files whose first page cannot be read without a password: their cards keep the placeholder, and
// the background does not read them again in this session.
const lockedPaths = new Set();
// Opens the file of a card; set by app.js (the open lives elsewhere).
let openCard = () => {};
export function onCardOpen(fn) {
  openCard = fn;
}

const samePath = (entry, path) => entry && typeof entry === "object" && entry.path === path;
// The data file may have been edited by hand or by other tools: only entries with a path make a
// card, and only an image data URL is used as a thumbnail (anything else would be fetched).
export const isRecentEntry = (entry) => isPlainObject(entry) && typeof entry.path === "string" && entry.path !== "";
export const usableThumb = (thumb) => (typeof thumb === "string" && /^data:image\//i.test(thumb) ? thumb : null);

/** The list after opening path: its entry first (keeping what it knew), at most `limit` entries. */
export function withRecent(list, { path, name, size, thumb, ts }, limit = RECENT_LIMIT) {
  const earlier = list.find((entry) => samePath(entry, path));
  const rest = list.filter((entry) => !samePath(entry, path));
  const entry = {
    path,
    name,
    ts,
    size: size ?? earlier?.size,
    thumb: thumb ?? usableThumb(earlier?.thumb),
  };
  return [entry, ...rest].slice(0, limit);
}

export async function captureThumbFromDoc(doc) {
  try {
    const page = await doc.getPage(1);
    const { width } = page.getViewport({ scale: 1 });
    const thumbScale = Math.min(1, THUMB_MAX_W / width);
    const whole = page.getViewport({ scale: thumbScale });
    // a very tall, narrow page would otherwise ask for a canvas of its whole height
    const viewport = page.getViewport({ scale: thumbScale * canvasFit(whole.width, whole.height) });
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

/** Puts path at the head of the list; `locked`: it opened only with a password (no thumbnail). */
export function addRecent(path, name, sizeBytes, thumb, { locked = false } = {}) {
  if (!path) return;
  const list = withRecent(recentList(), { path, name, size: sizeBytes, thumb, ts: Date.now() });
  if (locked) {
    lockedPaths.add(path);
    list[0].thumb = null;
  } else {
    lockedPaths.delete(path);
  }
  setRecents(list);
  store.flush();
  renderRecents();
}

export function removeRecent(path) {
  setRecents(recentList().filter((entry) => !samePath(entry, path)));
  renderRecents();
}

// The recent-file grid on the start screen (host mode only).
export function renderRecents() {
  if (!hostMode()) return;
  const list = recentList().filter(isRecentEntry);
  els.recentBox.classList.toggle("closed", list.length === 0);
  els.recentList.replaceChildren();
  els.recentList.classList.add("recent-grid");
  for (const entry of list.slice(0, RECENT_GRID_LIMIT)) els.recentList.append(recentCard(entry));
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
  label.textContent = typeof entry.name === "string" ? entry.name : entry.path.split("/").pop();
  card.append(label);
  card.addEventListener("click", () => openCard(entry.path));
  return card;
}

// Background thumbnails for entries without one, made one file at a time. Whether a file is small
// enough to read is asked of the host when its turn comes: the size in the data file may be stale or
// written by another program.
export function queueRecentThumb(recent) {
  if (!isRecentEntry(recent) || usableThumb(recent.thumb) || lockedPaths.has(recent.path)) return;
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

// The size the host reported, noted in the entry when it had none or another one (an open notes its
// own).
function noteSize(path, size) {
  const entry = recentList().find((e) => samePath(e, path));
  if (!entry || !Number.isFinite(size) || entry.size === size) return;
  entry.size = size;
  store.save();
}

export async function loadRecentThumb(recent) {
  if (!hostMode() || usableThumb(recent.thumb)) return;
  try {
    const size = await invoke("pdf_file_size", { path: recent.path });
    noteSize(recent.path, size);
    if (!Number.isFinite(size) || size > THUMB_LAZY_MAX_BYTES) return;
    const res = await fetch(bridge().convertFileSrc(recent.path));
    if (!res.ok) return;
    const data = new Uint8Array(await res.arrayBuffer());
    await loadPdfjs();
    const task = pdfjs().getDocument({ ...pdfOptions(), data });
    let thumb = null;
    try {
      thumb = await captureThumbFromDoc(await task.promise);
    } finally {
      task.destroy().catch(() => {});
    }
    if (!thumb) return;
    // The list may have changed meanwhile: an open of the same file wrote its own thumbnail and
    // size, which are newer than this one.
    const entry = recentList().find((e) => samePath(e, recent.path));
    if (!entry || usableThumb(entry.thumb)) return;
    entry.thumb = thumb;
    store.save();
    renderRecents();
  } catch (err) {
    // A document that needs a password is not asked for it here: it keeps the placeholder.
    if (err?.name === "PasswordException") lockedPaths.add(recent.path);
    console.warn("recent thumb load failed", recent.path, err);
  }
}

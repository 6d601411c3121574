// The persistent store: reading positions, recent files and settings, kept in the host's data
// file (local storage outside host mode). The store is the only writer of its data; other
// modules change it through the functions here and ask for a save.

import { hostMode, invoke } from "./host.js";
import { hasOwn, isPlainObject, setOwn } from "./util.js";

const STORE_KEY = "sorvel:store";
const LEGACY_PROGRESS_PREFIX = "sorvel:progress:";
const LEGACY_RECENTS_KEY = "sorvel:recents";
// An unreadable data text is kept here before the next write replaces it.
export const UNREADABLE_STORE_KEY = "lectorn:unreadable-store";
const STORE_SAVE_DELAY_MS = 400;
// A write that failed (disk full, data directory read-only) is tried again, less and less often,
// so that what is in memory reaches the file once the cause has gone, even without a new change.
const STORE_RETRY_MIN_MS = 2000;
const STORE_RETRY_MAX_MS = 30000;

export const nextRetryDelay = (previous) =>
  Math.min(STORE_RETRY_MAX_MS, Math.max(STORE_RETRY_MIN_MS, previous * 2));

/**
 * The store. `flush()` is also the host's contract: when the window closes, the host calls
 * `store.flush()` in the page (through the module app.js) so that a position still waiting in
 * the save delay reaches the data file before the process ends.
 */
export const store = {
  data: { progress: {}, recents: [], settings: {} },
  _timer: null,
  _retryDelay: 0,
  // True when the data file is there but could not be read: the reader then never writes, so that
  // the file is not replaced by what this run knows.
  unreadable: false,

  async init() {
    try {
      let text;
      try {
        text = await readStoredText();
      } catch (err) {
        if (hostMode()) this.unreadable = true;
        throw err;
      }
      if (text) {
        const parsed = parseStoredText(text, setAsideUnreadable);
        for (const [key, value] of Object.entries(parsed)) setOwn(this.data, key, value);
      }
    } catch (err) {
      console.error("store load failed", err);
    }
    repairStoreData(this.data);
    this.migrate();
  },

  migrate() {
    if (this.data.migrated) return;
    let ls = null;
    try {
      ls = globalThis.localStorage ?? null;
    } catch {
      ls = null;
    }
    migrateLegacy(this.data, ls);
    this.save();
  },

  save() {
    if (this.unreadable) return;
    clearTimeout(this._timer);
    this._timer = setTimeout(() => {
      this._timer = null;
      this.flush();
    }, STORE_SAVE_DELAY_MS);
  },

  async flush() {
    clearTimeout(this._timer);
    this._timer = null;
    if (this.unreadable) return;
    try {
      const text = JSON.stringify(this.data);
      if (hostMode()) {
        const answer = await invoke("save_data", { content: text });
        if (typeof answer === "string" && answer) throw new Error(answer);
      } else {
        globalThis.localStorage.setItem(STORE_KEY, text);
      }
      this._retryDelay = 0;
    } catch (err) {
      console.error("store save failed", err);
      this._retryDelay = nextRetryDelay(this._retryDelay);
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
  if (hostMode()) {
    const text = await invoke("load_data");
    return typeof text === "string" ? text : "";
  }
  return globalThis.localStorage.getItem(STORE_KEY) ?? "";
}

/**
 * Parses the stored text; a text that is not a JSON object is handed to setAside before it is
 * refused, because the next write would otherwise replace it for good.
 */
export function parseStoredText(text, setAside = () => {}) {
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch (err) {
    setAside(text);
    throw err;
  }
  if (!isPlainObject(parsed)) {
    setAside(text);
    throw new Error("stored data is not an object");
  }
  return parsed;
}

function setAsideUnreadable(text) {
  try {
    globalThis.localStorage.setItem(UNREADABLE_STORE_KEY, JSON.stringify({ ts: Date.now(), text }));
    console.warn(`store: unreadable data kept under "${UNREADABLE_STORE_KEY}"`);
  } catch (err) {
    console.warn("store: unreadable data could not be kept", err);
  }
}

export function repairStoreData(data) {
  if (!isPlainObject(data.progress)) data.progress = {};
  if (!Array.isArray(data.recents)) data.recents = [];
  if (!isPlainObject(data.settings)) data.settings = {};
  return data;
}

/**
 * Takes over what older versions kept in local storage (ls, a Storage-like object or null):
 * reading positions the data does not have yet, and the recent list when the data has none.
 * Marks the data migrated either way.
 */
export function migrateLegacy(data, ls) {
  try {
    for (let i = 0; ls && i < ls.length; i += 1) {
      const key = ls.key(i);
      if (!key || !key.startsWith(LEGACY_PROGRESS_PREFIX)) continue;
      const id = key.slice(LEGACY_PROGRESS_PREFIX.length);
      const existing = hasOwn(data.progress, id) ? data.progress[id] : null;
      if (existing == null) setOwn(data.progress, id, JSON.parse(ls.getItem(key)));
    }
    const legacyRecents = ls?.getItem(LEGACY_RECENTS_KEY) ?? null;
    if (legacyRecents != null && data.recents.length === 0) {
      const list = JSON.parse(legacyRecents);
      // Only a list can stand in for the recent list; anything else is left behind.
      if (Array.isArray(list)) data.recents = list;
    }
  } catch {
    // A damaged older value ends the migration; what was taken over stays.
  }
  data.migrated = true;
  return data;
}

// ---- Settings ------------------------------------------------------------------------------

export const setting = (key) => store.data.settings[key];

export function setSetting(key, value) {
  setOwn(store.data.settings, key, value);
  store.save();
}

// ---- A document's saved entry --------------------------------------------------------------

/** The saved entry of document id, or null. */
export function savedEntry(id) {
  const progress = store.data.progress;
  return id && hasOwn(progress, id) && isPlainObject(progress[id]) ? progress[id] : null;
}

/** The saved entry of document id, made when there is none. */
export function entryFor(id) {
  if (!id) return null;
  const progress = store.data.progress;
  if (!hasOwn(progress, id) || !isPlainObject(progress[id])) setOwn(progress, id, {});
  return progress[id];
}

/** Saves a document's position (page and zoom). */
export function savePosition(id, page, zoom) {
  const entry = entryFor(id);
  if (!entry) return;
  entry.page = page;
  entry.zoom = zoom;
  entry.ts = Date.now();
  store.save();
}

/**
 * The bookmarks of document id as stored: real page numbers (whole, at least 1), ascending, each
 * once. Pages beyond this document's count are kept: another file with the same name and size
 * shares the entry, and its bookmarks must not be lost. `bookmarksShown` filters for display.
 */
export function storedBookmarks(id) {
  const entry = savedEntry(id);
  const list = Array.isArray(entry?.bookmarks) ? entry.bookmarks : [];
  return [...new Set(list.filter((p) => Number.isInteger(p) && p >= 1))].sort((a, b) => a - b);
}

export const bookmarksShown = (id, numPages) => storedBookmarks(id).filter((p) => p <= numPages);

export function setBookmarks(id, pages) {
  const entry = entryFor(id);
  if (!entry) return;
  entry.bookmarks = [...new Set(pages)].sort((a, b) => a - b);
  store.save();
}

// ---- Other lists ---------------------------------------------------------------------------

export function recentList() {
  if (!Array.isArray(store.data.recents)) store.data.recents = [];
  return store.data.recents;
}

export function setRecents(list) {
  store.data.recents = list;
  store.save();
}

export function appendLimited(key, entry, limit) {
  if (!Array.isArray(store.data[key])) store.data[key] = [];
  const list = store.data[key];
  list.push(entry);
  while (list.length > limit) list.shift();
  store.save();
}

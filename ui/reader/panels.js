// The side panels and the page jump: bookmarks, the outline, and Ctrl+G.

import { els } from "./dom.js";
import { docId, pdfDoc, numPages } from "./book.js";
import { t, westernDigits, formatNumber } from "../i18n.js";
import { showToast } from "./toast.js";
import { send } from "./sequencer.js";
import { getBookmarks, removeBookmark } from "./bookmarks.js";
import { focusReader } from "./view.js";

function emptyNote(key) {
  const note = document.createElement("div");
  note.className = "outline-empty";
  note.innerHTML = t(key);
  return note;
}

/** The bookmark rows of the document on screen; each row acts on the document it was made for. */
export function renderBookmarkPanel() {
  const list = els.bookmarkList;
  list.replaceChildren();
  if (!pdfDoc()) return;
  const id = docId();
  const pages = getBookmarks();
  if (pages.length === 0) {
    list.append(emptyNote("noBookmarks"));
    return;
  }
  for (const page of pages) {
    const row = document.createElement("div");
    row.className = "bm-row";
    const item = document.createElement("button");
    item.className = "outline-item";
    item.textContent = t("pageLabel", { n: page });
    item.addEventListener("click", () => {
      els.bookmarkPanel.classList.add("closed");
      if (docId() === id) send("show", page);
    });
    const del = document.createElement("button");
    del.className = "bm-del";
    del.textContent = "✕";
    del.title = t("removeBookmarkTitle");
    del.addEventListener("click", () => removeBookmark(id, page));
    row.append(item, del);
    list.append(row);
  }
}

/** Empties the panels of a document that is going away. */
export function clearDocumentPanels() {
  els.bookmarkList.replaceChildren();
  els.outlineList.replaceChildren();
}

export async function buildOutline() {
  const doc = pdfDoc();
  els.outlineList.replaceChildren();
  if (!doc) return;
  const outline = await doc.getOutline();
  if (doc !== pdfDoc()) return;
  if (!Array.isArray(outline) || outline.length === 0) {
    els.outlineList.append(emptyNote("noOutline"));
    return;
  }
  const walk = (items, depth) => {
    for (const item of items) {
      const button = document.createElement("button");
      button.className = "outline-item";
      // the title keeps its own direction; the row's indent and alignment follow the interface's
      const title = document.createElement("bdi");
      title.textContent = item.title || t("untitled");
      button.append(title);
      button.style.paddingInlineStart = `${14 + 16 * depth}px`;
      button.addEventListener("click", async () => {
        const page = await outlineItemPage(doc, item);
        if (!page || doc !== pdfDoc()) return;
        els.outlinePanel.classList.add("closed");
        send("show", page);
      });
      els.outlineList.append(button);
      if (Array.isArray(item.items) && item.items.length) walk(item.items, depth + 1);
    }
  };
  walk(outline, 0);
}

/** The page (from 1) an outline entry leads to, or null. */
export async function outlineItemPage(doc, item) {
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

/** The jump box's count of pages, in the reader's language. */
export function refreshJumpTotal() {
  els.jumpTotal.textContent = pdfDoc() ? t("jumpTotal", { n: numPages() }) : "";
}

export function openJumpBox(focus = true) {
  if (!pdfDoc()) return;
  refreshJumpTotal();
  els.jumpInput.value = "";
  els.jumpInput.max = String(numPages());
  els.jumpBox.classList.remove("closed");
  if (focus) els.jumpInput.focus();
}

// A hidden field keeps the keyboard focus in this web view, and every shortcut would stay
// with it; the reader takes the focus back when the box closes.
export function closeJumpBox() {
  els.jumpBox.classList.add("closed");
  if (document.activeElement === els.jumpInput) {
    els.jumpInput.blur();
    focusReader();
  }
}

// The jump field is a text field, so that Bengali, Arabic and Devanagari digits can be typed; the
// arrows step the number up and down as in a number field, within the document's pages.
function stepJump(by) {
  const current = parseInt(westernDigits(els.jumpInput.value).trim(), 10);
  const next = Number.isInteger(current) ? current + by : 1;
  els.jumpInput.value = formatNumber(Math.min(Math.max(next, 1), Math.max(numPages(), 1)));
}

export function handleJumpKey(event) {
  if (event.key === "ArrowUp" || event.key === "ArrowDown") {
    event.preventDefault();
    stepJump(event.key === "ArrowUp" ? 1 : -1);
  } else if (event.key === "Enter") {
    const raw = els.jumpInput.value;
    const n = parseInt(westernDigits(raw).trim(), 10);
    closeJumpBox();
    if (pdfDoc() && n >= 1 && n <= numPages()) {
      send("show", n);
    } else if (raw !== "") {
      showToast(t("pageOutOfRange"));
    }
  } else if (event.key === "Escape") {
    closeJumpBox();
  }
}

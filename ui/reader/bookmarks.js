// Bookmarks of the document on screen, and the ribbon that marks a bookmarked page.

import { els } from "./dom.js";
import { docId, pdfDoc, numPages } from "./book.js";
import { storedBookmarks, bookmarksShown, setBookmarks } from "./store.js";
import { t } from "../i18n.js";
import { showToast } from "./toast.js";
import { emit } from "./events.js";
import * as view from "./view.js";
import { currentZone } from "./zoom.js";

/** The bookmarks of the document on screen that it has pages for, ascending. */
export function getBookmarks() {
  return pdfDoc() ? bookmarksShown(docId(), numPages()) : [];
}

export const isBookmarked = (p) => getBookmarks().includes(p);

/** Request handler: B, the bookmark of the page on screen on or off. */
export async function runBookmark() {
  if (!pdfDoc()) return;
  const id = docId();
  const page = view.currentPageNum();
  const list = storedBookmarks(id);
  if (list.includes(page)) {
    setBookmarks(id, list.filter((p) => p !== page));
    showToast(t("bookmarkRemoved", { page }));
  } else {
    setBookmarks(id, [...list, page]);
    showToast(t("bookmarkAdded", { page }));
  }
  emit("bookmarks-changed", { id });
}

/** Removes page from document id's bookmarks (the ✕ of a row made for that document). */
export function removeBookmark(id, page) {
  const list = storedBookmarks(id);
  if (!list.includes(page)) return;
  setBookmarks(id, list.filter((p) => p !== page));
  emit("bookmarks-changed", { id });
}

export function updateRibbon() {
  for (const ribbon of els.pageHost.querySelectorAll(".bookmark-ribbon")) ribbon.remove();
  if (!pdfDoc() || currentZone()) return;
  const pages = view.visiblePages();
  const marked = getBookmarks();
  pages.forEach((page, index) => {
    if (!marked.includes(page)) return;
    const ribbon = document.createElement("div");
    ribbon.className = "bookmark-ribbon";
    if (pages.length === 2) ribbon.style.right = index === 0 ? "53.5%" : "3.5%";
    els.pageHost.append(ribbon);
  });
}

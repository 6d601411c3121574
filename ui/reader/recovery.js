// After an unexpected end of the web process the host loads the reader again at the address the
// page had, with "crashed=1" added. Between such loads the page's address carries the reader's
// note of the document on screen: its path ("doc"), and "reopened" when it is there because the
// reader reopened it after an end. That document is reopened once, at its saved page; when the
// reader ends again while it is still on screen, it is not reopened a second time.

import { t } from "../i18n.js";
import { showToast } from "./toast.js";
import { openPath, fileNameOf } from "./open.js";
import * as book from "./book.js";
import * as view from "./view.js";

export const CRASHED = "crashed";
export const DOC = "doc";
export const REOPENED = "reopened";
const TOAST_MS = 6000;
const HELD_MS = 2000;

/**
 * Pure: what start-up does for the page's address query `search`. Answers
 * { crashed, reopen: the path to reopen or null, refused: the path not reopened or null,
 *   query: the query the page keeps }.
 */
export function recoveryPlan(search) {
  const params = new URLSearchParams(search);
  const crashed = params.has(CRASHED);
  params.delete(CRASHED);
  const doc = params.get(DOC) || null;
  const reopened = params.get(REOPENED) === "1";
  params.delete(DOC);
  params.delete(REOPENED);
  if (crashed && doc && !reopened) {
    params.set(DOC, doc);
    params.set(REOPENED, "1");
    return { crashed, reopen: doc, refused: null, query: params.toString() };
  }
  return { crashed, reopen: null, refused: crashed && reopened ? doc : null, query: params.toString() };
}

/** Pure: the query `search` noting `path` as the document on screen (none for null). */
export function noteQuery(search, path, reopened = false) {
  const params = new URLSearchParams(search);
  params.delete(DOC);
  params.delete(REOPENED);
  if (path) {
    params.set(DOC, path);
    if (reopened) params.set(REOPENED, "1");
  }
  return params.toString();
}

// The path being reopened after an end, until that open has finished.
let reopening = null;

function replaceQuery(query) {
  const url = new URL(globalThis.location.href);
  url.search = query;
  if (url.href === globalThis.location.href) return;
  try {
    globalThis.history.replaceState(globalThis.history.state, "", url.href);
  } catch (err) {
    console.warn("address note failed", err);
  }
}

/** Reads the page's address once at start-up, takes the end's mark off it and answers the plan. */
export function takeRecoveryPlan() {
  const plan = recoveryPlan(globalThis.location.search);
  replaceQuery(plan.query);
  reopening = plan.reopen;
  return plan;
}

/** A document took the screen: its path when it was opened from a file, else null. */
export function noteOnScreen(path) {
  const reopened = path !== null && path === reopening;
  replaceQuery(noteQuery(globalThis.location.search, path, reopened));
}

/**
 * The end of start-up after an unexpected end: reopens the document of the plan (unless another
 * one has come meanwhile) and says what happened.
 */
export async function recover(plan) {
  if (!plan.crashed) return;
  if (plan.reopen && !book.pdfDoc()) {
    const name = fileNameOf(plan.reopen);
    // What happened comes first; a failure to reopen the document is told after it.
    showToast(t("crashRestarted"), HELD_MS, { hold: true });
    try {
      await openPath(plan.reopen);
    } finally {
      reopening = null;
    }
    if (book.pdfDoc() && book.docId()?.startsWith(`${name}|`)) {
      showToast(t("crashReopened", { name, page: view.currentPageNum() }), TOAST_MS);
    }
    return;
  }
  reopening = null;
  if (plan.refused) showToast(t("crashNotReopened", { name: fileNameOf(plan.refused) }), TOAST_MS);
  else if (!book.pdfDoc()) showToast(t("crashRestarted"), TOAST_MS);
}

// Lectorn reader: the page's script. It looks up the page's elements, wires events to the
// reader's modules (ui/reader/), runs start-up and offers the test surface. The reading itself
// lives in the modules: every change of what is on screen is a request to the sequencer
// (reader/sequencer.js), which applies requests one at a time in the order they came.

import { initI18n, getLocale, COUNTRY_LOOKUP_URL } from "./i18n.js";
import { SUPPORT_URL } from "./lang-request.js";
import { bindElements, els } from "./reader/dom.js";
import { detectHost, markTiming, markPainted, bridge } from "./reader/host.js";
import { on } from "./reader/events.js";
import { store, savePosition, setSetting } from "./reader/store.js";
import { loadPdfjs, prestartWorker, pdfOptions } from "./reader/engine.js";
import * as book from "./reader/book.js";
import * as view from "./reader/view.js";
import { request, send, waitingTurn, turnRunning, busy, idle } from "./reader/sequencer.js";
import { currentZone } from "./reader/zoom.js";
import { rotationDeg } from "./reader/rotation.js";
import { turnStyle, toggleTurnStyle as switchTurnStyle, turnDurationMs, drawCurlFrame } from "./reader/turn.js";
import { showToast } from "./reader/toast.js";
import { printDocument, printAllowed } from "./reader/print.js";
import { stepPageTone as stepTone, applyPageTone, pageTone, picturesOf, nightTurn } from "./reader/tone.js";
import { t } from "./i18n.js";
import { showIndicator, showReadingScreen, handleReaderPointerMove } from "./reader/chrome.js";
import { updateRibbon, getBookmarks } from "./reader/bookmarks.js";
import { renderBookmarkPanel, clearDocumentPanels, openJumpBox } from "./reader/panels.js";
import { openData, openPath, openFile, fileNameOf } from "./reader/open.js";
import { renderRecents, addRecent, onCardOpen } from "./reader/recents.js";
import {
  pickAndOpen, queueTakenLaunchPath, flushPendingLaunchPaths, wireHostEvents, wireBrowserDrop, takeLaunchPath,
  isLaunchReady,
} from "./reader/intake.js";
import {
  handleReaderNavKey, handleReaderShortcutKey, handleStageClick, handleStagePress, handleZoomWheel, handleResize,
  onPickFile, onStepTone,
} from "./reader/input.js";
import { showLayers, clearLayers, wireTextSelection } from "./reader/textlayer.js";
import { wireFind, openFind, paintMarks, forgetDocument, findState, readQuietlySoon } from "./reader/find.js";
import { toggleMonitor, refreshMonitorButton, moveToSecondaryMonitor } from "./reader/displays.js";
import { wireLinks, linkAreas, linkHistory, linksReady } from "./reader/links.js";
import { setupLangRequest, setupSupport } from "./reader/outreach.js";
import { setupPasswordBox } from "./reader/password.js";
import {
  applyTurnStyleLabel, applySpreadLabel, applyRotateLabel, updateZoomLabel, refreshDynamicLabels,
  changeLocale, setupLangSelects, applyToneLabel, TONE_KEYS,
} from "./reader/labels.js";
import { pagesToSampleForPreSpread, detectPreSpread, analyzePagePreSpread } from "./reader/spread.js";
import { logError } from "./reader/util.js";
import { takeRecoveryPlan, noteOnScreen, recover } from "./reader/recovery.js";
import { leaveView, viewDescription, holdKeyForOffer } from "./reader/resume.js";

// What the document's Content-Security-Policy refused, for the tests: none of the reader's own
// roads may cause a refusal.
const policyRefusals = [];
document.addEventListener("securitypolicyviolation", (e) => {
  policyRefusals.push({ directive: e.effectiveDirective, blocked: e.blockedURI, source: e.sourceFile, line: e.lineNumber });
});
export const policyViolations = () => policyRefusals.slice();

export const HOST_MODE = detectHost();
prestartWorker();
export const PDF_OPTIONS = pdfOptions();
export { SUPPORT_URL, COUNTRY_LOOKUP_URL, store, loadPdfjs, openData, openPath, openFile, fileNameOf, addRecent };
export { pickAndOpen, getBookmarks, openJumpBox, refreshMonitorButton, moveToSecondaryMonitor, changeLocale };
export { turnStyle, turnDurationMs, drawCurlFrame, pagesToSampleForPreSpread, detectPreSpread, analyzePagePreSpread };
export { idle, findState, linkAreas, linkHistory, pageTone, picturesOf, nightTurn, printDocument, printAllowed };
// the host calls leaveView() when the window closes, after store.flush()
export { leaveView, viewDescription };
export const spreadActive = view.spreadActive;
export const renderPage = (num) => view.renderPage(num);
export const focusReader = view.focusReader;

// ---- Requests of the sequencer: each answers once it has been applied (or dropped) ----------

export const showPage = (num) => request("show", num);
export const turnPage = (dir) => request("turn", dir);
export const setZoom = (z) => request("zoom", z);
export const togglePartZoom = (zone) => request("zone", zone);
export const toggleSpread = () => request("spread");
export const setRotation = (deg) => request("rotate", deg);
export const toggleBookmark = () => request("bookmark");

/** Steps the page tone (as drawn, sepia, night) and says which it is now. */
export function stepPageTone() {
  const tone = stepTone();
  applyToneLabel();
  showToast(t("toneSwitched", { tone: t(TONE_KEYS[tone]) }));
  return tone;
}

export function toggleTurnStyle() {
  const style = switchTurnStyle();
  applyTurnStyleLabel();
  showToast(t(style === "curl" ? "switchedCurl" : "switchedSlide"));
}

// ---- Elements -------------------------------------------------------------------------------

const $ = (id) => document.getElementById(id);
bindElements(Object.fromEntries([
  "topbar", "stage", "viewport", "pageHost", "startScreen", "pageIndicator", "outlinePanel", "outlineList",
  "bookmarkPanel", "bookmarkList", "jumpBox", "jumpInput", "jumpTotal", "toast", "pageAnnounce", "dropMask", "fileInput", "linkHint",
  "docTitle", "recentBox", "recentList", "langSelect", "langRequestBox", "langRequestInput", "langRequestNote",
  "shortcutHints", "edgeHintLeft", "edgeHintRight", "hintOverlay", "btnMonitor", "btnTurnStyle", "btnTone", "btnPrint", "btnSpread",
  "btnRotate", "btnZoomReset", "btnOutline", "btnJump", "btnBookmarks", "btnLangRequest",
  "btnLangRequestStart", "btnLangRequestSubmit", "btnLangRequestClose", "btnSupport", "btnSupportStart",
  "btnFind", "findBox", "findInput", "findCount", "btnFindPrev", "btnFindNext", "btnFindClose",
  "passwordBox", "passwordForm", "passwordName", "passwordInput", "passwordWrong", "btnPasswordOpen",
  "btnPasswordCancel",
].map((id) => [id, $(id)])));

/** A snapshot of the reader's state, for tests and benchmarks. */
export function state() {
  return {
    pdfDocLoaded: book.pdfDoc() !== null,
    docShown: book.heldIsShown(),
    numPages: book.numPages(),
    docId: book.docId(),
    currentPage: view.currentPageNum(),
    userZoom: view.zoom(),
    baseScale: view.fitScale(),
    animating: turnRunning(),
    pendingTurn: waitingTurn(),
    busy: busy(),
    rotation: rotationDeg(),
    partZoom: currentZone(),
    pdfPreSpread: book.isPreSpread(),
    renderSeq: view.renderGeneration(),
    cacheKeys: view.cacheKeys(),
    launchReady: isLaunchReady(),
    linksReady: linksReady(),
    started: startFinished,
  };
}

// ---- News from the modules ------------------------------------------------------------------

on("page-shown", ({ pages, count }) => {
  // a turn's pictures move alone; the text follows once the view is still
  clearLayers();
  showIndicator(pages, count);
  savePosition(book.docId(), view.currentPageNum(), view.zoom());
});
on("turn-refused", () => showIndicator(view.visiblePages(), book.numPages()));
on("view-settled", () => {
  updateRibbon();
  view.returnFocusAfterDisplay();
  showLayers().catch(logError("text layer failed"));
  readQuietlySoon();
});
on("text-layers-shown", () => paintMarks());
on("bookmarks-changed", () => {
  updateRibbon();
  renderBookmarkPanel();
});
on("zoom-changed", ({ zoom }) => {
  updateZoomLabel(zoom);
  if (book.pdfDoc()) showIndicator(view.visiblePages(), book.numPages());
});
on("layout-changed", () => {
  applySpreadLabel();
  applyRotateLabel();
});
on("document-committed", ({ name, path }) => {
  forgetDocument();
  els.docTitle.textContent = name;
  clearDocumentPanels();
  if (HOST_MODE) noteOnScreen(path ?? null);
});
on("document-shown", () => {
  showReadingScreen();
  endLaunching();
});

// ---- Start-up -------------------------------------------------------------------------------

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

// Long enough to be read: it tells why nothing will be remembered.
const DATA_UNREADABLE_TOAST_MS = 7000;

/** Set once start() has run to its end (or stopped early); tests and benchmarks wait for it. */
let startFinished = false;

export async function start() {
  try {
    await startSteps();
  } finally {
    revealInterface();
    endLaunching();
    startFinished = true;
  }
}

// The start screen and the top bar come back once the launch's document is on screen (a frame
// later, so that the start screen is already closed and does not fade out) or its open has ended.
function endLaunching() {
  const root = document.documentElement;
  if (root.hasAttribute("data-launching")) requestAnimationFrame(() => root.removeAttribute("data-launching"));
}

// Shows the interface, held back while start-up fills in its texts (also when start-up stops
// early). A document that came in while it was held back was fitted to an empty stage: it is
// fitted again now that the stage has its size.
let revealed = false;
function revealInterface() {
  document.documentElement.removeAttribute("data-starting");
  if (revealed) return;
  revealed = true;
  if (book.pdfDoc()) send("refit");
}

async function startSteps() {
  markTiming("script-start");
  // The host could not put the document view in its sandbox here: the user is told once a start.
  const unsandboxed = HOST_MODE && new URLSearchParams(globalThis.location.search).has("unsandboxed");
  // The interface follows the desktop's colour scheme, from the first frame and live.
  if (HOST_MODE) {
    setScheme(new URLSearchParams(globalThis.location.search).get("scheme"));
    bridge().listen("color-scheme", (scheme) => setScheme(scheme));
  }
  // After an unexpected end of the web process, the document that was on screen comes back.
  const recovery = HOST_MODE ? takeRecoveryPlan() : null;
  // A document named on the command line wants the PDF engine at once; the start screen alone
  // gets it once it is up.
  const launchPath = HOST_MODE ? takeLaunchPath() : Promise.resolve(null);
  launchPath.then((path) => {
    if (path || recovery?.reopen) loadPdfjs().catch(() => {});
  });
  await store.init();
  markTiming("store-ready");
  // the saved page tone is on before any page shows
  applyPageTone();
  try {
    await initI18n(store.data.settings.locale, {
      kept: store.data.settings.countryLookup,
      keep: (answer) => setSetting("countryLookup", answer),
    });
    markTiming("i18n-ready");
  } catch (err) {
    console.error("start-up stopped", err);
    return;
  }
  setupLangSelects();
  setupLangRequest();
  setupSupport();
  refreshDynamicLabels();
  // A document named at launch comes without the start screen before it: the window shows the
  // paper (or the host's picture of the page) until the document is on screen.
  if (HOST_MODE && ((await launchPath) || recovery?.reopen)) document.documentElement.setAttribute("data-launching", "");
  revealInterface();
  markTiming("start-screen-interactive");
  // Said once: nothing this run changes will be kept.
  if (store.unreadable) showToast(t("dataUnreadable"), DATA_UNREADABLE_TOAST_MS, { hold: true });
  else if (unsandboxed && !recovery?.crashed) showToast(t("unsandboxed"), DATA_UNREADABLE_TOAST_MS, { hold: true });
  // Evaluating PDF.js holds the script thread: the start screen's first frame goes first.
  markPainted("start-screen").then(() => loadPdfjs().catch(logError("pdf engine failed to load")));
  renderRecents();
  if (HOST_MODE) {
    queueTakenLaunchPath(await launchPath);
    await flushPendingLaunchPaths();
    await recover(recovery);
  }
  await debugLoad();
}

// The top bar's menu: opened and closed by its button; an entry acts and closes it, as do a click
// elsewhere and Escape.
function wireMoreMenu() {
  const menu = $("moreMenu");
  const more = $("btnMore");
  const setOpen = (open) => {
    menu.classList.toggle("closed", !open);
    more.setAttribute("aria-expanded", String(open));
  };
  const isOpen = () => !menu.classList.contains("closed");
  more.addEventListener("click", () => setOpen(!isOpen()));
  menu.addEventListener("click", () => setOpen(false));
  document.addEventListener("click", (e) => {
    if (isOpen() && !menu.contains(e.target) && !more.contains(e.target)) setOpen(false);
  }, true);
  document.addEventListener("keydown", (e) => {
    if (e.key !== "Escape" || !isOpen()) return;
    setOpen(false);
    more.focus();
    e.preventDefault();
    e.stopImmediatePropagation();
  }, true);
}

function setScheme(scheme) {
  if (scheme === "dark") document.documentElement.dataset.scheme = "dark";
  else delete document.documentElement.dataset.scheme;
}

// The saved page tone, named in the address by the host, is on before the reader's first frame;
// the settings confirm it once they are read.
if (HOST_MODE) {
  const tone = new URLSearchParams(globalThis.location.search).get("tone");
  if (tone === "sepia" || tone === "night") document.documentElement.dataset.tone = tone;
}

// ---- Wiring ---------------------------------------------------------------------------------

function wire() {
  const onClick = (id, fn) => $(id).addEventListener("click", fn);

  onPickFile(() => pickAndOpen());
  onCardOpen((path) => openPath(path));
  onClick("btnOpen", () => pickAndOpen());
  onClick("btnStartOpen", () => pickAndOpen());
  onClick("btnRotate", () => send("rotate", "cycle"));
  onClick("btnMonitor", () => toggleMonitor());
  onClick("btnTurnStyle", () => toggleTurnStyle());
  onClick("btnTone", () => stepPageTone());
  wireMoreMenu();
  onClick("btnPrint", () => printDocument().catch(logError("printing failed")));
  onStepTone(() => stepPageTone());
  onClick("btnSpread", () => send("spread"));
  onClick("btnBookmarks", () => {
    renderBookmarkPanel();
    els.bookmarkPanel.classList.toggle("closed");
  });
  onClick("btnBookmarkClose", () => els.bookmarkPanel.classList.add("closed"));
  onClick("btnOutline", () => els.outlinePanel.classList.toggle("closed"));
  onClick("btnOutlineClose", () => els.outlinePanel.classList.add("closed"));
  onClick("btnJump", () => openJumpBox());
  onClick("btnZoomReset", () => send("zoom", 1));
  onClick("btnFind", () => openFind());
  wireFind();
  wireTextSelection();

  els.fileInput.addEventListener("change", () => {
    const file = els.fileInput.files?.[0];
    els.fileInput.value = "";
    openFile(file);
  });

  setupPasswordBox();
  if (HOST_MODE) wireHostEvents();
  else wireBrowserDrop();

  els.stage.addEventListener("mousedown", handleStagePress, true);
  els.stage.addEventListener("mousedown", () => view.focusReader());
  els.stage.addEventListener("click", handleStageClick);
  wireLinks();
  // keys pressed while the host's answer about the start's picture is on its way wait for it
  window.addEventListener("keydown", holdKeyForOffer, true);
  window.addEventListener("keydown", handleReaderNavKey, true);
  document.addEventListener("keydown", handleReaderShortcutKey);
  window.addEventListener("wheel", handleZoomWheel, { passive: false });
  document.addEventListener("mousemove", handleReaderPointerMove);
  window.addEventListener("resize", handleResize);
  window.addEventListener("pagehide", () => store.flush());
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") store.flush();
  });
}

wire();
start();

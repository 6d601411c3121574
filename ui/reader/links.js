// Links inside the pages on screen: a layer of link areas over each page, built once the view is
// still, the hand and the address while the pointer is over a link, the following of a link on a
// click, and the way back (Alt+←) and forward again (Alt+→). What a link leads to and which
// addresses may leave the reader is decided in link-rules.js.

import { els } from "./dom.js";
import { on } from "./events.js";
import { pdfDoc, numPages } from "./book.js";
import { request } from "./sequencer.js";
import * as view from "./view.js";
import { zoneBox } from "./zoom.js";
import { outlineItemPage } from "./panels.js";
import { hostMode, invoke } from "./host.js";
import { showToast } from "./toast.js";
import { turnTarget } from "./spread.js";
import { t } from "../i18n.js";
import { linkTarget, addressLabel, isPlainClick, pageMove, createHistory } from "./link-rules.js";

// Places left by following links in the document on screen; a new document starts without any.
const history = createHistory();
// The links of each page of the document held, fetched once: page -> promise of [{rect, target}].
let linksOf = new Map();
let linksDoc = null;
// Raised by every build and clear: a build that finds it changed gives up.
let buildSeq = 0;
// What each link area on screen leads to.
const areaTargets = new WeakMap();
// Where the primary button went down (a click that moved further is a drag).
let press = null;
// The view generation whose links are in place (tests wait for it).
let builtGen = -1;

export const linkHistory = () => history.entries();
/** Whether the link layers of the view on screen are in place. */
export const linksReady = () => builtGen === view.viewGeneration();

export function wireLinks() {
  on("view-settled", () => {
    buildLayers().catch((err) => console.error("link layer failed", err));
  });
  // A turn moves canvases only: the links of the page that leaves go at once.
  on("page-shown", () => clearLayers());
  on("document-committed", () => {
    history.clear();
    linksOf = new Map();
    linksDoc = null;
    clearLayers();
  });
  els.stage.addEventListener("mousedown", (event) => {
    press = { x: event.clientX, y: event.clientY, button: event.button };
  }, true);
}

// ---- The layer ------------------------------------------------------------------------------

function clearLayers() {
  buildSeq += 1;
  for (const layer of els.pageHost.querySelectorAll(".link-layer")) layer.remove();
  hideHint();
}

/** The links of page num: their rectangles in PDF space and what each leads to. */
function pageLinks(doc, num) {
  if (linksDoc !== doc) {
    linksOf = new Map();
    linksDoc = doc;
  }
  if (!linksOf.has(num)) {
    const found = (async () => {
      const page = await doc.getPage(num);
      const annotations = await page.getAnnotations({ intent: "display" });
      const links = [];
      for (const annotation of annotations) {
        const target = linkTarget(annotation);
        if (!target || !Array.isArray(annotation.rect)) continue;
        links.push({ rect: annotation.rect, target: await resolve(doc, target) });
      }
      return links;
    })();
    // A failed fetch is tried again the next time the page is looked at.
    found.catch(() => linksOf.delete(num));
    linksOf.set(num, found);
  }
  return linksOf.get(num);
}

// A destination becomes its page; one that leads nowhere is a link that cannot be followed.
async function resolve(doc, target) {
  if (target.kind !== "dest") return target;
  const page = await outlineItemPage(doc, { dest: target.dest });
  return page ? { kind: "page", page } : { kind: "refused" };
}

/** Builds the link layers of the view on screen (whole pages, or the zone). */
async function buildLayers() {
  const doc = pdfDoc();
  clearLayers();
  const seq = buildSeq;
  const gen = view.viewGeneration();
  if (!doc) return;
  builtGen = -1;
  const stale = () => seq !== buildSeq || doc !== pdfDoc() || gen !== view.viewGeneration();
  const zone = zoneBox();
  const boxes = zone ? [zone] : await view.pageBoxes();
  const layers = [];
  for (const box of boxes) {
    const [links, page] = await Promise.all([pageLinks(doc, box.page), doc.getPage(box.page)]);
    if (stale()) return;
    if (links.length) layers.push([box.container, makeLayer(box, links, page.getViewport({ scale: box.scale }))]);
  }
  if (stale()) return;
  for (const [container, layer] of layers) container.append(layer);
  builtGen = gen;
}

function makeLayer(box, links, viewport) {
  const layer = document.createElement("div");
  layer.className = "link-layer";
  Object.assign(layer.style, {
    left: `${box.left}px`, top: `${box.top}px`, width: `${box.width}px`, height: `${box.height}px`,
  });
  for (const { rect, target } of links) {
    // Two opposite corners; a page turned by its /Rotate swaps which ones they are.
    const [x1, y1] = viewport.convertToViewportPoint(rect[0], rect[1]);
    const [x2, y2] = viewport.convertToViewportPoint(rect[2], rect[3]);
    const area = document.createElement("div");
    area.className = target.kind === "refused" ? "link-area refused" : "link-area";
    Object.assign(area.style, {
      left: `${Math.min(x1, x2)}px`, top: `${Math.min(y1, y2)}px`,
      width: `${Math.abs(x2 - x1)}px`, height: `${Math.abs(y2 - y1)}px`,
    });
    area.setAttribute("role", "link");
    const label = labelOf(target);
    if (label) area.setAttribute("aria-label", label);
    area.addEventListener("mouseenter", () => showHint(labelOf(target)));
    area.addEventListener("mouseleave", hideHint);
    areaTargets.set(area, target);
    layer.append(area);
  }
  return layer;
}

// ---- Where a link leads ---------------------------------------------------------------------

/** The page a page link or a named action leads to from the view on screen, or null. */
function pageOf(target) {
  if (target.kind === "page") return target.page;
  if (target.kind !== "action") return null;
  const here = view.currentPageNum();
  const spread = view.spreadActive();
  const page = {
    FirstPage: 1,
    LastPage: numPages(),
    NextPage: turnTarget(here, 1, spread),
    PrevPage: turnTarget(here, -1, spread),
  }[target.action];
  return page >= 1 && page <= numPages() ? page : null;
}

function labelOf(target) {
  if (target.kind === "web") return addressLabel(target.url);
  const page = pageOf(target);
  return page ? t("pageLabel", { n: page }) : "";
}

function showHint(text) {
  if (!text) return;
  els.linkHint.textContent = text;
  els.linkHint.classList.remove("closed");
}

function hideHint() {
  els.linkHint?.classList.add("closed");
}

// ---- Following ------------------------------------------------------------------------------

/**
 * A click on the stage: when it is on a link, the link has it (it never also turns the page or
 * changes the zone) and answers true; a real primary-button click without a drag follows it.
 */
export function handleLinkClick(event) {
  const area = event.target?.closest?.(".link-area");
  const target = area && areaTargets.get(area);
  if (!target) return false;
  if (isPlainClick(press, event)) follow(target);
  return true;
}

function follow(target) {
  if (target.kind === "web") {
    openExternal(target.url);
  } else if (target.kind === "refused") {
    showToast(t("linkCannotOpen"));
  } else {
    // where the link leads ("next page") and from where is decided when its turn comes
    request("act", () => {
      const page = pageOf(target);
      if (page) goTo(page, { remember: target.kind === "page" || /^(First|Last)Page$/.test(target.action) });
    }).catch((err) => console.error("link failed", err));
  }
}

// Turns when the page is in the next or previous view, shows it otherwise; a link followed
// keeps the place it leaves for the way back.
async function goTo(page, { remember }) {
  const from = view.currentPageNum();
  const move = pageMove(from, page, view.spreadActive());
  if (move === 0) return false;
  // kept now: the next Alt+← may be chosen before this move has ended
  if (remember) history.leave(from);
  return move === "show" ? request("show", page) : request("turn", move);
}

/** Alt+←: back to the place the last link followed left. */
export const goBack = () => travel((current) => history.back(current));

/** Alt+→: forward again to where a link had led. */
export const goForward = () => travel((current) => history.forward(current));

// A place that is on screen already (the reader turned there by hand) is passed over.
async function travel(step) {
  if (!pdfDoc()) return;
  for (;;) {
    const current = view.currentPageNum();
    const place = step(current);
    if (place === null) return;
    if (pageMove(current, place, view.spreadActive()) !== 0) {
      await goTo(place, { remember: false });
      return;
    }
  }
}

async function openExternal(url) {
  try {
    if (hostMode()) await invoke("opener.open_url", { url });
    else globalThis.open(url, "_blank", "noopener,noreferrer");
  } catch (err) {
    console.error("open link failed", err);
    showToast(t("linkCannotOpen"));
  }
}

/** Test surface: the areas of the link layers on screen with what they lead to. */
export function linkAreas() {
  return [...els.pageHost.querySelectorAll(".link-area")].map((area) => ({
    target: areaTargets.get(area),
    rect: area.getBoundingClientRect().toJSON(),
  }));
}

// The text layer: PDF.js's invisible copy of each page's text, laid exactly over the drawn page,
// so that the text can be selected and copied and the hits of a search marked. Layers are made
// for the view on screen once it is still (a turn moves the pictures only; its layers follow once
// it has ended) and kept with the view, a few views back; a new document drops them.
//
// A layer is a div.textLayer in the container of the page's box (view.pageBoxes() for whole
// pages, zoom.zoneBox() for a zone), at the page's place and size; PDF.js places each line in it
// in shares of the page and sizes its letters by --total-scale-factor, the page's scale.

import { els } from "./dom.js";
import { emit } from "./events.js";
import { pdfDoc } from "./book.js";
import { pdfjs } from "./engine.js";
import { textContent } from "./textcache.js";
import { selectionText } from "./pagetext.js";
import * as view from "./view.js";
import { zoneBox } from "./zoom.js";

// Layers kept for views that may come back (a turn back, a zone left).
const LAYER_LIMIT = 8;

let layerDoc = null;
const kept = new Map();
// The layers on screen, in page order.
let shown = [];

const keyOf = (page, scale) => `${page}@${scale.toFixed(5)}`;

function keptLayers() {
  if (pdfDoc() !== layerDoc) {
    layerDoc = pdfDoc();
    kept.clear();
  }
  return kept;
}

/** The layers on screen: [{page, div, items, spans}] in page order. */
export const layersOnScreen = () => shown.filter((layer) => layer.div.isConnected);

/** Takes the layers off the screen (a turn starts: the pictures move alone). */
export function clearLayers() {
  for (const layer of shown) layer.div.remove();
  shown = [];
}

// The layer's invisible text is laid in a system font and stretched line by line to the drawn
// text; a word inside a line lies where the font's letter widths put it. Fonts made with the
// letter widths of the PDF standard faces (Helvetica, Times, Courier) put it where the page has
// it, whatever font the system prefers for "sans-serif".
const METRIC_FONTS = {
  "sans-serif": '"Nimbus Sans", "Liberation Sans", Arimo, sans-serif',
  serif: '"Nimbus Roman", "Liberation Serif", Tinos, serif',
  monospace: '"Nimbus Mono PS", "Liberation Mono", Cousine, monospace',
};

function withMetricFonts(styles) {
  for (const style of Object.values(styles ?? {})) {
    if (style && Object.hasOwn(METRIC_FONTS, style.fontFamily)) style.fontFamily = METRIC_FONTS[style.fontFamily];
  }
}

async function makeLayer(num, scale) {
  const lib = pdfjs();
  const doc = pdfDoc();
  if (!lib || !doc) return null;
  const content = await textContent(num);
  if (!content || doc !== pdfDoc()) return null;
  const page = await doc.getPage(num);
  const viewport = page.getViewport({ scale });
  const div = document.createElement("div");
  div.className = "textLayer";
  div.dataset.page = String(num);
  div.style.setProperty("--total-scale-factor", String(scale));
  withMetricFonts(content.styles);
  const builder = new lib.TextLayer({ textContentSource: content, container: div, viewport });
  await builder.render();
  const end = document.createElement("div");
  end.className = "endOfContent";
  div.append(end);
  const items = content.items.filter((item) => item.str !== undefined);
  return { doc, page: num, scale, div, end, items, spans: builder.textDivs, rotation: viewport.rotation, marked: new Set() };
}

async function layerFor(num, scale) {
  const key = keyOf(num, scale);
  let layer = keptLayers().get(key);
  if (layer) {
    keptLayers().delete(key);
  } else {
    layer = await makeLayer(num, scale);
    // a layer finished after another document took the screen belongs to no view of it
    if (!layer || layer.doc !== pdfDoc()) return null;
  }
  const cache = keptLayers();
  cache.set(key, layer);
  while (cache.size > LAYER_LIMIT) cache.delete(cache.keys().next().value);
  return layer;
}

function place(layer, box) {
  const { style } = layer.div;
  const turned = layer.rotation % 180 !== 0;
  style.left = `${box.left}px`;
  style.top = `${box.top}px`;
  // PDF.js lays a turned page's text out upright and turns the layer into the page's box.
  style.width = `${turned ? box.height : box.width}px`;
  style.height = `${turned ? box.width : box.height}px`;
  if (layer.div.parentNode !== box.container) box.container.append(layer.div);
}

/**
 * Lays the text layers over the view on screen; nothing when the view has changed meanwhile.
 * Answers the pages that carry a layer now.
 */
export async function showLayers() {
  if (!pdfDoc() || !pdfjs()) return [];
  const generation = view.viewGeneration();
  const zone = zoneBox();
  const boxes = zone ? [zone] : await view.pageBoxes();
  const layers = [];
  for (const box of boxes) {
    const layer = await layerFor(box.page, box.scale);
    if (view.viewGeneration() !== generation) return [];
    if (layer) layers.push([layer, box]);
  }
  if (view.viewGeneration() !== generation) return [];
  for (const old of shown) if (!layers.some(([layer]) => layer === old)) old.div.remove();
  for (const [layer, box] of layers) {
    if (!box.container.isConnected) return [];
    place(layer, box);
  }
  shown = layers.map(([layer]) => layer);
  const pages = shown.map((layer) => layer.page);
  emit("text-layers-shown", { pages });
  return pages;
}

// ---- Marks over the text (the hits of a search) --------------------------------------------

/**
 * Marks parts of a layer's items: marks [{item, from, to, current}]; the marks it had before go.
 * Each mark is a <mark> inside the item's span, so it scales and turns with the span.
 */
export function markLayer(layer, marks) {
  for (const i of layer.marked) {
    const span = layer.spans[i];
    if (span) span.textContent = layer.items[i].str;
  }
  layer.marked.clear();
  const byItem = new Map();
  for (const m of marks) {
    if (!byItem.has(m.item)) byItem.set(m.item, []);
    byItem.get(m.item).push(m);
  }
  for (const [i, list] of byItem) {
    const span = layer.spans[i];
    const str = layer.items[i]?.str;
    if (!span || !str) continue;
    list.sort((a, b) => a.from - b.from);
    const parts = [];
    let at = 0;
    for (const { from, to, current } of list) {
      if (from < at) continue;
      if (from > at) parts.push(document.createTextNode(str.slice(at, from)));
      const mark = document.createElement("mark");
      mark.className = current ? "find-hit current" : "find-hit";
      mark.textContent = str.slice(from, to);
      parts.push(mark);
      at = to;
    }
    if (at < str.length) parts.push(document.createTextNode(str.slice(at)));
    span.replaceChildren(...parts);
    layer.marked.add(i);
  }
}

// ---- Selection and copy ----------------------------------------------------------------------

const selection = () => globalThis.getSelection?.() ?? null;

/** True when text of a layer is selected. */
export function hasTextSelection() {
  const sel = selection();
  return !!sel && !sel.isCollapsed && sel.rangeCount > 0 && layersOnScreen().some((l) => sel.getRangeAt(0).intersectsNode(l.div));
}

export function clearSelection() {
  selection()?.removeAllRanges();
}

// The offset in a span's text of a boundary point inside it.
function offsetIn(span, node, offset) {
  const r = document.createRange();
  r.setStart(span, 0);
  r.setEnd(node, offset);
  return r.toString().length;
}

/** The plain text selected in the layers on screen, in reading order; null when none is. */
export function selectedText() {
  const sel = selection();
  if (!sel || sel.isCollapsed || sel.rangeCount === 0) return null;
  const range = sel.getRangeAt(0);
  const pages = [];
  let any = false;
  for (const layer of layersOnScreen()) {
    if (!range.intersectsNode(layer.div)) continue;
    any = true;
    const parts = [];
    layer.spans.forEach((span, i) => {
      const item = layer.items[i];
      if (!item || !span.isConnected || !range.intersectsNode(span)) return;
      const str = item.str;
      const from = span.contains(range.startContainer) ? offsetIn(span, range.startContainer, range.startOffset) : 0;
      const to = span.contains(range.endContainer) ? offsetIn(span, range.endContainer, range.endOffset) : str.length;
      parts.push({ str, from, to, eol: item.hasEOL });
    });
    pages.push(parts);
  }
  return any ? selectionText(pages) : null;
}

/** Selects the text of every layer on screen (Ctrl+A). */
export function selectAllOnScreen() {
  const layers = layersOnScreen();
  const spans = layers.flatMap((l) => l.spans.filter((s) => s.isConnected));
  const sel = selection();
  if (!sel || spans.length === 0) return false;
  const range = document.createRange();
  range.setStartBefore(spans[0]);
  range.setEndAfter(spans.at(-1));
  sel.removeAllRanges();
  sel.addRange(range);
  return true;
}

/** Selects the line of the span given: from the item after the last line end to its own line end. */
function selectLine(span) {
  const layer = layersOnScreen().find((l) => l.div.contains(span));
  if (!layer) return;
  const i = layer.spans.indexOf(span);
  if (i < 0) return;
  let first = i;
  while (first > 0 && !layer.items[first - 1].hasEOL) first -= 1;
  let last = i;
  while (last < layer.items.length - 1 && !layer.items[last].hasEOL) last += 1;
  const spans = layer.spans.slice(first, last + 1).filter((s) => s.isConnected);
  if (spans.length === 0) return;
  const range = document.createRange();
  range.setStart(spans[0], 0);
  range.setEnd(spans.at(-1), spans.at(-1).childNodes.length);
  const sel = selection();
  sel.removeAllRanges();
  sel.addRange(range);
}

/** The span of a layer that an event target lies in, or null. */
export function textSpanOf(target) {
  const el = target?.nodeType === 1 ? target : target?.parentElement;
  const span = el?.closest?.(".textLayer > span");
  return span ?? null;
}

// While the pointer selects, a gap between lines must extend the selection to the nearest line,
// not jump to the end of the page: the layer's end element covers the layer (its class
// "selecting") and stands right after the span where the selection moves, so that the gaps
// resolve to that place.
let pointerDown = false;

function resetEnds() {
  for (const layer of layersOnScreen()) {
    layer.div.classList.remove("selecting");
    if (layer.end.parentNode !== layer.div || layer.div.lastChild !== layer.end) layer.div.append(layer.end);
  }
}

function followSelection() {
  const sel = selection();
  if (!pointerDown || !sel || sel.rangeCount === 0 || sel.isCollapsed) return;
  const range = sel.getRangeAt(0);
  const backward = sel.anchorNode === range.endContainer && sel.anchorOffset === range.endOffset
    && !(sel.anchorNode === range.startContainer && sel.anchorOffset === range.startOffset);
  const span = textSpanOf(sel.focusNode);
  const layer = span && layersOnScreen().find((l) => l.div === span.parentNode);
  if (!layer) return;
  layer.div.classList.add("selecting");
  const before = backward ? span : span.nextSibling;
  if (layer.end.nextSibling !== before || layer.end.parentNode !== layer.div) layer.div.insertBefore(layer.end, before);
}

/** The page's listeners for selecting and copying text; called once by app.js. */
export function wireTextSelection() {
  els.pageHost.addEventListener("pointerdown", (event) => {
    if (event.button !== 0) return;
    pointerDown = true;
    event.target.closest?.(".textLayer")?.classList.add("selecting");
  });
  const release = () => {
    pointerDown = false;
    resetEnds();
  };
  document.addEventListener("pointerup", release);
  window.addEventListener("blur", release);
  document.addEventListener("selectionchange", followSelection);
  // A triple click selects the line it lands on.
  els.pageHost.addEventListener("click", (event) => {
    if (event.detail !== 3) return;
    const span = textSpanOf(event.target);
    if (span) selectLine(span);
  });
  document.addEventListener("copy", (event) => {
    const text = selectedText();
    if (text === null) return;
    event.clipboardData?.setData("text/plain", text);
    event.preventDefault();
  });
}

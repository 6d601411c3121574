// Transfer functions: a page's graphics state can remap the colours of everything drawn after it
// (/TR in an ExtGState). PDF.js hands the map to the 2D canvas as its `filter` (an SVG table filter
// it adds to the page), and this engine's canvas has no `filter`: the map was ignored, and a logo
// meant to come out red drew dark.
//
// Here the canvas gets a `filter` that keeps its value (saved and restored with the rest of the
// canvas's state) and, while the value names one of PDF.js's tables, applies the table to what is
// drawn: solid fill and stroke colours through the table, pictures pixel by pixel. Gradients and
// patterns keep their colours. Any other filter is left undone as before: PDF.js learns that the
// canvas has no filter of its own before this one is added, and draws those with its fallbacks.

// PDF.js names its transfer tables g_<document>_transfer_map_<n>
const TABLE_ID = /#(g_[^#()]*_transfer_map_\d+)\)?\s*$/;

const tables = new Map();

/**
 * The three 256-entry tables (red, green, blue) of a filter's value, or null when it names none.
 * `find` looks an element up by its id.
 */
export function transferTables(value, find = (id) => document.getElementById(id)) {
  if (typeof value !== "string" || value === "none" || value === "") return null;
  if (tables.has(value)) return tables.get(value);
  let found = null;
  const id = TABLE_ID.exec(value)?.[1];
  const filter = id ? find(id) : null;
  if (filter) {
    const funcs = {};
    for (const transfer of filter.children)
      for (const func of transfer.children) funcs[func.localName] = func.getAttribute("tableValues");
    const channels = ["feFuncR", "feFuncG", "feFuncB"].map((name) => tableBytes(funcs[name]));
    if (channels.every(Boolean)) found = channels;
  }
  tables.set(value, found);
  return found;
}

/**
 * A discrete table's values (0-1, comma or space separated) as bytes for the inputs 0-255: input v
 * takes entry floor(v / 255 * n), the last entry for 255.
 */
export function tableBytes(text) {
  if (typeof text !== "string") return null;
  const values = text.split(/[\s,]+/).filter(Boolean).map(Number);
  if (values.length === 0 || values.some((v) => !Number.isFinite(v))) return null;
  const n = values.length;
  const out = new Uint8ClampedArray(256);
  for (let v = 0; v < 256; v += 1) out[v] = Math.round(255 * values[Math.min(n - 1, Math.floor((v / 255) * n))]);
  return out;
}

/** A canvas colour ("#rrggbb" or "rgba(r, g, b, a)", as a canvas gives its styles back) through the tables. */
export function mapColour(css, [tr, tg, tb]) {
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(css);
  if (hex) return `rgb(${tr[parseInt(hex[1], 16)]}, ${tg[parseInt(hex[2], 16)]}, ${tb[parseInt(hex[3], 16)]})`;
  const fn = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*(?:,\s*([\d.]+)\s*)?\)$/i.exec(css);
  if (fn) return `rgba(${tr[+fn[1]]}, ${tg[+fn[2]]}, ${tb[+fn[3]]}, ${fn[4] ?? 1})`;
  return css;
}

/** Pixels (RGBA bytes) through the tables, in place. */
export function mapPixels(data, [tr, tg, tb]) {
  for (let i = 0; i < data.length; i += 4) {
    data[i] = tr[data[i]];
    data[i + 1] = tg[data[i + 1]];
    data[i + 2] = tb[data[i + 2]];
  }
}

const sizeOf = (src) => ({
  width: src.naturalWidth ?? src.videoWidth ?? src.displayWidth ?? src.width,
  height: src.naturalHeight ?? src.videoHeight ?? src.displayHeight ?? src.height,
});

function scratch(width, height) {
  if (typeof OffscreenCanvas !== "undefined") return new OffscreenCanvas(width, height);
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

/** Gives the engine's 2D canvases a `filter` that applies PDF.js's transfer tables (see above). */
export function installTransferFunctions() {
  const protos = [globalThis.CanvasRenderingContext2D?.prototype, globalThis.OffscreenCanvasRenderingContext2D?.prototype];
  for (const proto of protos) {
    if (!proto || "filter" in proto) continue;
    const states = new WeakMap();
    const stateOf = (ctx) => {
      let s = states.get(ctx);
      if (!s) states.set(ctx, (s = { value: "none", saved: [] }));
      return s;
    };
    Object.defineProperty(proto, "filter", {
      configurable: true,
      enumerable: true,
      get() {
        return stateOf(this).value;
      },
      set(value) {
        stateOf(this).value = String(value);
      },
    });
    const wrap = (name, make) => {
      const original = proto[name];
      if (typeof original === "function") proto[name] = make(original);
    };
    wrap("save", (save) => function () {
      const s = stateOf(this);
      s.saved.push(s.value);
      return save.call(this);
    });
    wrap("restore", (restore) => function () {
      const s = stateOf(this);
      if (s.saved.length) s.value = s.saved.pop();
      return restore.call(this);
    });
    wrap("reset", (reset) => function () {
      states.delete(this);
      return reset.call(this);
    });
    // shapes and text: the colour they are drawn in goes through the tables
    for (const [name, style] of [["fill", "fillStyle"], ["fillRect", "fillStyle"], ["fillText", "fillStyle"],
      ["stroke", "strokeStyle"], ["strokeRect", "strokeStyle"], ["strokeText", "strokeStyle"]]) {
      wrap(name, (draw) => function (...args) {
        const t = transferTables(stateOf(this).value);
        const was = t ? this[style] : null;
        if (typeof was !== "string") return draw.apply(this, args);
        this[style] = mapColour(was, t);
        try {
          return draw.apply(this, args);
        } finally {
          this[style] = was;
        }
      });
    }
    // pictures: their pixels, on a copy
    wrap("drawImage", (drawImage) => function (src, ...args) {
      const t = transferTables(stateOf(this).value);
      const { width, height } = t ? sizeOf(src) : {};
      if (!t || !(width > 0 && height > 0)) return drawImage.call(this, src, ...args);
      const copy = scratch(width, height);
      const c = copy.getContext("2d", { willReadFrequently: true });
      c.drawImage(src, 0, 0);
      const image = c.getImageData(0, 0, width, height);
      mapPixels(image.data, t);
      c.putImageData(image, 0, 0);
      return drawImage.call(this, copy, ...args);
    });
  }
}

// The cache of drawn views: a few canvases by key (7 a page, "s6" a spread, "pz3-top-…" a
// zone), each drawn at one scale. Map insertion order is the age: a hit moves to the end, and
// the oldest leaves first. A canvas that leaves is handed to onDrop, which gives its bitmap back.

const SCALE_EPSILON = 1e-6;

export class RenderCache {
  constructor(limit, onDrop = () => {}) {
    this.limit = limit;
    this.onDrop = onDrop;
    this.entries = new Map();
  }

  /** The canvas kept for key at this scale (and marks it the newest), or null. */
  get(key, scale) {
    const entry = this.entries.get(key);
    if (!entry || Math.abs(entry.scale - scale) >= SCALE_EPSILON) return null;
    this.entries.delete(key);
    this.entries.set(key, entry);
    return entry.canvas;
  }

  put(key, canvas, scale) {
    const replaced = this.entries.get(key);
    this.entries.delete(key);
    if (replaced && replaced.canvas !== canvas) this.onDrop(replaced.canvas);
    this.entries.set(key, { canvas, scale });
    while (this.entries.size > this.limit) {
      const oldest = this.entries.keys().next().value;
      this.onDrop(this.entries.get(oldest).canvas);
      this.entries.delete(oldest);
    }
  }

  clear() {
    for (const entry of this.entries.values()) this.onDrop(entry.canvas);
    this.entries.clear();
  }

  keys() {
    return Array.from(this.entries.keys());
  }
}

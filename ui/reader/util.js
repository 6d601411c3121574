// Small helpers shared by the reader's modules.

export const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);
export const isPlainObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

// Sets an own data field, also for names such as "__proto__" that plain assignment would not store.
export function setOwn(obj, key, value) {
  Object.defineProperty(obj, key, { value, writable: true, enumerable: true, configurable: true });
}

export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export const logError = (what) => (err) => console.error(what, err);

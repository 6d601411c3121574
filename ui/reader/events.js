// News that flows up from the reader's modules: the module that knows something happened emits
// it, and whoever shows or stores it listens (the wiring lives in app.js).
//
//   "page-shown"     {page, pages, count}  a view of the document is on screen (display or turn)
//   "zoom-changed"   {zoom}                the zoom the label should show (also a wheel step)
//   "document-shown" {id, name}            a newly opened document's first view is on screen
//   "document-closed"                      the reader holds no document any more
//   "text-layers-shown" {pages}            the text layers over the view on screen are in place

const listeners = new Map();

export function on(name, fn) {
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(fn);
  return () => listeners.get(name)?.delete(fn);
}

export function emit(name, payload) {
  for (const fn of listeners.get(name) ?? []) {
    try {
      fn(payload);
    } catch (err) {
      console.error(`listener of ${name} failed`, err);
    }
  }
}

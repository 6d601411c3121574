// The document the reader holds: its PDF.js document, identity, byte source and whether its pages
// are scanned double pages. Only the open (open.js) changes it, through commit().

let pdf = null;
let id = null;
let name = "";
let source = null;
let preSpread = false;
// Raised when a newly opened document's first view is on screen. Input remembers the one it was
// made for, so that a key pressed at one document never acts on the next.
let shownGen = 0;

export const pdfDoc = () => pdf;
export const docId = () => id;
export const docName = () => name;
export const docSource = () => source;
export const isPreSpread = () => preSpread;
export const numPages = () => pdf?.numPages ?? 0;
export const shownGeneration = () => shownGen;

/** The document key of the saved entries: the file's name and size. */
export const documentKey = (fileName, sizeBytes) => `${fileName}|${sizeBytes}`;

/** The new document takes over in one step; answers the replaced document and source. */
export function commit(doc, src, fileName, sizeBytes) {
  const replaced = { doc: pdf, source: src === source ? null : source };
  pdf = doc;
  source = src;
  preSpread = false;
  name = fileName;
  id = documentKey(fileName, sizeBytes);
  return replaced;
}

export function setPreSpread(value) {
  preSpread = value === true;
}

export function markShown() {
  shownGen += 1;
}

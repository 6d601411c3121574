// The document the reader holds: its PDF.js document, identity, byte source and whether its pages
// are scanned double pages. Only the open (open.js) changes it, through commit().

let pdf = null;
let id = null;
let name = "";
let size = 0;
let source = null;
let preSpread = false;
// The open generation of the document whose first view the reader has drawn. Input remembers the
// document it was made for, so that a key pressed at one document never acts on the next.
let shownGen = 0;
// The open generation of the document in sight: the one shown, or a newer one whose picture (the
// host's kept picture or preview) is on screen while its open runs.
let sightGen = 0;
// The open generation still under way, if any.
let openingGen = 0;
// The open generation of the document held (committed), shown or not yet.
let heldGen = 0;

export const pdfDoc = () => pdf;
export const docId = () => id;
export const docName = () => name;
export const docSize = () => size;
/** The open generation of the document held (committed), shown or not yet. */
export const heldGeneration = () => heldGen;
export const docSource = () => source;
export const isPreSpread = () => preSpread;
export const numPages = () => pdf?.numPages ?? 0;
export const shownGeneration = () => shownGen;
export const sightGeneration = () => sightGen;
/** Whether the open of generation `gen` is still under way (it may yet take the screen). */
export const openPending = (gen) => gen !== 0 && gen === openingGen;
/** Whether input now is meant for a document (one on screen, or one whose picture shows). */
export const inSight = () => pdf !== null || openPending(sightGen);

/** The document key of the saved entries: the file's name and size. */
export const documentKey = (fileName, sizeBytes) => `${fileName}|${sizeBytes}`;

/** Whether the document held has had its first view on screen (not still drawing it). */
export const heldIsShown = () => pdf !== null && heldGen === shownGen;

/** The new document takes over in one step; answers the replaced document and source. */
export function commit(doc, src, fileName, sizeBytes, gen = 0) {
  heldGen = gen;
  const replaced = { doc: pdf, source: src === source ? null : source };
  pdf = doc;
  source = src;
  preSpread = false;
  name = fileName;
  size = sizeBytes;
  id = documentKey(fileName, sizeBytes);
  return replaced;
}

export function setPreSpread(value) {
  preSpread = value === true;
}

/** The open of generation `gen` has begun: an older open still under way is no longer pending. */
export function markOpening(gen) {
  openingGen = gen;
}

/** The picture of the document opened by `gen` is on screen: input from now on is meant for it. */
export function markInSight(gen) {
  if (gen === openingGen) sightGen = gen;
}

/**
 * The open of `gen` has ended: `shown` when its first view is on screen. An open that ends without
 * taking the screen hands the sight back to the document still shown.
 */
export function markOpenEnded(gen, shown) {
  if (shown) {
    shownGen = gen;
    sightGen = gen;
  } else if (sightGen === gen) {
    sightGen = shownGen;
  }
  if (openingGen === gen) openingGen = 0;
}

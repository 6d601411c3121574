// The page's elements, looked up once by app.js and handed to the modules here, so that no module
// touches the document when it is imported.

export const els = {};

export function bindElements(found) {
  Object.assign(els, found);
}

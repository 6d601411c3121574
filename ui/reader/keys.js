// The keyboard: which key does what. Pure; input.js acts on the answers.

export const TURN_EDGE = 0.1;

/** "home", "end", 1 (forward), -1 (back) or 0 for a key that does not move through the document. */
export function readerNavFromKey(event) {
  const names = [event.key, event.code];
  if (names.includes("Home")) return "home";
  if (names.includes("End")) return "end";
  if (names.some((n) => n === "ArrowRight" || n === "ArrowDown" || n === "PageDown")) return 1;
  if (names.some((n) => n === "ArrowLeft" || n === "ArrowUp" || n === "PageUp")) return -1;
  return 0;
}

const isLetter = (event, letter) => String(event.key ?? "").toLowerCase() === letter;
const noCtrlAlt = (event) => !event.ctrlKey && !event.altKey;
const isNamed = (event, name) => event.key === name || event.code === name;
// Alt with an arrow and nothing else: the way back and forward along the links followed.
const altArrow = (event, name) => event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey && isNamed(event, name);

// Tested top to bottom; the first row that applies names the action.
const SHORTCUT_ROWS = Object.freeze([
  [(e) => e.ctrlKey && isLetter(e, "o"), "open"],
  [(e) => e.ctrlKey && isLetter(e, "g"), "jump"],
  [(e, docOpen) => e.ctrlKey && !e.altKey && isLetter(e, "p") && docOpen, "print"],
  [(e, docOpen) => e.ctrlKey && isLetter(e, "f") && docOpen, "find"],
  [(e, docOpen) => e.key === "F3" && e.shiftKey && docOpen, "find-previous"],
  [(e, docOpen) => e.key === "F3" && docOpen, "find-next"],
  [(e, docOpen) => e.ctrlKey && !e.altKey && isLetter(e, "a") && docOpen, "select-all"],
  [(e, docOpen) => e.ctrlKey && !e.altKey && isLetter(e, "c") && docOpen, "copy"],
  [(e) => e.ctrlKey && e.key === "0", "zoom-reset"],
  [(e) => e.ctrlKey && e.key === "1", "display-primary"],
  [(e) => e.ctrlKey && e.key === "2", "display-secondary"],
  [(e) => e.key === "F11", "fullscreen"],
  [(e) => noCtrlAlt(e) && isLetter(e, "r"), "rotate"],
  [(e) => noCtrlAlt(e) && isLetter(e, "b"), "bookmark"],
  [(e) => noCtrlAlt(e) && isLetter(e, "d"), "spread"],
  [(e) => noCtrlAlt(e) && isLetter(e, "n"), "tone"],
  [(e) => noCtrlAlt(e) && isLetter(e, "u"), "zone-top"],
  [(e) => noCtrlAlt(e) && isLetter(e, "m"), "zone-middle"],
  [(e) => noCtrlAlt(e) && isLetter(e, "l"), "zone-bottom"],
  [(e, docOpen) => e.key === " " && noCtrlAlt(e) && !e.shiftKey && docOpen, "hints"],
  [(e, docOpen) => docOpen && altArrow(e, "ArrowLeft"), "link-back"],
  [(e, docOpen) => docOpen && altArrow(e, "ArrowRight"), "link-forward"],
]);

/** The action a key stands for, or null; docOpen tells whether a document is on screen. */
export function shortcutAction(event, docOpen) {
  const row = SHORTCUT_ROWS.find(([applies]) => applies(event, docOpen));
  return row ? row[1] : null;
}

/** What a click at the logical x fraction fx does: turn back (-1), forward (1), or nothing (0). */
export function edgeTurn(fx) {
  if (fx < TURN_EDGE) return -1;
  if (fx > 1 - TURN_EDGE) return 1;
  return 0;
}

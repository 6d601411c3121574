// The one path for everything that changes what is on screen.
//
// Turns, jumps, Home/End, zoom, zone zoom, the spread toggle, rotation, the re-fit after a resize,
// bookmarks and the open of a document are requests. The sequencer runs them one at a time, in the
// order they arrived, each to its end (a turn with its animation) before the next starts, so a
// key sequence sent without pauses ends where the same keys sent one by one end. Where a page
// turn happens: runTurn in turn.js, called from here.
//
// Where the reader merges or refuses input on purpose:
//   - Turns pressed while a turn runs share one queue slot: the latest replaces the one waiting,
//     so holding a key does not pile up turns that play on after it is released.
//   - Zoom (Ctrl+0, the zoom button) and zone zoom pressed while a turn runs or waits are
//     refused: they would act on a page the reader is leaving. The end of a Ctrl+wheel burst is
//     not refused: the label already shows its zoom, so it is drawn once the turn has ended.
//   - A later display (Home, End, a jump, D, R, a re-fit) empties the turn slot: the reader asked
//     for a place of its own, and a turn waiting from before would move away from it. (The slot
//     is there while a turn runs; a turn pressed while another request runs waits in line.)
//   - A jump replaces a jump still being drawn (its PDF.js render is cancelled); the same goes
//     for a re-fit, since only the newest window size matters.
//   - The open of a document ends whatever is running or waiting: all of it was asked of the
//     document that goes away.
//   - Every request but an open or a re-fit remembers the document on screen when it was made,
//     and is dropped if another document has been shown by the time its turn comes: input made
//     during an open never acts on the new document with the old one's page or zoom.

import { shownGeneration } from "./book.js";
import { runTurn, isTurning } from "./turn.js";
import { runZoom, runZone, runZoneClear } from "./zoom.js";
import { runShow, runSpread, runRotate, runRefit } from "./layout.js";
import { runBookmark } from "./bookmarks.js";

const HANDLERS = {
  turn: runTurn,
  show: runShow,
  zoom: runZoom,
  "wheel-zoom": runZoom,
  zone: runZone,
  "zone-clear": runZoneClear,
  spread: runSpread,
  rotate: runRotate,
  refit: runRefit,
  bookmark: runBookmark,
  open: (run, signal) => run(signal),
};

const DISPLAYS = new Set(["show", "spread", "rotate", "refit", "open"]);
const REFUSED_DURING_TURN = new Set(["zoom", "zone"]);
const REPLACES_RUNNING = new Set(["show", "refit"]);
const MERGED = new Set(["turn", "wheel-zoom"]);
const FOR_ANY_DOCUMENT = new Set(["open", "refit"]);

/**
 * A sequencer over handlers (kind -> async (arg, signal)); shownGeneration() names the document
 * on screen, isTurning() tells whether a turn's animation runs. The reader has one (below); the
 * unit tests make their own with handlers that only record.
 */
export function createSequencer({ handlers, shownGeneration: shown, isTurning: turning = () => false }) {
  const queue = [];
  let running = null;
  const idleWaiters = [];

  const dropWhere = (test) => {
    for (let i = queue.length - 1; i >= 0; i -= 1) {
      if (test(queue[i])) queue.splice(i, 1)[0].done(false);
    }
  };

  function turnBusy() {
    return running?.kind === "turn" || turning() || queue.some((r) => r.kind === "turn");
  }

  function request(kind, arg) {
    if (!Object.hasOwn(handlers, kind)) return Promise.reject(new Error(`unknown request ${kind}`));
    if (REFUSED_DURING_TURN.has(kind) && turnBusy()) return Promise.resolve(false);

    if (MERGED.has(kind)) {
      const waiting = queue.at(-1);
      if (waiting?.kind === kind && (kind !== "turn" || running?.kind === "turn")) {
        waiting.arg = arg;
        return waiting.promise;
      }
    }
    if (kind === "open") {
      dropWhere(() => true);
      running?.controller.abort();
    } else if (DISPLAYS.has(kind)) {
      // The slot exists while a turn runs; a turn that waits behind another request is input
      // in its own right and keeps its place.
      if (running?.kind === "turn") dropWhere((r) => r.kind === "turn");
      if (REPLACES_RUNNING.has(kind) && running?.kind === kind) running.controller.abort();
    }

    const req = { kind, arg, shown: shown(), controller: new AbortController() };
    req.promise = new Promise((resolve, reject) => {
      req.done = resolve;
      req.fail = reject;
    });
    queue.push(req);
    pump();
    return req.promise;
  }

  async function pump() {
    if (running) return;
    while (queue.length > 0) {
      const req = queue.shift();
      if (!FOR_ANY_DOCUMENT.has(req.kind) && req.shown !== shown()) {
        req.done(false);
        continue;
      }
      running = req;
      try {
        await handlers[req.kind](req.arg, req.controller.signal);
        req.done(!req.controller.signal.aborted);
      } catch (err) {
        req.fail(err);
      } finally {
        running = null;
      }
    }
    for (const resolve of idleWaiters.splice(0)) resolve();
  }

  const busy = () => running !== null || queue.length > 0;

  return {
    request,
    turnBusy,
    /** True from the start of a turn (its render) to the end of its animation. */
    turnRunning: () => running?.kind === "turn" || turning(),
    busy,
    /** The direction of the turn waiting in the slot, or 0. */
    waitingTurn: () => queue.find((r) => r.kind === "turn")?.arg ?? 0,
    /** Fulfilled once nothing runs or waits. */
    idle: () => (busy() ? new Promise((resolve) => idleWaiters.push(resolve)) : Promise.resolve()),
  };
}

const reader = createSequencer({ handlers: HANDLERS, shownGeneration, isTurning });

/**
 * Asks for a change of what is on screen. Answers a promise fulfilled once the request has run
 * (true) or was dropped, refused or overtaken (false); it rejects with the error of a request
 * that failed (a page that cannot be drawn), after which the next request runs as usual.
 */
export const request = reader.request;
export const { turnBusy, turnRunning, busy, waitingTurn, idle } = reader;

/** A request from the user's input: its failure is logged, nobody waits for it. */
export function send(kind, arg) {
  request(kind, arg).catch((err) => console.error(`${kind} failed`, err));
}

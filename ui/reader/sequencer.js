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
//   - The open of a document ends whatever is running or waiting for the document that goes away;
//     input already meant for the new document (see below) waits behind the open.
//   - Every request but an open or a re-fit remembers the document in sight when it was made, and
//     is dropped if another document has been shown by the time its turn comes: input made while
//     the old document is on screen never acts on the new one with the old one's page or zoom.
//   - A document is in sight from its first picture on screen (the host's kept picture or preview,
//     or the reader's own first frame). Input made from then on is meant for it: it waits, in
//     order, behind the document's open and runs once the reader holds the document; it is
//     dropped if that open fails or is overtaken.
//   - Requests that choose where to go from what is on screen (a find step, a link, the link
//     history) are "act" requests: their choice is made when they run, from the view as it is
//     then, not when the key was pressed; the requests that carry it out run next, before input
//     that came after. Boxes that take typing (the jump box, find) open at once once the
//     document is held, and as an "act" request while it still opens.

import { shownGeneration, sightGeneration, openPending } from "./book.js";
import { runTurn, isTurning } from "./turn.js";
import { runZoom, runWheelZoom, runZone, runZoneFollow, runZoneClear } from "./zoom.js";
import { runShow, runSpread, runRotate, runRefit } from "./layout.js";
import { runBookmark } from "./bookmarks.js";

const HANDLERS = {
  turn: runTurn,
  show: runShow,
  zoom: runZoom,
  "wheel-zoom": runWheelZoom,
  zone: runZone,
  "zone-follow": runZoneFollow,
  "zone-clear": runZoneClear,
  spread: runSpread,
  rotate: runRotate,
  refit: runRefit,
  bookmark: runBookmark,
  open: (run, signal) => run(signal),
  // a choice made from the view as it is when the request runs; what it asks for next is a
  // request of its own, queued behind it
  act: (choose) => {
    choose();
  },
};

const DISPLAYS = new Set(["show", "spread", "rotate", "refit", "open"]);
const REFUSED_DURING_TURN = new Set(["zoom", "zone"]);
const REPLACES_RUNNING = new Set(["show", "refit"]);
const MERGED = new Set(["turn", "wheel-zoom"]);
const FOR_ANY_DOCUMENT = new Set(["open", "refit"]);

/**
 * A sequencer over handlers (kind -> async (arg, signal)); shownGeneration() names the document the
 * reader holds and shows, sightGeneration() the one whose picture is on screen (the same, or a
 * newer one whose open has not yet taken over), pending(gen) whether that open is still under
 * way; isTurning() tells whether a turn's animation runs. The reader has one (below); the unit
 * tests make their own with handlers that only record.
 */
export function createSequencer({
  handlers, shownGeneration: shown, sightGeneration: sight = shown, pending = () => false, isTurning: turning = () => false,
}) {
  const queue = [];
  let running = null;
  const idleWaiters = [];
  // While an "act" request makes its choice, the requests it makes go to the front of the queue,
  // in the order made: they carry out that choice before anything pressed after it.
  let choosing = false;
  let chosen = 0;

  const dropWhere = (test) => {
    for (let i = queue.length - 1; i >= 0; i -= 1) {
      if (test(queue[i])) queue.splice(i, 1)[0].done(false);
    }
  };

  function turnBusy() {
    return running?.kind === "turn" || turning() || queue.some((r) => r.kind === "turn");
  }

  /** `doc`: the document the request is for; the one in sight unless said (an open names its own). */
  function request(kind, arg, doc = sight()) {
    if (!Object.hasOwn(handlers, kind)) return Promise.reject(new Error(`unknown request ${kind}`));
    if (REFUSED_DURING_TURN.has(kind) && turnBusy()) return Promise.resolve(false);

    if (MERGED.has(kind) && !choosing) {
      const waiting = queue.at(-1);
      if (waiting?.kind === kind && waiting.doc === doc && (kind !== "turn" || running?.kind === "turn")) {
        waiting.arg = arg;
        return waiting.promise;
      }
    }
    if (kind === "open") {
      // what was asked of the document that goes away ends; input already meant for this one waits
      dropWhere((r) => r.doc !== doc || r.kind === "open");
      running?.controller.abort();
    } else if (DISPLAYS.has(kind)) {
      // The slot exists while a turn runs; a turn that waits behind another request is input
      // in its own right and keeps its place.
      if (running?.kind === "turn") dropWhere((r) => r.kind === "turn");
      if (REPLACES_RUNNING.has(kind) && running?.kind === kind) running.controller.abort();
    }

    const req = { kind, arg, doc, controller: new AbortController() };
    req.promise = new Promise((resolve, reject) => {
      req.done = resolve;
      req.fail = reject;
    });
    // the open goes before the input that waits for its document
    if (kind === "open") queue.unshift(req);
    else if (choosing) queue.splice(chosen++, 0, req);
    else queue.push(req);
    pump();
    return req.promise;
  }

  async function pump() {
    if (running) return;
    while (queue.length > 0) {
      const req = queue[0];
      if (!FOR_ANY_DOCUMENT.has(req.kind) && req.doc !== shown()) {
        // meant for a document still opening: it waits for that open (which goes first)
        if (pending(req.doc)) break;
        queue.shift().done(false);
        continue;
      }
      queue.shift();
      running = req;
      try {
        let work;
        if (req.kind === "act") {
          choosing = true;
          chosen = 0;
          try {
            work = handlers.act(req.arg, req.controller.signal);
          } finally {
            choosing = false;
          }
        } else {
          work = handlers[req.kind](req.arg, req.controller.signal);
        }
        await work;
        req.done(!req.controller.signal.aborted);
      } catch (err) {
        req.fail(err);
      } finally {
        running = null;
      }
    }
    if (queue.length === 0) for (const resolve of idleWaiters.splice(0)) resolve();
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
    /** Looks at the waiting requests again: an open has ended without taking the screen. */
    settle: () => pump(),
    /** Fulfilled once nothing runs or waits. */
    idle: () => (busy() ? new Promise((resolve) => idleWaiters.push(resolve)) : Promise.resolve()),
  };
}

const reader = createSequencer({ handlers: HANDLERS, shownGeneration, sightGeneration, pending: openPending, isTurning });

/**
 * Asks for a change of what is on screen. Answers a promise fulfilled once the request has run
 * (true) or was dropped, refused or overtaken (false); it rejects with the error of a request
 * that failed (a page that cannot be drawn), after which the next request runs as usual.
 */
export const request = reader.request;
export const { turnBusy, turnRunning, busy, waitingTurn, idle, settle } = reader;

/** A request from the user's input: its failure is logged, nobody waits for it. */
export function send(kind, arg) {
  request(kind, arg).catch((err) => console.error(`${kind} failed`, err));
}

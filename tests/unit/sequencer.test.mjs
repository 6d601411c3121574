// The sequencer's rules, with handlers that only record what ran and wait until released.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createSequencer } from '../../ui/reader/sequencer.js';

/** A sequencer whose handlers log "kind:arg" and, for kinds in `held`, wait for release(). */
function harness({ held = [] } = {}) {
  const log = [];
  const gates = [];
  let shown = 1;
  let turning = false;
  const handler = (kind) => async (arg, signal) => {
    log.push(`${kind}:${typeof arg === 'function' ? 'fn' : arg}`);
    if (held.includes(kind)) {
      turning = kind === 'turn';
      await new Promise((resolve) => gates.push(resolve));
      turning = false;
    }
    if (kind === 'fail') throw new Error('cannot draw');
    if (kind === 'open') shown += 1;
    return signal.aborted;
  };
  const kinds = ['turn', 'show', 'zoom', 'wheel-zoom', 'zone', 'zone-clear', 'spread', 'rotate', 'refit', 'bookmark', 'open', 'fail'];
  const seq = createSequencer({
    // an act makes its choice at once, as the reader's does
    handlers: { ...Object.fromEntries(kinds.map((k) => [k, handler(k)])), act: (choose) => { log.push('act'); choose(); } },
    shownGeneration: () => shown,
    isTurning: () => turning,
  });
  const release = async () => {
    gates.shift()?.();
    await new Promise((r) => setTimeout(r, 0));
  };
  const drain = async () => {
    while (seq.busy()) await release();
  };
  return { seq, log, release, drain, showAnother: () => { shown += 1; } };
}

test('requests run one at a time in the order they came', async () => {
  const h = harness({ held: ['spread'] });
  const results = [h.seq.request('spread'), h.seq.request('turn', 1), h.seq.request('show', 'first')];
  assert.deepEqual(h.log, ['spread:undefined'], 'the next waits for the running one');
  await h.drain();
  // the turn waited behind D as any request does, then Home
  assert.deepEqual(h.log, ['spread:undefined', 'turn:1', 'show:first']);
  assert.deepEqual(await Promise.all(results), [true, true, true]);
});

test('what an act chooses runs before input that came after it', async () => {
  const h = harness({ held: ['zoom'] });
  h.seq.request('zoom', 1);
  h.seq.request('act', () => { h.seq.request('show', 'a1'); h.seq.request('turn', 1); });
  h.seq.request('act', () => h.seq.request('show', 'b'));
  h.seq.request('turn', -1);
  await h.drain();
  assert.deepEqual(h.log, ['zoom:1', 'act', 'show:a1', 'turn:1', 'act', 'show:b', 'turn:-1']);
});

test('rules for input that comes while a turn runs', async (t) => {
  const cases = [
    // [what, requests after the running turn (kind, arg), what runs after it]
    ['turns share one slot, the latest winning', [['turn', 1], ['turn', 1], ['turn', -1]], ['turn:-1']],
    ['zoom and zone zoom are refused', [['zoom', 2], ['zone', 'top'], ['turn', 1]], ['turn:1']],
    ['the end of a wheel burst waits for the turn', [['wheel-zoom', 1.1], ['wheel-zoom', 1.21]], ['wheel-zoom:1.21']],
    ['a display empties the turn slot', [['turn', 1], ['show', 'last']], ['show:last']],
    ['a turn after a display stays', [['spread'], ['turn', 1]], ['spread:undefined', 'turn:1']],
    ['a turn behind another request is not merged into', [['turn', 1], ['bookmark'], ['turn', -1]], ['turn:1', 'bookmark:undefined', 'turn:-1']],
  ];
  for (const [what, reqs, after] of cases) {
    await t.test(what, async () => {
      const h = harness({ held: ['turn'] });
      h.seq.request('turn', 1);
      for (const [kind, arg] of reqs) h.seq.request(kind, arg);
      await h.drain();
      assert.deepEqual(h.log.slice(1), after);
    });
  }
});

test('a turn pressed while another request runs waits in line, and a later display keeps it', async () => {
  const h = harness({ held: ['rotate'] });
  const results = [h.seq.request('rotate', 'cycle'), h.seq.request('turn', 1), h.seq.request('rotate', 'cycle')];
  await h.drain();
  assert.deepEqual(h.log, ['rotate:cycle', 'turn:1', 'rotate:cycle']);
  assert.deepEqual(await Promise.all(results), [true, true, true]);
});

test('the slot reports the waiting turn, and busy() covers what waits', async () => {
  const h = harness({ held: ['turn'] });
  h.seq.request('turn', 1);
  h.seq.request('turn', -1);
  assert.equal(h.seq.waitingTurn(), -1);
  assert.equal(h.seq.turnBusy(), true);
  await h.drain();
  assert.equal(h.seq.waitingTurn(), 0);
  assert.equal(h.seq.busy(), false);
  await h.seq.idle();
});

test('an open ends what runs and drops what waits', async () => {
  const h = harness({ held: ['show'] });
  const jump = h.seq.request('show', 7);
  const turn = h.seq.request('turn', 1);
  const opened = h.seq.request('open', () => {});
  await h.drain();
  assert.deepEqual(h.log, ['show:7', 'open:fn']);
  assert.equal(await jump, false, 'the running jump was aborted');
  assert.equal(await turn, false);
  assert.equal(await opened, true);
});

test('input made at one document never acts on the next', async () => {
  const h = harness({ held: ['open'] });
  h.seq.request('open', () => {});
  // keys pressed while the new document is being put on screen
  const pressed = [h.seq.request('turn', 1), h.seq.request('bookmark'), h.seq.request('zone', 'top'), h.seq.request('refit')];
  await h.drain();
  assert.deepEqual(h.log, ['open:fn', 'refit:undefined'], 'only the re-fit, which asks nothing of a page, applies');
  assert.deepEqual(await Promise.all(pressed), [false, false, false, true]);
});

test('a jump replaces a jump still being drawn; a failure rejects and the queue goes on', async () => {
  const h = harness({ held: ['show'] });
  const first = h.seq.request('show', 300);
  const second = h.seq.request('show', 2);
  await h.drain();
  assert.equal(await first, false);
  assert.equal(await second, true);

  const failing = h.seq.request('fail');
  const next = h.seq.request('show', 1);
  await assert.rejects(failing, /cannot draw/);
  await h.drain();
  assert.equal(await next, true);
  await assert.rejects(h.seq.request('nonsense'), /unknown request/);
});

// Input made while a document's picture shows (its open still under way) is meant for it.
function sightHarness() {
  const log = [];
  const docs = { shown: 1, sight: 1, opening: 0 };
  const handler = (kind) => async (arg) => {
    log.push(`${kind}:${typeof arg === 'function' ? 'fn' : arg}`);
    if (typeof arg === 'function') await arg();
  };
  const seq = createSequencer({
    handlers: Object.fromEntries(['turn', 'show', 'open', 'act'].map((k) => [k, handler(k)])),
    shownGeneration: () => docs.shown,
    sightGeneration: () => docs.sight,
    pending: (gen) => gen === docs.opening,
  });
  return { seq, log, docs };
}

test('input at the first sight of a document waits for its open and runs after it, in order', async (t) => {
  const cases = [
    // [what, the open's outcome, what runs]
    ['the open takes the screen: the keys act on the new document', 'shown', ['open:fn', 'turn:1', 'turn:1', 'show:last']],
    ['the open fails: the keys kept for it are dropped', 'failed', ['open:fn']],
  ];
  for (const [what, outcome, expected] of cases) {
    await t.test(what, async () => {
      const h = sightHarness();
      await h.seq.request('turn', 1); // at the old document, before the new one shows
      h.docs.opening = 2;
      h.docs.sight = 2; // the new document's picture is on screen
      const kept = [h.seq.request('turn', 1), h.seq.request('turn', 1), h.seq.request('show', 'last')];
      await new Promise((r) => setTimeout(r, 0));
      const opened = h.seq.request('open', () => {
        if (outcome === 'shown') h.docs.shown = 2;
      }, 2);
      await opened;
      if (outcome !== 'shown') {
        h.docs.opening = 0;
        h.docs.sight = 1;
        h.seq.settle();
      }
      await h.seq.idle();
      // the turn at the old document ran before the open was asked for; the rest follow it
      assert.deepEqual(h.log, ['turn:1', ...expected]);
      assert.deepEqual(await Promise.all(kept), expected.length > 1 ? [true, true, true] : [false, false, false]);
    });
  }
});

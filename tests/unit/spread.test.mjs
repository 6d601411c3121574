// Spread grouping, turn targets and the scanned-double-page vote.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  spreadStart, viewPages, turnTarget, indicatorText, pagesToSampleForPreSpread, columnInk, meanInk,
  voteCarried, detectPreSpread,
} from '../../ui/reader/spread.js';

test('the cover stands alone, then even-odd pairs; an odd last page stands alone', () => {
  const cases = [
    // [page, numPages, active, view]
    [1, 10, true, [1]],
    [2, 10, true, [2, 3]],
    [3, 10, true, [2, 3]],
    [9, 10, true, [8, 9]],
    [10, 10, true, [10]],
    [10, 11, true, [10, 11]],
    [2, 2, true, [2]],
    [5, 10, false, [5]],
    [1, 0, true, []],
  ];
  for (const [page, count, active, pages] of cases) {
    assert.deepEqual(viewPages(page, count, active), pages, `page ${page} of ${count}, spread ${active}`);
  }
  assert.equal(spreadStart(7, true), 6);
  assert.equal(spreadStart(7, false), 7);
  assert.equal(spreadStart(0, true), 1);
});

test('turn targets move a page, or a spread, from any page of it', () => {
  const cases = [
    [1, 1, true, 2], [2, 1, true, 4], [3, 1, true, 4], [2, -1, true, 1], [5, -1, true, 2], [1, -1, true, -1],
    [4, 1, false, 5], [4, -1, false, 3],
  ];
  for (const [page, dir, active, target] of cases) {
    assert.equal(turnTarget(page, dir, active), target, `from ${page} by ${dir}, spread ${active}`);
  }
});

test('the indicator names the view and the count', () => {
  assert.equal(indicatorText([4, 5], 10), '4-5 / 10');
  assert.equal(indicatorText([1], 10), '1 / 10');
});

test('the vote samples a few pages and carries on one strong or two likely ones', () => {
  assert.deepEqual(pagesToSampleForPreSpread(1), [1]);
  const many = pagesToSampleForPreSpread(60);
  assert.ok(many.length >= 2 && many.length <= 5 && !many.includes(1), JSON.stringify(many));
  assert.ok(many.every((p) => p >= 1 && p <= 60));
  assert.deepEqual([voteCarried(0, 1), voteCarried(2, 0), voteCarried(1, 0), voteCarried(0, 0)], [true, true, false, false]);
});

test('column ink reads dark columns as ink and skips columns outside the sample', () => {
  // 4 x 2 pixels: black, white, mid grey, black in both rows
  const row = [0, 0, 0, 255, 255, 255, 255, 255, 128, 128, 128, 255, 0, 0, 0, 255];
  const ink = columnInk(Uint8ClampedArray.from([...row, ...row]), 4, 2);
  assert.deepEqual(Array.from(ink, (v) => Math.round(v * 100) / 100), [1, 0, 0.5, 1]);
  assert.equal(meanInk(ink, 0, 2), 0.5);
  assert.equal(meanInk(ink, 3, 10), 1, 'columns past the end are left out');
});

test('a document of narrow pages is never taken for scanned double pages; unreadable pages are left out', async () => {
  const page = (w, h) => ({ getViewport: () => ({ width: w, height: h }) });
  const doc = (pages) => ({
    numPages: pages.length,
    getPage: async (n) => {
      const p = pages[n - 1];
      if (p instanceof Error) throw p;
      return p;
    },
  });
  assert.equal(await detectPreSpread(doc([page(600, 800), page(600, 800), page(600, 800)])), false);
  assert.equal(await detectPreSpread(doc([new Error('broken'), new Error('broken'), new Error('broken')])), false);
});

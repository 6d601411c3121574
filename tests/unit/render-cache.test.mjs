// The cache of drawn views.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RenderCache } from '../../ui/reader/render-cache.js';

test('the oldest view leaves first, a hit makes a view the newest, a view leaves through onDrop', () => {
  const dropped = [];
  const cache = new RenderCache(3, (c) => dropped.push(c));
  for (const k of [1, 2, 3]) cache.put(k, `c${k}`, 1);
  assert.equal(cache.get(1, 1), 'c1');
  cache.put(4, 'c4', 1);
  assert.deepEqual(dropped, ['c2']);
  assert.deepEqual(cache.keys(), [3, 1, 4]);
  cache.clear();
  assert.deepEqual(dropped.sort(), ['c1', 'c2', 'c3', 'c4']);
  assert.deepEqual(cache.keys(), []);
});

test('a view drawn at another scale is a miss; a replaced canvas is dropped, the same one is not', () => {
  const dropped = [];
  const cache = new RenderCache(7, (c) => dropped.push(c));
  cache.put('s2', 'a', 1.5);
  assert.equal(cache.get('s2', 1.5000000001), 'a', 'floating error is no change of scale');
  assert.equal(cache.get('s2', 1.6), null);
  cache.put('s2', 'a', 1.6);
  assert.deepEqual(dropped, []);
  cache.put('s2', 'b', 1.6);
  assert.deepEqual(dropped, ['a']);
});

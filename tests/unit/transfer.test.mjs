// Transfer functions in this engine's canvas: PDF.js's table filters read back into byte tables,
// and colours and pixels sent through them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { transferTables, tableBytes, mapColour, mapPixels } from '../../ui/reader/transfer.js';

// A stand-in for the SVG filter PDF.js adds: <filter><feComponentTransfer><feFuncR tableValues=…>…
const filterElement = (tables) => ({
  children: [{
    children: Object.entries(tables).map(([localName, values]) => ({ localName, getAttribute: () => values })),
  }],
});
const table = (f) => Array.from({ length: 256 }, (_, i) => f(i) / 255).join(',');

test('a discrete table gives each input byte its entry', () => {
  const cases = [
    { name: '256 entries, identity', text: table((i) => i), at: [[0, 0], [51, 51], [255, 255]] },
    { name: '256 entries, constant full', text: table(() => 255), at: [[0, 255], [128, 255]] },
    { name: 'two entries: a threshold at the middle', text: '0 1', at: [[0, 0], [127, 0], [128, 255], [255, 255]] },
    { name: 'three entries', text: '1,0.5,0', at: [[0, 255], [85, 128], [170, 0], [255, 0]] },
  ];
  for (const c of cases) {
    const bytes = tableBytes(c.text);
    for (const [v, want] of c.at) assert.equal(bytes[v], want, `${c.name}: ${v}`);
  }
  for (const bad of [undefined, '', 'a,b', '1,,NaN']) assert.equal(tableBytes(bad), null, String(bad));
});

test('only PDF.js\'s transfer tables are read from a filter value', () => {
  const elements = {
    g_d1_transfer_map_0: filterElement({ feFuncR: table(() => 255), feFuncG: table((i) => i), feFuncB: table((i) => i) }),
    g_d1_transfer_map_1: filterElement({ feFuncR: table((i) => i) }),
  };
  const find = (id) => elements[id] ?? null;
  const red = transferTables('url(#g_d1_transfer_map_0)', find);
  assert.deepEqual([red[0][51], red[1][51], red[2][51]], [255, 51, 51]);
  // with the page's address before the name, as PDF.js writes it when the page has one
  assert.equal(transferTables('url(lectorn://app/index.html#g_d1_transfer_map_0)', find)[0][0], 255);
  for (const value of ['none', '', 'grayscale(1)', 'url(#g_d1_alpha_map_0)', 'url(#g_d1_transfer_map_1)', 'url(#g_d1_transfer_map_9)'])
    assert.equal(transferTables(value, find), null, value);
});

test('colours and pixels go through the tables', () => {
  const t = [tableBytes(table(() => 255)), tableBytes(table((i) => i)), tableBytes(table((i) => 255 - i))];
  const cases = [
    ['#333333', 'rgb(255, 51, 204)'],
    ['rgba(10, 20, 30, 0.5)', 'rgba(255, 20, 225, 0.5)'],
    ['rgb(0, 0, 0)', 'rgba(255, 0, 255, 1)'],
    ['transparent', 'transparent'],
  ];
  for (const [css, want] of cases) assert.equal(mapColour(css, t), want, css);
  const px = new Uint8ClampedArray([0, 0, 0, 255, 100, 150, 200, 7]);
  mapPixels(px, t);
  assert.deepEqual([...px], [255, 0, 255, 255, 255, 150, 55, 7]);
});

// The ten message catalogues: complete where they must be, translated where they claim to be.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from './harness.mjs';

const IDS = ['en', 'zh', 'hi', 'es', 'ar', 'bn', 'fr', 'ru', 'pt', 'ur'];
const load = (id) => JSON.parse(readFileSync(join(ROOT, 'ui/locales', `${id}.json`), 'utf8'));
const cats = Object.fromEntries(IDS.map((id) => [id, load(id)]));
const isWebKey = (k) => k.startsWith('web');
const readerKeys = Object.keys(cats.en).filter((k) => !isWebKey(k));

const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
const tags = (text) => [...text.matchAll(/<\/?([a-z]+)/g)].map((m) => m[1]).sort();
// a text that must read the same in every language: the product's name
const SAME_EVERYWHERE = ['docTitle', 'appName'];

test('English holds every reader key; every catalogue holds only texts', () => {
  assert.equal(readerKeys.length, 136);
  assert.equal(Object.keys(cats.en).filter(isWebKey).length, 14);
  assert.deepEqual(Object.keys(cats.zh).sort(), Object.keys(cats.en).sort());
  for (const id of IDS) for (const [k, v] of Object.entries(cats[id])) assert.equal(typeof v, 'string', `${id}.${k}`);
});

for (const id of IDS.filter((id) => id !== 'en')) {
  test(`${id} translates every reader key and keeps placeholders, markup and the product's name`, () => {
    const cat = cats[id];
    assert.deepEqual(readerKeys.filter((k) => !(k in cat)), [], `${id} lacks keys`);
    assert.deepEqual(Object.keys(cat).filter((k) => !(k in cats.en)), [], `${id} has keys unknown to English`);
    const same = [];
    for (const k of readerKeys) {
      assert.deepEqual(placeholders(cat[k]), placeholders(cats.en[k]), `${id}.${k} placeholders`);
      assert.deepEqual(tags(cat[k]), tags(cats.en[k]), `${id}.${k} markup`);
      assert.ok(cat[k].trim() !== '', `${id}.${k} is empty`);
      if (cat[k] === cats.en[k] && !SAME_EVERYWHERE.includes(k)) same.push(k);
    }
    for (const k of SAME_EVERYWHERE) assert.equal(cat[k], 'Lectorn', `${id}.${k}`);
    // a few short texts may be spelt as in English (French "Portrait", a bare "{pct}%")
    assert.ok(same.length <= 6, `${id} leaves these texts in English: ${same.join(', ')}`);
  });
}

test('the request mailbox in every hint is the one the request goes to', async () => {
  const { LANG_REQUEST_MAIL } = await import(join(ROOT, 'ui/lang-request.js'));
  for (const id of IDS) assert.ok(cats[id].langRequestHint.includes(LANG_REQUEST_MAIL), id);
});

test('fixed English texts read as the user expects', () => {
  const fill = (s, p) => Object.entries(p).reduce((t, [k, v]) => t.replaceAll(`{${k}}`, String(v)), s);
  assert.equal(fill(cats.en.bookmarkAdded, { page: 12 }), 'Bookmark added: page 12');
  assert.equal(fill(cats.en.partZoomToast, { zone: cats.en.partTop, key: 'U' }), 'Top zoom · tap same zone or U to restore');
  assert.equal(fill(cats.en.portraitToast, { side: cats.en.sideRight, way: cats.en.wayCCW }), 'Portrait · top toward right · stand laptop counter-clockwise · R to cycle');
});

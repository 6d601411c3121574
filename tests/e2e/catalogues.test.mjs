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

// a counted text holds one form per plural category of its language (at least "other")
const forms = (v) => (typeof v === 'string' ? [v] : Object.values(v));
const placeholders = (v) => [...new Set(forms(v).flatMap((f) => [...f.matchAll(/\{(\w+)\}/g)].map((m) => m[1])))].sort();
const tags = (v) => forms(v).flatMap((f) => [...f.matchAll(/<\/?([a-z]+)/g)].map((m) => m[1])).sort();
const DOC_LANG = { zh: 'zh-CN', pt: 'pt-BR' };
const categories = (id) => new Intl.PluralRules(DOC_LANG[id] ?? id).resolvedOptions().pluralCategories;
// a text that must read the same in every language: the product's name
const SAME_EVERYWHERE = ['docTitle', 'appName'];

test('English holds every reader key; every catalogue holds only texts', () => {
  assert.equal(readerKeys.length, 152);
  assert.equal(Object.keys(cats.en).filter(isWebKey).length, 14);
  assert.deepEqual(Object.keys(cats.zh).sort(), Object.keys(cats.en).sort());
  for (const id of IDS) {
    for (const [k, v] of Object.entries(cats[id])) {
      if (typeof v === 'string') continue;
      assert.ok(v && typeof v === 'object' && typeof v.other === 'string', `${id}.${k} is a text or has plural forms`);
      for (const [form, text] of Object.entries(v)) {
        assert.ok(categories(id).includes(form), `${id}.${k}: ${form} is not a plural form of ${id}`);
        assert.equal(typeof text, 'string', `${id}.${k}.${form}`);
      }
    }
  }
});

for (const id of IDS.filter((id) => id !== 'en')) {
  test(`${id} translates every reader key and keeps placeholders, markup and the product's name`, () => {
    const cat = cats[id];
    assert.deepEqual(readerKeys.filter((k) => !(k in cat)), [], `${id} lacks keys`);
    assert.deepEqual(Object.keys(cat).filter((k) => !(k in cats.en)), [], `${id} has keys unknown to English`);
    const same = [];
    for (const k of readerKeys) {
      // every plural form on its own holds every placeholder
      for (const form of forms(cat[k])) assert.deepEqual(placeholders(form), placeholders(cats.en[k]), `${id}.${k} placeholders`);
      assert.deepEqual(tags(cat[k]), tags(cats.en[k]), `${id}.${k} markup`);
      assert.ok(forms(cat[k]).every((f) => f.trim() !== ''), `${id}.${k} is empty`);
      if (JSON.stringify(cat[k]) === JSON.stringify(cats.en[k]) && !SAME_EVERYWHERE.includes(k)) same.push(k);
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

test('fixed English texts read as the user expects', async () => {
  const fill = (s, p) => Object.entries(p).reduce((t, [k, v]) => t.replaceAll(`{${k}}`, String(v)), s);
  assert.equal(fill(cats.en.bookmarkAdded, { page: 12 }), 'Bookmark added: page 12');
  assert.equal(fill(cats.en.partZoomToast, { zone: cats.en.partTop, key: 'U' }), 'Top zoom · tap same zone or U to restore');
  const { pluralCategory } = await import(join(ROOT, 'ui/i18n.js'));
  for (const [n, text] of [[1, '/ 1 page'], [2, '/ 2 pages'], [300, '/ 300 pages']])
    assert.equal(fill(cats.en.jumpTotal[pluralCategory('en', n)], { n }), text);
  assert.equal(fill(cats.en.portraitToast, { side: cats.en.sideRight, way: cats.en.wayCCW }), 'Portrait · top toward right · stand laptop counter-clockwise · R to cycle');
});

// What shows before a catalogue loads is the fallback language's own text.
test("the reader's built-in texts are English, as in the English catalogue", () => {
  const html = readFileSync(join(ROOT, 'ui/index.html'), 'utf8');
  assert.match(html, /<html lang="en"/);
  const unescape = (s) => s.replaceAll('&quot;', '"').replaceAll('&lt;', '<').replaceAll('&gt;', '>').replaceAll('&amp;', '&');
  const differ = [];
  for (const m of html.matchAll(/<[a-z]+[^<>]*\sdata-i18n="(\w+)"[^<>]*>([^<]*)/g)) {
    if (m[0].includes('data-i18n-attr') || m[0].startsWith('<title')) continue;
    if (unescape(m[2]) !== cats.en[m[1]]) differ.push(`${m[1]}: ${m[2]}`);
  }
  for (const m of html.matchAll(/\sdata-i18n-title="(\w+)"[^<>]*?\stitle="([^"]*)"/g))
    if (unescape(m[2]) !== cats.en[m[1]]) differ.push(`${m[1]} (title): ${m[2]}`);
  assert.deepEqual(differ, []);
  assert.deepEqual(html.match(/[\u3000-\u9fff]+/g), null, 'Chinese left in the markup');
});

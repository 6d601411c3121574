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

// texts that stay English in the eight translated languages: support, display switching, scanned
// spreads, and the edge hints with the shortcut overlay
const UNTRANSLATED = [
  'btnSupport', 'btnSupportTitle', 'supportNote',
  'btnMonitorTitle', 'monitorGoPrimary', 'monitorGoSecondary', 'monitorMovedPrimary', 'monitorMovedSecondary',
  'monitorSecondaryMissing', 'monitorPrimaryMissing', 'monitorMoveFailed', 'monitorDesktopOnly',
  'preSpreadDetected', 'preSpreadNoSpread', 'preSpreadBtnTitle',
  'hintPrevTitle', 'hintNextTitle', 'hintPrevKeysHtml', 'hintNextKeysHtml', 'hintOverlayTitle', 'hintOverlayFoot',
  'hintRowTurn', 'hintRowBookmark', 'hintRowSpread', 'hintRowRotate', 'hintRowZoom', 'hintRowJump', 'hintRowMonitor',
  'hintRowFullscreen', 'hintRowEsc', 'hintRowLinkBack', 'hintRowFind', 'hintRowFindNext', 'hintRowSelect',
  // find in the document: English and Chinese until the translation step has done the others
  'btnFind', 'btnFindTitle', 'findPlaceholder', 'findCount', 'findNone', 'findPrevTitle', 'findNextTitle',
  'findCloseTitle', 'findWrappedEnd', 'findWrappedStart',
].sort();
// new texts in English and Chinese that the eight other languages do not have yet (they fall back
// to English until their translations come)
const AWAITING = ['passwordTitle', 'passwordLabel', 'passwordWrong', 'passwordOpen', 'passwordCancel'];

const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
const tags = (text) => [...text.matchAll(/<\/?([a-z]+)/g)].map((m) => m[1]).sort();

test('English and Chinese hold every reader key; every catalogue holds only texts', () => {
  assert.equal(readerKeys.length, 129);
  assert.equal(Object.keys(cats.en).filter(isWebKey).length, 14);
  assert.deepEqual(Object.keys(cats.zh).sort(), Object.keys(cats.en).sort());
  for (const id of IDS) for (const [k, v] of Object.entries(cats[id])) assert.equal(typeof v, 'string', `${id}.${k}`);
});

for (const id of ['hi', 'es', 'ar', 'bn', 'fr', 'ru', 'pt', 'ur']) {
  test(`${id} translates exactly the 81 keys and keeps placeholders and markup`, () => {
    const cat = cats[id];
    const missing = readerKeys.filter((k) => !(k in cat)).sort();
    assert.deepEqual(missing, [...UNTRANSLATED, ...AWAITING].sort());
    assert.ok(Object.keys(cat).every((k) => k in cats.en), 'no key unknown to English');
    let same = 0;
    for (const k of readerKeys.filter((k) => k in cat)) {
      assert.deepEqual(placeholders(cat[k]), placeholders(cats.en[k]), `${id}.${k} placeholders`);
      assert.deepEqual(tags(cat[k]), tags(cats.en[k]), `${id}.${k} markup`);
      if (cat[k] === cats.en[k]) same++;
    }
    assert.ok(same <= 8, `${id} leaves ${same} texts in English`);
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

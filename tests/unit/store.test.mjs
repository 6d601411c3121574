// The store's repairs, migration, retry delays and bookmarks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  store, parseStoredText, repairStoreData, migrateLegacy, nextRetryDelay, storedBookmarks, bookmarksShown,
  setBookmarks, savedEntry, entryFor,
} from '../../ui/reader/store.js';

test('a stored text that is not a JSON object is set aside before it is refused', () => {
  const cases = [['{"progress":{}}', true], ['not json', false], ['[1,2]', false], ['"text"', false], ['null', false]];
  for (const [text, ok] of cases) {
    const aside = [];
    if (ok) assert.deepEqual(parseStoredText(text, (t) => aside.push(t)), { progress: {} });
    else assert.throws(() => parseStoredText(text, (t) => aside.push(t)));
    assert.deepEqual(aside, ok ? [] : [text], text);
  }
});

test('repairs give every part its type and keep what is sound', () => {
  const cases = [
    [{}, { progress: {}, recents: [], settings: {} }],
    [{ progress: [], recents: {}, settings: 'x' }, { progress: {}, recents: [], settings: {} }],
    [{ progress: { a: { page: 2 } }, recents: [1], settings: { spread: true }, extra: 1 },
      { progress: { a: { page: 2 } }, recents: [1], settings: { spread: true }, extra: 1 }],
  ];
  for (const [data, repaired] of cases) assert.deepEqual(repairStoreData(data), repaired);
});

/** A Storage-like object over a plain record. */
const storage = (items) => ({
  get length() {
    return Object.keys(items).length;
  },
  key: (i) => Object.keys(items)[i] ?? null,
  getItem: (k) => (Object.hasOwn(items, k) ? items[k] : null),
});

test('migration takes over older positions and recents without overwriting newer ones', () => {
  const data = repairStoreData({ progress: { 'a.pdf|1': { page: 9 } } });
  migrateLegacy(data, storage({
    'sorvel:progress:a.pdf|1': '{"page":2}',
    'sorvel:progress:b.pdf|2': '{"page":4}',
    'sorvel:progress:__proto__': '{"page":5}',
    'sorvel:recents': '[{"path":"/b.pdf"}]',
    unrelated: 'x',
  }));
  assert.equal(data.progress['a.pdf|1'].page, 9, 'the newer position stays');
  assert.equal(data.progress['b.pdf|2'].page, 4);
  assert.ok(Object.hasOwn(data.progress, '__proto__'), 'a name such as __proto__ is stored as data');
  assert.deepEqual(data.recents, [{ path: '/b.pdf' }]);
  assert.equal(data.migrated, true);

  const damaged = repairStoreData({});
  migrateLegacy(damaged, storage({ 'sorvel:recents': '{"not":"a list"}' }));
  assert.deepEqual(damaged.recents, [], 'only a list stands in for the recent list');
  const broken = repairStoreData({});
  migrateLegacy(broken, storage({ 'sorvel:progress:x': '{broken' }));
  assert.equal(broken.migrated, true, 'a damaged older value ends the migration');
  const none = repairStoreData({});
  assert.equal(migrateLegacy(none, null).migrated, true);
});

test('a failed write is tried again less and less often, up to a bound', () => {
  const delays = [];
  let d = 0;
  for (let i = 0; i < 7; i += 1) delays.push((d = nextRetryDelay(d)));
  assert.deepEqual(delays, [2000, 4000, 8000, 16000, 30000, 30000, 30000]);
});

test('bookmarks are kept for every page; only the display is cut to the document', () => {
  store.data = repairStoreData({ progress: { 'book.pdf|100': { bookmarks: [9, 2, 2, 'x', 0, -1, 6.5, 6] } } });
  assert.deepEqual(storedBookmarks('book.pdf|100'), [2, 6, 9]);
  assert.deepEqual(bookmarksShown('book.pdf|100', 3), [2], 'a shorter file with the same key shows what it has');
  assert.deepEqual(store.data.progress['book.pdf|100'].bookmarks, [9, 2, 2, 'x', 0, -1, 6.5, 6], 'reading never writes');
  setBookmarks('book.pdf|100', [3, 9, 6, 2]);
  assert.deepEqual(store.data.progress['book.pdf|100'].bookmarks, [2, 3, 6, 9]);
  clearTimeout(store._timer);
  assert.equal(savedEntry('missing'), null);
  assert.deepEqual(entryFor('new|1'), {});
  assert.equal(entryFor(null), null);
});

// Display choice, the recent list and the language choice.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pickSecondaryMonitor, isSameMonitor, monitorAnchorPhysical } from '../../ui/reader/displays.js';
import { withRecent } from '../../ui/reader/recents.js';
import { browserLocale, geoLocale, COUNTRY_TO_LOCALE } from '../../ui/i18n.js';

/** Sets globalThis[name] for the rest of test t. */
function stubGlobal(t, name, value) {
  const had = Object.getOwnPropertyDescriptor(globalThis, name);
  Object.defineProperty(globalThis, name, { value, configurable: true, writable: true });
  t.after(() => (had ? Object.defineProperty(globalThis, name, had) : delete globalThis[name]));
}

const monitor = (x, w, h, work = null) => ({
  position: { x, y: 0 }, size: { width: w, height: h },
  workArea: work ?? { position: { x, y: 0 }, size: { width: w, height: h } },
});

test('the secondary display is the largest one that is not the primary, the first listed on a tie', () => {
  const primary = monitor(0, 1920, 1080);
  const small = monitor(1920, 1280, 800);
  const big = monitor(3200, 2560, 1440);
  const twin = monitor(5760, 2560, 1440);
  assert.equal(pickSecondaryMonitor([primary, small, big, twin], primary), big);
  assert.equal(pickSecondaryMonitor([primary], primary), null);
  assert.equal(pickSecondaryMonitor([primary, small], null), primary, 'without a primary every display counts');
  assert.ok(isSameMonitor(monitor(0, 1920, 1080, { position: { x: 0, y: 30 }, size: { width: 1, height: 1 } }), primary),
    'the work area is not part of a display identity');
  assert.equal(isSameMonitor(null, primary), false);
  assert.deepEqual(monitorAnchorPhysical(small), { x: 1940, y: 20 });
});

test('an open moves its entry first and keeps what the list knew of it', () => {
  const list = [{ path: '/a.pdf', name: 'a', size: 10, thumb: 'data:image/jpeg;base64,AA' }, { path: '/b.pdf', name: 'b' }];
  const next = withRecent(list, { path: '/a.pdf', name: 'a', ts: 5 });
  assert.deepEqual(next.map((e) => e.path), ['/a.pdf', '/b.pdf']);
  assert.equal(next[0].size, 10);
  assert.equal(next[0].thumb, 'data:image/jpeg;base64,AA');
  const unsafe = withRecent([{ path: '/a.pdf', thumb: 'https://example.invalid/x.png' }], { path: '/a.pdf', ts: 1 });
  assert.equal(unsafe[0].thumb, null, 'only an image data URL is kept');
  const full = Array.from({ length: 25 }, (_, i) => ({ path: `/${i}.pdf` }));
  assert.equal(withRecent(full, { path: '/new.pdf', ts: 1 }, 20).length, 20);
});

test('the language follows the first preferred language the reader has', async (t) => {
  const cases = [[['de-DE', 'fr-CA', 'en'], 'fr'], [['C'], null], [['pt-BR'], 'pt'], [[], null]];
  for (const [languages, expected] of cases) {
    stubGlobal(t, 'navigator', { languages, language: languages[0] });
    assert.equal(browserLocale(), expected, JSON.stringify(languages));
  }
});

test('the country lookup maps a country to a language and gives up on a stalled body', async (t) => {
  stubGlobal(t, 'location', { search: '?countryLookup=http://127.0.0.1:9/trace' });
  t.mock.method(globalThis, 'fetch', async () => ({ text: async () => 'ip=x\nloc=BR\n' }));
  assert.equal(await geoLocale(), COUNTRY_TO_LOCALE.BR);
  t.mock.method(globalThis, 'fetch', async () => ({ text: async () => 'loc=XX\n' }));
  assert.equal(await geoLocale(), null);

  // headers came, the body never does: the whole lookup is bounded
  t.mock.timers.enable({ apis: ['setTimeout'] });
  t.mock.method(globalThis, 'fetch', async (_url, { signal }) => ({
    text: () => new Promise((_, reject) => signal.addEventListener('abort', () => reject(new Error('aborted')))),
  }));
  const answer = geoLocale();
  await new Promise((r) => setImmediate(r));
  t.mock.timers.tick(2500);
  assert.equal(await answer, null);
});

test('a kept country answers for seven days, and only a sound entry answers at all', async () => {
  const { keptCountry, COUNTRY_KEEP_MS } = await import('../../ui/i18n.js');
  const now = Date.UTC(2026, 11, 16);
  const cases = [
    [{ country: 'FR', at: now - 1000 }, 'FR'],
    [{ country: 'FR', at: now - COUNTRY_KEEP_MS + 1000 }, 'FR'],
    [{ country: 'FR', at: now - COUNTRY_KEEP_MS }, null],
    [{ country: 'FR', at: now + 60000 }, null],
    [{ country: 'fr', at: now }, null],
    [{ country: '<b>', at: now }, null],
    [{ country: 'FR', at: String(now) }, null],
    [{ country: 'FR' }, null],
    [null, null],
    ['FR', null],
  ];
  for (const [entry, expected] of cases) assert.equal(keptCountry(entry, now), expected, JSON.stringify(entry));
});

test('digits of the scripts the reader writes are read back as 0-9', async () => {
  const { westernDigits } = await import('../../ui/i18n.js');
  const cases = [['৭', '7'], ['১২৩', '123'], ['٤٥', '45'], ['۱۰', '10'], ['४२', '42'], ['12', '12'], ['a٣b', 'a3b']];
  for (const [text, expected] of cases) assert.equal(westernDigits(text), expected, text);
});

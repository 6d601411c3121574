// What start-up does after the web process ended, read from the page's address, and the note of
// the document on screen that the address carries between loads.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { recoveryPlan, noteQuery } from '../../ui/reader/recovery.js';

const q = (o) => new URLSearchParams(o).toString();

test('an end reopens the noted document once; an end while the reopened one is on screen does not', () => {
  const odd = '/home/a b/c+d&e=f ü.pdf';
  const cases = [
    // [query, crashed, reopen, refused, query kept]
    ['', false, null, null, ''],
    [q({ countryLookup: 'none' }), false, null, null, q({ countryLookup: 'none' })],
    // a load that no end caused forgets the note
    [q({ doc: '/a.pdf' }), false, null, null, ''],
    [q({ crashed: '1' }), true, null, null, ''],
    [q({ countryLookup: 'none', doc: odd, crashed: '1' }), true, odd, null, q({ countryLookup: 'none', doc: odd, reopened: '1' })],
    [q({ doc: '/a.pdf', reopened: '1', crashed: '1' }), true, null, '/a.pdf', ''],
    [q({ doc: '', crashed: '1' }), true, null, null, ''],
    [q({ reopened: '1', crashed: '1' }), true, null, null, ''],
  ];
  for (const [search, crashed, reopen, refused, query] of cases) {
    assert.deepEqual(recoveryPlan(`?${search}`), { crashed, reopen, refused, query }, search);
  }
});

test('the note names the document on screen and whether the reader reopened it', () => {
  const base = q({ countryLookup: 'none', trace: '1' });
  assert.equal(noteQuery(base, '/x/a.pdf'), q({ countryLookup: 'none', trace: '1', doc: '/x/a.pdf' }));
  assert.equal(noteQuery(base, '/x/a.pdf', true), q({ countryLookup: 'none', trace: '1', doc: '/x/a.pdf', reopened: '1' }));
  // another document replaces the note, a document opened from bytes clears it
  const noted = noteQuery(base, '/x/a.pdf', true);
  assert.equal(noteQuery(noted, '/x/b.pdf'), q({ countryLookup: 'none', trace: '1', doc: '/x/b.pdf' }));
  assert.equal(noteQuery(noted, null), base);
  // the note survives the round trip through the address for any path
  const odd = '/home/a b/c+d&e=f ü%20.pdf';
  assert.equal(recoveryPlan(`?${noteQuery('', odd)}&crashed=1`).reopen, odd);
});

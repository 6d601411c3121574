// The text of pages: folding, matching across lines, hits and moving between them, copy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  foldText, foldQuery, pageTextOf, findAll, hitRanges, hitCount, hitOrdinal, firstHitFrom, stepHit, selectionText,
} from '../../ui/reader/pagetext.js';

/** A page text from lines of items: [['Hello', ' ', 'world'], ['next line']]. */
function page(lines) {
  const items = [];
  for (const line of lines) line.forEach((str, i) => items.push({ str, hasEOL: i === line.length - 1 }));
  const text = pageTextOf(items);
  return { items, ...text, ...foldText(text.raw) };
}

/** Where query, typed, is found on a page of lines: the texts of the items each hit covers. */
function found(lines, typed) {
  const p = page(lines);
  const q = foldQuery(typed);
  return findAll(p.text, q).map((s) => hitRanges(p, s, q.length).map(({ item, from, to }) => p.items[item].str.slice(from, to)));
}

test('a query is found as typed, whatever its case, accents, width and spacing', () => {
  const cases = [
    // [text of the page, what is typed, found]
    ['The Quiet Reader', 'quiet', true],
    ['ÉCOLE élève', 'ecole eleve', true],
    ['naïve café', 'NAIVE CAFE', true],
    ['e\u0301te\u0301', 'été', true], // decomposed accents in the PDF
    ['ﬁnal ﬂow', 'final flow', true], // ligatures
    ['ＡＢＣ１２３', 'abc123', true], // full-width letters
    ['ΟΔΥΣΣΕΥΣ', 'οδυσσευς', true], // final sigma
    ['Привет, мир', 'ПРИВЕТ', true],
    ['ёлка', 'елка', true],
    ['两个  空格', '两个空格', true],
    ['soft\u00adhyphen', 'softhyphen', true],
    // Arabic: presentation forms as some PDFs carry them, vowel marks, tatweel, alef with hamza
    ['\ufedb\ufe98\ufe8e\ufe8f', 'كتاب', true],
    ['كِتَابٌ', 'كتاب', true],
    ['كـتـاب', 'كتاب', true],
    ['أحمد', 'احمد', true],
    // Indic: the vowel signs and the virama belong to the letter
    ['हिन्दी भाषा', 'हिन्दी', true],
    ['हिन्दी', 'हन्द', false],
    ['हिन्दी', 'हिन्द', true],
    ['বাংলা ভাষা', 'বাংলা', true],
    ['বাংলা', 'বংল', false],
    ['কোন', 'ক\u09c7\u09beন', true], // the two-part vowel sign, composed or not
    // Japanese sound marks make other letters
    ['ガラス', 'カラス', false],
    ['ガラス', 'ガラス', true],
    ['quiet', 'quite', false],
  ];
  for (const [text, typed, want] of cases) {
    assert.equal(found([[text]], typed).length > 0, want, `${JSON.stringify(typed)} in ${JSON.stringify(text)}`);
  }
});

test('a phrase runs across lines and items, and hits map back to the parts of the items', () => {
  const lines = [['The calm ', 'reader'], ['turns the', ' ', 'page'], ['中文字'], ['体排版']];
  assert.deepEqual(found(lines, 'reader turns'), [['reader', 'turns']]);
  assert.deepEqual(found(lines, 'calm reader turns the page'), [['calm ', 'reader', 'turns the', ' ', 'page']]);
  assert.deepEqual(found(lines, 'alm rea'), [['alm ', 'rea']]);
  // a line break inside Chinese writing is no space
  assert.deepEqual(found(lines, '字体'), [['字', '体']]);
  assert.deepEqual(found(lines, 'page 中文'), [['page', '中文']]);
  // occurrences do not overlap; several on one page in order
  assert.deepEqual(found([['aaaa aa']], 'aa'), [['aa'], ['aa'], ['aa']]);
  assert.deepEqual(found(lines, ''), []);
  // a character that folds to two (a ligature) maps back to itself
  assert.deepEqual(found([['the ﬁnal']], 'fin'), [['ﬁn']]);
  // characters outside the basic plane
  assert.deepEqual(found([['𝐀 x 𝐀b']], 'ab'), [['𝐀b']]);
});

test('folding keeps a map to the text it came from', () => {
  const { text, map } = foldText('  Ａ\u0301b\n\n  c ');
  assert.equal(text, 'ab c');
  assert.deepEqual([...map], [2, 4, 5, 9]);
});

test('hits of a document: count, ordinal, the first at or after a page, next and previous', () => {
  // page 1: two hits, 2: none, 3: not searched yet, 4: one hit
  const hits = [undefined, [0, 9], [], undefined, [5]];
  assert.equal(hitCount(hits), 3);
  assert.equal(hitOrdinal(hits, { page: 4, index: 0 }), 3);
  assert.equal(hitOrdinal(hits, { page: 1, index: 1 }), 2);
  assert.deepEqual(firstHitFrom(hits, 4, 1), { page: 1, index: 0, wrapped: false });
  assert.equal(firstHitFrom(hits, 4, 2), 'pending');
  assert.deepEqual(firstHitFrom(hits, 4, 4), { page: 4, index: 0, wrapped: false });
  const done = [undefined, [0, 9], [], [], [5]];
  assert.deepEqual(firstHitFrom(done, 4, 2), { page: 4, index: 0, wrapped: false });
  assert.deepEqual(firstHitFrom([undefined, [3], [], [], []], 4, 2), { page: 1, index: 0, wrapped: true });
  assert.equal(firstHitFrom([undefined, [], []], 2, 1), null);

  const steps = [
    // [from, dir, to]
    [{ page: 1, index: 0 }, 1, { page: 1, index: 1, wrapped: false }],
    [{ page: 1, index: 1 }, 1, { page: 4, index: 0, wrapped: false }],
    [{ page: 4, index: 0 }, 1, { page: 1, index: 0, wrapped: true }],
    [{ page: 1, index: 0 }, -1, { page: 4, index: 0, wrapped: true }],
    [{ page: 4, index: 0 }, -1, { page: 1, index: 1, wrapped: false }],
  ];
  for (const [from, dir, to] of steps) assert.deepEqual(stepHit(done, 4, from, dir), to, `${JSON.stringify(from)} ${dir}`);
  // one hit in the document: every step goes round to it
  const single = [undefined, [], [7], []];
  assert.deepEqual(stepHit(single, 3, { page: 2, index: 0 }, 1), { page: 2, index: 0, wrapped: true });
  assert.deepEqual(stepHit(single, 3, { page: 2, index: 0 }, -1), { page: 2, index: 0, wrapped: true });
  // several on the only page
  assert.deepEqual(stepHit([undefined, [1, 4]], 1, { page: 1, index: 1 }, 1), { page: 1, index: 0, wrapped: true });
  assert.deepEqual(stepHit([undefined, [1, 4]], 1, { page: 1, index: 0 }, -1), { page: 1, index: 1, wrapped: true });
  assert.equal(stepHit([undefined, [], []], 2, { page: 1, index: 0 }, 1), null);
});

test('the plain text of a selection: lines as lines, pages one after the other', () => {
  const text = selectionText([
    [{ str: 'The calm ', from: 4 }, { str: 'reader', eol: true }, { str: 'turns the', eol: false }, { str: ' ' }, { str: 'page  ', eol: true }],
    [],
    [{ str: 'Next page', to: 4, eol: false }],
  ]);
  assert.equal(text, 'calm reader\nturns the page\nNext');
  assert.equal(selectionText([]), '');
});

// The text of pages, pure: a page's text put together from PDF.js's text items, the folded form
// it is searched in, the hits of a query, moving from hit to hit, and the plain text of a
// selection. No DOM and no PDF.js; find.js, textcache.js and textlayer.js build on it.
//
// Folding makes a search insensitive to what a reader does not type: case, accents, the width
// of letters (full-width Latin, ligatures, Arabic presentation forms, through NFKD), line breaks
// and runs of spaces (one space), and any space between two Chinese or Japanese characters
// (a line break inside a sentence of such writing leaves one). Marks are dropped only after letters of scripts where they are optional
// accents; in Indic and South-East Asian scripts, and for the Japanese sound marks, a mark is part
// of the letter and stays, so that "हिन्दी" or "বাংলা" are found as typed and only as typed.

// Characters that never count: soft hyphen, zero-width space, non-joiner and joiner, word
// joiner, byte order mark, Arabic tatweel (a stretch of the line between letters).
const IGNORED = new Set([0xad, 0x200b, 0x200c, 0x200d, 0x2060, 0xfeff, 0x640]);
const MARK = /^\p{M}$/u;
const SPACE = /^\s$/u;
// Scripts whose marks are part of the letter.
const KEEPS_MARKS = new RegExp(
  "^[\\p{sc=Deva}\\p{sc=Beng}\\p{sc=Guru}\\p{sc=Gujr}\\p{sc=Orya}\\p{sc=Taml}\\p{sc=Telu}\\p{sc=Knda}"
  + "\\p{sc=Mlym}\\p{sc=Sinh}\\p{sc=Thai}\\p{sc=Laoo}\\p{sc=Tibt}\\p{sc=Mymr}\\p{sc=Khmr}\\p{sc=Java}"
  + "\\p{sc=Bali}\\p{sc=Hira}\\p{sc=Kana}]$",
  "u",
);
// Characters of writing without spaces between words: a line break between two of them is no space.
const UNSPACED = /^[\p{sc=Han}\p{sc=Hira}\p{sc=Kana}\u3001-\u303f\uff01\uff0c\uff0e\uff1a\uff1b\uff1f]$/u;
// Final sigma is a sigma.
const LETTER_FOLD = { "ς": "σ" };

// What one code point folds to: pieces {c, mark, space, keeps, unspaced}; remembered per code point.
const folds = new Map();

function foldCodePoint(cp) {
  let pieces = folds.get(cp);
  if (pieces) return pieces;
  pieces = [];
  if (!IGNORED.has(cp)) {
    for (const d of String.fromCodePoint(cp).normalize("NFKD")) {
      if (MARK.test(d)) {
        pieces.push({ c: d, mark: true });
        continue;
      }
      if (SPACE.test(d)) {
        pieces.push({ c: " ", space: true });
        continue;
      }
      for (const lower of d.toLowerCase()) {
        const c = LETTER_FOLD[lower] ?? lower;
        if (MARK.test(c)) pieces.push({ c, mark: true });
        else pieces.push({ c, keeps: KEEPS_MARKS.test(c), unspaced: UNSPACED.test(c) });
      }
    }
  }
  folds.set(cp, pieces);
  return pieces;
}

/**
 * The folded form of text: {text, map}, where map[k] is the index in the given text of the
 * character that folded character k came from. Leading and trailing spaces are dropped.
 */
export function foldText(raw) {
  const out = [];
  const map = [];
  let spaceAt = -1;
  let dropMarks = true;
  let last = null;
  for (let i = 0; i < raw.length;) {
    const cp = raw.codePointAt(i);
    for (const piece of foldCodePoint(cp)) {
      if (piece.space) {
        if (spaceAt < 0) spaceAt = i;
      } else if (piece.mark) {
        if (!dropMarks) {
          out.push(piece.c);
          map.push(i);
        }
      } else {
        if (spaceAt >= 0 && last && !(last.unspaced && piece.unspaced)) {
          out.push(" ");
          map.push(spaceAt);
        }
        spaceAt = -1;
        out.push(piece.c);
        for (let k = 0; k < piece.c.length; k += 1) map.push(i);
        dropMarks = !piece.keeps;
        last = piece;
      }
    }
    i += cp > 0xffff ? 2 : 1;
  }
  return { text: out.join(""), map: Int32Array.from(map) };
}

/** What the reader typed, folded as page texts are. */
export const foldQuery = (query) => foldText(String(query ?? "")).text;

/**
 * A page's text from its items [{str, hasEOL}] (PDF.js's text content, the items that carry
 * text): the items one after the other, a line end as "\n". starts[i] and ends[i] say where
 * item i lies in it.
 */
export function pageTextOf(items) {
  const parts = [];
  const starts = new Int32Array(items.length);
  const ends = new Int32Array(items.length);
  let at = 0;
  items.forEach((item, i) => {
    const str = item.str ?? "";
    starts[i] = at;
    at += str.length;
    ends[i] = at;
    parts.push(str);
    if (item.hasEOL) {
      parts.push("\n");
      at += 1;
    }
  });
  return { raw: parts.join(""), starts, ends };
}

/** Where query (folded) occurs in text (folded): the start of each occurrence, none overlapping. */
export function findAll(text, query) {
  const found = [];
  if (!query) return found;
  for (let at = text.indexOf(query); at >= 0; at = text.indexOf(query, at + query.length)) found.push(at);
  return found;
}

/**
 * The parts of the items that a hit (folded start, folded length) covers in a page text
 * {raw, starts, ends, map}: [{item, from, to}], from and to being offsets in the item's text.
 */
export function hitRanges(page, start, length) {
  const { raw, starts, ends, map } = page;
  if (length <= 0 || start < 0 || start + length > map.length) return [];
  const rawStart = map[start];
  const lastAt = map[start + length - 1];
  const rawEnd = lastAt + (raw.codePointAt(lastAt) > 0xffff ? 2 : 1);
  // the last item that starts at or before rawStart
  let lo = 0;
  let hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= rawStart) lo = mid;
    else hi = mid - 1;
  }
  const ranges = [];
  for (let i = lo; i < starts.length && starts[i] < rawEnd; i += 1) {
    const from = Math.max(rawStart, starts[i]);
    const to = Math.min(rawEnd, ends[i]);
    if (to > from) ranges.push({ item: i, from: from - starts[i], to: to - starts[i] });
  }
  return ranges;
}

// ---- Hits of a document --------------------------------------------------------------------
//
// hits[p] is the list of hit starts on page p (1-based), or undefined while page p has not been
// searched. A place is {page, index}: the index-th hit of that page.

/** The number of hits found so far. */
export function hitCount(hits) {
  let n = 0;
  for (const list of hits) if (list) n += list.length;
  return n;
}

/** The number of a place among all hits found so far, counted from 1. */
export function hitOrdinal(hits, place) {
  let n = 0;
  for (let p = 1; p < place.page; p += 1) if (hits[p]) n += hits[p].length;
  return n + place.index + 1;
}

/**
 * The first hit at or after page `from`, going round to the start of the document: a place
 * (with wrapped set when it lies before `from`), "pending" while a page on the way has not been
 * searched yet, or null when the document has no hit.
 */
export function firstHitFrom(hits, numPages, from) {
  for (let k = 0; k < numPages; k += 1) {
    const p = ((from - 1 + k) % numPages) + 1;
    const list = hits[p];
    if (!list) return "pending";
    if (list.length > 0) return { page: p, index: 0, wrapped: p < from };
  }
  return null;
}

/**
 * The hit after (dir 1) or before (dir -1) place, going round the document's ends: a place,
 * with wrapped set when it went round, or null when there is no other hit. Pages not searched
 * yet count as pages without hits.
 */
export function stepHit(hits, numPages, place, dir) {
  const list = hits[place.page];
  const index = place.index + dir;
  if (list && index >= 0 && index < list.length) return { page: place.page, index, wrapped: false };
  for (let k = 1; k <= numPages; k += 1) {
    const raw = place.page + dir * k;
    const p = ((((raw - 1) % numPages) + numPages) % numPages) + 1;
    const found = hits[p];
    if (found && found.length > 0) {
      const wrapped = dir > 0 ? raw > numPages : raw < 1;
      return { page: p, index: dir > 0 ? 0 : found.length - 1, wrapped };
    }
  }
  return null;
}

// ---- Copy ----------------------------------------------------------------------------------

/**
 * The plain text of a selection over text layers: pages in reading order, each a list of the
 * items selected on it [{str, from, to, eol}] (from and to cut the first and last item). Items of
 * a line follow each other as they are (PDF.js puts spaces between words as items of their own);
 * a line end is a new line, as is the end of a page. Spaces before a line end are dropped.
 */
export function selectionText(pages) {
  const lines = [];
  let line = "";
  for (const items of pages) {
    if (items.length === 0) continue;
    for (const { str, from = 0, to = str.length, eol } of items) {
      line += str.slice(from, to);
      if (eol) {
        lines.push(line);
        line = "";
      }
    }
    if (line !== "") {
      lines.push(line);
      line = "";
    }
  }
  return lines.map((l) => l.replace(/[ \t]+$/u, "")).join("\n").replace(/\n+$/u, "");
}

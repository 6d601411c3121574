// Links: which addresses leave the reader and in what form, what a link annotation leads to, what
// counts as a click, where following a page link goes, and the history of places left.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  externalUrl, sanitizeMailto, linkTarget, addressLabel, isPlainClick, pageMove, createHistory, HISTORY_LIMIT,
} from '../../ui/reader/link-rules.js';

test('only http, https and mailto addresses leave the reader', () => {
  const cases = [
    ['https://example.org/reading/room?shelf=3&book=7#p12', 'https://example.org/reading/room?shelf=3&book=7#p12'],
    ['http://example.com/calm', 'http://example.com/calm'],
    ['HTTPS://Example.ORG', 'https://example.org/'],
    ['  https://example.org/a b  ', 'https://example.org/a%20b'],
    ['https://user@example.org/', 'https://user@example.org/'],
    ['javascript:alert(1)', null],
    ['JavaScript:alert(1)', null],
    [' javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['data:text/html,<b>x</b>', null],
    ['ftp://example.org/file', null],
    ['tel:+123456', null],
    ['lectorn://app/index.html', null],
    ['vbscript:msgbox', null],
    ['mybookapp:open?id=4', null],
    ['www.example.org', null],
    ['/relative/path', null],
    ['https:', null],
    ['https://', null],
    ['http:///nohost', 'http://nohost/'],
    ['https://exa\nmple.org/', null],
    ['https://example.org/\u0000', null],
    ['https://example.org/\u0085', null],
    ['', null],
    [undefined, null],
    [42, null],
  ];
  for (const [raw, want] of cases) assert.equal(externalUrl(raw), want, JSON.stringify(raw));
});

test('a mailto link keeps only its address, subject and body', () => {
  const cases = [
    ['mailto:reader@example.org', 'mailto:reader@example.org'],
    ['MAILTO:reader@example.org', 'mailto:reader@example.org'],
    ['mailto:reader@example.org?subject=Hello%20there&body=Line%20one%0ALine%20two&cc=spy@example.net&bcc=hidden@example.net&attach=/etc/passwd&X-Extra=1',
      'mailto:reader@example.org?subject=Hello%20there&body=Line%20one%0ALine%20two'],
    // field names in any case; the first of each counts; order is rebuilt
    ['mailto:reader@example.org?BODY=b&Subject=s&subject=second', 'mailto:reader@example.org?subject=s&body=b'],
    ['mailto:reader@example.org?cc=a@b.c&attachment=%2Fhome%2Fme%2F.ssh%2Fid_rsa', 'mailto:reader@example.org'],
    // the address may come as a "to" field when the path is empty, never in addition to it
    ['mailto:?to=reader@example.org&subject=Hi', 'mailto:reader@example.org?subject=Hi'],
    ['mailto:reader@example.org?to=other@example.net', 'mailto:reader@example.org'],
    // encoded parts are decoded and encoded again, so nothing smuggles a field in
    ['mailto:reader%40example.org?subject=a%26cc%3Dspy%40x.org', 'mailto:reader@example.org?subject=a%26cc%3Dspy%40x.org'],
    ['mailto:reader+books@example.org', 'mailto:reader%2Bbooks@example.org'],
    // a subject is one line; a body keeps its lines but no other control characters
    ['mailto:reader@example.org?subject=one%0D%0Abcc:%20x@y.z', 'mailto:reader@example.org?subject=one%20bcc%3A%20x%40y.z'],
    ['mailto:reader@example.org?body=a%0D%0Ab%0Dc%07d%09e', 'mailto:reader@example.org?body=a%0Ab%0Acd%09e'],
    ['mailto:reader@example.org?subject=%20%20&body=', 'mailto:reader@example.org'],
    ['mailto:reader@example.org#frag?cc=x@y.z', 'mailto:reader@example.org'],
    // rejected: control characters, no address, several addresses, not an address, bad encoding
    ['mailto:bad%0Aname@example.org', null],
    ['mailto:reader@example.org%0D%0ABcc:spy@x.org', null],
    ['mailto:reader@exam%00ple.org', null],
    ['mailto:', null],
    ['mailto:?subject=orphan', null],
    ['mailto:a@example.org,b@example.org', null],
    ['mailto:a@example.org;b@example.org', null],
    ['mailto:no-at-sign', null],
    ['mailto:a@b@c.org', null],
    ['mailto:Reader <reader@example.org>', null],
    ['mailto:reader@example.org?subject=%E0%A4%A', null],
    [`mailto:${'a'.repeat(250)}@example.org`, null],
    ['https://example.org', null],
  ];
  for (const [raw, want] of cases) {
    assert.equal(sanitizeMailto(raw), want, raw);
    if (raw.toLowerCase().startsWith('mailto:')) assert.equal(externalUrl(raw), want, `externalUrl ${raw}`);
  }
  // What comes out is read back as exactly the three parts.
  const out = sanitizeMailto('mailto:reader@example.org?subject=Caf%C3%A9%20%26%20tea&body=x%3Dy%26z');
  const url = new URL(out);
  assert.equal(url.pathname, 'reader@example.org');
  assert.deepEqual([...url.searchParams.keys()], ['subject', 'body']);
  assert.equal(url.searchParams.get('subject'), 'Café & tea');
  assert.equal(url.searchParams.get('body'), 'x=y&z');
});

test('what a link annotation leads to', () => {
  const link = (fields) => ({ subtype: 'Link', rect: [0, 0, 10, 10], ...fields });
  const explicit = [{ num: 12, gen: 0 }, { name: 'Fit' }];
  const cases = [
    [link({ dest: explicit }), { kind: 'dest', dest: explicit }],
    [link({ dest: 'chapter-5' }), { kind: 'dest', dest: 'chapter-5' }],
    [link({ dest: '' }), { kind: 'refused' }],
    [link({ dest: [] }), { kind: 'refused' }],
    [link({ action: 'NextPage' }), { kind: 'action', action: 'NextPage' }],
    [link({ action: 'LastPage' }), { kind: 'action', action: 'LastPage' }],
    [link({ action: 'Print' }), { kind: 'refused' }],
    [link({ url: 'https://example.org/', unsafeUrl: 'https://example.org' }), { kind: 'web', url: 'https://example.org/' }],
    // PDF.js makes an http address of a bare host name; that one is used
    [link({ url: 'http://www.example.org/', unsafeUrl: 'www.example.org' }), { kind: 'web', url: 'http://www.example.org/' }],
    [link({ unsafeUrl: 'javascript:alert(1)' }), { kind: 'refused' }],
    [link({ unsafeUrl: 'file:///etc/passwd' }), { kind: 'refused' }],
    [link({ unsafeUrl: 'report.pdf', newWindow: true }), { kind: 'refused' }],
    [link({ url: 'tel:+1234', unsafeUrl: 'tel:+1234' }), { kind: 'refused' }],
    [link({ unsafeUrl: 'mailto:a@example.org?cc=b@example.org' }), { kind: 'web', url: 'mailto:a@example.org' }],
    [link({ actions: { Action: ['app.alert(1)'] } }), { kind: 'refused' }],
    [link({ attachment: { filename: 'x.exe' } }), { kind: 'refused' }],
    [link({}), { kind: 'refused' }],
    [{ subtype: 'Widget', url: 'https://example.org/' }, null],
    [null, null],
  ];
  for (const [annotation, want] of cases) assert.deepEqual(linkTarget(annotation), want, JSON.stringify(annotation));
  // a destination wins over an address on the same link
  assert.equal(linkTarget(link({ dest: 'x', url: 'https://example.org/' })).kind, 'dest');
});

test('the address shown for a link is readable and on one line', () => {
  assert.equal(addressLabel('https://example.org/caf%C3%A9?q=a%20b'), 'https://example.org/café?q=a b');
  assert.equal(addressLabel('mailto:reader@example.org?subject=Hi&body=a%0Ab'), 'mailto:reader@example.org?subject=Hi&body=a b');
  assert.equal(addressLabel('https://example.org/%E0%A4'), 'https://example.org/%E0%A4');
});

test('a click follows a link only when real, primary and not a drag', () => {
  const press = { x: 100, y: 100, button: 0 };
  const click = (fields) => ({ isTrusted: true, button: 0, clientX: 100, clientY: 100, ...fields });
  const cases = [
    [press, click({}), true],
    [press, click({ clientX: 103, clientY: 102 }), true],
    [press, click({ clientX: 104, clientY: 104 }), false],
    [press, click({ clientY: 140 }), false],
    [press, click({ isTrusted: false }), false],
    [press, click({ button: 1 }), false],
    [{ ...press, button: 2 }, click({}), false],
    [null, click({}), false],
  ];
  for (const [p, event, want] of cases) assert.equal(isPlainClick(p, event), want, JSON.stringify([p, event]));
});

test('a page link turns to the next or previous view and shows any other', () => {
  const cases = [
    // single page: from, to, move
    [5, 5, false, 0], [5, 6, false, 1], [5, 4, false, -1], [5, 8, false, 'show'], [5, 1, false, 'show'],
    // spread view: the cover alone, then pairs
    [2, 3, true, 0], [2, 4, true, 1], [2, 5, true, 1], [2, 1, true, -1], [4, 3, true, -1],
    [4, 2, true, -1], [1, 2, true, 1], [1, 3, true, 1], [1, 4, true, 'show'], [2, 9, true, 'show'],
  ];
  for (const [from, to, spread, want] of cases) assert.equal(pageMove(from, to, spread), want, `${from} -> ${to} spread ${spread}`);
});

test('the history of places left by links', () => {
  const h = createHistory(3);
  assert.equal(h.back(1), null);
  assert.equal(h.forward(1), null);
  h.leave(1); // 1 -> 8
  h.leave(8); // 8 -> 5
  assert.equal(h.back(5), 8);
  assert.equal(h.back(8), 1);
  assert.equal(h.back(1), null, 'nothing older');
  assert.equal(h.forward(1), 8);
  assert.equal(h.forward(8), 5);
  assert.equal(h.forward(5), null, 'nothing newer');
  // following a link after going back forgets the way forward
  assert.equal(h.back(5), 8);
  h.leave(8); // 8 -> 12
  assert.deepEqual(h.entries(), { back: [1, 8], ahead: [] });
  // the same place twice in a row is kept once; the oldest go beyond the limit
  h.leave(8);
  h.leave(2);
  h.leave(3);
  assert.deepEqual(h.entries().back, [8, 2, 3]);
  h.clear();
  assert.deepEqual(h.entries(), { back: [], ahead: [] });
  // the default keeps twenty
  const d = createHistory();
  for (let p = 1; p <= 30; p++) d.leave(p);
  assert.equal(HISTORY_LIMIT, 20);
  assert.deepEqual(d.entries().back, Array.from({ length: 20 }, (_, i) => i + 11));
});

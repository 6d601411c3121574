// The interface language: how it is chosen at start, switched in the top bar and laid out.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, waitFor, useDesktop, readDataFile, writeDataFile, ROOT, sleep, fixture, openBytes } from './harness.mjs';

const X = useDesktop();
let stub;
let stubUrl;
const hits = [];
before(async () => {
  // a stand-in for the country lookup on the loopback interface: /at answers Austria, /hang never answers
  stub = createServer((req, res) => {
    hits.push(req.url);
    if (req.url.startsWith('/hang')) return;
    res.writeHead(200, { 'content-type': 'text/plain', 'access-control-allow-origin': '*' });
    res.end(`fl=1\nh=example\nloc=${req.url.startsWith('/fr') ? 'FR' : 'AT'}\ntls=none\n`);
  });
  await new Promise((r) => stub.listen(0, '127.0.0.1', r));
  stubUrl = `http://127.0.0.1:${stub.address().port}`;
});
after(async () => {
  stub.closeAllConnections?.();
  stub.close();
});

const catalogue = (id) => JSON.parse(readFileSync(join(ROOT, 'ui/locales', `${id}.json`), 'utf8'));

const page = (app) =>
  app.js(() => ({
    lang: document.documentElement.lang,
    dir: document.documentElement.dir,
    title: document.title,
    open: document.getElementById('btnOpen').textContent,
    select: document.getElementById('langSelect').value,
    options: [...document.getElementById('langSelect').options].map((o) => o.value),
  }));

const withApp = (opts, fn) => X.withApp(opts, fn, 20000);

describe('choosing the language at start', () => {
  const cases = [
    { name: 'fr-CA then en gives French', env: { LANGUAGE: 'fr_CA:en', LANG: 'fr_CA.UTF-8' }, id: 'fr', lang: 'fr' },
    { name: 'zh-TW gives Chinese marked zh-CN', env: { LANGUAGE: 'zh_TW', LANG: 'zh_TW.UTF-8' }, id: 'zh', lang: 'zh-CN' },
    { name: 'a saved "pt" wins over the system language', env: { LANGUAGE: 'fr', LANG: 'fr_FR.UTF-8' }, saved: 'pt', id: 'pt', lang: 'pt-BR' },
    { name: 'a saved id that is not one of the ten is ignored', env: { LANGUAGE: 'es', LANG: 'es_ES.UTF-8' }, saved: 'xx', id: 'es', lang: 'es' },
    { name: 'de-DE alone asks the lookup; Austria gives English', env: { LANGUAGE: 'de_DE', LANG: 'de_DE.UTF-8' }, lookup: '/at', id: 'en', lang: 'en' },
    { name: 'de-DE alone asks the lookup; France gives French', env: { LANGUAGE: 'de_DE', LANG: 'de_DE.UTF-8' }, lookup: '/fr', id: 'fr', lang: 'fr' },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const dirs = makeHome();
      if (c.saved) writeDataFile(dirs, { progress: {}, recents: [], settings: { locale: c.saved }, migrated: true });
      hits.length = 0;
      const env = { ...c.env, LECTORN_COUNTRY_LOOKUP: c.lookup ? stubUrl + c.lookup : 'none' };
      await withApp({ dirs, env }, async (app) => {
        const p = await page(app);
        assert.equal(p.lang, c.lang);
        assert.equal(p.dir, 'ltr');
        assert.equal(p.select, c.id);
        assert.equal(p.open, catalogue(c.id).btnOpen ?? catalogue('en').btnOpen);
        assert.equal(p.title, catalogue(c.id).docTitle ?? catalogue('en').docTitle);
        assert.deepEqual(p.options, ['en', 'zh', 'hi', 'es', 'ar', 'bn', 'fr', 'ru', 'pt', 'ur']);
        assert.equal(hits.length, c.lookup ? 1 : 0, 'the lookup is asked only when nothing else decides');
        await sleep(600);
        const saved = readDataFile(dirs).settings.locale;
        assert.equal(saved, c.saved, 'a detected language is never saved');
      });
      dirs.remove();
    });
  }

  test("the lookup's country is kept for seven days: the next start asks nothing, a stale answer is asked again", async () => {
    const dirs = makeHome();
    const env = { LANGUAGE: 'de_DE', LANG: 'de_DE.UTF-8', LECTORN_COUNTRY_LOOKUP: `${stubUrl}/fr` };
    hits.length = 0;
    await withApp({ dirs, env }, async (app) => {
      assert.equal((await page(app)).select, 'fr');
      await waitFor(() => readDataFile(dirs).settings.countryLookup?.country === 'FR', { what: 'kept country' });
    });
    assert.equal(hits.length, 1);
    const kept = readDataFile(dirs).settings;
    assert.equal(kept.locale, undefined, 'the country is kept, never a language choice');
    assert.ok(Math.abs(kept.countryLookup.at - Date.now()) < 60000);

    // the next start takes the kept country without a request
    await withApp({ dirs, env }, async (app) => assert.equal((await page(app)).select, 'fr'));
    assert.equal(hits.length, 1, 'no request on the second start');

    // eight days later the answer is stale; a kept answer from the future is not trusted either
    for (const at of [Date.now() - 8 * 24 * 3600 * 1000, Date.now() + 3600 * 1000]) {
      const data = readDataFile(dirs);
      data.settings.countryLookup = { country: 'FR', at };
      writeDataFile(dirs, data);
      hits.length = 0;
      await withApp({ dirs, env: { ...env, LECTORN_COUNTRY_LOOKUP: `${stubUrl}/at` } }, async (app) => {
        assert.equal((await page(app)).select, 'en', 'Austria answers now');
      });
      assert.equal(hits.length, 1, `a kept answer from ${new Date(at).toISOString()} is asked again`);
    }
    dirs.remove();
  });

  test('a lookup that never answers lets start-up go on in English after about 2.5 s', async () => {
    await withApp({ env: { LANGUAGE: 'de_DE', LANG: 'de_DE.UTF-8', LECTORN_COUNTRY_LOOKUP: `${stubUrl}/hang` } }, async (app) => {
      const p = await page(app);
      assert.equal(p.lang, 'en');
      assert.equal(p.open, catalogue('en').btnOpen);
    });
  });
});

describe('switching the language', () => {
  test('every catalogue shows its own texts, right to left for Arabic and Urdu; the choice is saved', async () => {
    const dirs = makeHome();
    await withApp({ dirs }, async (app) => {
      for (const id of ['zh', 'hi', 'es', 'ar', 'bn', 'fr', 'ru', 'pt', 'ur', 'en']) {
        await app.exec((m, loc) => m.changeLocale(loc), id);
        const p = await page(app);
        assert.equal(p.select, id);
        assert.equal(p.dir, id === 'ar' || id === 'ur' ? 'rtl' : 'ltr', id);
        assert.equal(p.open, catalogue(id).btnOpen, id);
        const hint = await app.js(() => document.querySelector('.start-hint').textContent);
        assert.equal(hint, catalogue(id).startHint, id);
      }
      await app.exec((m) => m.changeLocale('ur'));
      await waitFor(() => readDataFile(dirs).settings.locale === 'ur', { what: 'saved choice' });
    });
    // the choice survives a restart
    await withApp({ dirs, env: { LANGUAGE: 'fr', LANG: 'fr_FR.UTF-8' } }, async (app) => {
      const p = await page(app);
      assert.equal(p.select, 'ur');
      assert.equal(p.dir, 'rtl');
    });
    dirs.remove();
  });

  test('Spanish shows Spanish texts with their values filled in; an unknown key shows itself', async () => {
    const es = catalogue('es');
    await withApp({ env: { LANGUAGE: 'es', LANG: 'es_ES.UTF-8' } }, async (app) => {
      const texts = await app.js(async () => {
        const { t } = await import('./i18n.js');
        return { added: t('bookmarkAdded', { page: 3 }), unknown: t('noSuchKey') };
      });
      assert.equal(texts.added, es.bookmarkAdded.replace(/\{page\}/g, '3'));
      assert.equal(texts.unknown, 'noSuchKey');
    });
  });

  test('a right-to-left layout mirrors the top bar', async () => {
    await withApp({ env: { LANGUAGE: 'ar', LANG: 'ar_EG.UTF-8' } }, async (app) => {
      await app.exec((m, p) => m.openPath(p), fixture('text-3.pdf'));
      const r = await app.js(() => {
        const bar = document.getElementById('topbar');
        bar.classList.add('show');
        const left = document.querySelector('.topbar-left').getBoundingClientRect();
        const right = document.querySelector('.topbar-right').getBoundingClientRect();
        return { dir: document.documentElement.dir, leftX: left.x, rightX: right.x };
      });
      await sleep(300);
      const png = await app.driver.takeScreenshot();
      (await import('node:fs')).writeFileSync('/tmp/lectorn-rtl.png', Buffer.from(png, 'base64'));
      assert.equal(r.dir, 'rtl');
      assert.ok(r.leftX > r.rightX, 'the name and title stand on the right, the buttons on the left');
    });
  });
});

describe('right-to-left texts and numbers', () => {
  // where each character of `text` inside the element `selector` lies on screen (left, right)
  const charBoxes = (app, selector) =>
    app.js((sel) => {
      const el = document.querySelector(sel);
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      const out = [];
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (let i = 0; i < node.data.length; i++) {
          const range = document.createRange();
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          const r = range.getBoundingClientRect();
          out.push({ ch: node.data[i], left: r.left, right: r.right, width: r.width });
        }
      }
      return out;
    }, selector);

  test('a language change with a book open leaves the jump box as it was, in the new language', async () => {
    await X.withShared(async (app) => {
      assert.equal(await openBytes(app, fixture('text-10.pdf')), true);
      const box = () => app.js(() => ({
        open: !document.getElementById('jumpBox').classList.contains('closed'),
        total: document.getElementById('jumpTotal').textContent,
      }));
      await app.exec((m) => m.changeLocale('fr'));
      assert.equal((await box()).open, false, 'a closed jump box stays closed');
      await app.exec((m) => m.openJumpBox());
      const fr = await box();
      await app.exec((m) => m.changeLocale('de'));
      const de = await box();
      assert.equal(de.open, true, 'an open jump box stays open');
      assert.ok(de.total !== fr.total && /10/.test(de.total), `the total reads German: ${de.total}`);
    });
  });

  test('every key of the start hint stands beside its own label in Arabic and Urdu', async () => {
    await X.withShared(async (app) => {
      for (const id of ['ar', 'ur']) {
        await app.exec((m, loc) => m.changeLocale(loc), id);
        await sleep(200);
        const boxes = (await charBoxes(app, '.start-hint')).filter((b) => b.width > 0);
        // the hint's parts between the separators, each as the span it covers on screen
        const parts = [];
        let part = [];
        const text = boxes.map((b) => b.ch).join('');
        for (const b of boxes) {
          if (b.ch === '·') {
            parts.push(part);
            part = [];
          } else if (b.ch.trim() && !/[\u2066-\u2069]/.test(b.ch)) part.push(b);
        }
        parts.push(part);
        const spans = parts.filter((p) => p.length).map((p) => ({
          text: p.map((b) => b.ch).join(''),
          left: Math.min(...p.map((b) => b.left)),
          right: Math.max(...p.map((b) => b.right)),
        }));
        assert.ok(spans.length >= 6, `${id}: ${text}`);
        // right to left, one after the other, none running into another (lines may wrap: a
        // part further on stands left of the one before it, or starts a new line at the right)
        for (let i = 1; i < spans.length; i++) {
          const [a, b] = [spans[i - 1], spans[i]];
          const overlap = Math.min(a.right, b.right) - Math.max(a.left, b.left);
          assert.ok(overlap <= 1, `${id}: "${a.text}" and "${b.text}" run into each other`);
        }
      }
    });
  });

  test('a file name in an Arabic toast keeps its own order; numbers are isolated too', async () => {
    await X.withShared(async (app) => {
      await app.exec((m) => m.changeLocale('ar'));
      await app.exec((m) => m.openPath('/nonexistent/report 2024.pdf').catch(() => {}));
      await waitFor(() => app.js(() => document.getElementById('toast').textContent.includes('2024')), { what: 'toast' });
      const text = await app.js(() => document.getElementById('toast').textContent);
      assert.ok(text.includes('\u2068report 2024.pdf\u2069'), JSON.stringify(text));
      const boxes = await charBoxes(app, '#toast');
      const at = (ch) => boxes.find((b) => b.ch === ch);
      // "report 2024.pdf" reads left to right inside the sentence: e … 2 … d, never pdf.2024
      assert.ok(at('e').left < at('2').left && at('2').left < at('d').left, 'the name is shown in its own order');
    });
  });

  test("the outline's nested entries are indented from the right in Arabic, from the left in English, and its header is mirrored", async () => {
    await X.withShared(async (app) => {
      await app.exec((m, p) => m.openPath(p), fixture('outline.pdf'));
      await waitFor(() => app.js(() => document.querySelectorAll('#outlineList .outline-item').length > 3), { what: 'outline' });
      for (const id of ['ar', 'en']) {
        await app.exec((m, loc) => m.changeLocale(loc), id);
        const rows = await app.js(() => {
          document.getElementById('outlinePanel').classList.remove('closed');
          const list = document.getElementById('outlineList').getBoundingClientRect();
          return [...document.querySelectorAll('#outlineList .outline-item')].slice(0, 4).map((b) => {
            const r = b.querySelector('bdi').getBoundingClientRect();
            return { title: b.textContent, fromLeft: r.left - list.left, fromRight: list.right - r.right };
          });
        });
        // the fixture's first entries: Cover, Part I, Chapter 1 (in Part I), Section 1.1 (in Chapter 1)
        const start = (r) => (id === 'ar' ? r.fromRight : r.fromLeft);
        assert.ok(start(rows[2]) > start(rows[1]) + 8 && start(rows[3]) > start(rows[2]) + 8, `${id}: ${JSON.stringify(rows)}`);
        assert.ok(Math.abs(start(rows[0]) - start(rows[1])) < 2, `${id}: entries of one level start together`);
        assert.ok(start(rows[0]) < 30, `${id}: the first level stands at the start side`);
        // the header's title stands at the start side, its close button at the end side
        const head = await app.js(() => {
          const h = document.querySelector('#outlinePanel .outline-header');
          const box = (el) => el.getBoundingClientRect();
          return { title: box(h.firstElementChild).left, close: box(h.querySelector('button')).left };
        });
        assert.ok(id === 'ar' ? head.title > head.close : head.title < head.close, `${id}: header ${JSON.stringify(head)}`);
      }
    });
  });

  test('Bengali writes page numbers with Bengali digits and its jump box takes them', async () => {
    await X.withShared(async (app) => {
      await app.exec((m) => m.changeLocale('bn'));
      await app.exec((m, p) => m.openPath(p), fixture('text-10.pdf'));
      await waitFor(() => app.exec((m) => m.state().pdfDocLoaded), { what: 'document' });
      await app.exec((m) => m.showPage(3));
      const indicator = await app.js(() => document.getElementById('pageIndicator').textContent);
      assert.equal(indicator, '৩ / ১০');
      await app.exec((m) => m.openJumpBox());
      await app.driver.actions().sendKeys('৭', '\uE007').perform();
      await waitFor(() => app.exec((m) => m.state().currentPage === 7), { what: 'page 7' });
      await app.exec((m) => m.changeLocale('en'));
      await app.exec((m) => m.showPage(4));
      assert.equal(await app.js(() => document.getElementById('pageIndicator').textContent), '4 / 10');
    });
  });
});

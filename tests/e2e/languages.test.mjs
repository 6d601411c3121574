// The interface language: how it is chosen at start, switched in the top bar and laid out.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, waitFor, useDesktop, readDataFile, writeDataFile, ROOT, sleep, fixture } from './harness.mjs';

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

  test('Spanish shows Spanish bookmark toasts and the English text where its catalogue has none', async () => {
    const es = catalogue('es');
    const en = catalogue('en');
    const missing = Object.keys(en).filter((k) => !(k in es) && !k.startsWith('web'));
    assert.ok(missing.length > 0);
    await withApp({ env: { LANGUAGE: 'es', LANG: 'es_ES.UTF-8' } }, async (app) => {
      const texts = await app.js(async (keys) => {
        const { t } = await import('./i18n.js');
        return Object.fromEntries(keys.map((k) => [k, t(k, { page: 3, n: 3 })]));
      }, ['bookmarkAdded', ...missing]);
      assert.equal(texts.bookmarkAdded, es.bookmarkAdded.replace(/\{page\}/g, '3').replace(/\{n\}/g, '3'));
      for (const k of missing) assert.equal(texts[k], en[k].replace(/\{page\}/g, '3').replace(/\{n\}/g, '3'), k);
      assert.equal(await app.js(async () => (await import('./i18n.js')).t('noSuchKey')), 'noSuchKey');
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

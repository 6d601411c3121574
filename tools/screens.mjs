// Screenshots of the reader's screens in one or more languages, for translators and reviewers.
//
//   node tools/screens.mjs OUTDIR [LANG ...]      (every language when none is named)
//
// Runs the built program (build/lectorn, or LECTORN_BINARY) under its own Xvfb, one start per
// language, and writes OUTDIR/<lang>-<screen>.png for: the start screen, the reading screen with the
// top bar, the shortcut overlay, the outline panel with nested entries, the bookmark panel, the jump
// box, the find field with its count, the password box, a toast with a file name, and the
// language-request box.
import { mkdirSync, copyFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { startDisplay, makeHome, launch, waitReady, writeDataFile, fixture, openBytes, sleep, waitFor, screenshot } from '../tests/e2e/harness.mjs';

const ALL = ['en', 'zh', 'hi', 'es', 'ar', 'bn', 'fr', 'ru', 'pt', 'ur'];
const [outArg, ...langs] = process.argv.slice(2);
if (!outArg) {
  console.error('usage: node tools/screens.mjs OUTDIR [LANG ...]');
  process.exit(2);
}
const out = resolve(outArg);
mkdirSync(out, { recursive: true });

const shot = async (app, file) => {
  await screenshot(app, file);
  console.log(file);
};

const key = (app, ...keys) => app.driver.actions().sendKeys(...keys).perform();
const click = (app, id) => app.js((i) => document.getElementById(i).click(), id);
const settle = () => sleep(600);

async function screens(display, lang) {
  const dirs = makeHome('lectorn-screens-');
  writeDataFile(dirs, { progress: {}, recents: [], settings: { locale: lang }, migrated: true });
  const app = await launch(display, { dirs, env: { LANGUAGE: lang } });
  const name = (s) => join(out, `${lang}-${s}.png`);
  try {
    await waitReady(app);
    await settle();
    await shot(app, name('start'));

    const book = join(dirs.home, '2024 annual report.pdf');
    copyFileSync(fixture('outline.pdf'), book);
    await openBytes(app, book);
    await waitFor(() => app.exec((m) => m.state().pdfDocLoaded), { what: 'document' });
    await app.js(() => document.getElementById('topbar').classList.add('show'));
    await settle();
    await shot(app, name('reading'));

    await app.exec((m) => m.toggleBookmark());
    await app.js(() => document.getElementById('topbar').classList.add('show'));
    await settle();
    await shot(app, name('toast-bookmark'));

    await app.js(() => document.getElementById('topbar').classList.remove('show'));
    await key(app, ' ');
    await settle();
    await shot(app, name('shortcuts'));
    await key(app, ' ');

    await click(app, 'btnOutline');
    await settle();
    await shot(app, name('outline'));
    await click(app, 'btnOutlineClose');

    await click(app, 'btnBookmarks');
    await settle();
    await shot(app, name('bookmarks'));
    await click(app, 'btnBookmarks');

    await click(app, 'btnJump');
    await settle();
    await shot(app, name('jump'));
    await key(app, '\uE00C'); // Escape

    await click(app, 'btnFind');
    await settle();
    await key(app, 'chapter');
    await sleep(1500);
    await shot(app, name('find'));
    await key(app, '\uE00C');

    await key(app, 'r');
    await sleep(1200);
    await shot(app, name('portrait'));
    await app.exec((m) => m.setRotation(0));
    await sleep(800);

    // a file that is not there: the toast names it
    await app.exec((m, p) => m.openPath(p).catch(() => {}), join(dirs.home, 'gone', 'report 2024.pdf'));
    await sleep(800);
    await shot(app, name('toast-error'));

    const locked = join(dirs.home, 'locked 2024.pdf');
    copyFileSync(fixture('encrypted.pdf'), locked);
    openBytes(app, locked).catch(() => {});
    await waitFor(() => app.js(() => !document.getElementById('passwordBox').classList.contains('closed')), { what: 'password box' });
    await settle();
    await shot(app, name('password'));
    await key(app, 'wrong');
    await key(app, '\uE007'); // Enter
    await sleep(1500);
    await shot(app, name('password-wrong'));
    await key(app, '\uE00C');
    await sleep(500);

    await click(app, 'btnLangRequest');
    await settle();
    await shot(app, name('language-request'));
  } finally {
    await app.quit();
  }
}

const X = await startDisplay({ width: 1280, height: 860 });
try {
  for (const lang of langs.length ? langs : ALL) {
    try {
      await screens(X.display, lang);
    } catch (e) {
      console.error(`${lang}: ${e.message}`);
    }
  }
} finally {
  await X.stop();
}
process.exit(0);

// The web process's sandbox: on where the machine lets bubblewrap make its namespaces, and where it
// cannot, the program says so once and reads without one.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BINARY, waitFor, fixture, processesOf, useDesktop, toastShown } from './harness.mjs';

const X = useDesktop();
let dir;
before(() => {
  dir = mkdtempSync(join(tmpdir(), 'lectorn-sandbox-'));
});
after(() => rmSync(dir, { recursive: true, force: true }));

const WARNING = 'lectorn: warning: the web process runs without its sandbox';

const runs = (cmd) => spawnSync(cmd[0], cmd.slice(1), { stdio: 'ignore' }).status === 0;
// What the program asks before it turns the sandbox on: can bubblewrap make the namespaces here?
const bwrapWorks = (prefix = []) =>
  runs([...prefix, '/usr/bin/bwrap', '--unshare-pid', '--unshare-ipc', '--unshare-uts', '--unshare-net', '--ro-bind', '/', '/', 'true']);

const status = (pid) => readFileSync(`/proc/${pid}/status`, 'utf8');
const parentOf = (pid) => Number(status(pid).match(/^PPid:\s*(\d+)/m)[1]);
const commOf = (pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim();

/** Where the run's web process lives: inside bubblewrap or not, and what it can see. */
function webProcess(home) {
  const all = processesOf(home);
  const web = all.find((p) => p.comm.startsWith('WebKitWebProces'));
  if (!web) return null;
  // the host is the first ancestor that is not bubblewrap
  let host = parentOf(web.pid);
  let underBwrap = false;
  while (host > 1 && commOf(host) === 'bwrap') {
    underBwrap = true;
    host = parentOf(host);
  }
  return {
    underBwrap,
    ownPidNamespace: readlinkSync(`/proc/${web.pid}/ns/pid`) !== readlinkSync(`/proc/${host}/ns/pid`),
    // the files the web process sees are its root's
    sees: (path) => existsSync(`/proc/${web.pid}/root${path}`),
  };
}

async function readsADocument(app, pdf) {
  await app.exec((m, p) => m.openPath(p), pdf);
  await waitFor(async () => (await app.state()).numPages === 3, { what: 'the document open' });
  return app.js(() => {
    const c = document.querySelector('#pageHost .page-layer.base');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let dark = 0;
    for (let i = 0; i < d.length; i += 16) if (d[i] + d[i + 1] + d[i + 2] < 600) dark++;
    return dark > 0;
  });
}

const warnings = (app) => app.log().split('\n').filter((l) => l.startsWith(WARNING));
// what the reader tells the user when its web process runs without the sandbox
const NOTICE = 'The document view runs without its sandbox on this system';

describe("the web process's sandbox", () => {
  test('runs the web process inside bubblewrap, seeing none of the files it reads', async (t) => {
    const sandboxed = bwrapWorks();
    t.diagnostic(`this machine ${sandboxed ? 'allows' : 'does not allow'} the sandbox`);
    await X.withApp({}, async (app) => {
      const web = await waitFor(() => webProcess(app.dirs.home), { what: 'the web process' });
      assert.equal(web.underBwrap, sandboxed);
      assert.equal(web.ownPidNamespace, sandboxed);
      const pdf = fixture('text-3.pdf');
      assert.equal(web.sees(pdf), !sandboxed, 'the document is visible to the web process only without the sandbox');
      assert.ok(web.sees('/usr/share/fonts'), 'the fonts are');
      assert.equal(await readsADocument(app, pdf), true);
      assert.deepEqual(warnings(app).length, sandboxed ? 0 : 1);
      if (sandboxed) assert.notEqual((await toastShown(app)).text, NOTICE);
    });
  });

  test('where bubblewrap cannot make its namespaces, says so once and reads without it', async (t) => {
    // an unprivileged user in a user namespace that allows no further ones: what a machine with
    // user namespaces turned off gives the program
    const jail = ['/usr/bin/bwrap', '--unshare-user', '--uid', '1000', '--gid', '1000', '--disable-userns', '--dev-bind', '/', '/', '--'];
    if (!runs([...jail, 'true']) || bwrapWorks(jail)) {
      t.skip('this machine cannot make the place without namespaces');
      return;
    }
    const wrapper = join(dir, 'lectorn-no-namespaces');
    writeFileSync(wrapper, `#!/bin/sh\nexec ${jail.join(' ')} ${BINARY} "$@"\n`);
    chmodSync(wrapper, 0o755);
    await X.withApp({ binary: wrapper }, async (app) => {
      // the user is told once, quietly, in the reader's language
      await waitFor(async () => {
        const t = await toastShown(app);
        return t.shown && t.text === NOTICE;
      }, { what: 'the notice that the view runs without its sandbox' });
      const web = await waitFor(() => webProcess(app.dirs.home), { what: 'the web process' });
      assert.equal(web.underBwrap, false);
      assert.equal(await readsADocument(app, fixture('text-3.pdf')), true);
      assert.deepEqual(warnings(app), [`${WARNING}: bubblewrap cannot create its namespaces here (are user namespaces allowed?)`]);
    });
  });
});

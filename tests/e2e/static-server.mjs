// A small static server for running the reader document in an ordinary browser: ui/ at the root,
// PDF.js at /vendor/pdfjs/ (the same files the build packs into the program), and the test PDFs at
// /fixtures/. Loopback only, GET and HEAD only, nothing outside its folders.
import { createServer } from 'node:http';
import { createReadStream, statSync } from 'node:fs';
import { join, resolve, dirname, extname, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const PDFJS = join(ROOT, 'node_modules', 'pdfjs-dist');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.wasm': 'application/wasm',
  '.pdf': 'application/pdf',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.icc': 'application/vnd.iccprofile',
  '.bcmap': 'application/octet-stream',
  '.pfb': 'application/octet-stream',
  '.ttf': 'font/ttf',
};

/**
 * URL prefix -> folder. The first prefix that matches wins; a prefix mapped to a function
 * answers the folder and the file name for the rest of the path, or null for "not found".
 */
function defaultRoutes(fixtures) {
  return [
    ['/vendor/pdfjs/', (rest) => {
      if (rest === 'pdf.min.mjs' || rest === 'pdf.worker.min.mjs') return join(PDFJS, 'build', rest);
      const [folder] = rest.split('/');
      if (!['cmaps', 'standard_fonts', 'wasm', 'iccs'].includes(folder)) return null;
      // The script sandbox is not part of the reader.
      if (folder === 'wasm' && rest.startsWith('wasm/quickjs-eval')) return null;
      return inside(PDFJS, rest);
    }],
    ['/fixtures/', (rest) => inside(fixtures, rest)],
    ['/', (rest) => inside(join(ROOT, 'ui'), rest === '' ? 'index.html' : rest)],
  ];
}

// The file below `folder` that `rest` names, or null when it would lie outside.
function inside(folder, rest) {
  const base = resolve(folder);
  const file = resolve(base, rest);
  return file.startsWith(base + sep) ? file : null;
}

/**
 * Starts the server on 127.0.0.1 with a free port. Answers { url, port, requests, close() };
 * `requests` lists every path asked for, in order, so tests can see what the page fetched.
 */
export async function startStaticServer({ fixtures = join(ROOT, 'tests', 'fixtures', 'out') } = {}) {
  const routes = defaultRoutes(fixtures);
  const requests = [];
  const server = createServer((req, res) => {
    let path;
    try {
      path = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    } catch {
      res.writeHead(400).end();
      return;
    }
    requests.push(path);
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, { allow: 'GET, HEAD' }).end();
      return;
    }
    const route = routes.find(([prefix]) => path.startsWith(prefix));
    const file = route && !path.includes('\0') ? route[1](path.slice(route[0].length)) : null;
    let stat = null;
    try {
      stat = file && statSync(file);
    } catch {
      stat = null;
    }
    if (!stat || !stat.isFile()) {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
      return;
    }
    res.writeHead(200, {
      'content-type': TYPES[extname(file).toLowerCase()] ?? 'application/octet-stream',
      'content-length': stat.size,
      'cache-control': 'no-store',
    });
    if (req.method === 'HEAD') {
      res.end();
      return;
    }
    createReadStream(file).pipe(res);
  });
  await new Promise((res, rej) => {
    server.once('error', rej);
    server.listen(0, '127.0.0.1', res);
  });
  const { port } = server.address();
  return {
    port,
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () =>
      new Promise((res) => {
        server.closeAllConnections?.();
        server.close(() => res());
      }),
  };
}

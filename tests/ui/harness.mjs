// Runs the launcher page in Debian's headless Chromium with a scripted host bridge in place of
// the native side: a static server for ui/ with the launcher's content policy, one browser per
// test file, and one fresh context per page.
import { createServer } from 'node:http';
import { readFile, mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const uiRoot = path.resolve(here, '../../ui');

// Stand-ins for the deployment's servers; nothing listens there, they only shape the policy.
export const PATCH_ORIGIN = 'https://127.0.0.1:9';
export const WEB_ORIGIN = 'https://127.0.0.1:10';
export const CSP =
  `default-src 'self'; img-src 'self' data: ${PATCH_ORIGIN} ${WEB_ORIGIN}; ` +
  `style-src 'self' 'unsafe-inline'; connect-src ombrax-ui: ${PATCH_ORIGIN}`;

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.mp4': 'video/mp4',
};

// Serves ui/ on 127.0.0.1 with the content policy on every answer; byte ranges for the video.
export async function startServer() {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const rel = decodeURIComponent(url.pathname).replace(/^\/+/, '') || 'index.html';
    if (rel === 'favicon.ico') {
      // The browser asks on its own; the launcher's window has no use for it.
      res.writeHead(204).end();
      return;
    }
    const file = path.resolve(uiRoot, rel);
    if (!file.startsWith(uiRoot + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    let body;
    try {
      body = await readFile(file);
    } catch {
      res.writeHead(404, { 'Content-Security-Policy': CSP }).end();
      return;
    }
    const headers = {
      'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
      'Content-Security-Policy': CSP,
      'Accept-Ranges': 'bytes',
      'Cache-Control': 'no-store',
    };
    const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range || '');
    if (range) {
      const start = range[1] === '' ? Math.max(0, body.length - Number(range[2])) : Number(range[1]);
      const end = range[1] !== '' && range[2] !== '' ? Math.min(Number(range[2]), body.length - 1) : body.length - 1;
      if (start >= body.length || start > end) {
        res.writeHead(416, { ...headers, 'Content-Range': `bytes */${body.length}` }).end();
        return;
      }
      res.writeHead(206, { ...headers, 'Content-Range': `bytes ${start}-${end}/${body.length}` });
      res.end(body.subarray(start, end + 1));
      return;
    }
    res.writeHead(200, headers).end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}

// Debian's browser only; Playwright gives every launch its own fresh profile folder.
export async function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

// Installed into the page before app.js runs. `table` maps a command name to its answer:
//   {ok: value} | {err: "text"} | {hold: true} (stays pending until the test settles it)
//   | {seq: [answer, ...]} (one per call, the last one repeats).
// Commands missing from the table are refused the way the native dispatcher refuses them.
function installFakeHost(table) {
  const fake = {
    table,
    calls: [],
    listeners: {},
    held: {},
    answer(name) {
      const entry = this.table[name];
      if (!entry) return { err: 'Command ' + name + ' not found' };
      if (entry.seq) return entry.seq.length > 1 ? entry.seq.shift() : entry.seq[0];
      return entry;
    },
    settle(name, outcome) {
      const queue = this.held[name] || [];
      const next = queue.shift();
      if (!next) throw new Error('nothing held for ' + name);
      if ('err' in outcome) next.reject(outcome.err);
      else next.resolve(outcome.ok === undefined ? null : outcome.ok);
    },
    emit(event, payload) {
      for (const handler of this.listeners[event] || []) handler({ payload });
    },
    count(name) {
      return this.calls.filter((c) => c.name === name).length;
    },
  };
  window.__fake = fake;
  const record = (name, args) => fake.calls.push({ name, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
  window.ombraxHost = {
    invoke(name, args) {
      record(name, args);
      const a = fake.answer(name);
      if (a.hold) {
        return new Promise((resolve, reject) => {
          (fake.held[name] = fake.held[name] || []).push({ resolve, reject });
        });
      }
      if ('err' in a) return Promise.reject(a.err);
      return Promise.resolve(a.ok === undefined ? null : JSON.parse(JSON.stringify(a.ok)));
    },
    listen(event, handler) {
      (fake.listeners[event] = fake.listeners[event] || []).push(handler);
    },
    window: {
      minimize: () => Promise.resolve(record('win.minimize')),
      toggleMaximize: () => Promise.resolve(record('win.toggleMaximize')),
      hide: () => Promise.resolve(record('win.hide')),
      startDragging: () => Promise.resolve(record('win.startDragging')),
    },
  };
}

// Installed into the page before app.js runs: records each question of the page's own dialog and
// answers it as the test said (window.__dlgAnswer), pressing the dialog's own buttons.
function installDialogAnswerer() {
  window.__dlgAnswer = true;
  document.addEventListener('DOMContentLoaded', () => {
    const dlg = document.querySelector('#dlg');
    if (!dlg) return;
    new MutationObserver(() => {
      if (dlg.hidden) return;
      window.__recordDialog(document.querySelector('#dlg-text').textContent);
      if (window.__dlgAnswer === null) return;
      document.querySelector(window.__dlgAnswer ? '#dlg-yes' : '#dlg-no').click();
    }).observe(dlg, { attributes: true, attributeFilter: ['hidden'] });
  });
}

export const GAME = { id: 'duskmarch', name: 'GRAY HERALD', subtitle: '잿빛 전령의 땅' };
export const ME = { displayId: 'Haneul#2048', name: '하늘', email: 'haneul@example.com' };

export function baseTable() {
  return {
    launcher_version: { ok: '0.4.1' },
    launcher_update_status: { ok: null },
    list_games: { ok: [GAME] },
    game_status: { ok: { state: 'ready', local_version: '1.2.0', latest_version: '1.2.0', offline: false } },
    account_get: { ok: ME },
    account_login: { ok: null },
    account_logout: { ok: null },
    friends_get: { ok: { friends: [], incoming: [], outgoing: [] } },
    friend_action: { ok: {} },
    install_game: { ok: null },
    repair_game: { ok: null },
    launch_game: { ok: null },
    is_game_running: { ok: false },
    kill_game: { ok: null },
    uninstall_game: { ok: null },
    open_install_folder: { ok: null },
    install_plan: { ok: { version: '1.2.0', download: 0, free: 0 } },
    cancel_game: { ok: null },
  };
}

export const T0 = Date.parse('2025-03-01T09:00:00Z');

// A page with the fake host and a paused fake clock: page timers fire only through
// `clock.runFor`. Answers in `overrides` replace those of the base table.
// `options.focused`: false opens the page as one whose window does not have the focus yet.
export async function openPage(browser, baseUrl, overrides = {}, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 760 }, locale: 'ko-KR' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('console', (m) => { if (m.type() === 'error') problems.push('console: ' + m.text()); });
  page.on('requestfailed', (r) => problems.push('request failed: ' + r.url()));
  page.on('response', (r) => { if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`); });
  // The page asks through its own dialog; a browser's script dialog is a fault of the page.
  const dialogs = [];
  page.on('dialog', async (d) => {
    problems.push(`script dialog (${d.type()}): ${d.message()}`);
    await d.dismiss();
  });
  await page.exposeFunction('__recordDialog', (message) => { dialogs.push({ type: 'confirm', message }); });
  await page.addInitScript(installDialogAnswerer);
  // The page's clocks are all faked below; timings of page work read this real one.
  await context.addInitScript(() => { window.__realNow = performance.now.bind(performance); });
  await page.clock.install({ time: T0 });
  await page.clock.pauseAt(T0 + 1000);
  await page.addInitScript(installFakeHost, { ...baseTable(), ...overrides });
  if (options.focused === false) await page.addInitScript(() => { document.hasFocus = () => false; });
  await page.goto(baseUrl + '/index.html');
  const p = {
    page,
    problems,
    dialogs,
    // How the page's own questions are answered from now on: true or false pressed at once, or
    // null to leave them open for the test.
    answerDialogs: (yes) => page.evaluate((y) => { window.__dlgAnswer = y; }, yes),
    eval: (fn, arg) => page.evaluate(fn, arg),
    calls: (name) => page.evaluate((n) => window.__fake.calls.filter((c) => !n || c.name === n), name),
    count: (name) => page.evaluate((n) => window.__fake.count(n), name),
    emit: (event, payload) => page.evaluate(([e, v]) => window.__fake.emit(e, v), [event, payload]),
    setAnswer: (name, answer) => page.evaluate(([n, a]) => { window.__fake.table[n] = a; }, [name, answer]),
    settle: (name, outcome) => page.evaluate(([n, o]) => window.__fake.settle(n, o), [name, outcome]),
    runFor: (ms) => page.clock.runFor(ms),
    text: (sel) => page.evaluate((s) => document.querySelector(s).textContent, sel),
    close: () => context.close(),
  };
  return p;
}

// Polls `probe` (run in the page) until it returns `want` (deep-equal by JSON) or time runs out;
// returns the last value so the caller's assertion shows what the page held instead.
export async function until(p, probe, want, arg, ms = 10000) {
  const wanted = JSON.stringify(want);
  const end = Date.now() + ms;
  let last;
  for (;;) {
    last = await p.page.evaluate(probe, arg);
    if (JSON.stringify(last) === wanted || Date.now() > end) return last;
    await new Promise((r) => setTimeout(r, 15));
  }
}

export async function artifactsDir() {
  const dir = process.env.OMBRAX_UI_ARTIFACTS;
  if (!dir) return null;
  await mkdir(dir, { recursive: true });
  return dir;
}

// Serves the built page (web/dist) under the app's security policy and opens it in Chromium in
// demo mode; collects failed checks and every console error or policy violation.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, existsSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const dist = path.resolve(here, '../../dist');
export const out = path.resolve(here, '../../test-output');
mkdirSync(out, { recursive: true });

// The policy the native side sends, from the contract it is checked against.
const POLICY = JSON.parse(readFileSync(path.resolve(here, '../../src/bridge/contract.json'), 'utf8')).policy;
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.png': 'image/png', '.svg': 'image/svg+xml' };

function serve() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    let file = path.join(dist, decodeURIComponent(url.pathname));
    if (!file.startsWith(dist) || !existsSync(file) || url.pathname === '/') file = path.join(dist, 'index.html');
    const ext = path.extname(file);
    const headers = { 'Content-Type': TYPES[ext] ?? 'application/octet-stream' };
    if (ext === '.html') headers['Content-Security-Policy'] = POLICY;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function chromiumPath() {
  return execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim();
}

export const failures = [];
export const problems = [];

export function check(ok, what) {
  if (!ok) failures.push(what);
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
}

const pages = new Set();
let server;
let browser;
let base;

export async function start() {
  server = await serve();
  base = `http://127.0.0.1:${server.address().port}/`;
  browser = await chromium.launch({ executablePath: chromiumPath() });
}

export async function stop() {
  await browser?.close();
  server?.close();
}

// Opens the page in demo mode (options: further page options, e.g. reducedMotion). Math.random
// is pinned so that no random new request arrives while the checks run, and the page's clock is
// paused once it is up: its timers, frames and demo ticks move only when a check runs the clock.
export async function open(query = '', size = { width: 1280, height: 800 }, options = {}) {
  const page = await browser.newPage({ viewport: size, ...options });
  page.setDefaultTimeout(20_000);
  pages.add(page);
  page.on('close', () => pages.delete(page));
  await page.clock.install();
  await page.addInitScript(() => {
    Math.random = () => 0.99;
    document.addEventListener('securitypolicyviolation', (e) => console.error(`CSP violation: ${e.violatedDirective} ${e.blockedURI}`));
  });
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`${query || '/'}: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`${query || '/'}: ${e.message}`));
  await page.goto(base + query);
  await page.waitForFunction(() => !!window.__quarn);
  await pauseClock(page);
  await page.clock.runFor(300);
  return page;
}

// Pauses the page's clock where it stands; pausing at a time already gone leaves it paused, so the
// second try pauses at the page's own time.
async function pauseClock(page) {
  for (let tries = 0; ; tries++) {
    const now = await page.evaluate(() => Date.now());
    try {
      return await page.clock.pauseAt(now + 50);
    } catch (e) {
      if (tries > 0) throw e;
    }
  }
}

// Runs the page's clock: every timer and frame due in the next `ms` fires, in order.
export const advance = (page, ms) => page.clock.runFor(ms);

// Waits until `fn` holds in the page.
export const until = (page, fn, arg) => page.waitForFunction(fn, arg, { polling: 20 });

// Closes the pages a failed scenario left open.
export async function closePages() {
  await Promise.all([...pages].map((p) => p.close()));
}

export const posterKey = (page) => page.evaluate(() => window.__quarn.ui.posters.cur);
export const posterOpen = (page) => page.evaluate(() => window.__quarn.ui.posters.isOpen);
export const pendingIds = (page) => page.evaluate(async () => (await window.__quarn.bridge.getState()).adventurers.flatMap((s) => s.pending.map((p) => p.reqId)));

// Loads the real page templates, scripts and libraries into Debian's chromium, served under one
// hierarchical address the way the program serves them from memory, with the host's message
// handler replaced by a recorder.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { libraries, ownFiles, pageTemplates, makePageHtml } from '../../web/embed-assets.mjs';

export const origin = 'http://tavro.test';

const pageFiles = {
  'panelPage.html': pageTemplates.find((t) => t.id === 'Shared'),
  'columnPage.html': pageTemplates.find((t) => t.id === 'Column'),
};

// Files a test serves besides the pages' own (pictures), by name: { contentType, body }.
export const testFiles = new Map();
// The names of the test files the pages asked for, in order.
export const testFileRequests = [];

function served(name) {
  if (testFiles.has(name)) {
    testFileRequests.push(name);
    return testFiles.get(name);
  }
  if (pageFiles[name]) {
    return { contentType: 'text/html', body: makePageHtml(pageFiles[name], true) };
  }
  const file = [...libraries, ...ownFiles].find((entry) => entry.name === name);
  return file ? { contentType: file.mimeType, body: readFileSync(file.path) } : null;
}

// Escapes a value for a single-quoted JavaScript string literal, as the host does.
export function jsq(text) {
  let out = '';
  for (const ch of String(text)) {
    const code = ch.codePointAt(0);
    if (ch === '\\') out += '\\\\';
    else if (ch === "'") out += "\\'";
    else if (ch === '\n') out += '\\n';
    else if (ch === '\r') out += '\\r';
    else if (code < 0x20 || code === 0x7f || code === 0x2028 || code === 0x2029) {
      out += '\\u' + code.toString(16).padStart(4, '0');
    } else out += ch;
  }
  return out;
}

export const hostileNames = [
  "O'Brien's sand",
  'say "clay"',
  'back\\slash \\n \\u0041',
  'line\nbreak\r\u2028\u2029end',
  '<script>window.__pwned = 1</script>',
  '<img src=x onerror="window.__pwned = 2">',
  '</script><b>bold</b>&amp;',
];

// locale: the browser's language, as a BCP 47 tag ("de-DE"); the browser's own when not given.
export async function openBrowser({ locale } = {}) {
  const userDataDir = mkdtempSync(join(tmpdir(), 'tavro-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    ...(locale ? { locale } : {}),
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    viewport: { width: 1200, height: 800 },
  });
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    const file = url.origin === origin ? served(url.pathname.slice(1)) : null;
    return file ? route.fulfill({ status: 200, ...file }) : route.abort();
  });
  await context.addInitScript(() => {
    window.__messages = [];
    window.Tavro = {
      postMessage(text) {
        if (typeof text !== 'string') {
          throw new Error('the host takes JSON text only');
        }
        window.__messages.push(JSON.parse(text));
      },
    };
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// Opens a page and records every console error and warning and every uncaught exception.
export async function openPage(browser, name = 'panelPage.html') {
  const page = await browser.context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') {
      problems.push(message.type() + ': ' + message.text());
    }
  });
  page.on('pageerror', (error) => problems.push('exception: ' + error.message));
  await page.goto(origin + '/' + name);
  return {
    page,
    problems,
    // Runs a host script text as the program does.
    run: (script) => page.evaluate(script),
    messages: () => page.evaluate(() => window.__messages),
    takeMessages: () => page.evaluate(() => window.__messages.splice(0)),
  };
}

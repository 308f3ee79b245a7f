// Every window's page loads without a console error and without a failed or refused request, and
// the page icon it names is served.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import type { Page } from 'playwright-core';
import { startVexlo, WINDOW_URLS, type Vexlo, type WindowLabel, WAIT_MS } from './harness.ts';


let vexlo: Vexlo;

before(async () => {
  vexlo = await startVexlo({ name: 'page-load' });
});

after(async () => {
  if (!vexlo) return;
  const exit = await vexlo.stop();
  assert.deepEqual(exit, { code: 0, signal: null });
});

interface Watch {
  problems: string[];
  inFlight: Set<string>;
}

// Records problems from the first request on. The event stream stays open for the page's life and
// is not waited for.
function watch(page: Page, into: Watch): void {
  page.on('console', (m) => {
    if (m.type() === 'error') into.problems.push(`console error: ${m.text()}`);
  });
  page.on('pageerror', (e) => into.problems.push(`page error: ${e.message}`));
  page.on('request', (r) => {
    if (!r.url().includes('/events?')) into.inFlight.add(r.url());
  });
  page.on('requestfinished', (r) => into.inFlight.delete(r.url()));
  page.on('requestfailed', (r) => {
    into.inFlight.delete(r.url());
    into.problems.push(`failed request: ${r.url()} (${r.failure()?.errorText})`);
  });
  page.on('response', (r) => {
    if (r.status() >= 400) into.problems.push(`HTTP ${r.status()}: ${r.url()}`);
  });
}

for (const label of Object.keys(WINDOW_URLS) as WindowLabel[]) {
  test(`the ${label} window's page loads cleanly`, async () => {
    const seen: Watch = { problems: [], inFlight: new Set() };
    const page = await vexlo.openWindowPage(label, { beforeLoad: (p) => watch(p, seen) });
    await page.waitForSelector('html[data-vexlo-events="open"]', { state: 'attached' });
    await page.locator('[data-page]').first().waitFor({ timeout: WAIT_MS });
    const deadline = Date.now() + WAIT_MS;
    while (seen.inFlight.size > 0 && Date.now() < deadline) await page.waitForTimeout(50);
    assert.deepEqual([...seen.inFlight], [], 'requests still open');

    const icons = await page.evaluate(async () => {
      const hrefs = Array.from(document.querySelectorAll<HTMLLinkElement>('link[rel="icon"]'), (l) => l.href);
      return Promise.all([...hrefs, `${location.origin}/favicon.ico`].map(async (href) => {
        const r = await fetch(href);
        return `${new URL(href).pathname} ${r.status} ${r.headers.get('content-type')}`;
      }));
    });
    assert.deepEqual(icons, ['/favicon.ico 200 image/x-icon', '/icons/icon.svg 200 image/svg+xml', '/favicon.ico 200 image/x-icon']);
    assert.deepEqual(seen.problems, []);
    await page.close();
  });
}

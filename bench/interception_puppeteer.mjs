// The automation library a user would otherwise pick, intercepting: connected to a
// running browser, it continues every request of every page and frame as it is paused.
// Usage: node interception_puppeteer.mjs <browser ws address>
import puppeteer from 'puppeteer-core';

const browser = await puppeteer.connect({ browserWSEndpoint: process.argv[2], defaultViewport: null });

async function intercept(page) {
  if (!page) return;
  await page.setRequestInterception(true);
  page.on('request', (request) => request.continue().catch(() => {}));
}

browser.on('targetcreated', (target) => target.page().then(intercept, () => {}));
await Promise.all((await browser.pages()).map(intercept));
console.log('ready');

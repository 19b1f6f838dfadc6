'use strict';
// The watch page in a real browser: Debian's Chromium, driven by playwright-core (no browser is
// downloaded). The page of the end-to-end test's upload (tst_talk, which leaves talk.json in
// VC_E2E_DIR) on the harness's local service, and a live stream on a service of this test's own.
// Waits are for events and page states, with the browser's own time-outs as limits.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const { createRequire } = require('module');
const fs = require('fs');
const path = require('path');

const SERVICE = path.join(__dirname, '..', '..', 'service');
const { chromium } = createRequire(path.join(SERVICE, 'package.json'))('playwright-core');
const { startService, login, authQuery } = require(path.join(SERVICE, 'test', 'support', 'harness'));
const { postForm } = require(path.join(SERVICE, 'test', 'support', 'app-client'));

const E2E_DIR = process.env.VC_E2E_DIR;
const CHROMIUM = process.env.VC_CHROMIUM || '/usr/bin/chromium';
// How soon a streamed slide must be on the page after its upload.
const LIVE_MS = 2000;

let browser;
before(async () => {
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    // Chromium's sandbox cannot run as root (CI runs as root).
    args: process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [],
  });
});
after(async () => { if (browser) await browser.close(); });

async function newPage() {
  // The local service has its own certificate authority; the browser is not told about it.
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1280, height: 860 } });
  const page = await context.newPage();
  // Script errors, and what the page asked for and did not get (the browser's own favicon
  // request aside); a failed load is also logged to the console, where it names no address.
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) problems.push(m.text());
  });
  page.on('response', (r) => {
    if (r.status() >= 400 && !r.url().endsWith('/favicon.ico')) problems.push(`${r.status()} ${r.url()}`);
  });
  return { page, problems };
}

// Seeks the audio and waits until it has arrived there.
function seek(page, seconds) {
  return page.evaluate((to) => new Promise((resolve) => {
    const audio = document.getElementById('audio');
    audio.addEventListener('seeked', () => resolve(audio.currentTime), { once: true });
    audio.currentTime = to;
  }), seconds);
}

const shownSlide = (page) => page.$eval('#slide', (img) => Number(img.dataset.number));

test('the talk\'s page plays the kept audio and the slide of each time stamp', { skip: !E2E_DIR && 'needs VC_E2E_DIR' }, async () => {
  const talk = JSON.parse(fs.readFileSync(path.join(E2E_DIR, 'talk.json'), 'utf8'));
  const { page, problems } = await newPage();
  const response = await page.goto(talk.url);
  assert.equal(response.status(), 200);
  await page.waitForFunction(() => document.getElementById('audio').readyState >= 1 && document.getElementById('slide').complete
    && document.getElementById('slide').naturalWidth > 0);
  assert.equal(await page.textContent('#title'), talk.title);

  // The audio is the kept part: from the saved begin to the saved end.
  const duration = await page.$eval('#audio', (a) => a.duration);
  const kept = (talk.end_ms - talk.begin_ms) / 1000;
  assert.ok(Math.abs(duration - kept) <= 0.1, `audio of ${duration} s, kept ${kept} s`);

  // Slide 1 at time 0, slide k from its time stamp; slides after the end are not played.
  assert.equal(await page.$eval('#audio', (a) => a.currentTime), 0);
  assert.equal(await shownSlide(page), 1);
  assert.equal(await page.$eval('#slide', (img) => img.naturalWidth), 1920);
  const played = talk.slides.filter((s) => s.ms <= talk.end_ms);
  assert.ok(played.length >= 8, `${played.length} slides in the kept part`);
  assert.deepEqual(await page.$$eval('.thumb', (t) => t.map((b) => Number(b.dataset.number))), played.map((s) => s.number));
  for (const slide of played) {
    const at = (slide.ms - talk.begin_ms) / 1000;
    await seek(page, at + 0.05);
    assert.equal(await shownSlide(page), slide.number, `at ${at} s`);
    if (slide.number > 1) {
      await seek(page, Math.max(0, at - 0.2));
      assert.equal(await shownSlide(page), slide.number - 1, `just before ${at} s`);
    }
  }

  // A thumbnail seeks the audio to its slide.
  await seek(page, 0);
  const target = played[Math.floor(played.length / 2)];
  await page.click(`.thumb[data-number="${target.number}"]`);
  await page.waitForFunction((n) => document.querySelector('.thumb.current')?.dataset.number === String(n), target.number);
  const now = await page.$eval('#audio', (a) => a.currentTime);
  assert.ok(Math.abs(now - (target.ms - talk.begin_ms) / 1000) < 0.05, `audio at ${now} s`);
  assert.equal(await shownSlide(page), target.number);

  // Nothing of the account is on the page.
  assert.ok(!(await page.content()).includes('@vellumcast.test'));
  assert.deepEqual(problems, []);
  await page.waitForFunction(() => [...document.querySelectorAll('.thumb img')].every((i) => i.complete));
  await page.screenshot({ path: path.join(talk.artifacts, 'watch-page.png') });
});

// A JPEG of a slide as the application streams it, with its number on it.
function slideJpeg(number) {
  return execFileSync('convert-im6.q16', ['-size', '960x540', 'xc:#0F74E8', '-fill', 'white', '-pointsize', '300',
    '-gravity', 'center', '-annotate', '0', String(number), 'jpg:-']);
}

test('a streamed slide appears on the page within two seconds of its upload', async () => {
  const svc = await startService();
  try {
    const demo = await login(svc);
    const start = await svc.request('POST', `/api/v1/presentations?${authQuery(demo)}`, {
      body: { title: 'Live talk', recorded_at: '2026-03-01T10:00:00', streaming_enabled: 'true', streaming_video: '', resume_stream: false },
    });
    assert.equal(start.status, 200);
    const id = start.json.presentation_id;
    const { page, problems } = await newPage();
    const base = `https://${svc.serviceHost}`;
    assert.equal((await page.goto(`${base}/0123456789abcdef01234567`)).status(), 404);
    assert.match(await page.textContent('h1'), /No such presentation/);
    problems.length = 0;
    assert.equal((await page.goto(`${base}/${id}`)).status(), 200);
    await page.waitForFunction(() => document.getElementById('message').textContent.includes('Waiting for the first slide'));
    assert.equal(await page.isVisible('#live'), true);

    const stream = async (number, ms) => {
      // Both monitors' pictures, the chosen one second, as the application sends them.
      for (const screen of [1, 0]) {
        const name = `${screen}-000${number}.jpg`;
        const sent = await postForm(start.json.presigned_upload_url, start.json.presigned_upload_fields, name, slideJpeg(number), 'image/jpeg',
          { ca: svc.ca });
        assert.ok(sent.status < 300, sent.text);
        const announced = await svc.request('POST', `/api/v1/presentation_stream_slides?${authQuery(demo)}`, {
          body: { presentation_id: id, slide_timestamp: ms, slide_name: name, selected_screen: 0 },
        });
        assert.equal(announced.status, 200);
      }
      return Date.now();
    };
    for (const [number, ms] of [[1, 1200], [2, 5200], [3, 9800]]) {
      const uploaded = await stream(number, ms);
      await page.waitForFunction((n) => {
        const img = document.getElementById('slide');
        return img.dataset.number === String(n) && img.complete && img.naturalWidth > 0;
      }, number, { timeout: LIVE_MS, polling: 50 });
      console.log(`slide ${number} on the page ${Date.now() - uploaded} ms after its upload`);
      assert.equal(await page.$$eval('.thumb', (t) => t.length), number);
      assert.ok((await page.getAttribute('#slide', 'src')).endsWith(`/slides/0-000${number}.jpg`));
    }
    // An earlier slide is a click away; the page stays there while new ones join the strip.
    await page.click('.thumb[data-number="1"]');
    assert.equal(await shownSlide(page), 1);
    await stream(4, 14000);
    await page.waitForFunction(() => document.querySelectorAll('.thumb').length === 4, null, { timeout: LIVE_MS, polling: 50 });
    assert.equal(await shownSlide(page), 1);
    assert.deepEqual(problems, []);
    if (E2E_DIR) {
      const artifacts = path.join(E2E_DIR, 'artifacts');
      fs.mkdirSync(artifacts, { recursive: true });
      await page.screenshot({ path: path.join(artifacts, 'watch-page-live.png') });
    }
  } finally {
    await svc.stop();
  }
});

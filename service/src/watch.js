'use strict';
// The watch page: what was published under a presentation id, played in the browser. The page
// (static HTML, CSS and JavaScript in src/watch/) asks for a description of the presentation and
// then for its pictures and its audio, all through these handlers: the store stays closed to
// anonymous reads, and only the files a viewer plays are served, never the record itself or
// anything else of the account.
//
// An uploaded presentation is played once its completion marker is stored: the audio between the
// saved begin and end, and the pictures of the chosen screen from their time stamps. A streamed
// presentation shows the slides announced so far, until its upload completes.

const fs = require('fs');
const path = require('path');
const { sendJson, sendHtml, escapeHtml } = require('./http-util');
const { objectKey, fileNameProblem } = require('./object-names');

const ASSETS = path.join(__dirname, 'watch');
const ASSET_TYPES = { 'watch.js': 'text/javascript; charset=utf-8', 'watch.css': 'text/css; charset=utf-8' };
// Slide pictures: screen index, "-", slide number.
const PICTURE = /^(\d{1,4})-(\d{1,9})\.(png|jpg)$/;
const WAV_HEADER_BYTES = 44;
// The largest part of audio.wav read to find its "data" chunk.
const WAV_PROBE_BYTES = 64 * 1024;
// A short cache: a streamed presentation changes, an uploaded one may be uploaded again.
const PLAYED_FILE_CACHE = 'public, max-age=60';
const CSP = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; media-src 'self'; connect-src 'self'";

// Pictures redirected to an external store load from its origin.
function contentSecurityPolicy(ctx) {
  const origin = ctx.objects.readOrigin;
  return origin ? CSP.replace("img-src 'self'", `img-src 'self' ${origin}`) : CSP;
}

async function readObject(ctx, key, range) {
  const reply = await ctx.openObject(key, range);
  if (!reply) return null;
  const chunks = [];
  for await (const chunk of reply) chunks.push(chunk);
  return { status: reply.statusCode, headers: reply.headers, body: Buffer.concat(chunks) };
}

function xmlText(xml, element) {
  const m = new RegExp(`<${element}>([^<]*)</${element}>`).exec(xml);
  if (!m) return '';
  return m[1].replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'")
    .replace(/&#(\d+);/g, (_, n) => String.fromCodePoint(Number(n))).replace(/&amp;/g, '&');
}

function integerOr(text, fallback) {
  return /^-?\d+$/.test(text.trim()) ? Number(text.trim()) : fallback;
}

// "timestamps_ms.txt": "NNNN-MS" lines; a slide listed twice keeps its last line.
function parseTimestamps(text) {
  const slides = new Map();
  for (const line of text.split('\n')) {
    const m = /^(\d+)-(\d+)\r?$/.exec(line);
    if (m) slides.set(Number(m[1]), Number(m[2]));
  }
  return [...slides].sort((a, b) => a[0] - b[0]).map(([number, ms]) => ({ number, ms }));
}

// Format and place of the samples of a WAV file, from its first bytes; null when they are not a
// PCM WAV header.
function parseWav(head, objectSize) {
  if (head.length < 12 || head.toString('latin1', 0, 4) !== 'RIFF' || head.toString('latin1', 8, 12) !== 'WAVE') return null;
  let format = null;
  for (let at = 12; at + 8 <= head.length;) {
    const id = head.toString('latin1', at, at + 4);
    const size = head.readUInt32LE(at + 4);
    if (id === 'fmt ' && at + 8 + 16 <= head.length) {
      format = {
        audioFormat: head.readUInt16LE(at + 8),
        channels: head.readUInt16LE(at + 10),
        sampleRate: head.readUInt32LE(at + 12),
        byteRate: head.readUInt32LE(at + 16),
        blockAlign: head.readUInt16LE(at + 20),
        bitsPerSample: head.readUInt16LE(at + 22),
      };
    } else if (id === 'data') {
      if (!format || !format.blockAlign || !format.byteRate) return null;
      const dataOffset = at + 8;
      // A header written before the recording ended may announce less or more than is there.
      const dataBytes = Math.min(size, Math.max(0, objectSize - dataOffset));
      return { ...format, dataOffset, dataBytes: dataBytes - (dataBytes % format.blockAlign) };
    }
    at += 8 + size + (size % 2);
  }
  return null;
}

function wavHeader(format, dataBytes) {
  const h = Buffer.alloc(WAV_HEADER_BYTES);
  h.write('RIFF', 0, 'latin1');
  h.writeUInt32LE(36 + dataBytes, 4);
  h.write('WAVEfmt ', 8, 'latin1');
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(format.audioFormat, 20);
  h.writeUInt16LE(format.channels, 22);
  h.writeUInt32LE(format.sampleRate, 24);
  h.writeUInt32LE(format.byteRate, 28);
  h.writeUInt16LE(format.blockAlign, 32);
  h.writeUInt16LE(format.bitsPerSample, 34);
  h.write('data', 36, 'latin1');
  h.writeUInt32LE(dataBytes, 40);
  return h;
}

// The stored audio's format and the byte range of the samples between begin and end (ms), or null.
async function audioCut(ctx, id, beginMs, endMs) {
  const probe = await readObject(ctx, objectKey(id, 'audio.wav'), `bytes=0-${WAV_PROBE_BYTES - 1}`);
  if (!probe) return null;
  const range = /\/(\d+)$/.exec(probe.headers['content-range'] || '');
  const objectSize = range ? Number(range[1]) : probe.body.length;
  const wav = parseWav(probe.body, objectSize);
  if (!wav) return null;
  const lengthMs = (wav.dataBytes / wav.byteRate) * 1000;
  const toByte = (ms) => {
    const bytes = Math.floor((Math.min(Math.max(ms, 0), lengthMs) * wav.byteRate) / 1000);
    return bytes - (bytes % wav.blockAlign);
  };
  const from = toByte(beginMs);
  const to = endMs < 0 ? wav.dataBytes : Math.max(from, toByte(endMs));
  return { wav, from, to, lengthMs };
}

// The saved record of an uploaded presentation, once its completion marker is stored; else null.
async function publishedRecord(ctx, id) {
  if (!(await readObject(ctx, objectKey(id, 'complete')))) return null;
  const record = await readObject(ctx, objectKey(id, 'presentation.xml'));
  const xml = record ? record.body.toString('utf8') : '';
  return {
    title: xmlText(xml, 'name'),
    beginMs: Math.max(0, integerOr(xmlText(xml, 'audioBegin'), 0)),
    endMs: integerOr(xmlText(xml, 'audioEnd'), -1),
    screen: Math.max(0, integerOr(xmlText(xml, 'screen'), 0)),
  };
}

// What the page plays, or null for no such presentation.
async function describe(ctx, id) {
  const p = await ctx.store.getPresentation(id);
  if (!p || p.state === 'cancelled') return null;
  const base = { id: p.id, title: p.title || 'Untitled presentation', recorded_at: p.recorded_at || null };
  const record = await publishedRecord(ctx, id);
  if (record) {
    const stamps = await readObject(ctx, objectKey(id, 'timestamps_ms.txt'));
    const cut = await audioCut(ctx, id, record.beginMs, record.endMs);
    const beginMs = cut ? (cut.from / cut.wav.byteRate) * 1000 : record.beginMs;
    const endMs = cut ? (cut.to / cut.wav.byteRate) * 1000 : null;
    const slides = parseTimestamps(stamps ? stamps.body.toString('latin1') : '')
      .filter((s) => endMs === null || s.ms <= endMs)
      .map((s) => ({
        number: s.number,
        at: Math.max(0, s.ms - beginMs) / 1000,
        src: `/${id}/slides/${record.screen}-${String(s.number).padStart(4, '0')}.png`,
      }));
    // Of the slides before the kept part, the last one is what the audience sees at its start.
    const firstLater = slides.findIndex((s) => s.at > 0);
    const shown = firstLater > 0 ? slides.slice(firstLater - 1) : (firstLater < 0 ? slides.slice(-1) : slides);
    return {
      ...base,
      title: record.title || base.title,
      live: false,
      ready: true,
      screen: record.screen,
      begin_ms: Math.round(beginMs),
      end_ms: endMs === null ? null : Math.round(endMs),
      audio: cut ? `/${id}/audio.wav` : null,
      duration: cut ? (cut.to - cut.from) / cut.wav.byteRate : null,
      slides: shown,
    };
  }
  if (p.streaming) {
    const announced = await ctx.store.streamSlides(id);
    const screen = announced.length ? announced[announced.length - 1].selected_screen : 0;
    const slides = [];
    for (const a of announced) {
      const m = PICTURE.exec(a.slide_name);
      if (!m || Number(m[1]) !== screen || slides.some((s) => s.number === Number(m[2]))) continue;
      // Time stamps count from the start of the recording, as the audio will once uploaded.
      slides.push({ number: Number(m[2]), at: Math.max(0, Number(a.slide_timestamp)) / 1000, src: `/${id}/slides/${encodeURIComponent(a.slide_name)}` });
    }
    return { ...base, live: p.state === 'streaming', ready: true, screen, audio: null, duration: null, slides };
  }
  return { ...base, live: false, ready: false, audio: null, duration: null, slides: [] };
}

function notFound(res) {
  return sendHtml(res, 404, `<!doctype html><html><head><meta charset="utf-8"><title>No such presentation · Vellumcast</title>
<link rel="stylesheet" href="/watch/watch.css"></head><body class="missing"><header><span class="brand">Vellumcast</span></header>
<main><h1>No such presentation</h1><p>There is no presentation at this address. It may have been deleted, or the link is
incomplete.</p></main></body></html>`);
}

// GET /<id>: the page; it fills itself from /<id>/watch.json.
async function page(ctx, res) {
  const p = await ctx.store.getPresentation(ctx.params.id);
  if (!p || p.state === 'cancelled') return notFound(res);
  return sendHtml(res, 200, `<!doctype html><html><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escapeHtml(p.title || 'Untitled presentation')} · Vellumcast</title>
<link rel="stylesheet" href="/watch/watch.css"></head>
<body data-presentation="${escapeHtml(p.id)}">
<header><span class="brand">Vellumcast</span><span id="live" class="live" hidden>LIVE</span></header>
<main>
<h1 id="title">${escapeHtml(p.title || 'Untitled presentation')}</h1>
<p id="when" class="when"></p>
<div id="stage" class="stage"><img id="slide" alt=""><p id="message" class="message">Loading…</p></div>
<div class="controls"><audio id="audio" controls preload="auto" hidden></audio><span id="position" class="position"></span></div>
<nav id="thumbnails" class="thumbnails" aria-label="Slides"></nav>
</main>
<script src="/watch/watch.js"></script>
</body></html>`, { 'Content-Security-Policy': contentSecurityPolicy(ctx) });
}

// GET /<id>/watch.json
async function manifest(ctx, res) {
  const description = await describe(ctx, ctx.params.id);
  if (!description) return sendJson(res, 404, { success: false, message: 'There is no such presentation.' });
  return sendJson(res, 200, { success: true, ...description });
}

// GET /<id>/slides/<name>: a slide picture of the presentation.
async function slide(ctx, res) {
  const p = await ctx.store.getPresentation(ctx.params.id);
  const name = ctx.params.name;
  if (!p || p.state === 'cancelled' || fileNameProblem(name) || !PICTURE.test(name)) {
    return sendJson(res, 404, { success: false, message: 'There is no such slide.' });
  }
  // From an external store the browser fetches the picture itself, by a short-lived address.
  const url = await ctx.objects.readUrl(objectKey(p.id, name), { contentType: name.endsWith('.png') ? 'image/png' : 'image/jpeg' });
  if (url) {
    res.writeHead(302, { Location: url, 'Cache-Control': 'no-store' });
    res.end();
    return;
  }
  const reply = await ctx.openObject(objectKey(p.id, name));
  if (!reply) return sendJson(res, 404, { success: false, message: 'There is no such slide.' });
  res.writeHead(200, {
    'Content-Type': name.endsWith('.png') ? 'image/png' : 'image/jpeg',
    'Content-Length': reply.headers['content-length'],
    'Cache-Control': PLAYED_FILE_CACHE,
    'X-Content-Type-Options': 'nosniff',
  });
  reply.pipe(res);
}

// One "bytes=A-B" range of a resource of `total` bytes: [start, end] inclusive, undefined for no
// range, null for one that cannot be served.
function byteRange(header, total) {
  if (!header) return undefined;
  const m = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (!m || (m[1] === '' && m[2] === '')) return null;
  let start;
  let end;
  if (m[1] === '') {
    start = Math.max(0, total - Number(m[2]));
    end = total - 1;
  } else {
    start = Number(m[1]);
    end = m[2] === '' ? total - 1 : Math.min(Number(m[2]), total - 1);
  }
  return start <= end && start < total ? { start, end } : null;
}

// GET /<id>/audio.wav: the kept part of the audio (saved begin to end) as a WAV file of its own,
// with byte ranges for seeking.
async function audio(ctx, res) {
  const p = await ctx.store.getPresentation(ctx.params.id);
  const record = p && p.state !== 'cancelled' ? await publishedRecord(ctx, p.id) : null;
  const cut = record ? await audioCut(ctx, p.id, record.beginMs, record.endMs) : null;
  if (!cut) return sendJson(res, 404, { success: false, message: 'There is no audio.' });
  const dataBytes = cut.to - cut.from;
  const total = WAV_HEADER_BYTES + dataBytes;
  const range = byteRange(ctx.req.headers.range, total);
  if (range === null) {
    res.writeHead(416, { 'Content-Range': `bytes */${total}` });
    return res.end();
  }
  const { start, end } = range || { start: 0, end: total - 1 };
  res.writeHead(range ? 206 : 200, {
    'Content-Type': 'audio/wav',
    'Content-Length': end - start + 1,
    'Accept-Ranges': 'bytes',
    'Cache-Control': PLAYED_FILE_CACHE,
    ...(range ? { 'Content-Range': `bytes ${start}-${end}/${total}` } : {}),
  });
  const header = wavHeader(cut.wav, dataBytes);
  if (start < WAV_HEADER_BYTES) res.write(header.subarray(start, Math.min(end + 1, WAV_HEADER_BYTES)));
  if (end < WAV_HEADER_BYTES || dataBytes === 0) return res.end();
  const first = cut.wav.dataOffset + cut.from + Math.max(0, start - WAV_HEADER_BYTES);
  const last = cut.wav.dataOffset + cut.from + (end - WAV_HEADER_BYTES);
  const reply = await ctx.openObject(objectKey(p.id, 'audio.wav'), `bytes=${first}-${last}`);
  if (!reply) return res.destroy();
  reply.pipe(res);
}

// GET /watch/<asset>
async function asset(ctx, res) {
  const type = ASSET_TYPES[ctx.params.asset];
  if (!type) return sendJson(res, 404, { success: false, message: 'No such file.' });
  const body = fs.readFileSync(path.join(ASSETS, ctx.params.asset));
  res.writeHead(200, { 'Content-Type': type, 'Content-Length': body.length, 'Cache-Control': 'no-cache' });
  res.end(body);
}

module.exports = { page, manifest, slide, audio, asset, notFound, parseWav, parseTimestamps, byteRange };

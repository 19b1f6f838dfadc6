'use strict';
// The public site's pages that the application opens in the browser (Watch Online, help, download,
// sign-up, lost password), served by the local service when the application is pointed at it, so
// that every link of the application reaches a page that exists. The page Watch Online opens is
// watch.js's.

const { sendHtml, escapeHtml } = require('./http-util');

function page(title, body) {
  return `<!doctype html><html><head><meta charset="utf-8"><title>${escapeHtml(title)} · Vellumcast (local)</title>
<style>body{font-family:sans-serif;margin:2em;max-width:50em;color:#21242D}h1{font-size:1.6em}
code{background:#f0f1f3;padding:0 .3em}a{color:#0F74E8}</style>
</head><body><h1>${escapeHtml(title)}</h1>${body}<p><a href="/">Your presentations on this service</a></p></body></html>`;
}

const PAGES = {
  download: page('Download Vellumcast', `<p>This is the local Vellumcast service. The application is built
from its source folder with <code>bash scripts/run.sh</code>, or installed as a Debian package built with
<code>cpack -G DEB</code> (see the README).</p>`),
  help: page('How Vellumcast works', `<p>Press the big button and present as usual: every key press or
mouse click takes a picture of each monitor once the slide has finished drawing, and the microphone is
recorded. Press the button again to stop; then trim and name the recording and upload it.</p>`),
  workshop: page('Workshops', `<p>Workshops are held by the Vellumcast team on the public site; the local
service holds none.</p>`),
  register: page('Sign up', `<p>The local service has the test account <code>demo@vellumcast.test</code>
(password <code>demo-password</code>). More accounts are added with its test control, as its README
describes.</p>`),
  lost_password: page('Lost password', `<p>Passwords of the local service are kept in its state folder;
the test account's password is <code>demo-password</code>.</p>`),
};

async function sitePage(ctx, res) {
  return sendHtml(res, 200, PAGES[ctx.params.page]);
}

module.exports = { sitePage, PAGE_NAMES: Object.keys(PAGES) };

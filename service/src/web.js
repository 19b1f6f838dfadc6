'use strict';
// A small web page for people running the service on their own machine: log in with the browser,
// see the presentations uploaded or streamed from the application and open their files.

const { sendHtml, escapeHtml, parseCookies } = require('./http-util');
const { presentationPrefix, objectKey, fileNameProblem } = require('./object-names');

const COOKIE = 'vc_web';

function layout(body) {
  return `<!doctype html><html><head><meta charset="utf-8"><title>Vellumcast (local)</title>
<style>body{font-family:sans-serif;margin:2em;max-width:60em}table{border-collapse:collapse}
td,th{padding:.2em .8em;border-bottom:1px solid #ddd;text-align:left}.files{font-size:.9em}</style>
</head><body><h1>Vellumcast (local service)</h1>${body}</body></html>`;
}

function loginForm(error = '') {
  return layout(`${error ? `<p style="color:#b00">${escapeHtml(error)}</p>` : ''}
<form method="post" action="/"><label>E-mail <input name="email" type="email"></label>
<label>Password <input name="password" type="password"></label><button type="submit">Log in</button></form>`);
}

async function currentUser(ctx) {
  const token = parseCookies(ctx.req.headers.cookie)[COOKIE];
  return token ? ctx.store.userFromSession(token, 'web') : null;
}

// The session cookie: sent back only over HTTPS, never readable by scripts.
function sessionCookie(ctx, token) {
  const maxAge = token ? Math.floor(ctx.store.tokenLifetimeMs / 1000) : 0;
  return `${COOKIE}=${token}; Path=/; Max-Age=${maxAge}; HttpOnly; Secure; SameSite=Lax`;
}

async function presentationRows(ctx, user) {
  const rows = [];
  for (const p of (await ctx.store.presentationsOf(user)).reverse()) {
    const objects = await ctx.listObjects(presentationPrefix(p.id));
    const files = objects.map((o) => {
      const href = `/files/${p.id}/${encodeURIComponent(o.key.slice(presentationPrefix(p.id).length))}`;
      return `<a href="${escapeHtml(href)}">${escapeHtml(o.key.slice(presentationPrefix(p.id).length))}</a> (${o.size} bytes)`;
    }).join('<br>');
    const slides = p.streaming ? `<br>${(await ctx.store.streamSlides(p.id)).length} slides announced` : '';
    rows.push(`<tr><td>${escapeHtml(p.title)}<br><small>${escapeHtml(p.id)}</small></td>
<td>${escapeHtml(p.state)}${slides}</td><td>${escapeHtml(p.recorded_at || '')}</td>
<td class="files">${files || '(no files)'}</td></tr>`);
  }
  return rows.join('\n');
}

async function index(ctx, res) {
  const user = await currentUser(ctx);
  if (!user) return sendHtml(res, 200, loginForm());
  const rows = await presentationRows(ctx, user);
  return sendHtml(res, 200, layout(`<p>Logged in as ${escapeHtml(user.email)}.
<form method="post" action="/" style="display:inline"><button name="action" value="logout">Log out</button></form></p>
<table><tr><th>Presentation</th><th>State</th><th>Recorded</th><th>Files</th></tr>${rows}</table>`));
}

async function submit(ctx, res) {
  const form = new URLSearchParams(ctx.raw.toString('utf8'));
  if (form.get('action') === 'logout') {
    // The session ends on the service too, not only in this browser.
    const token = parseCookies(ctx.req.headers.cookie)[COOKIE];
    if (token) await ctx.store.revokeToken(token);
    res.writeHead(303, { Location: '/', 'Set-Cookie': sessionCookie(ctx, '') });
    res.end();
    return;
  }
  let user;
  try {
    user = await ctx.logins.attempt(form.get('email') || '', form.get('password') || '', ctx.address);
  } catch (err) {
    if (err.status !== 429) throw err;
    return sendHtml(res, 429, loginForm(err.message));
  }
  if (!user) return sendHtml(res, 200, loginForm('Wrong e-mail or password.'));
  res.writeHead(303, { Location: '/', 'Set-Cookie': sessionCookie(ctx, await ctx.store.issueToken(user, 'web')) });
  res.end();
}

// GET /files/<presentation id>/<file name>: a stored file of one of the user's presentations.
async function file(ctx, res) {
  const user = await currentUser(ctx);
  const presentation = user ? await ctx.store.getPresentation(ctx.params.id) : null;
  if (!presentation || presentation.user_id !== user.id || fileNameProblem(ctx.params.name)) {
    return sendHtml(res, 404, layout('<p>No such file.</p>'));
  }
  // From an external store the browser fetches the file itself, by a short-lived address.
  const url = await ctx.objects.readUrl(objectKey(presentation.id, ctx.params.name));
  if (url) {
    res.writeHead(302, { Location: url, 'Cache-Control': 'private, no-store' });
    res.end();
    return;
  }
  const reply = await ctx.openObject(objectKey(presentation.id, ctx.params.name));
  if (!reply) return sendHtml(res, 404, layout('<p>No such file.</p>'));
  res.writeHead(200, {
    'Content-Type': reply.headers['content-type'] || 'application/octet-stream',
    'Content-Length': reply.headers['content-length'],
    'Cache-Control': 'private, no-store',
    'X-Content-Type-Options': 'nosniff',
    'Content-Security-Policy': "default-src 'none'; img-src 'self'; media-src 'self'; style-src 'unsafe-inline'",
  });
  reply.pipe(res);
}

module.exports = { index, submit, file };

'use strict';
// A small web page for people running the service on their own machine: log in with the browser,
// see the presentations uploaded or streamed from the application and open their files.

const { sendHtml, escapeHtml, parseCookies } = require('./http-util');
const { presentationPrefix, awsEncodePath } = require('./object-names');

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

function currentUser(ctx) {
  const token = parseCookies(ctx.req.headers.cookie)[COOKIE];
  return token ? ctx.store.userFromSession(token) : null;
}

async function presentationRows(ctx, user) {
  const rows = [];
  for (const p of ctx.store.presentationsOf(user).reverse()) {
    const objects = await ctx.listObjects(presentationPrefix(p.id));
    const files = objects.map((o) => {
      const href = `http://${ctx.config.storePublicHost}${awsEncodePath('/' + o.key)}`;
      return `<a href="${escapeHtml(href)}">${escapeHtml(o.key.slice(presentationPrefix(p.id).length))}</a> (${o.size} bytes)`;
    }).join('<br>');
    const slides = p.streaming ? `<br>${ctx.store.streamSlides(p.id).length} slides announced` : '';
    rows.push(`<tr><td>${escapeHtml(p.title)}<br><small>${escapeHtml(p.id)}</small></td>
<td>${escapeHtml(p.state)}${slides}</td><td>${escapeHtml(p.recorded_at || '')}</td>
<td class="files">${files || '(no files)'}</td></tr>`);
  }
  return rows.join('\n');
}

async function index(ctx, res) {
  const user = currentUser(ctx);
  if (!user) return sendHtml(res, 200, loginForm());
  const rows = await presentationRows(ctx, user);
  return sendHtml(res, 200, layout(`<p>Logged in as ${escapeHtml(user.email)}.
<form method="post" action="/" style="display:inline"><button name="action" value="logout">Log out</button></form></p>
<table><tr><th>Presentation</th><th>State</th><th>Recorded</th><th>Files</th></tr>${rows}</table>`));
}

async function submit(ctx, res) {
  const form = new URLSearchParams(ctx.raw.toString('utf8'));
  if (form.get('action') === 'logout') {
    res.writeHead(303, { Location: '/', 'Set-Cookie': `${COOKIE}=; Path=/; Max-Age=0` });
    res.end();
    return;
  }
  const user = ctx.store.checkPassword(form.get('email') || '', form.get('password') || '');
  if (!user) return sendHtml(res, 200, loginForm('Wrong e-mail or password.'));
  res.writeHead(303, { Location: '/', 'Set-Cookie': `${COOKIE}=${ctx.store.issueToken(user)}; Path=/; HttpOnly; SameSite=Lax` });
  res.end();
}

module.exports = { index, submit };

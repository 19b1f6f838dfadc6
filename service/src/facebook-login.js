'use strict';
// The external ("Facebook") login flow as the application's login window sees it. No real identity
// provider is reachable here, so the page itself asks for the account's e-mail and password. The
// flow ends with a JSON document answered with status 200 (the window treats any 4xx/5xx as a
// failed load). A browser that logged in before carries a session cookie and gets the JSON at
// once.
//
// The cookie holds a web-session id of its own kind, never an API token: a cookie lives in the
// browser's store, and an API token there would outlive any logout of the application. Nor does
// the page take credentials from its URL (user_email/user_token in the query): a URL ends up in
// histories, logs and Referer headers, and minting a new token from any valid one would let a
// token live for ever. Such a request is treated as one without them.

const { sendJson, sendHtml, escapeHtml, parseCookies } = require('./http-util');

const COOKIE = 'vc_session';
// The data layer's kind of the login window's sessions (API tokens are "api", the web page's
// sessions "web").
const SESSION_KIND = 'login';

function page({ error = '', email = '', source = 'application' } = {}) {
  return `<!doctype html>
<html><head><meta charset="utf-8"><title>Vellumcast - Log in with Facebook</title>
<style>body{font-family:sans-serif;max-width:24em;margin:3em auto}label{display:block;margin:.6em 0}
input{width:100%;padding:.3em}.error{color:#b00}</style></head>
<body><h1>Log in with Facebook</h1>
${error ? `<p class="error" id="error">${escapeHtml(error)}</p>` : ''}
<form method="post" action="/login/facebook" id="login">
<input type="hidden" name="source" value="${escapeHtml(source)}">
<label>E-mail <input type="email" name="email" id="email" value="${escapeHtml(email)}" autofocus></label>
<label>Password <input type="password" name="password" id="password"></label>
<button type="submit" name="action" value="login" id="submit">Log in</button>
<button type="submit" name="action" value="cancel" id="cancel">Cancel</button>
</form></body></html>`;
}

async function result(ctx, res, user, extraHeaders = {}) {
  sendJson(res, 200, { success: true, user_email: user.email, user_token: await ctx.store.issueToken(user) }, extraHeaders);
}

// The session lasts as long as a token; the browser keeps the cookie that long.
function sessionCookie(ctx, sessionId) {
  const maxAge = Math.floor(ctx.store.tokenLifetimeMs / 1000);
  return `${COOKIE}=${encodeURIComponent(sessionId)}; Path=/login; Max-Age=${maxAge}; HttpOnly; Secure; SameSite=Lax`;
}

// GET /login/facebook?source=application
async function show(ctx, res) {
  const known = ctx.facebookAutoLogin ? await ctx.store.findUser(ctx.facebookAutoLogin) : null;
  if (known) return result(ctx, res, known);
  const sessionId = parseCookies(ctx.req.headers.cookie)[COOKIE];
  const session = sessionId ? await ctx.store.userFromSession(sessionId, SESSION_KIND) : null;
  if (session) return result(ctx, res, session);
  return sendHtml(res, 200, page({ source: ctx.query.get('source') || 'application' }));
}

// POST /login/facebook (form submission)
async function submit(ctx, res) {
  const form = new URLSearchParams(ctx.raw.toString('utf8'));
  if (form.get('action') === 'cancel') {
    return sendJson(res, 200, { success: false, message: 'Login cancelled.' });
  }
  const email = form.get('email') || '';
  let user;
  try {
    user = await ctx.logins.attempt(email, form.get('password') || '', ctx.address);
  } catch (err) {
    // The window treats any error status as a failed load: the page says it instead.
    if (err.status !== 429) throw err;
    return sendHtml(res, 200, page({ error: err.message, email, source: form.get('source') || '' }));
  }
  if (!user) {
    return sendHtml(res, 200, page({ error: 'Wrong e-mail or password.', email, source: form.get('source') || '' }));
  }
  const token = await ctx.store.issueToken(user);
  const sessionId = await ctx.store.issueToken(user, SESSION_KIND);
  sendJson(res, 200, { success: true, user_email: user.email, user_token: token },
    { 'Set-Cookie': sessionCookie(ctx, sessionId) });
}

module.exports = { show, submit, page, SESSION_KIND };

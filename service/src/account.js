'use strict';
// Login with e-mail and password, the update check, and log files from the application.

const { HttpError } = require('./http-util');

const BAD_LOGIN = 'Bad username or password.';

async function login(ctx) {
  const body = ctx.json;
  const email = body && typeof body === 'object' ? body.user_email : undefined;
  const password = body && typeof body === 'object' ? body.user_password : undefined;
  const user = await ctx.logins.attempt(email, password, ctx.address);
  // 401 makes the application report a wrong login rather than a network failure.
  if (!user) return { status: 401, body: { success: false, message: BAD_LOGIN } };
  return {
    status: 200,
    body: { success: true, user_email: user.email, user_token: await ctx.store.issueToken(user) },
  };
}

async function appUpdates(ctx) {
  const latest = ctx.latest;
  return {
    status: 200,
    body: { success: true, build_number: latest.buildNumber, version: latest.version },
  };
}

async function log(ctx) {
  if (ctx.json === undefined || ctx.json === null || typeof ctx.json !== 'object') {
    throw new HttpError(400, 'The log must be a JSON document.');
  }
  await ctx.objects.keepLog(ctx.store, ctx.raw);
  return { status: 200, body: { success: true } };
}

module.exports = { login, appUpdates, log, BAD_LOGIN };

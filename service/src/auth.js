'use strict';
// Credentials of the application's requests: "user_email" and "user_token" in the query.

const { HttpError } = require('./http-util');

async function requireUser(store, query) {
  const user = await store.userForToken(query.get('user_email'), query.get('user_token'));
  if (!user) throw new HttpError(401, 'Login required.');
  return user;
}

// The presentation with this id, only when it belongs to the user.
async function ownedPresentation(store, user, id) {
  if (typeof id !== 'string' || id.length === 0) throw new HttpError(400, 'presentation_id is missing.');
  const presentation = await store.getPresentation(id);
  if (!presentation) throw new HttpError(404, 'No such presentation.');
  if (presentation.user_id !== user.id) throw new HttpError(403, 'This presentation belongs to another user.');
  return presentation;
}

module.exports = { requireUser, ownedPresentation };

'use strict';
// Presentation creation (upload and stream), stream-slide announcements, cancel and finish.

const { HttpError } = require('./http-util');
const { requireUser, ownedPresentation } = require('./auth');
const f = require('./fields');
const { fileNameProblem } = require('./object-names');

// The application's key of one creation request: a UUID, with or without braces.
const CREATION_KEY = /^[A-Za-z0-9{}-]{1,128}$/;

// The optional creation_key, checked; undefined when the request has none.
function creationKey(body) {
  const key = body.creation_key;
  if (key === undefined) return undefined;
  if (typeof key !== 'string' || !CREATION_KEY.test(key)) {
    throw new HttpError(400, 'creation_key must be 1 to 128 characters of A-Z, a-z, 0-9, "{", "}" and "-" (a UUID).');
  }
  return key;
}

// A new presentation, or with a creation key the one an earlier request with the same key made
// (its answer may have been lost on the way): the application retries with the same key and must
// not get a second presentation.
async function createOnce(ctx, user, fields, key) {
  const presentation = await ctx.store.createPresentation(user, fields, { creationKey: key ?? null });
  if (!presentation.created && Boolean(presentation.streaming) !== fields.streaming) {
    throw new HttpError(409, `This creation_key was used for ${presentation.streaming ? 'a stream' : 'an upload'}.`);
  }
  return presentation;
}

async function create(ctx) {
  const body = f.object(ctx.json);
  const user = await requireUser(ctx.store, ctx.query);
  // Only the stream request carries "resume_stream"; an upload with a video link also says
  // streaming_enabled "true", so that member cannot tell the two apart.
  if (Object.prototype.hasOwnProperty.call(body, 'resume_stream')) return createStream(ctx, user, body);

  const title = f.string(body, 'title', { allowEmpty: true });
  const recordedAt = f.string(body, 'recorded_at', { optional: true, allowEmpty: true });
  const streamingEnabled = f.string(body, 'streaming_enabled', { optional: true });
  if (streamingEnabled !== undefined && streamingEnabled !== 'true' && streamingEnabled !== 'false') {
    throw new HttpError(400, 'streaming_enabled must be "true" or "false".');
  }
  const video = f.string(body, 'streaming_video', { optional: true, allowEmpty: true });
  const key = creationKey(body);
  let presentation;
  if (body.presentation_id !== undefined) {
    // A repeated upload keeps the id the service gave the first time.
    presentation = await ownedPresentation(ctx.store, user, f.string(body, 'presentation_id'));
    presentation = await ctx.store.updatePresentation(presentation.id, {
      title, recorded_at: recordedAt || null, streaming_video: video || null, state: 'uploading',
    });
  } else {
    presentation = await createOnce(ctx, user, { title, recordedAt, streaming: false, streamingVideo: video }, key);
  }
  return {
    status: 200,
    body: { success: true, presentation_id: presentation.id, presentation_title: presentation.title },
  };
}

async function createStream(ctx, user, body) {
  const resume = f.boolean(body, 'resume_stream', false);
  const title = f.string(body, 'title', { allowEmpty: true });
  const recordedAt = f.string(body, 'recorded_at', { optional: true, allowEmpty: true });
  const video = f.string(body, 'streaming_video', { optional: true, allowEmpty: true });
  const key = creationKey(body);
  // A retry finds the stream its first request made, even when that one has been finished since
  // (resuming would then start another).
  let presentation = key === undefined ? undefined : await ctx.store.presentationByCreationKey(user, key);
  if (presentation && !presentation.streaming) throw new HttpError(409, 'This creation_key was used for an upload.');
  if (!presentation && resume) presentation = await ctx.store.openStreamOf(user);
  if (!presentation) {
    presentation = await createOnce(ctx, user, { title, recordedAt, streaming: true, streamingVideo: video }, key);
  }
  const form = await ctx.presignedPosts.forStream(presentation.id);
  return {
    status: 200,
    body: {
      success: true,
      presentation_id: presentation.id,
      presentation_title: presentation.title,
      presigned_upload_url: form.url,
      presigned_upload_fields: form.fields,
    },
  };
}

async function streamSlide(ctx) {
  const body = f.object(ctx.json);
  const user = await requireUser(ctx.store, ctx.query);
  const presentation = await ownedPresentation(ctx.store, user, f.string(body, 'presentation_id'));
  if (!presentation.streaming) throw new HttpError(409, 'This presentation is not streamed.');
  const name = body.slide_name;
  const problem = fileNameProblem(name);
  if (problem) throw new HttpError(400, problem.replace('file_name', 'slide_name') + '.');
  await ctx.store.addStreamSlide(presentation.id, {
    timestamp: f.integer(body, 'slide_timestamp', { min: Number.MIN_SAFE_INTEGER }),
    name,
    screen: f.integer(body, 'selected_screen', { min: 0, max: 1000 }),
  });
  return { status: 200, body: { success: true } };
}

async function cancel(ctx) {
  const user = await requireUser(ctx.store, ctx.query);
  const presentation = await ownedPresentation(ctx.store, user, ctx.params.id);
  await ctx.store.updatePresentation(presentation.id, { state: 'cancelled' });
  return { status: 200, body: { success: true } };
}

async function finish(ctx) {
  const user = await requireUser(ctx.store, ctx.query);
  const presentation = await ownedPresentation(ctx.store, user, ctx.params.id);
  if (!presentation.streaming) throw new HttpError(409, 'This presentation is not streamed.');
  await ctx.store.updatePresentation(presentation.id, { state: 'streamed' });
  return { status: 200, body: { success: true } };
}

module.exports = { create, streamSlide, cancel, finish };

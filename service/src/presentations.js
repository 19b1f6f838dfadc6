'use strict';
// Presentation creation (upload and stream), stream-slide announcements, cancel and finish.

const { HttpError } = require('./http-util');
const { requireUser, ownedPresentation } = require('./auth');
const f = require('./fields');
const { fileNameProblem } = require('./object-names');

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
  let presentation;
  if (body.presentation_id !== undefined) {
    // A repeated upload keeps the id the service gave the first time.
    presentation = await ownedPresentation(ctx.store, user, f.string(body, 'presentation_id'));
    presentation = await ctx.store.updatePresentation(presentation.id, {
      title, recorded_at: recordedAt || null, streaming_video: video || null, state: 'uploading',
    });
  } else {
    presentation = await ctx.store.createPresentation(user, { title, recordedAt, streaming: false, streamingVideo: video });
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
  let presentation = resume ? await ctx.store.openStreamOf(user) : undefined;
  if (!presentation) {
    presentation = await ctx.store.createPresentation(user, { title, recordedAt, streaming: true, streamingVideo: video });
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

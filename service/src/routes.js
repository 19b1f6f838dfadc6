'use strict';
// The service's endpoint table: name (used by the test control), method, path pattern, handler,
// whether the query must carry a user's credentials (checked before the body is read), and the
// largest body the endpoint takes.

const { HttpError } = require('./http-util');
const account = require('./account');
const presentations = require('./presentations');
const signing = require('./signing');

// JSON requests of the application are small; log files can be large.
const SMALL_BODY = 256 * 1024;
const LOG_BODY = 16 * 1024 * 1024;

const ROUTES = [
  { name: 'login', method: 'POST', path: /^\/api\/v1\/login$/, handler: account.login },
  { name: 'app_updates', method: 'GET', path: /^\/api\/v1\/app_updates$/, handler: account.appUpdates },
  { name: 'presentations', auth: true, method: 'POST', path: /^\/api\/v1\/presentations$/, handler: presentations.create },
  { name: 'simple_upload', auth: true, method: 'POST', path: /^\/api\/v1\/s3_sign_v4\/simple_upload$/, handler: signing.simpleUpload },
  { name: 'initiate_upload', auth: true, method: 'POST', path: /^\/api\/v1\/s3_sign_v4\/initiate_upload$/, handler: signing.initiateUpload },
  { name: 'upload_part', auth: true, method: 'POST', path: /^\/api\/v1\/s3_sign_v4\/upload_part$/, handler: signing.uploadPart },
  { name: 'complete_upload', auth: true, method: 'POST', path: /^\/api\/v1\/s3_sign_v4\/complete_upload$/, handler: signing.completeUpload },
  { name: 'abort_upload', auth: true, method: 'POST', path: /^\/api\/v1\/s3_sign_v4\/abort_upload$/, handler: signing.abortUpload },
  { name: 'presentation_stream_slides', auth: true, method: 'POST', path: /^\/api\/v1\/presentation_stream_slides$/, handler: presentations.streamSlide },
  { name: 'log', method: 'POST', path: /^\/api\/v1\/log$/, handler: account.log, maxBody: LOG_BODY },
  { name: 'cancel', auth: true, method: 'DELETE', path: /^\/api\/v1\/presentations\/(?<id>[^/]+)$/, handler: presentations.cancel },
  { name: 'finish', auth: true, method: 'POST', path: /^\/api\/v1\/presentation_streams\/(?<id>[^/]+)\/finish$/, handler: presentations.finish },
  // The login window's flow answers HTML or JSON itself (raw handlers get the response).
  { name: 'facebook', method: 'GET', path: /^\/login\/facebook$/, raw: 'show' },
  { name: 'facebook_submit', method: 'POST', path: /^\/login\/facebook$/, raw: 'submit' },
  { name: 'web', method: 'GET', path: /^\/$/, raw: 'index', module: 'web' },
  { name: 'web_submit', method: 'POST', path: /^\/$/, raw: 'submit', module: 'web' },
  // The public site's pages the application links to, and the page of a published presentation.
  { name: 'site', method: 'GET', path: /^\/(?<page>download|help|workshop|register|lost_password)$/, raw: 'sitePage', module: 'site' },
  { name: 'site_presentation', method: 'GET', path: /^\/(?<id>[0-9a-f]{24})$/, raw: 'page', module: 'watch' },
  // What the watch page plays, public as the page is: its description, slide pictures, the kept
  // part of the audio, and the page's script and style.
  { name: 'watch_manifest', method: 'GET', path: /^\/(?<id>[0-9a-f]{24})\/watch\.json$/, raw: 'manifest', module: 'watch' },
  { name: 'watch_slide', method: 'GET', path: /^\/(?<id>[0-9a-f]{24})\/slides\/(?<name>[^/]+)$/, raw: 'slide', module: 'watch' },
  { name: 'watch_audio', method: 'GET', path: /^\/(?<id>[0-9a-f]{24})\/audio\.wav$/, raw: 'audio', module: 'watch' },
  { name: 'watch_asset', method: 'GET', path: /^\/watch\/(?<asset>[^/]+)$/, raw: 'asset', module: 'watch' },
  // A stored file of the logged-in user's presentation, for the web page.
  { name: 'web_file', method: 'GET', path: /^\/files\/(?<id>[0-9a-f]{24})\/(?<name>[^/]+)$/, raw: 'file', module: 'web' },
];

for (const route of ROUTES) route.maxBody = route.maxBody || SMALL_BODY;

function match(method, pathname) {
  let pathMatched = false;
  for (const route of ROUTES) {
    const m = route.path.exec(pathname);
    if (!m) continue;
    pathMatched = true;
    if (route.method === method) {
      const params = {};
      for (const [k, v] of Object.entries(m.groups || {})) {
        try {
          params[k] = decodeURIComponent(v);
        } catch {
          throw new HttpError(400, 'The request URI is malformed.');
        }
      }
      return { route, params };
    }
  }
  return { route: null, pathMatched };
}

module.exports = { ROUTES, match };

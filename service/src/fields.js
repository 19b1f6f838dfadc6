'use strict';
// Checks of JSON request members; each throws a 400 naming the member.

const { HttpError } = require('./http-util');

function object(body) {
  if (body === null || typeof body !== 'object' || Array.isArray(body)) {
    throw new HttpError(400, 'The request body must be a JSON object.');
  }
  return body;
}

function string(body, name, { optional = false, allowEmpty = false } = {}) {
  const value = body[name];
  if (value === undefined && optional) return undefined;
  if (typeof value !== 'string' || (!allowEmpty && value.length === 0)) {
    throw new HttpError(400, `${name} must be a non-empty string.`);
  }
  return value;
}

function integer(body, name, { min = 0, max = Number.MAX_SAFE_INTEGER } = {}) {
  const value = body[name];
  if (typeof value !== 'number' || !Number.isInteger(value) || value < min || value > max) {
    throw new HttpError(400, `${name} must be an integer from ${min} to ${max}.`);
  }
  return value;
}

function sha256Hex(body, name) {
  const value = string(body, name).toLowerCase();
  if (!/^[0-9a-f]{64}$/.test(value)) throw new HttpError(400, `${name} must be a hex SHA-256.`);
  return value;
}

function md5Base64(body, name) {
  const value = string(body, name);
  if (!/^[A-Za-z0-9+/]{22}==$/.test(value)) throw new HttpError(400, `${name} must be a base64 MD5.`);
  return value;
}

function boolean(body, name, fallback) {
  const value = body[name];
  if (value === undefined) return fallback;
  if (typeof value !== 'boolean') throw new HttpError(400, `${name} must be a boolean.`);
  return value;
}

module.exports = { object, string, integer, sha256Hex, md5Base64, boolean };

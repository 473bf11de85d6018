'use strict';
// S3-compatible server for the remote store tests: node s3_server.js DIR BUCKET PORT
//
// Serves one bucket from DIR on 127.0.0.1:PORT with the package's fixed access key
// S3RVER and secret key S3RVER, and prints "listening" once it accepts requests.
// The package checks only that the access key exists; the check in front of it
// recomputes each request's Signature Version 4 (header form), so a wrong secret
// key is refused as SignatureDoesNotMatch, and compares the body with its signed
// x-amz-content-sha256 (XAmzContentSHA256Mismatch), as S3 does.
// A fault to test against: the server flips the first byte of a body it receives
// for a key ending in "tampered-on-arrival" before storing it.
// Exits when its stdin ends (the wrapper that started it is gone) or on SIGTERM.

const crypto = require('crypto');
const { Readable } = require('stream');
const S3rver = require('s3rver');

const ACCESS_KEY = 'S3RVER';
const SECRET_KEY = 'S3RVER';

function sha256Hex(text) {
  return crypto.createHash('sha256').update(text).digest('hex');
}

function hmac(key, text) {
  return crypto.createHmac('sha256', key).update(text).digest();
}

// Percent-encoding of a query name or value as the signature defines it: all but
// A-Z a-z 0-9 - . _ ~ encoded, hex in upper case.
function encodeRfc3986(text) {
  return encodeURIComponent(text).replace(/[!'()*]/g, c => '%' + c.charCodeAt(0).toString(16).toUpperCase());
}

function canonicalQuery(rawQuery) {
  if (!rawQuery) return '';
  return rawQuery
    .split('&')
    .filter(part => part.length > 0)
    .map(part => {
      const eq = part.indexOf('=');
      const name = decodeURIComponent(eq < 0 ? part : part.slice(0, eq));
      const value = decodeURIComponent(eq < 0 ? '' : part.slice(eq + 1));
      return [encodeRfc3986(name), encodeRfc3986(value)];
    })
    .sort((a, b) => (a[0] === b[0] ? (a[1] < b[1] ? -1 : 1) : a[0] < b[0] ? -1 : 1))
    .map(([name, value]) => name + '=' + value)
    .join('&');
}

function refuse(ctx, status, code, message) {
  ctx.status = status;
  ctx.type = 'application/xml';
  ctx.body =
    '<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>' + code + '</Code><Message>' + message + '</Message></Error>';
}

function signatureDoesNotMatch(ctx, why) {
  refuse(
    ctx,
    403,
    'SignatureDoesNotMatch',
    'The request signature we calculated does not match the signature you provided (' + why + ').',
  );
}

// Checks requests signed for ACCESS_KEY; others go on to the package, which
// refuses unknown access keys itself.
async function verifySignature(ctx, next) {
  const authorization = ctx.get('authorization');
  const match = /^AWS4-HMAC-SHA256 Credential=([^/]+)\/(\d{8})\/([^/]+)\/([^/]+)\/aws4_request, ?SignedHeaders=([^,]+), ?Signature=([0-9a-f]{64})$/.exec(
    authorization,
  );
  if (!match || match[1] !== ACCESS_KEY) return next();
  const [, , day, region, service, signedHeaders, signature] = match;
  const payloadHash = ctx.get('x-amz-content-sha256');
  if (!payloadHash) return signatureDoesNotMatch(ctx, 'no x-amz-content-sha256 header');
  const headerNames = signedHeaders.split(';');
  for (const needed of ['host', 'x-amz-date', 'x-amz-content-sha256']) {
    if (!headerNames.includes(needed)) return signatureDoesNotMatch(ctx, needed + ' is not signed');
  }
  const rawUrl = ctx.req.url;
  const questionMark = rawUrl.indexOf('?');
  const rawPath = questionMark < 0 ? rawUrl : rawUrl.slice(0, questionMark);
  const rawQuery = questionMark < 0 ? '' : rawUrl.slice(questionMark + 1);
  const canonicalHeaders = headerNames
    .map(name => name + ':' + String(ctx.req.headers[name] || '').trim().replace(/\s+/g, ' ') + '\n')
    .join('');
  const canonicalRequest = [
    ctx.method,
    rawPath,
    canonicalQuery(rawQuery),
    canonicalHeaders,
    signedHeaders,
    payloadHash,
  ].join('\n');
  const scope = [day, region, service, 'aws4_request'].join('/');
  const stringToSign = ['AWS4-HMAC-SHA256', ctx.get('x-amz-date'), scope, sha256Hex(canonicalRequest)].join('\n');
  let key = hmac('AWS4' + SECRET_KEY, day);
  key = hmac(key, region);
  key = hmac(key, service);
  key = hmac(key, 'aws4_request');
  const expected = hmac(key, stringToSign).toString('hex');
  if (expected !== signature) return signatureDoesNotMatch(ctx, 'signature');

  const chunks = [];
  for await (const chunk of ctx.req) chunks.push(chunk);
  let body = Buffer.concat(chunks);
  if (sha256Hex(body) !== payloadHash) {
    return refuse(ctx, 400, 'XAmzContentSHA256Mismatch', 'The provided x-amz-content-sha256 header does not match.');
  }
  if (rawPath.endsWith('tampered-on-arrival') && body.length > 0) {
    body = Buffer.from(body);
    body[0] ^= 0xff;
  }
  // The package reads the body from ctx.req, which is spent now.
  ctx.req = Readable.from(body.length > 0 ? [body] : []);
  return next();
}

async function main() {
  const [directory, bucket, port] = process.argv.slice(2);
  if (!directory || !bucket || !port) {
    process.stderr.write('usage: node s3_server.js DIR BUCKET PORT\n');
    process.exit(2);
  }
  const server = new S3rver({
    address: '127.0.0.1',
    port: Number(port),
    directory,
    silent: true,
    configureBuckets: [{ name: bucket }],
  });
  // Koa runs middleware in the order of this list; the check goes first.
  server.middleware.unshift(verifySignature);
  const stop = () => {
    server.close().finally(() => process.exit(0));
    setTimeout(() => process.exit(0), 2000).unref();
  };
  process.on('SIGTERM', stop);
  process.stdin.on('end', stop);
  process.stdin.on('error', stop);
  process.stdin.resume();
  await server.run();
  process.stdout.write('listening\n');
}

main().catch(error => {
  process.stderr.write(String(error && error.stack ? error.stack : error) + '\n');
  process.exit(1);
});

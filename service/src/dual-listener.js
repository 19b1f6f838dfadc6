'use strict';
// One port for HTTPS and plain HTTP. The application falls back to "http" on the same authority
// after a TLS handshake failure, so the service answers both: a connection whose first byte opens
// a TLS handshake (0x16) goes to the HTTPS server, any other to the HTTP server. A connection that
// sends nothing within `firstByteTimeoutMs` is closed; after that the servers' own time-outs hold
// (headersTimeout for a request whose headers are not complete, their idle time-out).

const fs = require('fs');
const http = require('http');
const https = require('https');
const net = require('net');

const TLS_HANDSHAKE = 0x16;

function createDualListener(httpsServer, httpServer, { firstByteTimeoutMs = 20000 } = {}) {
  // An HTTP server checks its connections against headersTimeout (and requestTimeout) only once
  // it has been told that it listens: the checks start on its 'listening' event. These two never
  // listen themselves, since their connections come from here, so they are told. Without it a
  // client that sent part of its headers and then nothing kept its connection for the whole idle
  // time-out.
  for (const server of [httpsServer, httpServer]) server.emit('listening');
  const sockets = new Set();
  const listener = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.setTimeout(firstByteTimeoutMs, () => socket.destroy());
    socket.once('readable', () => {
      const first = socket.read(1);
      if (first === null) {
        // Closed before sending anything.
        if (socket.readableEnded) socket.destroy();
        else socket.once('readable', () => route(socket));
        return;
      }
      socket.unshift(first);
      dispatch(socket, first[0]);
    });
  });
  function route(socket) {
    const first = socket.read(1);
    if (first === null) { socket.destroy(); return; }
    socket.unshift(first);
    dispatch(socket, first[0]);
  }
  function dispatch(socket, byte) {
    // From here on the servers' own header and idle time-outs apply.
    socket.setTimeout(0);
    socket.removeAllListeners('timeout');
    (byte === TLS_HANDSHAKE ? httpsServer : httpServer).emit('connection', socket);
  }
  listener.closeAllConnections = () => {
    for (const socket of sockets) socket.destroy();
  };
  return listener;
}

// The servers of one port, the service's or the store's: `handler`'s plain HTTP server and, given
// certificates ({cert, key} file names), its HTTPS server, both behind a dual listener. Either
// closes a connection whose request headers are not complete after `headersTimeoutMs` (the TLS
// handshake too) and one without any traffic for `idleTimeoutMs`; a whole request has no limit of
// its own, since a large body on a slow line may take many minutes, and one that stalls is ended by
// the idle time-out. Returns {server, httpServer, httpsServer}: `server` is the one to listen on
// (the HTTP server itself without certificates), `httpsServer` is null without certificates.
function createServers(handler, { certs, headersTimeoutMs, idleTimeoutMs }) {
  const timeouts = {
    headersTimeout: headersTimeoutMs,
    requestTimeout: 0,
    connectionsCheckingInterval: Math.min(30000, Math.max(250, Math.floor(headersTimeoutMs / 4))),
  };
  const httpServer = http.createServer(timeouts, handler);
  httpServer.timeout = idleTimeoutMs;
  if (!certs) return { server: httpServer, httpServer, httpsServer: null };
  const httpsServer = https.createServer({
    cert: fs.readFileSync(certs.cert),
    key: fs.readFileSync(certs.key),
    handshakeTimeout: headersTimeoutMs,
    ...timeouts,
  }, handler);
  httpsServer.timeout = idleTimeoutMs;
  const server = createDualListener(httpsServer, httpServer, { firstByteTimeoutMs: headersTimeoutMs });
  return { server, httpServer, httpsServer };
}

module.exports = { createDualListener, createServers };

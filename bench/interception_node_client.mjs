// The baseline interceptor: a minimal DevTools client that prepares every page and frame
// with the same domains as the desktop client and continues every paused request the
// moment it arrives, without waiting for earlier replies. In mode `events` it enables the
// same domains but no interception.
// Usage: node interception_node_client.mjs <browser ws address> [fetch|events]
import WebSocket from 'ws';

const ws = new WebSocket(process.argv[2], { perMessageDeflate: false, maxPayload: 0 });
const intercept = (process.argv[3] ?? 'fetch') === 'fetch';
let nextId = 0;
const pending = new Map();

function call(method, params, sessionId) {
  const id = ++nextId;
  const msg = { id, method };
  if (params !== undefined) msg.params = params;
  if (sessionId) msg.sessionId = sessionId;
  return new Promise((resolve) => {
    pending.set(id, resolve);
    ws.send(JSON.stringify(msg));
  });
}

// Sent without waiting: the reply is only read to free its entry.
function send(method, params, sessionId) {
  const id = ++nextId;
  const msg = { id, method, params };
  if (sessionId) msg.sessionId = sessionId;
  pending.set(id, () => {});
  ws.send(JSON.stringify(msg));
}

async function prepare(sessionId) {
  await call('Network.enable', undefined, sessionId);
  await call('Page.enable', undefined, sessionId);
  if (intercept) await call('Fetch.enable', { patterns: [{ urlPattern: '*', requestStage: 'Request' }] }, sessionId);
  await call('Runtime.enable', undefined, sessionId);
  await call('Runtime.runIfWaitingForDebugger', undefined, sessionId);
}

ws.on('message', (data) => {
  const msg = JSON.parse(data.toString());
  if (msg.id) {
    const done = pending.get(msg.id);
    pending.delete(msg.id);
    if (done) done(msg);
    return;
  }
  if (msg.method === 'Fetch.requestPaused') {
    send('Fetch.continueRequest', { requestId: msg.params.requestId }, msg.sessionId);
  } else if (msg.method === 'Target.attachedToTarget') {
    const type = msg.params.targetInfo.type;
    if (type === 'page' || type === 'iframe') prepare(msg.params.sessionId);
  }
});

ws.on('open', async () => {
  await call('Target.setAutoAttach', { autoAttach: true, waitForDebuggerOnStart: false, flatten: true });
  console.log('ready');
});

// The style client against a scripted engine: each test loads the DOM script into a fresh context
// whose styleCompute native answers from a script, so the client's pass choice, its reply checks
// and its recovery are seen request by request (replies a real engine never sends included).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { fakeBootstrap } from './fake-bootstrap.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const prelude = readFileSync(process.env.DOM_CORE_PRELUDE, 'utf8');
const columns = readFileSync(join(here, '..', '..', 'script', 'style', 'row-columns.txt'), 'utf8')
  .split('\n').filter((l) => l.startsWith('column ')).map((l) => l.slice(7));

// A row: every column from `base`, the named ones replaced.
function row(values = {}, custom = {}) {
  const base = { display: 'block', color: 'rgb(0, 0, 0)', opacity: '1', filter: 'none', 'background-clip': 'border-box',
    'white-space-collapse': 'collapse', 'text-wrap-mode': 'wrap', 'overflow-x': 'visible', 'overflow-y': 'visible',
    'mask-position-x': '0%', 'mask-position-y': '0%', 'background-image': 'none' };
  return [...columns.map((name) => values[name] ?? base[name] ?? 'x'), custom];
}

// A request's node or update records, sent apart from its JSON, as objects of the engine's field
// names (empty fields left out).
function decodeNodes(slots, count, table) {
  const strings = table === '' ? [] : table.slice(0, -1).split('\0')
    .map((text) => text.replace(/\x01([\x01\x02])/g, (all, c) => (c === '\x01' ? '\x01' : '\0')));
  const text = (i) => (i < 0 ? '' : strings[i]);
  const nodes = [];
  for (let at = 0; at < count;) {
    const r = slots.subarray(at, at + 14);
    const flags = r[4];
    const node = { kind: r[0], parent: r[1], name: text(r[2]), nodeId: r[3] };
    if (flags & 1) node.hasText = true;
    if (flags & 2) node.namespaceURI = text(r[5]);
    if (r[6] >= 0) node.id = text(r[6]);
    if (r[7] >= 0) node.style = text(r[7]);
    if (r[8] >= 0) node.hints = text(r[8]);
    if (r[9] !== 0) node.state = r[9];
    if (flags & 8) node.assignedSlot = r[10];
    if (r[11] !== 0) node.assignedSlotOrder = r[11];
    if (flags & 16) node.slotHasAssignedNodes = true;
    let n = at + 14;
    if (r[12] > 0) node.classes = [...slots.subarray(n, n + r[12])].map(text);
    n += r[12];
    if (r[13] > 0) node.attrs = [];
    for (let i = 0; i < r[13]; i++, n += 2) node.attrs.push([text(slots[n]), text(slots[n + 1])]);
    if (flags & 4) {
      node.container = [slots[n], slots[n + 1]];
      n += 2;
    }
    nodes.push(node);
    at = n;
  }
  return nodes;
}

function loadRealm(answer, knobs = {}) {
  const requests = [];
  const warnings = [];
  const clients = [];
  const resolves = [];
  const bootstrap = {
    ...fakeBootstrap(),
    styleDiffLog: false, styleInvalidation: true, styleSnapshots: true, styleDelta: true, ...knobs,
    stylePropertyNames: () => JSON.stringify(columns),
    styleCompute(text, time, slots, count, strings) {
      const request = JSON.parse(text);
      // A delta's records are its updates.
      if (slots !== undefined) request[request.delta === true ? 'updates' : 'nodes'] = decodeNodes(slots, count, strings);
      requests.push(request);
      return typeof answer === 'function' ? answer(request, requests.length) : answer;
    },
    styleClientChanged(client) { clients.push(client); },
    styleResolveUndisplayed(client, token, nodeId) {
      resolves.push([client, token, nodeId]);
      return knobs.resolve ? knobs.resolve(client, token, nodeId) : null;
    },
  };
  const context = vm.createContext({ __domCoreBootstrap: bootstrap, console: { warn: (m) => warnings.push(m), log() {} } });
  vm.runInContext(prelude, context, { filename: 'tovarin://dom-core/prelude.js' });
  const hooks = bootstrap.hooks;
  const run = (code) => vm.runInContext(code, context);
  return { hooks, run, requests, warnings, clients, resolves };
}

// A full reply for `count` elements (body, html and the test's elements).
function fullReply(request, { client = 7, token = 1, reset = true, deltas = true, rows, urls = [] } = {}) {
  return JSON.stringify({ client, token, reset, deltas, live: false,
    rows: rows ?? request.nodes.map(() => row()), pseudos: [], urls, fontFaces: {} });
}

test('the first pass is full, carries client 0 and mirrors the minted client', () => {
  const realm = loadRealm((request) => fullReply(request));
  realm.hooks.flushLayout();
  assert.equal(realm.requests.length, 1);
  assert.equal(realm.requests[0].client, 0);
  assert.ok(Array.isArray(realm.requests[0].nodes) && realm.requests[0].nodes.length === 3);
  assert.equal(realm.requests[0].sheets[0].scope, -2);
  assert.equal(realm.requests[0].invalidate, true);
  assert.deepEqual(realm.clients, [7]);
  assert.equal(realm.run("getComputedStyle(document.body).display"), 'block');
});

test('two invalidations send one delta with both elements, in the order first added', () => {
  const realm = loadRealm((request, n) => {
    if (n === 1) return fullReply(request);
    return JSON.stringify({ client: 7, token: request.token + 1, reset: false, sparse: true, delta: true, live: false,
      rows: [], pseudos: [], urls: [] });
  });
  realm.run("var a = document.body.appendChild(document.createElement('div')); var b = document.body.appendChild(document.createElement('p'));");
  realm.hooks.flushLayout();
  realm.run("b.className = 'x'; a.id = 'y'; b.className = 'z';");
  realm.hooks.flushLayout();
  assert.equal(realm.requests.length, 2);
  const delta = realm.requests[1];
  assert.deepEqual(delta.updates.map((u) => [u.id ?? '', u.classes ?? []]), [['', ['z']], ['y', []]]);
  assert.deepEqual(delta.updates.map((u) => [u.kind, u.parent, u.name]), [[0, -1, ''], [0, -1, '']]);
  assert.equal(delta.token, 1);
  assert.equal(delta.adopted, 1);
  assert.equal(delta.nodes, undefined);
});

test("a delta's update record carries the element's id, classes, attributes and inline style as the DOM reads them", () => {
  const realm = loadRealm((request, n) => {
    if (n === 1) return fullReply(request);
    return JSON.stringify({ client: 7, token: request.token + 1, reset: false, sparse: true, delta: true, live: false,
      rows: [], pseudos: [], urls: [] });
  });
  realm.run("var a = document.body.appendChild(document.createElement('div'));");
  realm.hooks.flushLayout();
  realm.run("a.id = 'k\\u0001'; a.className = 'p q p'; a.setAttribute('data-v', 'x\\u0000y'); a.style.marginTop = '3px';");
  realm.hooks.flushLayout();
  const [update] = realm.requests[1].updates;
  const dom = JSON.parse(realm.run(
    "JSON.stringify({ id: a.id, classes: [...a.classList], attrs: [...a.attributes].map((x) => [x.name, x.value]) })"));
  assert.equal(realm.requests[1].updates.length, 1);
  assert.equal(update.nodeId, realm.requests[0].nodes.find((node) => node.name === 'div').nodeId);
  assert.equal(update.id, dom.id);
  assert.deepEqual(update.classes, dom.classes);
  assert.deepEqual(update.attrs, dom.attrs);
  assert.equal(update.style, dom.attrs.find(([name]) => name === 'style')[1]);
});

test('a delta reply may give a repeated row as the index of an earlier entry; a bad index recovers with a full pass', () => {
  for (const [reference, good] of [[0, true], [1, false], [5, false]]) {
    const realm = loadRealm((request, n) => {
      if (n !== 2) return fullReply(request, { token: n === 1 ? 1 : 3, reset: n === 1 });
      const at = (id) => realm.requests[0].nodes.findIndex((node) => node.nodeId === id);
      const [a, b] = request.updates.map((u) => u.nodeId);
      return JSON.stringify({ client: 7, token: request.token + 1, reset: false, sparse: true, delta: true, live: false,
        rows: [[at(a), a, row({ color: 'rgb(1, 2, 3)' })], [at(b), b, reference]], pseudos: [], urls: [] });
    });
    realm.run("var a = document.body.appendChild(document.createElement('div')); var b = document.body.appendChild(document.createElement('p'));");
    realm.hooks.flushLayout();
    realm.run("a.className = 'x'; b.className = 'x';");
    realm.hooks.flushLayout();
    assert.equal(realm.requests[1].rowReferences, true);
    assert.equal(realm.requests.length, good ? 2 : 3, String(reference));
    assert.equal(realm.run('getComputedStyle(b).color'), good ? 'rgb(1, 2, 3)' : 'rgb(0, 0, 0)', String(reference));
  }
});

test('a delta row given as its changed columns keeps the rest of the row and derives again; a bad patch recovers', () => {
  const col = (name) => columns.indexOf(name);
  const cases = [
    [[[col('overflow-y'), 'auto']], 'hidden auto|rgb(9, 8, 7)|blur(2px)', 2],
    [[[col('overflow-y'), 'auto'], [col('overflow-x'), 'auto']], null, 3],  // not ascending
    [[[columns.length, 'x']], null, 3],
    [[[col('background-image'), 'url("x.png")']], null, 3],
  ];
  for (const [patch, want, requests] of cases) {
    const realm = loadRealm((request, n) => {
      const first = row({ 'overflow-x': 'hidden', 'border-top-color': 'rgb(9, 8, 7)', filter: 'blur(2px)' });
      if (n !== 2) return fullReply(request, { token: n === 1 ? 1 : 3, reset: n === 1, rows: request.nodes.map(() => first) });
      const id = request.updates[0].nodeId;
      return JSON.stringify({ client: 7, token: request.token + 1, reset: false, sparse: true, delta: true, live: false,
        rows: [[realm.requests[0].nodes.findIndex((node) => node.nodeId === id), id, { patch }]], pseudos: [], urls: [] });
    });
    realm.run("var a = document.body.appendChild(document.createElement('div'));");
    realm.hooks.flushLayout();
    realm.run("a.className = 'x';");
    realm.hooks.flushLayout();
    assert.equal(realm.requests[1].rowPatches, true);
    assert.equal(realm.requests.length, requests, JSON.stringify(patch));
    const read = realm.run("(() => { const s = getComputedStyle(a); return [s.overflow, s.borderTopColor, s.filter].join('|'); })()");
    if (want !== null) assert.equal(read, want);
    else assert.equal(read, 'hidden visible|rgb(9, 8, 7)|blur(2px)', JSON.stringify(patch));
  }
});

test('a refused delta is followed in the same flush by a full request carrying adopted', () => {
  const realm = loadRealm((request, n) => {
    if (n === 1) return fullReply(request);
    if (n === 2) return '{"client":7,"needFull":true}';
    return fullReply(request, { token: 2, reset: false, rows: request.nodes.map(() => null) });
  });
  realm.run("var a = document.body.appendChild(document.createElement('div'));");
  realm.hooks.flushLayout();
  realm.run("a.className = 'x';");
  realm.hooks.flushLayout();
  assert.equal(realm.requests.length, 3);
  assert.ok(realm.requests[1].updates);
  assert.ok(realm.requests[2].nodes);
  assert.equal(realm.requests[2].adopted, 1);
  assert.equal(realm.warnings.length, 0);
});

test('a sparse reply with the wrong token warns once and falls back to a full pass', () => {
  const realm = loadRealm((request, n) => {
    if (n === 1) return fullReply(request);
    if (n === 2) return JSON.stringify({ client: 7, token: 9, reset: false, sparse: true, delta: true, live: false,
      rows: [], pseudos: [], urls: [] });
    return fullReply(request, { token: 2, reset: false, rows: request.nodes.map(() => null) });
  });
  realm.run("var a = document.body.appendChild(document.createElement('div'));");
  realm.hooks.flushLayout();
  realm.run("a.className = 'x';");
  realm.hooks.flushLayout();
  assert.equal(realm.requests.length, 3);
  assert.deepEqual(realm.warnings, ['[dom-style] DOM style engine returned an invalid sparse response; ' +
    'recovering with a full style pass (recoveries=1)']);
  assert.equal(realm.requests[2].adopted, 1);
});

test('an invalid full reply throws to the flush and the next pass is full again', () => {
  const realm = loadRealm((request, n) => n === 1
    ? fullReply(request, { rows: request.nodes.slice(1).map(() => row()) })
    : fullReply(request, { token: 2, reset: true }));
  assert.throws(() => realm.hooks.flushLayout(), /DOM style engine returned an invalid full response/);
  realm.hooks.flushLayout();
  assert.equal(realm.requests.length, 2);
  assert.ok(realm.requests[1].nodes);
});

test('a full reply may give a repeated row as the index of an earlier written row', () => {
  const realm = loadRealm((request) => fullReply(request, { rows: [row({ color: 'rgb(1, 2, 3)' }), 0, 0] }));
  realm.hooks.flushLayout();
  assert.equal(realm.requests[0].rowReferences, true);
  assert.equal(realm.run('getComputedStyle(document.body).color'), 'rgb(1, 2, 3)');
  assert.equal(realm.run('getComputedStyle(document.documentElement).color'), 'rgb(1, 2, 3)');
});

test('an element given a repeated row reads every value the first one derived from it', () => {
  const first = row({ 'overflow-x': 'hidden', 'overflow-y': 'auto', 'white-space-collapse': 'preserve', 'text-wrap-mode': 'nowrap',
    'padding-top': '1px', 'padding-right': '2px', 'padding-bottom': '1px', 'padding-left': '2px', 'border-top-color': 'rgb(9, 8, 7)',
    filter: 'blur(2px)', 'font-size': '20px' }, { '--k': ' 3px' });
  const realm = loadRealm((request) => fullReply(request, { rows: [first, row(), 0] }));
  realm.hooks.flushLayout();
  const read = (which) => realm.run(`(() => { const s = getComputedStyle(${which}); return JSON.stringify(
    ['overflow', 'whiteSpace', 'padding', 'borderColor', 'filter', 'gridArea', 'maskPosition', 'webkitTextStrokeWidth', 'appearance']
      .map((name) => s[name]).concat(s.getPropertyValue('--k'))); })()`);
  const html = read('document.documentElement');
  assert.equal(read('document.body'), html);
  // padding is a resolved value, and this realm lays nothing out.
  assert.deepEqual(JSON.parse(html).slice(0, 2), ['hidden auto', 'pre']);
});

test('a reference to itself, a later row, a reference or a missing row is refused', () => {
  for (const rows of [[0, row(), row()], [row(), 2, row()], [row(), 0, 1], [row(), 9, row()], [row(), -1, row()],
    [row(), 0.5, row()]]) {
    const realm = loadRealm((request) => fullReply(request, { rows }));
    assert.throws(() => realm.hooks.flushLayout(), /invalid full row/, JSON.stringify(rows.map((r) => typeof r)));
  }
});

test('a URL index reused with another string without a reset is refused', () => {
  const realm = loadRealm((request, n) => n === 1
    ? fullReply(request, { urls: [[0, 'https://a.example/x.png']],
      rows: request.nodes.map(() => row({ 'background-image': 'url("ui-interned-url:0")' })) })
    : fullReply(request, { token: 2, reset: false, urls: [[0, 'https://b.example/y.png']], rows: request.nodes.map(() => null) }));
  realm.hooks.flushLayout();
  assert.equal(realm.run('getComputedStyle(document.body).backgroundImage'), 'url("https://a.example/x.png")');
  // A shadow root goes as a full pass.
  realm.run("document.body.appendChild(document.createElement('div')).attachShadow({ mode: 'open' });");
  assert.throws(() => realm.hooks.flushLayout(), /invalid full response/);
});

test('while live, an unchanged frame is time-only and a patch replaces only the animated columns', () => {
  const realm = loadRealm((request, n) => {
    if (n === 1) {
      return JSON.stringify({ client: 7, token: 1, reset: true, deltas: true, live: true,
        rows: request.nodes.map(() => row({ opacity: '0.5', color: 'rgb(1, 2, 3)' })), pseudos: [], urls: [], fontFaces: {} });
    }
    const body = realm.requests[0].nodes[2];
    return JSON.stringify({ client: 7, token: request.token + 1, reset: false, sparse: true, live: true,
      rows: [[2, body.nodeId, { patch: [[columns.indexOf('opacity'), '0.75']] }]], pseudos: [], urls: [] });
  });
  realm.hooks.flushLayout();
  assert.equal(realm.run('getComputedStyle(document.body).opacity'), '0.75');
  const timeOnly = realm.requests[1];
  assert.deepEqual(Object.keys(timeOnly).filter((k) => k !== 'viewportWidth' && k !== 'viewportHeight' &&
    k !== 'devicePixelRatio' && k !== 'maxTouchPoints'), ['token', 'rowPatches', 'client', 'adopted']);
  assert.equal(realm.run('getComputedStyle(document.body).color'), 'rgb(1, 2, 3)');
});

test('a patch of a column that cannot animate is refused: one warning, then a full pass', () => {
  const realm = loadRealm((request, n) => {
    if (n === 1) {
      return JSON.stringify({ client: 7, token: 1, reset: true, deltas: true, live: true,
        rows: request.nodes.map(() => row()), pseudos: [], urls: [], fontFaces: {} });
    }
    if (n === 2) {
      return JSON.stringify({ client: 7, token: 2, reset: false, sparse: true, live: true,
        rows: [[2, realm.requests[0].nodes[2].nodeId, { patch: [[columns.indexOf('color'), 'rgb(9, 9, 9)']] }]],
        pseudos: [], urls: [] });
    }
    return fullReply(request, { token: 2, reset: false, rows: request.nodes.map(() => row({ color: 'rgb(4, 4, 4)' })) });
  });
  realm.hooks.flushLayout();
  assert.equal(realm.run('getComputedStyle(document.body).color'), 'rgb(4, 4, 4)');
  assert.equal(realm.requests.length, 3);
  assert.equal(realm.warnings.length, 1);
  assert.ok(realm.requests[2].nodes && realm.requests[2].adopted === 1);
});

const emptyRow = () => [...columns.map(() => ''), {}];

test('an element under display none is resolved by the engine once, then from the cache', () => {
  let childId = 0;
  const realm = loadRealm((request) => {
    childId = request.nodes[3].nodeId;
    return fullReply(request, { rows: request.nodes.map((node, i) => i === 3 ? emptyRow() : row(i === 2 ? { display: 'none' } : {})) });
  }, { resolve: (client, token, nodeId) => JSON.stringify([[nodeId, row({ color: 'rgb(5, 6, 7)' })]]) });
  realm.run("var c = document.body.appendChild(document.createElement('p'));");
  realm.hooks.flushLayout();
  assert.equal(realm.run('getComputedStyle(c).color'), 'rgb(5, 6, 7)');
  assert.equal(realm.run('getComputedStyle(c).display'), 'block');
  assert.deepEqual(realm.resolves, [[7, 1, childId]]);
  assert.equal(realm.requests.length, 1);
});

test('no answer recovers once, then the element is latched to the script cascade', () => {
  const realm = loadRealm((request, n) => fullReply(request, { token: n, reset: n === 1,
    rows: request.nodes.map((node, i) => i === 3 ? emptyRow() : n === 1 ? row() : null) }));
  realm.run("var c = document.body.appendChild(document.createElement('p')); c.style.color = 'rgb(1, 1, 1)';");
  realm.hooks.flushLayout();
  // The first query: no answer, one recovery pass, no answer again: the script's cascade answers.
  assert.equal(realm.run('getComputedStyle(c).color'), 'rgb(1, 1, 1)');
  assert.equal(realm.requests.length, 2);
  assert.equal(realm.resolves.length, 2);
  // Latched at this client and token: no further recovery or engine call.
  assert.equal(realm.run('getComputedStyle(c).color'), 'rgb(1, 1, 1)');
  assert.equal(realm.requests.length, 2);
  assert.equal(realm.resolves.length, 2);
});

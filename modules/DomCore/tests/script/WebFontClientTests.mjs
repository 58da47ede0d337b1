// The DOM script's web-font client against a scripted engine and packaged fetch.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createWebFontClient } from '../../script/fonts/WebFontClient.js';


const FONT = new Uint8Array([0, 1, 0, 0, 9, 9, 9, 9]);

function face(id, sources, extra = {}) {
  return { id, scope: -1, baseUrl: 'app://game/fonts/', family: 'Game ' + id, sources, weight: [400, 400],
    stretch: [100, 100], style: 0, oblique: [0, 0], unicode: [[0, 1114111]], display: 'swap', ...extra };
}

function harness({ prepare = () => '1', commit = () => '1', files = {} } = {}) {
  const calls = [];
  const warnings = [];
  const fetched = [];
  let layouts = 0;
  let demands = [];
  let demandGeneration = 0;
  const host = {
    documentUrl: 'app://game/index.html',
    console: { warn: (text) => warnings.push(text) },
    requestLayout: () => { layouts++; },
    setTimeout: () => {},
    webFont(operation, text, bytes) {
      calls.push([operation, text, bytes]);
      switch (operation) {
        case 0: return '1';
        case 1: return prepare(text, bytes);
        case 2: return commit(text);
        case 4: { const out = JSON.stringify(demands); demands = []; return out; }
        case 5: return '1';
        case 7: return String(demandGeneration);
        default: return '0';
      }
    },
    fetchPackaged(url) {
      fetched.push(url);
      const file = files[url];
      if (!file) return Promise.resolve({ ok: false });
      return Promise.resolve({
        ok: true,
        headers: { get: () => String(file.length ?? file.bytes.length) },
        arrayBuffer: () => Promise.resolve(file.bytes.buffer),
      });
    },
  };
  const client = createWebFontClient(host);
  return {
    client, calls, warnings, fetched,
    get layouts() { return layouts; },
    demand(ids) { demands = ids; demandGeneration++; },
  };
}

test('sources are refused for the reasons the engine cannot serve', async () => {
  const h = harness();
  const ok = await h.client.loadWebFace(face('a', [
    { local: 'Arial', tech: 0 },
    { url: null, tech: 0 },
    { url: 'x.woff2', tech: 4 },
    { url: 'x.eot', format: 'embedded-opentype', tech: 0 },
  ]));
  assert.equal(ok, false);
  assert.deepEqual(h.calls.map((c) => c[0]), [5]);
  assert.equal(h.warnings[0], '[web-font] Game a: local(Arial): Local fonts are not supported; null: Missing font URL; ' +
    'x.woff2: Unsupported font technology; x.eot: Unsupported font format');
  await h.client.loadWebFace(face('b', []));
  assert.equal(h.warnings[1], '[web-font] Game b: No font sources');
});

test('data URLs decode base64 and escapes within their budget', () => {
  const h = harness();
  assert.deepEqual([...h.client.decodeDataUrl('data:font/ttf;base64,AAEAAAkJCQk=').bytes], [...FONT]);
  assert.deepEqual([...h.client.decodeDataUrl('data:font/ttf,%00%01%00%00').bytes], [0, 1, 0, 0]);
  assert.equal(h.client.decodeDataUrl('data:font/ttf;base64,A').refused, 'Invalid font base64');
  assert.equal(h.client.decodeDataUrl('data:font/ttf;base64,AA*A').refused, 'Invalid font base64');
  assert.equal(h.client.decodeDataUrl('data:nocomma').refused, 'Font data URL budget');
  assert.equal(h.client.decodeDataUrl('data:,caf\u00e9').refused, 'Font data must be escaped');
  assert.equal(h.client.decodeDataUrl('data:,%zz').refused, 'Invalid font data escape');
  assert.equal(h.client.decodeDataUrl('data:,').refused, 'Font encoded budget');
  assert.equal(h.client.decodeDataUrl('data:,' + 'a'.repeat(3 * 8388608 + 1024)).refused, 'Font data URL budget');
});

test('packaged fetches stay on the document origin and check their length', async () => {
  const h = harness({ files: {
    'app://game/fonts/good.woff2': { bytes: FONT },
    'app://game/fonts/short.woff2': { bytes: FONT, length: 9 },
  } });
  const ok = await h.client.loadWebFace(face('a', [
    { url: 'https://cdn.example/x.woff2', tech: 0 },
    { url: 'app://user:pw@game/x.woff2', tech: 0 },
    { url: 'missing.woff2', tech: 0 },
    { url: 'short.woff2', tech: 0 },
    { url: 'good.woff2', format: 'WOFF2', tech: 0 },
  ]));
  assert.equal(ok, true);
  assert.deepEqual(h.fetched, ['app://game/fonts/missing.woff2', 'app://game/fonts/short.woff2', 'app://game/fonts/good.woff2']);
  const prepared = h.calls.find((c) => c[0] === 1);
  assert.deepEqual([...prepared[2]], [...FONT]);
  assert.deepEqual(h.calls.filter((c) => c[0] === 2).map((c) => c[1]), ['a']);
  assert.equal(h.warnings.length, 0);
  assert.equal(h.layouts, 1);
});

test('a refused preparation or activation moves on to the next source', async () => {
  let prepares = 0;
  const h = harness({
    prepare: () => (++prepares === 1 ? '0' : '1'),
    commit: () => '0',
    files: { 'app://game/fonts/a.ttf': { bytes: FONT }, 'app://game/fonts/b.ttf': { bytes: FONT } },
  });
  const ok = await h.client.loadWebFace(face('a', [{ url: 'a.ttf', tech: 0 }, { url: 'b.ttf', tech: 0 }]));
  assert.equal(ok, false);
  assert.equal(h.warnings[0], '[web-font] Game a: a.ttf: Font preparation refused (invalid font or storage budget); ' +
    'b.ttf: Font activation refused (display policy or registration)');
  assert.equal(h.calls.at(-1)[0], 5);
});

test('demands are read only when their generation moves, and each face loads once', async () => {
  const h = harness({ files: { 'app://game/fonts/a.ttf': { bytes: FONT } } });
  assert.equal(h.client.syncFaces([face('a', [{ url: 'a.ttf', tech: 0 }]), face('b', [])]), true);
  assert.deepEqual(h.client.pollDemands(), []);
  assert.equal(h.calls.filter((c) => c[0] === 4).length, 1);
  h.client.pollDemands();
  assert.equal(h.calls.filter((c) => c[0] === 4).length, 1);
  h.demand(['a', 'a', 'unknown']);
  const started = h.client.pollDemands();
  assert.equal(started.length, 1);
  assert.deepEqual(await Promise.all(started), [true]);
  h.demand(['a']);
  assert.equal(h.client.pollDemands().length, 0);
});

test('guest changes to built-in prototypes do not reach the client', async () => {
  const h = harness({ files: { 'app://game/fonts/a.ttf': { bytes: FONT } } });
  const push = Array.prototype.push;
  const then = Promise.prototype.then;
  Array.prototype.push = () => { throw new Error('patched'); };
  try {
    const result = h.client.decodeDataUrl('data:,%41%42');
    assert.deepEqual([...result.bytes], [65, 66]);
  } finally {
    Array.prototype.push = push;
    Promise.prototype.then = then;
  }
});

test('loads of one URL share a single request', async () => {
  const h = harness({ files: { 'app://game/fonts/shared.ttf': { bytes: FONT } } });
  const [a, b] = await Promise.all([
    h.client.loadWebFace(face('a', [{ url: 'shared.ttf', tech: 0 }])),
    h.client.loadWebFace(face('b', [{ url: '/fonts/shared.ttf', tech: 0 }])),
  ]);
  assert.deepEqual([a, b], [true, true]);
  assert.deepEqual(h.fetched, ['app://game/fonts/shared.ttf']);
});

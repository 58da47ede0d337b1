// XMLHttpRequest and base64 cases run by headless Chromium (record.mjs, the files served from
// 127.0.0.1) and by the runtime over the same files in a bundle: `runXhrCases(dir)` resolves with a
// log of what each case saw; the two logs must be equal.
globalThis.runXhrCases = async function (dir) {
  const log = {};
  const events = (xhr, seen) => {
    for (const type of ['readystatechange', 'loadstart', 'progress', 'load', 'error', 'abort', 'timeout', 'loadend']) {
      xhr.addEventListener(type, (e) => {
        const entry = type + ':' + xhr.readyState + (e.lengthComputable !== undefined ? ':' + e.loaded + '/' + e.total : '');
        if (seen[seen.length - 1] !== entry) seen.push(entry);
      });
    }
  };
  const request = (name, setup, done, keepEvents = true) => new Promise((resolve) => {
    const xhr = new XMLHttpRequest();
    const seen = [];
    events(xhr, seen);
    xhr.addEventListener('loadend', () => {
      const shown = keepEvents ? seen : [];
      try { log[name] = { events: shown, result: done(xhr) }; } catch (e) { log[name] = { events: shown, error: e.name }; }
      resolve();
    });
    try { setup(xhr); } catch (e) { log[name] = { events: seen, thrown: e.name }; resolve(); }
  });
  const status = (x) => [x.readyState, x.status, x.responseURL.slice(x.responseURL.lastIndexOf('/') + 1),
    x.getResponseHeader('Content-Length'), x.getResponseHeader('content-type'), x.getResponseHeader('x-none')];

  await request('text', (x) => { x.open('GET', dir + 'hello.txt'); x.send(); },
    (x) => [...status(x), x.responseText, x.response, x.responseType, x.statusText]);
  await request('json', (x) => { x.open('GET', dir + 'level.json'); x.responseType = 'json'; x.send(); },
    (x) => [...status(x), JSON.stringify(x.response)]);
  await request('arraybuffer', (x) => { x.open('GET', dir + 'bytes.bin', true); x.responseType = 'arraybuffer'; x.send(null); },
    (x) => { const b = new Uint8Array(x.response); return [...status(x), x.response instanceof ArrayBuffer, b.length, b[0], b[255], b[128]]; });
  await request('blob', (x) => { x.open('GET', dir + 'hello.txt'); x.responseType = 'blob'; x.send(); },
    (x) => [...status(x), x.response instanceof Blob, x.response.size, x.response.type]);
  await request('missing', (x) => { x.open('GET', dir + 'none.txt'); x.send(); },
    (x) => [x.readyState, x.status, x.getResponseHeader('x-none')], false);
  await request('handlers', (x) => {
    x.onload = function (e) { log.handlerThis = this === x && e.type === 'load'; };
    x.onreadystatechange = () => { (log.handlerStates ??= []).push(x.readyState); };
    x.open('GET', dir + 'hello.txt'); x.send();
  }, (x) => [x.onload !== null, typeof x.onerror, x.status]);
  await request('abort', (x) => { x.open('GET', dir + 'bytes.bin'); x.send(); x.abort(); },
    (x) => [x.readyState, x.status, x.response]);
  log.afterAbort = await new Promise((resolve) => setTimeout(() => resolve('settled'), 50));

  // States, errors and constants, without a request in flight.
  const x = new XMLHttpRequest();
  const errors = [];
  const attempt = (f) => { try { return f(); } catch (e) { errors.push(e.name); return e.name; } };
  log.idle = [x.readyState, x.status, x.responseText, x.response, x.responseType, x.timeout, x.withCredentials,
    XMLHttpRequest.DONE, x.LOADING, x.getAllResponseHeaders(), x.getResponseHeader('a'), typeof x.upload, String(x)];
  attempt(() => x.setRequestHeader('a', 'b'));
  attempt(() => x.send());
  x.responseType = 'nonsense';
  log.ignoredType = x.responseType;
  x.responseType = 'arraybuffer';
  attempt(() => x.responseText);
  attempt(() => x.open('GET'));
  attempt(() => x.open('G ET', dir));
  attempt(() => x.open('TRACE', dir));
  x.open('get', dir + 'hello.txt');
  log.opened = [x.readyState, attempt(() => x.setRequestHeader('bad name', 'v')), attempt(() => x.setRequestHeader('X-A', 'v\r\n'))];
  log.errors = errors;

  // Base64.
  const b64 = (f) => { try { return f(); } catch (e) { return e.name; } };
  log.base64 = [btoa('hello'), btoa(''), btoa('\u00ff\u0000a'), b64(() => btoa('\u20ac')), atob('aGVsbG8='), atob(' aGVs\nbG8 '),
    atob('aGVsbG8'), b64(() => atob('aGVsbG8===')), b64(() => atob('a')), b64(() => atob('a*bc')), atob(''), atob('/+8='),
    btoa(12), atob(btoa('\u0080\u00a0\u00e9'))];
  // The global operations taken off the global and called without a receiver, with arguments past their last.
  const detachedAtob = globalThis.atob;
  const detachedBtoa = globalThis.btoa;
  const detachedFetch = globalThis.fetch;
  log.detached = [b64(() => detachedAtob('aGk=', 'extra', 2)), b64(() => detachedBtoa('hi', {}, 3)),
    await detachedFetch(dir + 'hello.txt', undefined, 'extra').then((r) => r.text(), (e) => e.name)];
  return log;
};

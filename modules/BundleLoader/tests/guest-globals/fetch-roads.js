// The fetch module's roads in a game realm (fetch, bodies, headers, blobs, object URLs, base64 and
// XMLHttpRequest over the bundle's files), for the DOM core's guest stand-ins (patches.js): each
// answers a promise of a value built of literals and property reads.
globalThis.guestFetchRoads = function () {
  const K = guestKit;
  const bytesOf = (text) => {
    const out = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) out[i] = K.charCodeAt(text, i);
    return out;
  };
  // A list for a sequence argument, iterated by its own iterator: a browser reads an array's through
  // Array.prototype, which the stand-ins replace.
  const listOf = (items) => ({
    [Symbol.iterator]() {
      let at = 0;
      return { next: () => (at < items.length ? { value: items[at++], done: false } : { value: undefined, done: true }) };
    },
  });
  return [
    ['fetch json', async () => {
      const response = await fetch('main.js.map');
      const body = await response.json();
      return [response.status, response.ok, response.headers.get('Content-Type'), body.version, body.sources[0],
        body.mappings];
    }],
    ['fetch text and bytes', async () => {
      const text = await (await fetch('main.js')).text();
      const bytes = new Uint8Array(await (await fetch('main.js')).arrayBuffer());
      return [text, K.hex(bytes)];
    }],
    ['fetch refused', async () => {
      const missing = await fetch('data/none.bin');
      let refused = '';
      try { await fetch('main.js', { method: 'GET', body: 'x' }); } catch (error) { refused = error.name; }
      return [missing.status, missing.ok, refused];
    }],
    ['response json', async () => {
      const body = await new Response('{"a":[1,{"b":"\\u00e9"}],"c":null}').json();
      let refused = '';
      try { await new Response('{').json(); } catch (error) { refused = error.name; }
      return [body.a[1].b, body.c, refused, (await Response.json({ x: [1] }).text())];
    }],
    ['headers', async () => {
      const headers = new Headers({ 'X-B': ' 2 ', 'x-a': '1' });
      headers.append('X-A', '3');
      headers.set('Content-Type', 'text/plain');
      headers.delete('x-b');
      let listed = '';
      headers.forEach((value, name) => { listed += name + '=' + value + ';'; });
      return [listed, headers.get('X-A'), headers.has('x-b')];
    }],
    ['request', async () => {
      const request = new Request('data/x?y=1', { method: 'post', headers: { 'X-Q': 'q' }, body: 'b\u00e9' });
      return [request.method, request.url, request.headers.get('x-q'), await request.clone().text()];
    }],
    ['blobs', async () => {
      const blob = new Blob(listOf(['ab', bytesOf('cd'), new Blob(listOf(['ef']))]), { type: 'Text/Plain' });
      const part = blob.slice(1, 5, 'x/y');
      const file = new File(listOf(['z']), 'n\u00e9.txt', { type: 'a/b', lastModified: 5 });
      return [blob.size, blob.type, await part.text(), part.type, file.name, file.lastModified,
        K.hex(new Uint8Array(await blob.arrayBuffer()))];
    }],
    ['object urls', async () => {
      const url = URL.createObjectURL(new Blob(listOf(['hello']), { type: 'text/plain' }));
      const response = await fetch(url);
      const answer = [response.status, response.headers.get('content-type'), await response.text()];
      URL.revokeObjectURL(url);
      return answer;
    }],
    ['base64', async () => {
      let refused = '';
      try { atob('a'); } catch (error) { refused = error.name; }
      return [btoa('a\u00e9\u00ff'), atob(' YW Jj\n'), refused];
    }],
    ['data urls', async () => {
      const response = await fetch('data:text/plain;charset=utf-8;base64,w6k=');
      return [response.headers.get('content-type'), await response.text()];
    }],
    ['xhr', async () => {
      const xhr = new XMLHttpRequest();
      xhr.open('GET', 'main.js.map');
      xhr.responseType = 'json';
      const done = new Promise((resolve) => { xhr.onloadend = resolve; });
      xhr.send();
      await done;
      return [xhr.status, xhr.response.version, xhr.getResponseHeader('content-type'),
        xhr.getAllResponseHeaders()];
    }],
  ];
};

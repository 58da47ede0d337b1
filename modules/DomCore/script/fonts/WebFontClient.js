// The DOM script's web-font client: keeps the text engine's registry in step with the declared
// font faces, loads demanded faces from the bundle and reports what could not be loaded.
//
// The engine side is reached through the bootstrap's `webFont(operation, text[, bytes])` native
// (answers "1"/"0", a decimal number, or the demands JSON for operation 4). Intrinsics are
// captured when the module is evaluated, before any guest code runs.
'use strict';

// Bound apart from the factory's own name, which the bundle keeps only when nothing around it shares it.
var webFontClientFactory = (function captureWebFontIntrinsics(global) {
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const ArrayPrototypePush = uncurry(Array.prototype.push);
  const ArrayPrototypeJoin = uncurry(Array.prototype.join);
  const StringPrototypeToLowerCase = uncurry(String.prototype.toLowerCase);
  const StringPrototypeSlice = uncurry(String.prototype.slice);
  const StringPrototypeIndexOf = uncurry(String.prototype.indexOf);
  const StringPrototypeCharCodeAt = uncurry(String.prototype.charCodeAt);
  const StringPrototypeStartsWith = uncurry(String.prototype.startsWith);
  const PromisePrototypeThen = uncurry(Promise.prototype.then);
  const PromiseResolve = Promise.resolve.bind(Promise);
  const JSONStringify = JSON.stringify;
  const JSONParse = JSON.parse;
  const MapCtor = Map;
  const MapPrototypeGet = uncurry(Map.prototype.get);
  const MapPrototypeSet = uncurry(Map.prototype.set);
  const MapPrototypeHas = uncurry(Map.prototype.has);
  const MapPrototypeDelete = uncurry(Map.prototype.delete);
  const MapPrototypeClear = uncurry(Map.prototype.clear);
  const MapPrototypeForEach = uncurry(Map.prototype.forEach);
  const MathFloor = Math.floor;
  const ObjectCreate = Object.create;
  const Uint8ArrayCtor = Uint8Array;
  const NumberCtor = Number;
  const StringCtor = String;
  const URLCtorAtLoad = global.URL;

  const kDataBudget = 8388608;                     // decoded data: URL bytes
  const kDataUrlChars = 3 * kDataBudget + 1024;    // characters of a data: URL
  const kEncodedBudget = 33554432;                 // fetched font bytes
  const kRequestBudget = 128;                      // outstanding font requests
  const kFormats = ['woff', 'woff2', 'truetype', 'opentype'];
  const kBlockMilliseconds = ObjectCreate(null);
  kBlockMilliseconds.block = 3000;
  kBlockMilliseconds.fallback = 100;
  kBlockMilliseconds.optional = 100;

  const kBase64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

  function refusal(reason) {
    return { refused: reason };
  }

  // Base64 with optional padding and ASCII white space; null when invalid.
  function decodeBase64(text) {
    const values = [];
    for (let i = 0; i < text.length; i++) {
      const c = text[i];
      if (c === ' ' || c === '\t' || c === '\n' || c === '\f' || c === '\r') continue;
      ArrayPrototypePush(values, c);
    }
    let length = values.length;
    if (length % 4 === 0 && length > 0 && values[length - 1] === '=') length--;
    if (length % 4 !== 0 && values[length - 1] === '=') length--;
    if (length % 4 === 1) return null;
    const out = new Uint8ArrayCtor(MathFloor(length * 3 / 4));
    let bits = 0, count = 0, at = 0;
    for (let i = 0; i < length; i++) {
      const v = StringPrototypeIndexOf(kBase64, values[i]);
      if (v < 0) return null;
      bits = (bits << 6) | v;
      count += 6;
      if (count >= 8) {
        count -= 8;
        out[at++] = (bits >> count) & 0xff;
      }
    }
    return out;
  }

  function hexValue(code) {
    if (code >= 48 && code <= 57) return code - 48;
    if (code >= 65 && code <= 70) return code - 55;
    if (code >= 97 && code <= 102) return code - 87;
    return -1;
  }

  // The bytes of a data: URL, or a refusal.
  function decodeDataUrl(url) {
    if (url.length > kDataUrlChars) return refusal('Font data URL budget');
    const comma = StringPrototypeIndexOf(url, ',');
    if (comma < 0) return refusal('Font data URL budget');
    const meta = StringPrototypeToLowerCase(StringPrototypeSlice(url, 5, comma));
    const body = StringPrototypeSlice(url, comma + 1);
    let bytes;
    if (meta.length >= 7 && StringPrototypeSlice(meta, meta.length - 7) === ';base64') {
      let plain = '';
      for (let i = 0; i < body.length; i++) {
        const code = StringPrototypeCharCodeAt(body, i);
        if (code > 127) return refusal('Font data must be escaped');
        if (body[i] !== '%') { plain += body[i]; continue; }
        const high = hexValue(StringPrototypeCharCodeAt(body, i + 1));
        const low = hexValue(StringPrototypeCharCodeAt(body, i + 2));
        if (high < 0 || low < 0) return refusal('Invalid font data escape');
        plain += StringCtor.fromCharCode(high * 16 + low);
        i += 2;
      }
      bytes = decodeBase64(plain);
      if (bytes === null) return refusal('Invalid font base64');
    } else {
      const out = [];
      for (let i = 0; i < body.length; i++) {
        const code = StringPrototypeCharCodeAt(body, i);
        if (code > 127) return refusal('Font data must be escaped');
        if (body[i] !== '%') { ArrayPrototypePush(out, code); continue; }
        const high = hexValue(StringPrototypeCharCodeAt(body, i + 1));
        const low = hexValue(StringPrototypeCharCodeAt(body, i + 2));
        if (high < 0 || low < 0) return refusal('Invalid font data escape');
        ArrayPrototypePush(out, high * 16 + low);
        i += 2;
        if (out.length > kDataBudget) return refusal('Font encoded budget');
      }
      bytes = new Uint8ArrayCtor(out);
    }
    if (bytes.length > kDataBudget || bytes.length === 0) return refusal('Font encoded budget');
    return { bytes };
  }

  // Why a source cannot be fetched, or null when it may be.
  function sourceRefusal(source) {
    if (source.local !== undefined && source.local !== null) return 'Local fonts are not supported';
    if (typeof source.url !== 'string' || source.url === '') return 'Missing font URL';
    if (source.tech !== 0) return 'Unsupported font technology';
    if (source.format !== undefined && source.format !== null) {
      const format = StringPrototypeToLowerCase(source.format);
      let known = false;
      for (let i = 0; i < kFormats.length; i++) if (kFormats[i] === format) known = true;
      if (!known) return 'Unsupported font format';
    }
    return null;
  }

  function describeSource(source) {
    const text = source.local !== undefined && source.local !== null ? 'local(' + source.local + ')' : StringCtor(source.url);
    return StringPrototypeSlice(text, 0, 256);
  }

  return function createWebFontClient(host) {
    // host: { webFont, fetchPackaged(url) -> Promise<Response-like>, documentUrl, console,
    //         requestLayout(), setTimeout(fn, ms) }
    const faces = new MapCtor();        // id -> descriptor
    const loads = new MapCtor();        // id -> promise of the load
    const requests = new MapCtor();     // url -> shared promise of the bytes
    let outstanding = 0;
    let queue = PromiseResolve();
    let lastDemandGeneration = -1;
    let providerFailed = false;

    function call(operation, text, bytes) {
      try {
        return bytes === undefined ? host.webFont(operation, text) : host.webFont(operation, text, bytes);
      } catch (error) {
        providerFailed = true;
        throw error;
      }
    }

    function resolveUrl(url, face) {
      // The URL constructor may arrive after this module (with the packaged fetch).
      const URLCtor = host.URL || URLCtorAtLoad;
      if (!URLCtor) return null;
      let base = typeof face.baseUrl === 'string' && face.baseUrl !== '' ? face.baseUrl : host.documentUrl;
      let resolved;
      try {
        resolved = new URLCtor(url, base);
      } catch (error) {
        return null;
      }
      const documentUrl = new URLCtor(host.documentUrl);
      if (resolved.protocol !== documentUrl.protocol || resolved.host !== documentUrl.host ||
          resolved.username !== '' || resolved.password !== '') {
        return null;
      }
      return resolved.href;
    }

    // One request at a time through the packaged fetch; requests for one URL are shared.
    function fetchBytes(url) {
      if (MapPrototypeHas(requests, url)) return MapPrototypeGet(requests, url);
      if (typeof host.fetchPackaged !== 'function') return PromiseResolve(refusal('Packaged font fetch unavailable'));
      if (outstanding >= kRequestBudget) return PromiseResolve(refusal('Font request budget'));
      outstanding++;
      const request = PromisePrototypeThen(queue, () => PromisePrototypeThen(host.fetchPackaged(url), (response) => {
        if (!response || !response.ok) return refusal('Packaged font unavailable');
        const declared = NumberCtor(response.headers && response.headers.get('content-length'));
        if (!(declared >= 1 && declared <= kEncodedBudget) || declared !== MathFloor(declared)) {
          return refusal('Font encoded budget');
        }
        return PromisePrototypeThen(response.arrayBuffer(), (buffer) => {
          const bytes = new Uint8ArrayCtor(buffer);
          if (bytes.length !== declared) return refusal('Font encoded budget');
          return { bytes };
        });
      }, () => refusal('Packaged font unavailable')));
      const settled = PromisePrototypeThen(request, (result) => {
        outstanding--;
        MapPrototypeDelete(requests, url);
        return result;
      });
      queue = PromisePrototypeThen(settled, () => undefined);
      MapPrototypeSet(requests, url, settled);
      return settled;
    }

    function bytesOf(source, face) {
      const url = source.url;
      if (StringPrototypeStartsWith(StringPrototypeToLowerCase(url), 'data:')) return PromiseResolve(decodeDataUrl(url));
      const resolved = resolveUrl(url, face);
      if (resolved === null) return PromiseResolve(refusal('Remote web fonts are not supported'));
      return fetchBytes(resolved);
    }

    // Tries the face's sources in order until one is prepared and activated.
    function loadWebFace(face) {
      const failures = [];
      const sources = face.sources || [];
      function attempt(index) {
        if (index >= sources.length) return finishFailed();
        const source = sources[index];
        const refused = sourceRefusal(source);
        if (refused !== null) {
          ArrayPrototypePush(failures, describeSource(source) + ': ' + refused);
          return attempt(index + 1);
        }
        return PromisePrototypeThen(bytesOf(source, face), (result) => {
          if (result.refused) {
            ArrayPrototypePush(failures, describeSource(source) + ': ' + result.refused);
            return attempt(index + 1);
          }
          if (call(1, face.id, result.bytes) !== '1') {
            ArrayPrototypePush(failures, describeSource(source) + ': Font preparation refused (invalid font or storage budget)');
            return attempt(index + 1);
          }
          if (call(2, face.id) !== '1') {
            ArrayPrototypePush(failures, describeSource(source) + ': Font activation refused (display policy or registration)');
            return attempt(index + 1);
          }
          host.requestLayout();
          return true;
        });
      }
      function finishFailed() {
        try {
          call(5, face.id);
        } catch (error) {
          // The provider failed: nothing more to report.
        }
        if (!providerFailed && host.console) {
          const detail = failures.length === 0 ? 'No font sources' : ArrayPrototypeJoin(failures, '; ');
          host.console.warn('[web-font] ' + face.family + ': ' + detail);
        }
        host.requestLayout();
        return false;
      }
      return attempt(0);
    }

    function startLoad(id) {
      const face = MapPrototypeGet(faces, id);
      if (!face || MapPrototypeHas(loads, id)) return null;
      const delay = kBlockMilliseconds[face.display];
      if (delay !== undefined && typeof host.setTimeout === 'function') {
        // When the block period ends with the face still loading, the fallback must show.
        host.setTimeout(() => {
          if (MapPrototypeGet(loads, face.id) === 'loading') host.requestLayout();
        }, delay);
      }
      MapPrototypeSet(loads, face.id, 'loading');
      return PromisePrototypeThen(loadWebFace(face), (ok) => {
        if (MapPrototypeGet(faces, face.id) === face) MapPrototypeSet(loads, face.id, ok ? 'loaded' : 'failed');
        host.requestLayout();
        return ok;
      });
    }

    return {
      // Sends the declared faces (the style engine's "faces" snapshot) to the engine.
      // A face whose descriptor is unchanged keeps its load state; the others start unloaded.
      syncFaces(descriptors) {
        if (call(0, JSONStringify(descriptors)) !== '1') return false;
        const previous = new MapCtor();
        const kept = new MapCtor();
        for (let i = 0; i < descriptors.length; i++) {
          const face = descriptors[i];
          const before = MapPrototypeGet(faces, face.id);
          if (before !== undefined && JSONStringify(before) === JSONStringify(face) && MapPrototypeHas(loads, face.id)) {
            MapPrototypeSet(kept, face.id, MapPrototypeGet(loads, face.id));
          }
          MapPrototypeSet(previous, face.id, face);
        }
        MapPrototypeClear(faces);
        MapPrototypeClear(loads);
        const ids = [];
        for (let i = 0; i < descriptors.length; i++) ArrayPrototypePush(ids, descriptors[i].id);
        for (let i = 0; i < ids.length; i++) {
          MapPrototypeSet(faces, ids[i], MapPrototypeGet(previous, ids[i]));
          if (MapPrototypeHas(kept, ids[i])) MapPrototypeSet(loads, ids[i], MapPrototypeGet(kept, ids[i]));
        }
        return true;
      },
      // The load state of a face: undefined (unloaded), 'loading', 'loaded' or 'failed'.
      stateOf(id) {
        return MapPrototypeGet(loads, id);
      },
      // True while some face is still loading.
      anyLoading() {
        let loading = false;
        MapPrototypeForEach(loads, (state) => { if (state === 'loading') loading = true; });
        return loading;
      },
      get failed() {
        return providerFailed;
      },
      // After every measure, paragraph layout or canvas-text call: loads newly demanded faces.
      pollDemands() {
        const generation = NumberCtor(call(7, ''));
        if (generation === lastDemandGeneration) return [];
        lastDemandGeneration = generation;
        const ids = JSONParse(call(4, ''));
        const started = [];
        for (let i = 0; i < ids.length; i++) {
          const load = startLoad(ids[i]);
          if (load !== null) ArrayPrototypePush(started, load);
        }
        return started;
      },
      // Loads a declared face now (document.fonts.load); null when unknown or already started.
      loadFace(id) {
        return startLoad(id);
      },
      loadWebFace,
      decodeDataUrl,
      // A script face's operations and source bytes (FontFace), with the client's refusals.
      webFontOperation(operation, id, bytes) {
        return call(operation, id, bytes);
      },
      sourceBytes(source, face) {
        const refused = sourceRefusal(source);
        if (refused !== null) return PromiseResolve(refusal(describeSource(source) + ': ' + refused));
        return PromisePrototypeThen(bytesOf(source, face), (result) => result.refused
          ? refusal(describeSource(source) + ': ' + result.refused) : result);
      },
    };
  };
})(globalThis);


export { webFontClientFactory as createWebFontClient };

// URL and URLSearchParams after the WHATWG URL Standard, for game realms.
// Hosts go through IDNA by Unicode normalisation and Punycode; paths, queries
// and fragments are percent-encoded as UTF-8.
(function (global) {
  'use strict';
  const special = { 'ftp': 21, 'file': null, 'http': 80, 'https': 443, 'ws': 80, 'wss': 443 };
  const isSpecial = (s) => Object.prototype.hasOwnProperty.call(special, s);
  const ALPHA = /[A-Za-z]/, ALNUM = /[A-Za-z0-9+\-.]/, DIGIT = /[0-9]/, HEX = /[0-9A-Fa-f]/;

  const sets = {};
  const c0 = (c) => c < 0x20 || c > 0x7e;
  const fragmentSet = (c) => c0(c) || c === 0x20 || c === 0x22 || c === 0x3c || c === 0x3e || c === 0x60;
  const querySet = (c) => c0(c) || c === 0x20 || c === 0x22 || c === 0x23 || c === 0x3c || c === 0x3e;
  const specialQuerySet = (c) => querySet(c) || c === 0x27;
  const pathSet = (c) => querySet(c) || c === 0x3f || c === 0x60 || c === 0x7b || c === 0x7d;
  const userinfoSet = (c) => pathSet(c) || c === 0x2f || c === 0x3a || c === 0x3b || c === 0x3d || c === 0x40 ||
    (c >= 0x5b && c <= 0x5e) || c === 0x7c;
  const componentSet = (c) => userinfoSet(c) || (c >= 0x24 && c <= 0x26) || c === 0x2b || c === 0x2c;
  const formSet = (c) => componentSet(c) || c === 0x21 || (c >= 0x27 && c <= 0x29) || c === 0x7e;
  sets.c0 = c0; sets.fragment = fragmentSet; sets.query = querySet; sets['special-query'] = specialQuerySet;
  sets.path = pathSet; sets.userinfo = userinfoSet; sets.component = componentSet; sets.form = formSet;

  const encoder = new (global.TextEncoder || class {
    encode(s) { return Uint8Array.from(unescape(encodeURIComponent(s)), (ch) => ch.charCodeAt(0)); }
  })();
  const hexByte = (b) => '%' + (b < 16 ? '0' : '') + b.toString(16).toUpperCase();
  function percentEncode(value, set, spaceAsPlus) {
    const test = sets[set];
    let out = '';
    for (const ch of value) {
      const c = ch.codePointAt(0);
      if (spaceAsPlus && c === 0x20) { out += '+'; continue; }
      if (c < 0x80 && !test(c)) { out += ch; continue; }
      if (c >= 0xd800 && c <= 0xdfff) { out += '%EF%BF%BD'; continue; }
      for (const b of utf8(ch)) out += hexByte(b);
    }
    return out;
  }
  function utf8(s) {
    const out = [];
    for (const ch of s) {
      let c = ch.codePointAt(0);
      if (c >= 0xd800 && c <= 0xdfff) c = 0xfffd;
      if (c < 0x80) out.push(c);
      else if (c < 0x800) out.push(0xc0 | (c >> 6), 0x80 | (c & 63));
      else if (c < 0x10000) out.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
      else out.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
    }
    return out;
  }
  function percentDecodeBytes(s) {
    const bytes = utf8(s), out = [];
    for (let i = 0; i < bytes.length; ++i) {
      const b = bytes[i];
      if (b === 0x25 && i + 2 < bytes.length && isHexByte(bytes[i + 1]) && isHexByte(bytes[i + 2])) {
        out.push(parseInt(String.fromCharCode(bytes[i + 1], bytes[i + 2]), 16));
        i += 2;
      } else out.push(b);
    }
    return out;
  }
  const isHexByte = (b) => (b >= 0x30 && b <= 0x39) || (b >= 0x41 && b <= 0x46) || (b >= 0x61 && b <= 0x66);
  function decodeUtf8(bytes, fatal) {
    let out = '';
    for (let i = 0; i < bytes.length;) {
      const b = bytes[i];
      let need = 0, c = 0, min = 0;
      if (b < 0x80) { out += String.fromCharCode(b); ++i; continue; }
      if (b >= 0xc2 && b <= 0xdf) { need = 1; c = b & 0x1f; min = 0x80; }
      else if (b >= 0xe0 && b <= 0xef) { need = 2; c = b & 0x0f; min = 0x800; }
      else if (b >= 0xf0 && b <= 0xf4) { need = 3; c = b & 0x07; min = 0x10000; }
      else { if (fatal) return null; out += '\ufffd'; ++i; continue; }
      let j = 1;
      for (; j <= need; ++j) {
        const n = bytes[i + j];
        if (n === undefined || (n & 0xc0) !== 0x80) break;
        c = (c << 6) | (n & 0x3f);
      }
      if (j <= need || c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) {
        if (fatal) return null;
        out += '\ufffd'; i += Math.max(1, j); continue;
      }
      out += String.fromCodePoint(c); i += need + 1;
    }
    return out;
  }

  // RFC 3492.
  const base = 36, tMin = 1, tMax = 26, skew = 38, damp = 700;
  function adapt(delta, count, first) {
    delta = first ? Math.floor(delta / damp) : delta >> 1;
    delta += Math.floor(delta / count);
    let k = 0;
    for (; delta > ((base - tMin) * tMax) >> 1; k += base) delta = Math.floor(delta / (base - tMin));
    return k + Math.floor(((base - tMin + 1) * delta) / (delta + skew));
  }
  const digit = (d) => String.fromCharCode(d < 26 ? d + 97 : d + 22);
  function punyEncode(input) {
    const cps = Array.from(input, (ch) => ch.codePointAt(0));
    let out = cps.filter((c) => c < 0x80).map((c) => String.fromCharCode(c)).join('');
    let h = out.length; const b = h;
    if (b > 0) out += '-';
    let n = 128, delta = 0, bias = 72;
    while (h < cps.length) {
      let m = Infinity;
      for (const c of cps) if (c >= n && c < m) m = c;
      delta += (m - n) * (h + 1); n = m;
      for (const c of cps) {
        if (c < n) ++delta;
        if (c === n) {
          let q = delta;
          for (let k = base; ; k += base) {
            const t = k <= bias ? tMin : k >= bias + tMax ? tMax : k - bias;
            if (q < t) break;
            out += digit(t + ((q - t) % (base - t)));
            q = Math.floor((q - t) / (base - t));
          }
          out += digit(q); bias = adapt(delta, h + 1, h === b); delta = 0; ++h;
        }
      }
      ++delta; ++n;
    }
    return out;
  }
  function punyDecode(input) {
    const out = [];
    let basic = input.lastIndexOf('-');
    if (basic < 0) basic = 0;
    for (let j = 0; j < basic; ++j) { const c = input.charCodeAt(j); if (c >= 0x80) return null; out.push(c); }
    let n = 128, i = 0, bias = 72;
    for (let index = basic > 0 ? basic + 1 : 0; index < input.length;) {
      const oldi = i;
      for (let w = 1, k = base; ; k += base) {
        if (index >= input.length) return null;
        const c = input.charCodeAt(index++);
        const d = c - 48 < 10 ? c - 22 : c - 65 < 26 ? c - 65 : c - 97 < 26 ? c - 97 : base;
        if (d >= base) return null;
        i += d * w;
        const t = k <= bias ? tMin : k >= bias + tMax ? tMax : k - bias;
        if (d < t) break;
        w *= base - t;
        if (i > 0x7fffffff) return null;
      }
      bias = adapt(i - oldi, out.length + 1, oldi === 0);
      n += Math.floor(i / (out.length + 1)); i %= out.length + 1;
      if (n > 0x10ffff) return null;
      out.splice(i++, 0, n);
    }
    return String.fromCodePoint(...out);
  }

  const forbiddenHost = /[\u0000\t\n\r #/:<>?@[\\\]^|]/;
  const forbiddenDomain = /[\u0000-\u0020\u007f-\u009f%#/:<>?@[\\\]^|]/;
  function domainToASCII(domain) {
    let text = domain.replace(/[\u3002\uff0e\uff61]/g, '.').replace(/\u00ad/g, '');
    text = text.toLowerCase().normalize('NFKC').toLowerCase().normalize('NFC');
    const labels = text.split('.').map((label) => {
      if (label.startsWith('xn--')) {
        const decoded = punyDecode(label.slice(4));
        if (decoded === null || !/[^\u0000-\u007f]/.test(decoded) || decoded.normalize('NFC') !== decoded ||
            /[\u0000-\u001f\u007f-\u009f]/.test(decoded)) return null;
        return label;
      }
      if (forbiddenDomain.test(label)) return null;
      return /[^\u0000-\u007f]/.test(label) ? 'xn--' + punyEncode(label) : label;
    });
    if (labels.includes(null)) return null;
    const result = labels.join('.');
    if (result === '' || forbiddenDomain.test(result.replace(/\./g, ''))) return null;
    return result;
  }
  function endsInNumber(domain) {
    const parts = domain.split('.');
    if (parts[parts.length - 1] === '') { if (parts.length === 1) return false; parts.pop(); }
    const last = parts[parts.length - 1];
    if (last !== '' && /^[0-9]+$/.test(last)) return true;
    return parseIPv4Number(last) !== null;
  }
  function parseIPv4Number(s) {
    if (s === '') return null;
    let radix = 10;
    if (s.length >= 2 && (s.startsWith('0x') || s.startsWith('0X'))) { s = s.slice(2); radix = 16; }
    else if (s.length >= 2 && s[0] === '0') { s = s.slice(1); radix = 8; }
    if (s === '') return 0;
    const re = radix === 10 ? /^[0-9]+$/ : radix === 16 ? /^[0-9A-Fa-f]+$/ : /^[0-7]+$/;
    if (!re.test(s)) return null;
    return parseInt(s, radix);
  }
  function parseIPv4(input) {
    const parts = input.split('.');
    if (parts[parts.length - 1] === '' && parts.length > 1) parts.pop();
    if (parts.length > 4) return null;
    const numbers = [];
    for (const part of parts) { const n = parseIPv4Number(part); if (n === null) return null; numbers.push(n); }
    for (let i = 0; i < numbers.length - 1; ++i) if (numbers[i] > 255) return null;
    if (numbers[numbers.length - 1] >= Math.pow(256, 5 - numbers.length)) return null;
    let ipv4 = numbers[numbers.length - 1];
    for (let i = 0; i < numbers.length - 1; ++i) ipv4 += numbers[i] * Math.pow(256, 3 - i);
    const out = [];
    for (let i = 0; i < 4; ++i) { out.unshift(String(ipv4 % 256)); ipv4 = Math.floor(ipv4 / 256); }
    return out.join('.');
  }
  function parseIPv6(input) {
    const address = [0, 0, 0, 0, 0, 0, 0, 0];
    let piece = 0, compress = null, p = 0;
    const c = () => input[p];
    if (c() === ':') { if (input[p + 1] !== ':') return null; p += 2; compress = ++piece; }
    while (p < input.length) {
      if (piece === 8) return null;
      if (c() === ':') { if (compress !== null) return null; ++p; compress = ++piece; continue; }
      let value = 0, length = 0;
      while (length < 4 && p < input.length && HEX.test(c())) { value = value * 16 + parseInt(c(), 16); ++p; ++length; }
      if (c() === '.') {
        if (length === 0) return null;
        p -= length;
        if (piece > 6) return null;
        let seen = 0;
        while (p < input.length) {
          let v4 = null;
          if (seen > 0) { if (c() === '.' && seen < 4) ++p; else return null; }
          if (!DIGIT.test(c() || '')) return null;
          while (p < input.length && DIGIT.test(c())) {
            const n = parseInt(c(), 10);
            if (v4 === null) v4 = n; else if (v4 === 0) return null; else v4 = v4 * 10 + n;
            if (v4 > 255) return null;
            ++p;
          }
          address[piece] = address[piece] * 256 + v4;
          ++seen;
          if (seen === 2 || seen === 4) ++piece;
        }
        if (seen !== 4) return null;
        break;
      } else if (c() === ':') { ++p; if (p >= input.length) return null; }
      else if (p < input.length) return null;
      address[piece++] = value;
    }
    if (compress !== null) {
      let swaps = piece - compress; piece = 7;
      while (piece !== 0 && swaps > 0) {
        const t = address[compress + swaps - 1]; address[compress + swaps - 1] = address[piece]; address[piece] = t;
        --piece; --swaps;
      }
    } else if (piece !== 8) return null;
    return address;
  }
  function serializeIPv6(a) {
    let best = -1, bestLen = 1;
    for (let i = 0; i < 8;) {
      if (a[i] !== 0) { ++i; continue; }
      let j = i; while (j < 8 && a[j] === 0) ++j;
      if (j - i > bestLen) { best = i; bestLen = j - i; }
      i = j;
    }
    let out = '[';
    for (let i = 0; i < 8; ++i) {
      if (i === best) { out += i === 0 ? '::' : ':'; i += bestLen - 1; continue; }
      out += a[i].toString(16);
      if (i !== 7) out += ':';
    }
    return out + ']';
  }
  function parseHost(input, opaque) {
    if (input.startsWith('[')) {
      if (!input.endsWith(']')) return null;
      const a = parseIPv6(input.slice(1, -1));
      return a === null ? null : serializeIPv6(a);
    }
    if (opaque) return forbiddenHost.test(input) ? null : percentEncode(input, 'c0');
    const domain = decodeUtf8(percentDecodeBytes(input), true);
    if (domain === null) return null;
    const ascii = domainToASCII(domain);
    if (ascii === null) return null;
    if (endsInNumber(ascii)) return parseIPv4(ascii);
    return ascii;
  }

  const isWindowsLetter = (s, normalized) => s.length === 2 && ALPHA.test(s[0]) &&
    (s[1] === ':' || (!normalized && s[1] === '|'));
  const startsWithWindowsLetter = (cps, p) => cps.length - p >= 2 && isWindowsLetter(cps[p] + cps[p + 1], false) &&
    (cps.length - p === 2 || '/\\?#'.includes(cps[p + 2]));
  const isSingleDot = (s) => s === '.' || s.toLowerCase() === '%2e';
  const isDoubleDot = (s) => ['..', '.%2e', '%2e.', '%2e%2e'].includes(s.toLowerCase());
  function shortenPath(url) {
    if (url.scheme === 'file' && url.path.length === 1 && isWindowsLetter(url.path[0], true)) return;
    url.path.pop();
  }
  const newRecord = () => ({ scheme: '', username: '', password: '', host: null, port: null, path: [], query: null,
    fragment: null });
  const opaquePath = (url) => typeof url.path === 'string';

  // The basic URL parser; null on failure. With `url` and `override`, edits the record in place.
  function basicURLParse(input, base, url, override) {
    if (!url) {
      url = newRecord();
      input = input.replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '');
    }
    input = input.replace(/[\t\n\r]/g, '');
    let state = override || 'scheme start';
    let buffer = '', atSign = false, inBrackets = false, passwordToken = false;
    const cps = Array.from(input);
    for (let p = 0; p <= cps.length; ++p) {
      const c = cps[p]; // undefined is end of input
      switch (state) {
        case 'scheme start':
          if (c !== undefined && ALPHA.test(c)) { buffer += c.toLowerCase(); state = 'scheme'; }
          else if (!override) { state = 'no scheme'; --p; }
          else return null;
          break;
        case 'scheme':
          if (c !== undefined && ALNUM.test(c)) buffer += c.toLowerCase();
          else if (c === ':') {
            if (override) {
              if (isSpecial(url.scheme) !== isSpecial(buffer)) return url;
              if ((url.username !== '' || url.password !== '' || url.port !== null) && buffer === 'file') return url;
              if (url.scheme === 'file' && url.host === '') return url;
            }
            url.scheme = buffer;
            if (override) { if (url.port === special[url.scheme]) url.port = null; return url; }
            buffer = '';
            if (url.scheme === 'file') state = 'file';
            else if (isSpecial(url.scheme) && base && base.scheme === url.scheme) state = 'special relative or authority';
            else if (isSpecial(url.scheme)) state = 'special authority slashes';
            else if (cps[p + 1] === '/') { state = 'path or authority'; ++p; }
            else { url.path = ''; state = 'opaque path'; }
          } else if (!override) { buffer = ''; state = 'no scheme'; p = -1; }
          else return null;
          break;
        case 'no scheme':
          if (!base || (opaquePath(base) && c !== '#')) return null;
          if (opaquePath(base) && c === '#') {
            url.scheme = base.scheme; url.path = base.path; url.query = base.query; url.fragment = ''; state = 'fragment';
          } else if (base.scheme !== 'file') { state = 'relative'; --p; }
          else { state = 'file'; --p; }
          break;
        case 'special relative or authority':
          if (c === '/' && cps[p + 1] === '/') { state = 'special authority ignore slashes'; ++p; }
          else { state = 'relative'; --p; }
          break;
        case 'path or authority':
          if (c === '/') state = 'authority'; else { state = 'path'; --p; }
          break;
        case 'relative':
          url.scheme = base.scheme;
          if (c === '/') state = 'relative slash';
          else if (isSpecial(url.scheme) && c === '\\') state = 'relative slash';
          else {
            url.username = base.username; url.password = base.password; url.host = base.host; url.port = base.port;
            url.path = base.path.slice(); url.query = base.query;
            if (c === '?') { url.query = ''; state = 'query'; }
            else if (c === '#') { url.fragment = ''; state = 'fragment'; }
            else if (c !== undefined) { url.query = null; shortenPath(url); state = 'path'; --p; }
          }
          break;
        case 'relative slash':
          if (isSpecial(url.scheme) && (c === '/' || c === '\\')) state = 'special authority ignore slashes';
          else if (c === '/') state = 'authority';
          else {
            url.username = base.username; url.password = base.password; url.host = base.host; url.port = base.port;
            state = 'path'; --p;
          }
          break;
        case 'special authority slashes':
          if (c === '/' && cps[p + 1] === '/') { state = 'special authority ignore slashes'; ++p; }
          else { state = 'special authority ignore slashes'; --p; }
          break;
        case 'special authority ignore slashes':
          if (c !== '/' && c !== '\\') { state = 'authority'; --p; }
          break;
        case 'authority':
          if (c === '@') {
            if (atSign) buffer = '%40' + buffer;
            atSign = true;
            for (const ch of buffer) {
              if (ch === ':' && !passwordToken) { passwordToken = true; continue; }
              const enc = percentEncode(ch, 'userinfo');
              if (passwordToken) url.password += enc; else url.username += enc;
            }
            buffer = '';
          } else if (c === undefined || c === '/' || c === '?' || c === '#' || (isSpecial(url.scheme) && c === '\\')) {
            if (atSign && buffer === '') return null;
            p -= Array.from(buffer).length + 1; buffer = ''; state = 'host';
          } else buffer += c;
          break;
        case 'host':
        case 'hostname':
          if (override && url.scheme === 'file') { --p; state = 'file host'; }
          else if (c === ':' && !inBrackets) {
            if (buffer === '') return null;
            if (override === 'hostname') return null;
            const host = parseHost(buffer, !isSpecial(url.scheme));
            if (host === null) return null;
            url.host = host; buffer = ''; state = 'port';
          } else if (c === undefined || c === '/' || c === '?' || c === '#' || (isSpecial(url.scheme) && c === '\\')) {
            --p;
            if (isSpecial(url.scheme) && buffer === '') return null;
            if (override && buffer === '' && (url.username !== '' || url.password !== '' || url.port !== null)) return url;
            const host = parseHost(buffer, !isSpecial(url.scheme));
            if (host === null) return null;
            url.host = host; buffer = ''; state = 'path start';
            if (override) return url;
          } else {
            if (c === '[') inBrackets = true;
            if (c === ']') inBrackets = false;
            buffer += c;
          }
          break;
        case 'port':
          if (c !== undefined && DIGIT.test(c)) buffer += c;
          else if (c === undefined || c === '/' || c === '?' || c === '#' || (isSpecial(url.scheme) && c === '\\') ||
                   override) {
            if (buffer !== '') {
              const port = parseInt(buffer, 10);
              if (port > 65535) return null;
              url.port = special[url.scheme] === port ? null : port;
              buffer = '';
              if (override) return url;
            }
            if (override) return null;
            state = 'path start'; --p;
          } else return null;
          break;
        case 'file':
          url.scheme = 'file'; url.host = '';
          if (c === '/' || c === '\\') state = 'file slash';
          else if (base && base.scheme === 'file') {
            url.host = base.host; url.path = base.path.slice(); url.query = base.query;
            if (c === '?') { url.query = ''; state = 'query'; }
            else if (c === '#') { url.fragment = ''; state = 'fragment'; }
            else if (c !== undefined) {
              url.query = null;
              if (!startsWithWindowsLetter(cps, p)) shortenPath(url); else url.path = [];
              state = 'path'; --p;
            }
          } else { state = 'path'; --p; }
          break;
        case 'file slash':
          if (c === '/' || c === '\\') state = 'file host';
          else {
            if (base && base.scheme === 'file') {
              url.host = base.host;
              if (!startsWithWindowsLetter(cps, p) && base.path.length > 0 && isWindowsLetter(base.path[0], true)) {
                url.path.push(base.path[0]);
              }
            }
            state = 'path'; --p;
          }
          break;
        case 'file host':
          if (c === undefined || c === '/' || c === '\\' || c === '?' || c === '#') {
            --p;
            if (!override && isWindowsLetter(buffer, false)) state = 'path';
            else if (buffer === '') { url.host = ''; if (override) return url; state = 'path start'; }
            else {
              let host = parseHost(buffer, false);
              if (host === null) return null;
              if (host === 'localhost') host = '';
              url.host = host;
              if (override) return url;
              buffer = ''; state = 'path start';
            }
          } else buffer += c;
          break;
        case 'path start':
          if (isSpecial(url.scheme)) { state = 'path'; if (c !== '/' && c !== '\\') --p; }
          else if (!override && c === '?') { url.query = ''; state = 'query'; }
          else if (!override && c === '#') { url.fragment = ''; state = 'fragment'; }
          else if (c !== undefined) { state = 'path'; if (c !== '/') --p; }
          else if (override && url.host === null) url.path.push('');
          break;
        case 'path':
          if (c === undefined || c === '/' || (isSpecial(url.scheme) && c === '\\') ||
              (!override && (c === '?' || c === '#'))) {
            const slash = c === '/' || (isSpecial(url.scheme) && c === '\\');
            if (isDoubleDot(buffer)) { shortenPath(url); if (!slash) url.path.push(''); }
            else if (isSingleDot(buffer) && !slash) url.path.push('');
            else if (!isSingleDot(buffer)) {
              if (url.scheme === 'file' && url.path.length === 0 && isWindowsLetter(buffer, false)) {
                buffer = buffer[0] + ':';
              }
              url.path.push(buffer);
            }
            buffer = '';
            if (c === '?') { url.query = ''; state = 'query'; }
            if (c === '#') { url.fragment = ''; state = 'fragment'; }
          } else buffer += percentEncode(c, 'path');
          break;
        case 'opaque path':
          if (c === '?') { url.query = ''; state = 'query'; }
          else if (c === '#') { url.fragment = ''; state = 'fragment'; }
          else if (c === ' ') {
            const next = cps[p + 1];
            url.path += next === '?' || next === '#' ? '%20' : ' ';
          } else if (c !== undefined) url.path += percentEncode(c, 'c0');
          break;
        case 'query':
          if ((!override && c === '#') || c === undefined) {
            url.query += percentEncode(buffer, isSpecial(url.scheme) ? 'special-query' : 'query');
            buffer = '';
            if (c === '#') { url.fragment = ''; state = 'fragment'; }
          } else buffer += c;
          break;
        case 'fragment':
          if (c !== undefined) url.fragment += percentEncode(c, 'fragment');
          break;
      }
    }
    return url;
  }

  function serializePath(url) {
    if (opaquePath(url)) return url.path;
    let out = '';
    for (const segment of url.path) out += '/' + segment;
    return out;
  }
  function serialize(url, excludeFragment) {
    let out = url.scheme + ':';
    if (url.host !== null) {
      out += '//';
      if (url.username !== '' || url.password !== '') {
        out += url.username;
        if (url.password !== '') out += ':' + url.password;
        out += '@';
      }
      out += url.host;
      if (url.port !== null) out += ':' + url.port;
    }
    if (url.host === null && !opaquePath(url) && url.path.length > 1 && url.path[0] === '') out += '/.';
    out += serializePath(url);
    if (url.query !== null) out += '?' + url.query;
    if (!excludeFragment && url.fragment !== null) out += '#' + url.fragment;
    return out;
  }
  function origin(url) {
    if (url.scheme === 'blob') {
      const inner = basicURLParse(serializePath(url), null);
      return inner && (inner.scheme === 'http' || inner.scheme === 'https') ? origin(inner) : 'null';
    }
    if (['ftp', 'http', 'https', 'ws', 'wss'].includes(url.scheme)) {
      return url.scheme + '://' + url.host + (url.port !== null ? ':' + url.port : '');
    }
    return 'null';
  }

  function parseForm(text) {
    const pairs = [];
    for (const part of text.split('&')) {
      if (part === '') continue;
      const eq = part.indexOf('=');
      const name = eq < 0 ? part : part.slice(0, eq), value = eq < 0 ? '' : part.slice(eq + 1);
      const decode = (s) => decodeUtf8(percentDecodeBytes(s.replace(/\+/g, ' ')), false);
      pairs.push([decode(name), decode(value)]);
    }
    return pairs;
  }
  const serializeForm = (pairs) => pairs.map(([n, v]) => percentEncode(n, 'form', true) + '=' +
    percentEncode(v, 'form', true)).join('&');
  const usv = (v) => String(v).toWellFormed ? String(v).toWellFormed() : String(v).replace(
    /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '\ufffd');

  // Bundle rooting: set once by the fetch prelude; without it URLs parse as on the web.
  let product = null;
  function configureProduct(documentHref, bundleBaseHref) {
    const record = basicURLParse(documentHref, null);
    if (record === null) throw new TypeError('Invalid document URL');
    const bundleBase = basicURLParse(bundleBaseHref, null);
    if (bundleBase === null) throw new TypeError('Invalid bundle base URL');
    const path = serializePath(bundleBase);
    product = { href: serialize(record), record, origin: origin(bundleBase), artifactPath: path.endsWith('/') ? path.slice(0, -1) : path };
  }
  const schemeStart = /^[A-Za-z][A-Za-z0-9+\-.]*:/;
  function parseProductURL(input, base, parsedBase) {
    input = usv(input);
    let baseRecord = null;
    if (parsedBase) baseRecord = parsedBase;
    else if (product && (base === undefined || usv(base) === product.href)) baseRecord = product.record;
    else if (base !== undefined) {
      baseRecord = basicURLParse(usv(base), null);
      if (baseRecord === null) return null;
    }
    let text = input.replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '').replace(/[\t\n\r]/g, '');
    if (product && baseRecord && /^[\/\\](?![\/\\])/.test(text) && isSpecial(baseRecord.scheme) &&
        product.origin !== 'null' && origin(baseRecord) === product.origin) {
      const path = text.split(/[?#]/)[0].replace(/\\/g, '/');
      const ap = product.artifactPath;
      const reserved = path === '/__game-assets' || path.startsWith('/__game-assets/');
      const inside = ap !== '' && (path === ap || path.startsWith(ap + '/'));
      if (!reserved && !inside) text = ap + text;
    }
    if (base === undefined && !parsedBase && schemeStart.test(text)) return basicURLParse(text, null);
    return basicURLParse(text, baseRecord);
  }

  const urlState = new WeakMap();
  const paramsState = new WeakMap();

  class URLSearchParams {
    constructor(init = '') {
      const state = { list: [], url: null };
      paramsState.set(this, state);
      if (init !== null && (typeof init === 'object' || typeof init === 'function')) {
        if (init[Symbol.iterator] !== undefined && init[Symbol.iterator] !== null) {
          for (const pair of init) {
            const items = Array.from(pair, usv);
            if (items.length !== 2) throw new TypeError('URLSearchParams entry must be a pair');
            state.list.push(items);
          }
        } else {
          for (const key of Reflect.ownKeys(init)) {
            if (!Object.prototype.propertyIsEnumerable.call(init, key)) continue;
            const name = usv(key), value = usv(init[key]);
            const found = state.list.find((p) => p[0] === name);
            if (found) found[1] = value; else state.list.push([name, value]);
          }
        }
      } else {
        let text = usv(init);
        if (text.startsWith('?')) text = text.slice(1);
        state.list = parseForm(text);
      }
    }
    get size() { return paramsState.get(this).list.length; }
    append(name, value) { const s = paramsState.get(this); s.list.push([usv(name), usv(value)]); update(s); }
    delete(name, value) {
      const s = paramsState.get(this); name = usv(name);
      s.list = s.list.filter((p) => !(p[0] === name && (value === undefined || p[1] === usv(value)))); update(s);
    }
    get(name) { const f = paramsState.get(this).list.find((p) => p[0] === usv(name)); return f ? f[1] : null; }
    getAll(name) { return paramsState.get(this).list.filter((p) => p[0] === usv(name)).map((p) => p[1]); }
    has(name, value) {
      return paramsState.get(this).list.some((p) => p[0] === usv(name) && (value === undefined || p[1] === usv(value)));
    }
    set(name, value) {
      const s = paramsState.get(this); name = usv(name); value = usv(value);
      const i = s.list.findIndex((p) => p[0] === name);
      if (i < 0) s.list.push([name, value]);
      else { s.list[i][1] = value; s.list = s.list.filter((p, j) => j <= i || p[0] !== name); }
      update(s);
    }
    sort() {
      const s = paramsState.get(this);
      const units = (t) => Array.from({ length: t.length }, (_, i) => t.charCodeAt(i));
      s.list = s.list.map((p, i) => [p, i]).sort((a, b) => {
        const x = units(a[0][0]), y = units(b[0][0]);
        for (let i = 0; i < Math.min(x.length, y.length); ++i) if (x[i] !== y[i]) return x[i] - y[i];
        return x.length - y.length || a[1] - b[1];
      }).map((e) => e[0]);
      update(s);
    }
    forEach(callback, thisArg) {
      const s = paramsState.get(this);
      for (let i = 0; i < s.list.length; ++i) callback.call(thisArg, s.list[i][1], s.list[i][0], this);
    }
    *entries() { for (const p of paramsState.get(this).list) yield [p[0], p[1]]; }
    *keys() { for (const p of paramsState.get(this).list) yield p[0]; }
    *values() { for (const p of paramsState.get(this).list) yield p[1]; }
    [Symbol.iterator]() { return this.entries(); }
    toString() { return serializeForm(paramsState.get(this).list); }
  }
  function update(params) {
    if (!params.url) return;
    const text = serializeForm(params.list);
    params.url.query = text === '' ? null : text;
  }

  class URL {
    constructor(input, base) {
      if (arguments.length < 1) throw new TypeError('Not enough arguments');
      const record = parseProductURL(input, base);
      if (record === null) throw new TypeError('Invalid URL');
      const params = new URLSearchParams(record.query || '');
      paramsState.get(params).url = record;
      urlState.set(this, { record, params });
    }
    static canParse(input, base) {
      if (arguments.length < 1) throw new TypeError('Not enough arguments');
      try { new URL(input, base); return true; } catch (e) { return false; }
    }
    static parse(input, base) {
      if (arguments.length < 1) throw new TypeError('Not enough arguments');
      try { return new URL(input, base); } catch (e) { return null; }
    }
    get href() { return serialize(urlState.get(this).record); }
    set href(value) {
      const record = basicURLParse(usv(value), null);
      if (record === null) throw new TypeError('Invalid URL');
      const s = urlState.get(this);
      Object.assign(s.record, record);
      paramsState.get(s.params).list = parseForm(record.query || '');
    }
    get origin() { return origin(urlState.get(this).record); }
    get protocol() { return urlState.get(this).record.scheme + ':'; }
    set protocol(v) { const r = urlState.get(this).record; basicURLParse(usv(v) + ':', null, r, 'scheme start'); }
    get username() { return urlState.get(this).record.username; }
    set username(v) {
      const r = urlState.get(this).record;
      if (r.host === null || r.host === '' || r.scheme === 'file') return;
      r.username = percentEncode(usv(v), 'userinfo');
    }
    get password() { return urlState.get(this).record.password; }
    set password(v) {
      const r = urlState.get(this).record;
      if (r.host === null || r.host === '' || r.scheme === 'file') return;
      r.password = percentEncode(usv(v), 'userinfo');
    }
    get host() {
      const r = urlState.get(this).record;
      if (r.host === null) return '';
      return r.port === null ? r.host : r.host + ':' + r.port;
    }
    set host(v) { const r = urlState.get(this).record; if (!opaquePath(r)) editRecord(r, usv(v), 'host'); }
    get hostname() { const r = urlState.get(this).record; return r.host === null ? '' : r.host; }
    set hostname(v) { const r = urlState.get(this).record; if (!opaquePath(r)) editRecord(r, usv(v), 'hostname'); }
    get port() { const r = urlState.get(this).record; return r.port === null ? '' : String(r.port); }
    set port(v) {
      const r = urlState.get(this).record;
      if (r.host === null || r.host === '' || r.scheme === 'file') return;
      v = usv(v);
      if (v === '') r.port = null; else editRecord(r, v, 'port');
    }
    get pathname() { return serializePath(urlState.get(this).record); }
    set pathname(v) {
      const r = urlState.get(this).record;
      if (opaquePath(r)) return;
      const saved = r.path; r.path = [];
      if (editRecord(r, usv(v), 'path start') === null) r.path = saved;
    }
    get search() { const r = urlState.get(this).record; return r.query === null || r.query === '' ? '' : '?' + r.query; }
    set search(v) {
      const s = urlState.get(this);
      v = usv(v);
      if (v === '') { s.record.query = null; paramsState.get(s.params).list = []; return; }
      s.record.query = '';
      editRecord(s.record, v.startsWith('?') ? v.slice(1) : v, 'query');
      paramsState.get(s.params).list = parseForm(s.record.query);
    }
    get searchParams() { return urlState.get(this).params; }
    get hash() { const r = urlState.get(this).record; return r.fragment === null || r.fragment === '' ? '' : '#' + r.fragment; }
    set hash(v) {
      const r = urlState.get(this).record;
      v = usv(v);
      if (v === '') { r.fragment = null; return; }
      r.fragment = '';
      editRecord(r, v.startsWith('#') ? v.slice(1) : v, 'fragment');
    }
    toString() { return this.href; }
    toJSON() { return this.href; }
  }
  // Setters edit a copy so that a failing parse leaves the URL as it was.
  function editRecord(record, value, override) {
    const copy = Object.assign({}, record, { path: opaquePath(record) ? record.path : record.path.slice() });
    const result = basicURLParse(value, null, copy, override);
    if (result !== null) Object.assign(record, copy);
    return result;
  }

  global.__tovarinUrl = { basicURLParse, serialize, origin, parseHost, percentEncode, configureProduct, parseProductURL };
  Object.defineProperty(global, 'URL', { value: URL, writable: true, configurable: true });
  Object.defineProperty(global, 'URLSearchParams', { value: URLSearchParams, writable: true, configurable: true });
})(globalThis);

// The basic URL parser over URL records, their serialisation and origin.
import { callIncludes, callPop, callPush, callReplace, callSlice, callToLowerCase, codePoints, itemsOf } from '../intrinsics.js';
import { ALNUM, ALPHA, DIGIT, isSpecial, percentEncode, special } from './encoding.js';
import { parseHost } from './host.js';

const isWindowsLetter = (s, normalized) => s.length === 2 && ALPHA.test(s[0]) &&
  (s[1] === ':' || (!normalized && s[1] === '|'));
const startsWithWindowsLetter = (cps, p) => cps.length - p >= 2 && isWindowsLetter(cps[p] + cps[p + 1], false) &&
  (cps.length - p === 2 || callIncludes('/\\?#', cps[p + 2]));
const isSingleDot = (s) => s === '.' || callToLowerCase(s) === '%2e';
const isDoubleDot = (s) => callIncludes(['..', '.%2e', '%2e.', '%2e%2e'], callToLowerCase(s));
function shortenPath(url) {
  if (url.scheme === 'file' && url.path.length === 1 && isWindowsLetter(url.path[0], true)) return;
  callPop(url.path);
}
const newRecord = () => ({ scheme: '', username: '', password: '', host: null, port: null, path: [], query: null,
  fragment: null });
export const opaquePath = (url) => typeof url.path === 'string';

// The basic URL parser; null on failure. With `url` and `override`, edits the record in place.
export function basicURLParse(input, base, url, override) {
  if (!url) {
    url = newRecord();
    input = callReplace(input, /^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '');
  }
  input = callReplace(input, /[\t\n\r]/g, '');
  let state = override || 'scheme start';
  let buffer = '', atSign = false, inBrackets = false, passwordToken = false;
  const cps = codePoints(input);
  for (let p = 0; p <= cps.length; ++p) {
    const c = cps[p]; // undefined is end of input
    switch (state) {
      case 'scheme start':
        if (c !== undefined && ALPHA.test(c)) { buffer += callToLowerCase(c); state = 'scheme'; }
        else if (!override) { state = 'no scheme'; --p; }
        else return null;
        break;
      case 'scheme':
        if (c !== undefined && ALNUM.test(c)) buffer += callToLowerCase(c);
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
          url.path = callSlice(base.path); url.query = base.query;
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
          for (const ch of itemsOf(buffer)) {
            if (ch === ':' && !passwordToken) { passwordToken = true; continue; }
            const enc = percentEncode(ch, 'userinfo');
            if (passwordToken) url.password += enc; else url.username += enc;
          }
          buffer = '';
        } else if (c === undefined || c === '/' || c === '?' || c === '#' || (isSpecial(url.scheme) && c === '\\')) {
          if (atSign && buffer === '') return null;
          p -= codePoints(buffer).length + 1; buffer = ''; state = 'host';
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
          url.host = base.host; url.path = callSlice(base.path); url.query = base.query;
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
              callPush(url.path, base.path[0]);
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
        else if (override && url.host === null) callPush(url.path, '');
        break;
      case 'path':
        if (c === undefined || c === '/' || (isSpecial(url.scheme) && c === '\\') ||
            (!override && (c === '?' || c === '#'))) {
          const slash = c === '/' || (isSpecial(url.scheme) && c === '\\');
          if (isDoubleDot(buffer)) { shortenPath(url); if (!slash) callPush(url.path, ''); }
          else if (isSingleDot(buffer) && !slash) callPush(url.path, '');
          else if (!isSingleDot(buffer)) {
            if (url.scheme === 'file' && url.path.length === 0 && isWindowsLetter(buffer, false)) {
              buffer = buffer[0] + ':';
            }
            callPush(url.path, buffer);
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

export function serializePath(url) {
  if (opaquePath(url)) return url.path;
  let out = '';
  for (const segment of itemsOf(url.path)) out += '/' + segment;
  return out;
}
export function serialize(url, excludeFragment) {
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
export function origin(url) {
  if (url.scheme === 'blob') {
    const inner = basicURLParse(serializePath(url), null);
    return inner && (inner.scheme === 'http' || inner.scheme === 'https') ? origin(inner) : 'null';
  }
  if (callIncludes(['ftp', 'http', 'https', 'ws', 'wss'], url.scheme)) {
    return url.scheme + '://' + url.host + (url.port !== null ? ':' + url.port : '');
  }
  return 'null';
}

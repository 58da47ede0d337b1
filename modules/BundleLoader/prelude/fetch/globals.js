// The interfaces installed on the global.
import { global } from '../realm.js';
import { Headers } from './headers.js';
import { Blob, File } from './blob.js';
import { Request } from './request.js';
import { Response } from './response.js';
import { fetch } from './fetch.js';
import { location } from './location.js';
import { XMLHttpRequest, XMLHttpRequestEventTarget, XMLHttpRequestUpload } from './xhr.js';
import { atob, btoa } from './base64.js';

const exported = { Headers, Blob, File, Request, Response, fetch, XMLHttpRequest, XMLHttpRequestEventTarget,
  XMLHttpRequestUpload, atob, btoa };
for (const name of Object.keys(exported)) {
  if (name === 'atob' || name === 'btoa') { if (typeof global[name] === 'function') continue; }
  Object.defineProperty(global, name, { value: exported[name], writable: true, configurable: true });
}
Object.defineProperty(global, 'location', { get() { return location; }, configurable: true });

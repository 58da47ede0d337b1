// URL.createObjectURL and URL.revokeObjectURL. Owns the object URL table.
import { URL } from '../url/interfaces.js';
import { bootstrap } from './natives.js';
import { blobState } from './blob.js';

export const objectUrls = new Map();
Object.defineProperty(URL, 'createObjectURL', { value: function createObjectURL(blob) {
  if (!blobState.has(blob)) throw new TypeError('Illegal invocation on Blob');
  const url = bootstrap.createObjectURL(blobState.get(blob).bytes);
  objectUrls.set(url, blobState.get(blob));
  return url;
}, writable: true, configurable: true });
Object.defineProperty(URL, 'revokeObjectURL', { value: function revokeObjectURL(url) {
  url = String(url); objectUrls.delete(url); bootstrap.revokeObjectURL(url);
}, writable: true, configurable: true });

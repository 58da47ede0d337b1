// Module forms: what an import binds, which export names are references, and which are not.
import { one, two as second } from './elsewhere.js';
import * as whole from './elsewhere.js';
import fallback from './elsewhere.js';
export { one as first };
export { relayed } from './elsewhere.js';
export * as everything from './elsewhere.js';
export const sum = one + second + fallback + whole.three;
export default function () { return sum + meta; }
export class Kept { static make() { return new Kept(); } }
const meta = import.meta.url;
use(two); // unbound: two
use(relayed, everything); // unbound: relayed, everything

// Records what Node's WHATWG URL parser answers for every case of corpus.json
// into expected.json. Run by hand with Node 20: node record.mjs
import { readFileSync, writeFileSync } from 'node:fs';

const here = new URL('.', import.meta.url);
const cases = JSON.parse(readFileSync(new URL('corpus.json', here), 'utf8'));
const fields = ['href', 'origin', 'protocol', 'username', 'password', 'host', 'hostname', 'port', 'pathname', 'search', 'hash'];
const results = cases.map(([input, base]) => {
  try {
    const url = base === null ? new URL(input) : new URL(input, base);
    return Object.fromEntries(fields.map((f) => [f, url[f]]));
  } catch (error) {
    return { failure: true };
  }
});
writeFileSync(new URL('expected.json', here),
  JSON.stringify({ recordedWith: `node ${process.version} (V8 ${process.versions.v8}, ICU ${process.versions.icu})`, results }, null, 0) + '\n');
console.log(`recorded ${results.length} cases`);

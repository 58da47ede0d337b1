// Records the pixels of scene.js in Node with Dawn for Node (npm webgpu, fetched by tools/setup.sh)
// on the software Vulkan driver. Run once, by hand:
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json \
//     node record.mjs "$(cat ~/.cache/tovarin-deps/current)/webgpu-node-npm" scene.json
import { pathToFileURL, fileURLToPath } from 'node:url';
import { join, dirname } from 'node:path';
import { readFileSync, writeFileSync } from 'node:fs';
import vm from 'node:vm';

const [pkg, out] = process.argv.slice(2);
if (!pkg || !out) {
  console.error('usage: node record.mjs <webgpu package directory> <output file>');
  process.exit(2);
}
const { create, globals } = await import(pathToFileURL(join(pkg, 'index.js')).href);
Object.assign(globalThis, globals);
vm.runInThisContext(readFileSync(join(dirname(fileURLToPath(import.meta.url)), 'scene.js'), 'utf8'));
const result = await globalThis.tapeScene(create([]));
writeFileSync(out, JSON.stringify(result, null, 1) + '\n');
process.exit(0);

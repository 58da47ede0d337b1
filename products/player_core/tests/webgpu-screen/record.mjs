// Records what recording.html shows in headless Chromium 156 (WebGPU on SwiftShader) into
// chromium.json. Run once by hand (`node record.mjs`); CI reads the file and starts no browser.
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { recordPageResult } from '../../../../modules/WebGpuBinding/tests/oracle/chromium-pipe.mjs';

await recordPageResult(dirname(fileURLToPath(import.meta.url)));

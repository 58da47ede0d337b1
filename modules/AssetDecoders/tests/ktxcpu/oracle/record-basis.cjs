// Records what the Basis Universal transcoder's WASM build (shipped with npm three) makes of the
// sample KTX2 file, per transcode target: run once, by hand, under Node 20; CI only reads the result.
//   node record-basis.cjs <deps dir> > basis-expected.json
'use strict';
const fs = require('fs');
const crypto = require('crypto');
const path = require('path');

const deps = process.argv[2];
// three's package is an ES module package, so its classic script is evaluated rather than required.
const BASIS = new Function('require', '__filename', '__dirname', fs.readFileSync(path.join(deps, 'three-npm/examples/jsm/libs/basis/basis_transcoder.js'), 'utf8') + '\nreturn BASIS;')(require, __filename, __dirname);
const wasmBinary = fs.readFileSync(path.join(deps, 'three-npm/examples/jsm/libs/basis/basis_transcoder.wasm'));
const file = fs.readFileSync(path.join(deps, 'basis-universal/src/test_files/kodim23.ktx2'));

// The transcoder's own target numbers: ETC1_RGB 0, ETC2_RGBA 1, BC3_RGBA 3, BC7_RGBA 6, RGBA32 13.
const targets = {bc7: 6, etc: null, bc3: 3, rgba32: 13};

BASIS({wasmBinary}).then(function (basis) {
  basis.initializeBasis();
  const ktx2 = new basis.KTX2File(new Uint8Array(file));
  if (!ktx2.isValid() || !ktx2.startTranscoding()) throw new Error('the sample does not open');
  targets.etc = ktx2.getHasAlpha() ? 1 : 0;
  const out = {file: 'kodim23.ktx2', width: ktx2.getWidth(), height: ktx2.getHeight(), levels: ktx2.getLevels(),
               faces: ktx2.getFaces(), hasAlpha: !!ktx2.getHasAlpha(), dfdTransferFunc: ktx2.getDFDTransferFunc(), targets: {}};
  for (const name of Object.keys(targets)) {
    const images = [];
    for (let level = 0; level < out.levels; level++) {
      for (let face = 0; face < Math.max(1, out.faces); face++) {
        const dst = new Uint8Array(ktx2.getImageTranscodedSizeInBytes(level, 0, face, targets[name]));
        if (!ktx2.transcodeImage(dst, level, 0, face, targets[name], 0, -1, -1)) throw new Error('transcode failed: ' + name);
        images.push({level, face, bytes: dst.length, sha256: crypto.createHash('sha256').update(dst).digest('hex')});
      }
    }
    out.targets[name] = images;
  }
  ktx2.close();
  ktx2.delete();
  process.stdout.write(JSON.stringify(out, null, 2) + '\n');
});

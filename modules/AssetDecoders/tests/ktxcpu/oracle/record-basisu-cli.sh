#!/bin/sh
# Records what the Basis Universal tool's own unpacking (basisu -unpack, built by tools/setup.sh from
# the same source release as the linked transcoder) makes of the glTF scene's two KTX2 textures:
# per target (ETC1, BC3, BC7, RGBA32) and level the SHA-256 of the blocks it writes into
# its KTX 1 files, or of the RGBA8 texels of its PNGs. Run once, by hand; CI only reads the result.
#   record-basisu-cli.sh > basisu-cli-expected.json
set -eu
here=$(cd "$(dirname "$0")" && pwd)
basisu=${BASISU:-$(cat "$HOME/.cache/tovarin-deps/current")/basisu-tool/basisu}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for name in colour normal; do
  mkdir "$work/$name"
  cp "$here/../../three/scene/$name.ktx2" "$work/$name/"
  (cd "$work/$name" && "$basisu" -unpack "$name.ktx2" >/dev/null)
  for level in 0 1 2 3 4 5 6 7; do
    convert "$work/$name/${name}_unpacked_rgba_RGBA32_level_${level}_face_0_layer0000.png" "rgba:$work/$name/rgba-$level.raw"
  done
done
python3 - "$work" "$("$basisu" -version | head -1)" <<'PY'
import hashlib, json, struct, sys
work, version = sys.argv[1], sys.argv[2]
out = {'tool': version, 'files': {}}
for name in ('colour', 'normal'):
    targets = {}
    for target, stem in (('etc', 'ETC1_RGB'), ('bc3', 'BC3_RGBA'), ('bc7', 'BC7_RGBA')):
        data = open(f'{work}/{name}/{name}_transcoded_{stem}_layer_0000.ktx', 'rb').read()
        # KTX 1: a 64-byte header, key/value data, then per level a 32-bit size and the blocks.
        levels = struct.unpack_from('<I', data, 56)[0]
        at = 64 + struct.unpack_from('<I', data, 60)[0]
        digests = []
        for level in range(levels):
            size = struct.unpack_from('<I', data, at)[0]
            digests.append(hashlib.sha256(data[at + 4:at + 4 + size]).hexdigest())
            at += 4 + ((size + 3) & ~3)
        targets[target] = digests
    targets['rgba32'] = [hashlib.sha256(open(f'{work}/{name}/rgba-{level}.raw', 'rb').read()).hexdigest() for level in range(8)]
    out['files'][name + '.ktx2'] = targets
json.dump(out, sys.stdout, indent=1)
print()
PY

#!/bin/sh
# Makes scene.glb, the three.js acceptance scene, from tools setup installs: make-source.py writes a
# sphere and a ground quad with PNG textures, gltfpack (Debian's, so meshopt codec v0) compresses the
# buffers with EXT_meshopt_compression, the basisu encoder makes the colour texture ETC1S (sRGB) and
# the normal map UASTC (linear), and pack-glb.py joins them. Single-threaded basisu is deterministic.
# The two textures are kept beside scene.glb for the block-format checks.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
basisu=${BASISU:-$(cat "$HOME/.cache/tovarin-deps/current")/basisu-tool/basisu}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/make-source.py" "$work"
gltfpack -i "$work/source.gltf" -o "$work/packed.gltf" -cc >/dev/null
"$basisu" -ktx2 -mipmap -no_multithreading "$work/colour.png" -output_file "$work/colour.ktx2" >/dev/null
"$basisu" -ktx2 -uastc -mipmap -linear -normal_map -no_multithreading "$work/normal.png" -output_file "$work/normal.ktx2" >/dev/null
python3 "$here/pack-glb.py" "$work/packed.gltf" "$work/colour.ktx2" "$work/normal.ktx2" "$work/scene.glb"
mv "$work/colour.ktx2" "$work/normal.ktx2" "$work/scene.glb" "$here/"
echo "wrote $here/scene.glb ($(wc -c <"$here/scene.glb") bytes)"

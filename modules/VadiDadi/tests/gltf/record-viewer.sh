#!/bin/sh
# Records Chromium's render of textured.glb through the Khronos sample viewer (from VIEWER_DIR,
# default the setup cache's) and viewer-scene.js into chromium-viewer.json: headless Chromium's
# WebGL on llvmpipe through ANGLE's GL back end, under Xvfb (DISPLAY_FOR_CHROMIUM, default :71).
# Run once; CI reads the file and starts no browser.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
viewer=${VIEWER_DIR:-$(cat "$HOME/.cache/tovarin-deps/current")/gltf-viewer-npm}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  printf '<!doctype html><html><body><pre id="out">pending</pre><script>\nvar viewerExports = {};\n(function (exports) {\n'
  cat "$viewer/dist/gltf-viewer.js"
  printf '\n})(viewerExports);\n'
  cat "$here/viewer-scene.js"
  printf '\nvar glbBase64 = "%s";\n' "$(base64 -w0 "$here/textured.glb")"
  # The WASM helper comes from a data: URL; the viewer's appended file name lands in its fragment.
  printf 'var libPath = "data:application/wasm;base64,%s#";\n' "$(base64 -w0 "$viewer/dist/libs/mikktspace_bg.wasm")"
  cat <<'JS'
var glb = Uint8Array.from(atob(glbBase64), function (c) { return c.charCodeAt(0); }).buffer;
var canvas = document.createElement('canvas');
canvas.width = canvas.height = 64;
gltfViewerScene(viewerExports, canvas, glb, libPath).then(function (drawn) {
  document.getElementById('out').textContent = JSON.stringify(drawn);
}, function (e) { document.getElementById('out').textContent = 'failed: ' + e + ' ' + (e && e.stack); });
</script></body></html>
JS
} >"$work/viewer.html"
# KEEP_PAGE names a file to keep the page in, to open it by hand.
[ -z "${KEEP_PAGE:-}" ] || cp "$work/viewer.html" "$KEEP_PAGE"
"$here/../../../WebGL/tests/chromium/dump-out.sh" "$work/viewer.html" llvmpipe |
  python3 -c '
import json, sys
text = sys.stdin.read()
if not text.startswith("{"):
    sys.exit(text[:2000])
json.dump(json.loads(text), sys.stdout)' >"$work/recorded.json"
mv "$work/recorded.json" "$here/chromium-viewer.json"
echo "recorded $(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(len(d["pixels"]) // 4, "pixels, error", d["error"])' "$here/chromium-viewer.json")"

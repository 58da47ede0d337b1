#!/bin/sh
# Records Chromium's drawing of scene.js (three from THREE_DIR, default the setup cache) into
# chromium-three.json: headless Chromium's WebGL on llvmpipe through ANGLE's GL back end, under Xvfb
# (DISPLAY_FOR_CHROMIUM, default :71). Run once; CI reads the file and starts no browser.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/page.sh" "$here/scene.js" 64 'threeScene(THREE, canvas, 300)' >"$work/three.html"
"$here/../../../WebGL/tests/chromium/dump-out.sh" "$work/three.html" llvmpipe |
  python3 -c '
import json, sys
text = sys.stdin.read()
if not text.startswith("{"):
    sys.exit(text)
json.dump(json.loads(text), sys.stdout)' >"$work/recorded.json"
mv "$work/recorded.json" "$here/chromium-three.json"
echo "recorded $(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(len(d["pixels"]) // 4, "pixels, error", d["error"])' "$here/chromium-three.json")"

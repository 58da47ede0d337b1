#!/bin/sh
# Records Chromium's drawing of scene.js (three from THREE_DIR, default the setup cache) into
# chromium-three.json: headless Chromium's WebGL on llvmpipe through ANGLE's GL back end, under Xvfb
# (DISPLAY_FOR_CHROMIUM, default :71). Run once; CI reads the file and starts no browser.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
three=${THREE_DIR:-$(cat "$HOME/.cache/tovarin-deps/current")/three-npm/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  printf '<!doctype html><html><body><pre id="out">pending</pre><script>\n'
  cat "$here/load-three.js" "$here/scene.js"
  printf '\nconst coreText = '; python3 -c 'import json, sys; print(json.dumps(open(sys.argv[1]).read()))' "$three/three.core.js"
  printf ';\nconst moduleText = '; python3 -c 'import json, sys; print(json.dumps(open(sys.argv[1]).read()))' "$three/three.module.js"
  printf ';\ntry { const canvas = document.createElement("canvas"); canvas.width = 64; canvas.height = 64;\n'
  printf 'document.getElementById("out").textContent = JSON.stringify(threeScene(loadThree(coreText, moduleText), canvas, 300));\n'
  printf '} catch (e) { document.getElementById("out").textContent = "failed: " + e; }\n'
  printf '</script></body></html>\n'
} >"$work/three.html"
"$here/../../../WebGL/tests/chromium/dump-out-llvmpipe.sh" "$work/three.html" |
  python3 -c '
import json, sys
text = sys.stdin.read()
if not text.startswith("{"):
    sys.exit(text)
json.dump(json.loads(text), sys.stdout)' >"$work/recorded.json"
mv "$work/recorded.json" "$here/chromium-three.json"
echo "recorded $(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(len(d["pixels"]) // 4, "pixels, error", d["error"])' "$here/chromium-three.json")"

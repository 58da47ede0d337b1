#!/bin/sh
# Records Chromium's drawing of scene.js (three from THREE_DIR, default the setup cache) into
# chromium-three.json: headless Chromium's WebGL on llvmpipe through ANGLE's GL back end, under Xvfb
# on RECORD_DISPLAY (default :71). Run once; CI reads the file and starts no browser.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
three=${THREE_DIR:-$(cat "$HOME/.cache/tovarin-deps/current")/three-npm/build}
work=$(mktemp -d)
profile=$(mktemp -d)
trap 'rm -rf "$work" "$profile"' EXIT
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
DISPLAY=${RECORD_DISPLAY:-:71} /usr/bin/chromium --headless --no-sandbox --disable-background-networking \
  --disable-component-update --no-first-run --disable-sync --user-data-dir="$profile" \
  --use-gl=angle --use-angle=gl --ignore-gpu-blocklist --virtual-time-budget=60000 \
  --dump-dom "file://$work/three.html" 2>/dev/null |
  python3 -c '
import html, json, re, sys
text = html.unescape(re.search(r"<pre id=\"out\">(.*?)</pre>", sys.stdin.read(), re.S).group(1))
if not text.startswith("{"):
    sys.exit(text)
json.dump(json.loads(text), sys.stdout)' >"$work/recorded.json"
mv "$work/recorded.json" "$here/chromium-three.json"
echo "recorded $(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(len(d["pixels"]) // 4, "pixels, error", d["error"])' "$here/chromium-three.json")"

#!/bin/sh
# Records Chromium's answer to scene.js with Phaser from PHASER_DIR (default the setup cache's) into
# chromium-phaser.json: WebGL on llvmpipe through ANGLE's GL back end. Run once; CI starts no browser.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
phaser=${PHASER_DIR:-$(cat "$HOME/.cache/tovarin-deps/current")/web-audio-libraries/phaser/dist}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$phaser/phaser.js" "$here/scene.js" "$work/"
{
  printf '<!doctype html><html><body><pre id="out">pending</pre>\n'
  printf '<script src="phaser.js"></script><script src="scene.js"></script><script>\n'
  printf 'const poll = () => { if (phaserResult === "pending") { setTimeout(poll, 50); return; }\n'
  printf '  document.getElementById("out").textContent = phaserResult; };\npoll();\n'
  printf '</script></body></html>\n'
} >"$work/phaser.html"
"$here/../../../WebGL/tests/chromium/dump-out.sh" "$work/phaser.html" llvmpipe >"$work/recorded.json"
python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$work/recorded.json"
mv "$work/recorded.json" "$here/chromium-phaser.json"
cat "$here/chromium-phaser.json"

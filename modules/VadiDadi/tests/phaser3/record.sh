#!/bin/sh
# Records Chromium's screen for scene.js with Phaser 3 from PHASER3_DIR (default the setup cache's)
# into chromium-screen.json: the pixels at the probes of probes.json. Run once; CI starts no browser.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
phaser=${PHASER3_DIR:-$(cat "$HOME/.cache/tovarin-deps/current")/canvas-engines/phaser/dist}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$phaser/phaser.js" "$here/scene.js" "$work/"
printf '<!doctype html><html><body><script src="phaser.js"></script><script src="scene.js"></script></body></html>\n' \
  >"$work/page.html"
"$here/../screen-probes.sh" "$work/page.html" "$here/probes.json" >"$work/recorded.json"
mv "$work/recorded.json" "$here/chromium-screen.json"
cat "$here/chromium-screen.json"

#!/bin/sh
# Records Chromium's answers to cases.js into expected.json (headless, through the WebGL
# recordings' Chromium road). Run once; CI reads the file and starts no browser.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  printf '<!doctype html><html><body><pre id="out">pending</pre><script>\n'
  cat "$here/cases.js"
  printf '\ndataUrlCases().then((c) => { document.getElementById("out").textContent = JSON.stringify(c); });\n</script></body></html>\n'
} >"$work/page.html"
"$here/../../../WebGL/tests/chromium/dump-out.sh" "$work/page.html" |
  python3 -c '
import json, sys
text = sys.stdin.read()
if not text.startswith("["):
    sys.exit("no answers in the dumped page: " + text[:500])
json.dump({"browser": "Chromium 156", "cases": json.loads(text)}, sys.stdout, indent=0)' >"$work/expected.json"
mv "$work/expected.json" "$here/expected.json"
echo "recorded $(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["cases"]))' "$here/expected.json") cases"

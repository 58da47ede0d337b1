#!/bin/sh
# Records Chromium's answers to a directory's cases.js into its expected.json (headless, through the
# WebGL recordings' Chromium road). Run once per directory; CI reads the file and starts no browser.
# usage: record-cases.sh <case directory> <script that gives the answers, or a promise of them>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
cases=$(cd "$1" && pwd)
answers=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  printf '<!doctype html><html><body><pre id="out">pending</pre><script>\n'
  cat "$cases/cases.js"
  printf '\nPromise.resolve(%s).then((c) => { document.getElementById("out").textContent = JSON.stringify(c); });\n</script></body></html>\n' "$answers"
} >"$work/page.html"
"$here/../../WebGL/tests/chromium/dump-out.sh" "$work/page.html" |
  python3 -c '
import json, sys
text = sys.stdin.read()
if not text.startswith("["):
    sys.exit("no answers in the dumped page: " + text[:500])
json.dump({"browser": "Chromium 156", "cases": json.loads(text)}, sys.stdout, indent=0)' >"$work/expected.json"
mv "$work/expected.json" "$cases/expected.json"
echo "recorded $(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["cases"]))' "$cases/expected.json") cases"

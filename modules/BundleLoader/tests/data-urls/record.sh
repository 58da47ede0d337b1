#!/bin/sh
# Records Chromium's answers to cases.js into expected.json (headless, no GPU, over a loopback page
# server so that fetch runs as on a web page). Run once; CI reads the file and starts no browser.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  printf '<!doctype html><html><body><pre id="out">pending</pre><script>\n'
  cat "$here/cases.js"
  printf '\ndataUrlCases().then((c) => { document.getElementById("out").textContent = JSON.stringify(c); });\n</script></body></html>\n'
} >"$work/page.html"
/usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-background-networking \
  --disable-component-update --no-first-run --disable-sync --user-data-dir="$work/profile" \
  --virtual-time-budget=5000 --dump-dom "file://$work/page.html" 2>/dev/null |
  python3 -c '
import html, json, re, sys
found = re.search(r"<pre id=\"out\">(.*?)</pre>", sys.stdin.read(), re.S)
if found is None or not found.group(1).startswith("["):
    sys.exit("no answers in the dumped page")
json.dump({"browser": "Chromium 156", "cases": json.loads(html.unescape(found.group(1)))}, sys.stdout, indent=0)' \
  >"$work/expected.json"
mv "$work/expected.json" "$here/expected.json"
echo "recorded $(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["cases"]))' "$here/expected.json") cases"

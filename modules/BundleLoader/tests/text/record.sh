#!/bin/sh
# Records Chromium's answers to cases.js into expected.json (headless, no GPU). Run once; CI reads
# the file and starts no browser.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  printf '<!doctype html><html><body><pre id="out">pending</pre><script>\n'
  cat "$here/cases.js"
  printf '\ndocument.getElementById("out").textContent = JSON.stringify(textCases());\n</script></body></html>\n'
} >"$work/page.html"
/usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-background-networking \
  --disable-component-update --no-first-run --disable-sync --user-data-dir="$work/profile" \
  --dump-dom "file://$work/page.html" 2>/dev/null |
  python3 -c '
import html, json, re, sys
found = re.search(r"<pre id=\"out\">(.*?)</pre>", sys.stdin.read(), re.S)
if found is None:
    sys.exit("no <pre id=\"out\"> in the dumped page")
cases = json.loads(html.unescape(found.group(1)))
json.dump({"browser": "Chromium 156", "cases": cases}, sys.stdout, indent=0)' >"$work/expected.json"
mv "$work/expected.json" "$here/expected.json"
echo "recorded $(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["cases"]))' "$here/expected.json") cases"

#!/bin/sh
# Records what Chromium answers for contexts.js (550 throwaway WebGL 2 contexts) into
# chromium-contexts.json (run once; CI starts no browser).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  printf '<!doctype html><html><body><pre id="out">pending</pre><script>\n'
  cat "$here/contexts.js"
  printf 'const answers = {first: first()};\n'
  printf 'setTimeout(() => { answers.later = later();'
  printf ' document.getElementById("out").textContent = JSON.stringify(answers); }, 500);\n'
  printf '</script></body></html>\n'
} >"$work/contexts.html"
"$here/../../../WebGL/tests/chromium/dump-out.sh" "$work/contexts.html" |
  python3 -m json.tool --indent 1 >"$work/recorded.json"
mv "$work/recorded.json" "$here/chromium-contexts.json"

#!/bin/sh
# Records what Chromium answers for contexts.js (550 throwaway WebGL 2 contexts) into
# chromium-contexts.json, and for dropped.js (throwaway contexts collected between batches, with
# the engine's gc() exposed) into chromium-dropped.json (run once; CI starts no browser).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dump="$here/../../../WebGL/tests/chromium/dump-out.sh"
{
  printf '<!doctype html><html><body><pre id="out">pending</pre><script>\n'
  cat "$here/contexts.js"
  printf 'const answers = {first: first()};\n'
  printf 'setTimeout(() => { answers.later = later();'
  printf ' document.getElementById("out").textContent = JSON.stringify(answers); }, 500);\n'
  printf '</script></body></html>\n'
} >"$work/contexts.html"
"$dump" "$work/contexts.html" | python3 -m json.tool --indent 1 >"$work/recorded.json"
mv "$work/recorded.json" "$here/chromium-contexts.json"
# Thirty batches of ten, each in a task of its own after a collection.
{
  printf '<!doctype html><html><body><pre id="out">pending</pre><script>\n'
  cat "$here/dropped.js"
  printf 'keep(4);\n'
  printf 'const answers = {made: 0};\n'
  printf 'let batch = 0;\n'
  printf 'function step() {\n'
  printf '  answers.collected = collect();\n'
  printf '  if (batch++ < 30) { answers.made += dropBatch(10); setTimeout(step, 0); return; }\n'
  printf '  answers.first = keptStatus();\n'
  printf '  setTimeout(() => { answers.later = keptStatus();'
  printf ' document.getElementById("out").textContent = JSON.stringify(answers); }, 0);\n'
  printf '}\n'
  printf 'setTimeout(step, 0);\n'
  printf '</script></body></html>\n'
} >"$work/dropped.html"
CHROMIUM_JS_FLAGS=--expose-gc "$dump" "$work/dropped.html" | python3 -m json.tool --indent 1 >"$work/dropped.json"
mv "$work/dropped.json" "$here/chromium-dropped.json"

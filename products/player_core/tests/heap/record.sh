#!/bin/sh
# Records the script heap Chromium gives a page on this machine (unrounded: precise memory
# figures on), with the machine's memory as Chromium reads it (physical pages times page size), into
# page-heap.json; run once on a machine.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '<!doctype html><pre id="out">pending</pre><script>document.getElementById("out").textContent = String(performance.memory.jsHeapSizeLimit);</script>\n' >"$work/page.html"
limit=$(/usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-background-networking \
  --disable-component-update --no-first-run --disable-sync --enable-precise-memory-info \
  --user-data-dir="$work/profile" --dump-dom "file://$work/page.html" 2>/dev/null |
  python3 -c '
import re, sys
found = re.search(r"<pre id=\"out\">([0-9]+)</pre>", sys.stdin.read())
if found is None:
    sys.exit("no heap limit in the dumped page")
print(found.group(1))')
memory=$(( $(getconf _PHYS_PAGES) * $(getconf PAGESIZE) ))
printf '{"browser": "Chromium 156", "physicalMemoryBytes": %s, "jsHeapSizeLimit": %s}\n' "$memory" "$limit" >"$work/page-heap.json"
mv "$work/page-heap.json" "$here/page-heap.json"
cat "$here/page-heap.json"

#!/bin/sh
# Records Chromium's answers to cases.js into expected.json, with the folder the fetch test installs
# (data/level.bin) served at the root of a loopback site, as a static server serves a game. Run once.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server"; rm -rf "$work"' EXIT
mkdir -p "$work/site/data"
printf 'level-bytes' >"$work/site/data/level.bin"
{
  printf '<!doctype html><html><body><pre id="out">pending</pre><script>\n'
  cat "$here/cases.js"
  printf '\nrootPathCases().then((c) => { document.getElementById("out").textContent = JSON.stringify(c); });\n'
  printf '</script></body></html>\n'
} >"$work/site/index.html"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/site" >/dev/null 2>&1 &
server=$!
python3 - "$port" <<'PY'
import socket, sys, time
deadline = time.monotonic() + 10
while True:
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1).close()
        break
    except OSError:
        if time.monotonic() > deadline:
            sys.exit("the static server did not start")
        time.sleep(0.05)
PY
"$here/../../../WebGL/tests/chromium/dump-out.sh" "http://127.0.0.1:$port/index.html" |
  python3 -c '
import json, sys
text = sys.stdin.read()
if not text.startswith("["):
    sys.exit("no answers in the dumped page: " + text[:500])
json.dump({"browser": "Chromium 156", "cases": json.loads(text)}, sys.stdout, indent=0)' >"$work/expected.json"
mv "$work/expected.json" "$here/expected.json"
cat "$here/expected.json"

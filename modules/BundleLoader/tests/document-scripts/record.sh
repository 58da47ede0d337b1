#!/bin/sh
# Records Chromium's order of the page's classic scripts in scripts.json (each its own script: its
# own strictness, a top-level throw that stops only itself, document.currentScript) into
# expected.json. Run once; CI reads the file and starts no browser.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$here/scripts.json" "$work" <<'PY'
import json, os, sys
cases = json.load(open(sys.argv[1]))["scripts"]
work = sys.argv[2]
body = ['<pre id="out">pending</pre>']
for script in cases:
    if "src" in script:
        os.makedirs(os.path.join(work, os.path.dirname(script["src"])), exist_ok=True)
        open(os.path.join(work, script["src"]), "w").write(script["text"])
        body.append('<script src="%s"></script>' % script["src"])
    else:
        body.append("<script>%s</script>" % script["text"])
body.append("<script>document.getElementById('out').textContent = JSON.stringify(order);</script>")
open(os.path.join(work, "page.html"), "w").write("<!doctype html><html><body>%s</body></html>\n" % "".join(body))
PY
"$here/../../../WebGL/tests/chromium/dump-out.sh" "$work/page.html" |
  python3 -c '
import json, sys
json.dump({"browser": "Chromium 156", "order": json.loads(sys.stdin.read())}, sys.stdout, indent=0)' >"$work/expected.json"
mv "$work/expected.json" "$here/expected.json"
cat "$here/expected.json"

#!/bin/sh
# Records what Chromium reads back for every upload scene of upload-scenes.json (written by
# make-scenes.py) into upload-recording.json, through the call-scene runner (run once; CI starts no
# browser). Headless Chromium on SwiftShader's ANGLE back end, as the other WebGL recordings; ten
# scenes a page, since a page that holds more contexts than Chromium keeps never finishes.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$here" "$work" <<'PY'
import json, os, subprocess, sys
here, work = sys.argv[1], sys.argv[2]
scenes = json.load(open(os.path.join(here, "upload-scenes.json")))
runner = open(os.path.join(here, "..", "scenes", "runner.js")).read()
recorded = {"scenes": {}}
for start in range(0, len(scenes["scenes"]), 10):
    batch = {"sources": scenes["sources"], "scenes": scenes["scenes"][start:start + 10]}
    page = os.path.join(work, "scenes.html")
    with open(page, "w") as f:
        f.write('<!doctype html><html><body><pre id="out">pending</pre><script>\nconst input = ' + json.dumps(batch) +
                ';\n' + runner + '</script></body></html>\n')
    out = json.loads(subprocess.run([os.path.join(here, "..", "chromium", "dump-out.sh"), page], check=True,
                                    capture_output=True, text=True).stdout)
    recorded["browser"] = out["browser"]
    recorded.setdefault("enums", {}).update(out["enums"])
    recorded["scenes"].update(out["scenes"])
lines = ['"%s": %s' % (name, json.dumps(log, separators=(",", ":"))) for name, log in recorded["scenes"].items()]
with open(os.path.join(here, "upload-recording.json"), "w") as f:
    f.write('{"browser": %s, "enums": %s, "scenes": {\n' % (json.dumps(recorded["browser"]),
                                                         json.dumps(recorded["enums"], sort_keys=True)))
    f.write(",\n".join(lines) + "\n}}\n")
print("recorded %d scenes" % len(recorded["scenes"]))
PY

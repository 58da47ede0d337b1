#!/bin/sh
# Records what Chromium's WebGL 2 answers for every call of realm-scenes.json into
# chromium-realm-scenes.json, of limit-scenes.json (allocations past Chromium's limits) into
# chromium-limit-scenes.json, and of hostile-scenes.json (offsets and sizes past 32 bits, shaders
# built to exhaust the compiler or private memory) into chromium-hostile-scenes.json, and of
# loop-scenes.json (shaders whose loops must keep their results) into chromium-loop-scenes.json,
# and of lost-scenes.json (make-lost-scenes.py: every method called after WEBGL_lose_context) into
# chromium-lost-scenes.json, and of bounds-scenes.json (make-bounds-scenes.py: integer arguments at their boundaries, names in
# many forms, block sizes in many shapes) into chromium-bounds-scenes.json, and of
# shader-rule-scenes.json (make-shader-rule-scenes.py: each shader rule's quantity in many forms)
# into chromium-shader-rule-scenes.json, one scene a page so that
# no page outlasts the browser's patience, with the call-scene recorder (run once; CI starts no
# browser).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
"$here/../scenes/record.sh" "$here/realm-scenes.json" "$here/chromium-realm-scenes.json"
"$here/../scenes/record.sh" "$here/limit-scenes.json" "$here/chromium-limit-scenes.json"
"$here/../scenes/record.sh" "$here/hostile-scenes.json" "$here/chromium-hostile-scenes.json"
"$here/../scenes/record.sh" "$here/loop-scenes.json" "$here/chromium-loop-scenes.json"
python3 "$here/make-lost-scenes.py"
"$here/../scenes/record.sh" "$here/lost-scenes.json" "$here/chromium-lost-scenes.json"
python3 "$here/make-shader-rule-scenes.py"
"$here/../scenes/record.sh" "$here/shader-rule-scenes.json" "$here/chromium-shader-rule-scenes.json"
python3 "$here/make-bounds-scenes.py"
python3 - "$here" <<'EOF'
import json, os, subprocess, sys, tempfile
here = sys.argv[1]
scenes = json.load(open(os.path.join(here, "bounds-scenes.json")))
out = {"browser": None, "enums": {}, "scenes": {}}
with tempfile.TemporaryDirectory() as work:
    for scene in scenes["scenes"]:
        one, answered = os.path.join(work, "one.json"), os.path.join(work, "answered.json")
        json.dump({"sources": scenes["sources"], "scenes": [scene]}, open(one, "w"))
        subprocess.run([os.path.join(here, "..", "scenes", "record.sh"), one, answered], check=True,
                       stdout=subprocess.DEVNULL)
        got = json.load(open(answered))
        out["browser"] = got["browser"]
        out["enums"].update(got["enums"])
        out["scenes"][scene["name"]] = got["scenes"][scene["name"]]
with open(os.path.join(here, "chromium-bounds-scenes.json"), "w") as f:
    json.dump(out, f, indent=1)
    f.write("\n")
EOF

#!/bin/sh
# A 2048 x 2048 texture upload (texture-upload.js), milliseconds, in Chromium and in this runtime
# side by side (side-by-side.sh); RUNS uploads of each kind, default 9. Not a test.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/side-by-side.sh" "$here/texture-upload.js" "runTextureUploads(makeGl, ${RUNS:-9})" 2

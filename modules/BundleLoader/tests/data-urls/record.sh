#!/bin/sh
# Records Chromium's answers to cases.js into expected.json; run once.
exec "$(dirname "$0")/../record-cases.sh" "$(dirname "$0")" "dataUrlCases()"

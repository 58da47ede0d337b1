#!/usr/bin/env bash
# Installs the CSS frameworks the style differential uses as test data (their built sheets only),
# from the npm registry, into the dependency cache. The versions are pinned here.
set -euo pipefail
dest="${TOVARIN_CSS_FRAMEWORKS:-$HOME/.cache/tovarin-deps/css-frameworks/node_modules}"
prefix="$(dirname "$dest")"
mkdir -p "$prefix"
npm install --prefix "$prefix" --no-save --no-audit --no-fund --ignore-scripts \
  bootstrap@5.3.3 bulma@1.0.2 @picocss/pico@2.0.6
echo "CSS frameworks in $dest"

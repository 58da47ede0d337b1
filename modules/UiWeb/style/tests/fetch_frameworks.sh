#!/usr/bin/env bash
# Installs the CSS frameworks the style differential uses as test data (their built sheets only),
# from the npm registry, into the dependency cache. Each is pinned here by version and the sha512
# integrity of its tarball, and unpacked where npm would put it.
set -euo pipefail
dest="${TOVARIN_CSS_FRAMEWORKS:-$HOME/.cache/tovarin-deps/css-frameworks/node_modules}"
FRAMEWORKS=(
  "bootstrap@5.3.3 sha512-8HLCdWgyoMguSO9o+aH+iuZ+aht+mzW0u3HIMzVu7Srrpv7EBBxTnrFlSCskwdY1+EOFQSm7uMJhNQHkdPcmjg=="
  "bulma@1.0.2 sha512-D7GnDuF6seb6HkcnRMM9E739QpEY9chDzzeFrHMyEns/EXyDJuQ0XA0KxbBl/B2NTsKSoDomW61jFGFaAxhK5A=="
  "@picocss/pico@2.0.6 sha512-/d8qsykowelD6g8k8JYgmCagOIulCPHMEc2NC4u7OjmpQLmtSetLhEbt0j1n3fPNJVcrT84dRp0RfJBn3wJROA=="
)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/node_modules"
for entry in "${FRAMEWORKS[@]}"; do
  read -r package integrity <<<"$entry"
  name=${package%@*}
  tgz=$(cd "$tmp" && npm pack --silent "$package" 2>/dev/null | tail -1) \
    || { echo "fetch_frameworks: npm could not download $package (the pinned version)" >&2; exit 1; }
  if [ "sha512-$(openssl dgst -sha512 -binary "$tmp/$tgz" | base64 -w0)" != "$integrity" ]; then
    echo "fetch_frameworks: $tgz is not the pinned $package (its sha512 differs)" >&2
    exit 1
  fi
  mkdir -p "$tmp/node_modules/$name"
  tar -xzf "$tmp/$tgz" -C "$tmp/node_modules/$name" --strip-components=1
done
rm -rf "$dest"
mkdir -p "$(dirname "$dest")"
mv "$tmp/node_modules" "$dest"
echo "CSS frameworks in $dest"

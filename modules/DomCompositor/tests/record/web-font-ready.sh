#!/bin/sh
# Prints Chromium's answer for WebFontLoading.PageTextLaidOutStartsItsFacesLoadingBeforeReady: four
# @font-face faces (copies of the system's monospace face, served over loopback HTTP) used by 200
# paragraphs, their states once the page is laid out and once document.fonts.ready settles.
set -eu
work=$(mktemp -d)
trap 'kill $server 2>/dev/null; rm -rf "$work"' EXIT
mkdir "$work/fonts"
for n in a b c d; do cp "$(fc-match -f '%{file}' monospace)" "$work/fonts/$n.ttf"; done
cat >"$work/page.html" <<'PAGE'
<!doctype html><html><head></head><body><pre id="out">pending</pre><script>
const style = document.createElement('style');
style.textContent = ['a', 'b', 'c', 'd'].map((n) =>
  '@font-face { font-family: "Face ' + n + '"; src: url(fonts/' + n + '.ttf) format("truetype"); }' +
  ' .f' + n + ' { font-family: "Face ' + n + '", serif; }').join(' ');
document.head.appendChild(style);
const statuses = () => [...document.fonts].map((f) => f.family.replace('Face ', '') + '=' + f.status).join(' ');
const box = document.createElement('div');
for (let i = 0; i < 200; i++) {
  const p = document.createElement('p');
  p.className = 'f' + 'abcd'[i % 4];
  p.textContent = 'Paragraph ' + i + ' of the page, in a web face.';
  box.appendChild(p);
}
document.body.appendChild(box);
const log = ['laid out ' + (box.offsetHeight > 0) + ' ' + statuses()];
document.fonts.ready.then(() => { log.push('ready ' + statuses()); document.getElementById('out').textContent = log.join(); });
</script></body></html>
PAGE
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work" >/dev/null 2>&1 &
server=$!
sleep 1
"$(dirname "$0")/../../../WebGL/tests/chromium/dump-out.sh" "http://127.0.0.1:$port/page.html"

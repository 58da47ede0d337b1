// A 1 MB HTML document made of ordinary page markup, parsed by DOMParser and by innerHTML.
function makeMarkupBenchSource() {
  const parts = ['<!DOCTYPE html><html><head><title>bench</title></head><body>'];
  let size = parts[0].length;
  for (let i = 0; size < 1 << 20; i++) {
    const chunk = `<div class="row r${i % 7}" id="n${i}"><p>Item ${i} &amp; more <b>bold <i>text</i></b>` +
      `<a href="/p?i=${i}&amp;q=1">link</a></p><ul><li>one<li>two</ul>` +
      `<table><tr><td>${i}</td><td>&copy; x</td></tr></table><!-- c ${i} --><img src="a${i}.png" alt=""></div>\n`;
    parts.push(chunk);
    size += chunk.length;
  }
  parts.push('</body></html>');
  return parts.join('');
}
const markupBenchSource = makeMarkupBenchSource();
const markupBenchBody = markupBenchSource.slice(markupBenchSource.indexOf('<body>') + 6, markupBenchSource.lastIndexOf('</body>'));
function runMarkupBench(kind) {
  if (kind === 'DOMParser') return new DOMParser().parseFromString(markupBenchSource, 'text/html').body.childNodes.length;
  const div = document.createElement('div');
  div.innerHTML = markupBenchBody;
  return div.childNodes.length;
}

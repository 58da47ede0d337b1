// The runtime's roads in a game realm (the DOM script, the text and URL preludes, web events and
// storage), each answering a value built of literals and property reads, for patches.js.
globalThis.guestDomRoads = function () {
  const K = guestKit;
  const host = document.createElement('div');
  host.style.fontFamily = '"DejaVu Sans"';
  host.style.fontSize = '16px';
  host.style.width = '120px';
  document.body.append(host);
  const canvas = document.createElement('canvas');
  canvas.width = 64;
  canvas.height = 24;
  const context = canvas.getContext('2d');
  // Typed arrays made from a list read its iterator, as in any browser: filled by index instead.
  const bytesOf = (list) => {
    const out = new Uint8Array(list.length);
    for (let i = 0; i < list.length; i++) out[i] = list[i];
    return out;
  };
  const rect = (r) => [Math.round(r.left * 64) / 64, Math.round(r.top * 64) / 64, Math.round(r.width * 64) / 64,
    Math.round(r.height * 64) / 64];
  return [
    ['url parse', () => {
      const u = new URL('HTTP://Us%65r:pa ss@B\u00fccher.Example:080/a b/./c/../d?q=\u00e9 x&r=1#fr ag', 'http://base.test/');
      return [u.href, u.origin, u.host, u.pathname, u.search, u.hash, u.username, u.password];
    }],
    ['url relative', () => [new URL('../x/./y?z#w', 'https://h.test/a/b/c').href,
      new URL('//other.test:443/p', 'https://h.test/').href, new URL('file:///C|/dir/../f.txt').href]],
    ['url setters', () => {
      const u = new URL('https://h.test/p?q#f');
      u.pathname = '/\u00e9/../b c';
      u.search = 'a=1 2';
      u.hash = 'x y';
      u.port = '8443';
      u.hostname = 'XN--BCHER-KVA.example';
      return u.href;
    }],
    ['url search params', () => {
      const p = new URLSearchParams('a=1&b=%C3%A9+x&a=3&c');
      p.append('d', '\u00e9 &=');
      p.sort();
      const all = p.getAll('a');
      return [p.toString(), p.get('b'), all.length, all[0], all[1], p.has('c')];
    }],
    ['url refused', () => {
      let refused = '';
      try { new URL('http://[::1'); } catch (error) { refused = error.name; }
      return [refused, URL.canParse('a:b'), URL.canParse('http://%zz')];
    }],
    ['text encoder', () => K.hex(new TextEncoder().encode('a\u00e9\u20ac\ud83d\ude00\ud800')) ],
    ['text decoder', () => {
      const bytes = bytesOf([0xef, 0xbb, 0xbf, 0x61, 0xc3, 0xa9, 0xe2, 0x82, 0xf0, 0x9f, 0x98, 0x80, 0xff]);
      return [new TextDecoder().decode(bytes), new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes),
        new TextDecoder('windows-1252').decode(bytesOf([0x80, 0x9f, 0xe9]))];
    }],
    ['markup', () => {
      const d = document.createElement('div');
      d.innerHTML = '<p class="a b" data-x-y="1">t&amp;<b>u</b><!--c--><br><img alt="&quot;"></p><table><td>x</table>';
      return [d.innerHTML, d.firstChild.dataset.xY, d.querySelectorAll('b, td').length, d.textContent];
    }],
    ['selectors', () => {
      host.innerHTML = '<ul><li class="x">1</li><li id="y">2</li><li class="x z">3</li></ul>';
      const found = host.querySelectorAll('li.x:not(.z), ul > li:nth-child(2n+1):last-child, #y ~ li, :is(li)[id]');
      return [found.length, host.querySelector('li:has(+ .z)').id, host.querySelector('ul li:nth-last-of-type(1)').className,
        host.firstChild.children[1].matches('li:where(#y)')];
    }],
    ['class list and attributes', () => {
      const e = document.createElement('span');
      e.className = ' a  b a ';
      e.classList.add('c', 'd');
      e.classList.remove('a');
      e.classList.toggle('e');
      e.setAttribute('data-one-two', '3');
      e.toggleAttribute('hidden');
      return [e.className, e.classList.length, e.getAttributeNames().length, e.dataset.oneTwo, e.outerHTML];
    }],
    ['style', () => {
      const e = document.createElement('i');
      e.style.cssText = 'margin: 1px 2px; color: RGB(1 2 3 / 50%); font: italic bold 12px/30px "DejaVu Sans", serif';
      e.style.setProperty('--v', ' x ');
      e.style.transform = 'translate(1px, 2px) rotate(45deg)';
      host.replaceChildren(e);
      const computed = getComputedStyle(e);
      return [e.style.cssText, e.style.length, computed.color, computed.marginLeft, computed.fontWeight,
        computed.lineHeight, computed.getPropertyValue('--v'), computed.transform];
    }],
    ['boxes', () => {
      host.innerHTML = '<p style="margin:0">Lorem ipsum dolor sit amet, consectetur adipiscing <b>elit</b>, sed\u00a0do eiusmod ' +
        'tempor incididunt ut labore et dolore magna aliqua.</p><p style="margin:0;white-space:pre-wrap">a\tb  c\nd</p>';
      const b = host.querySelector('b');
      const rects = b.getClientRects();
      return [rect(host.firstChild.getBoundingClientRect()), rect(b.getBoundingClientRect()), rects.length,
        rect(host.lastChild.getBoundingClientRect()), host.firstChild.offsetHeight];
    }],
    ['inner text', () => {
      host.innerHTML = '<div>a <span style="display:block">b\n c</span><pre>d\n  e</pre>f<br>g</div>';
      return host.innerText;
    }],
    ['canvas text', () => {
      context.font = 'bold 15px "DejaVu Sans"';
      context.fillStyle = '#123456';
      context.clearRect(0, 0, 64, 24);
      context.fillText('Ag\u00e9', 2, 18);
      const data = context.getImageData(0, 0, 64, 24).data;
      let sum = 0;
      for (let i = 0; i < data.length; i++) sum += data[i];
      const m = context.measureText('Hello, world');
      return [context.font, Math.round(m.width * 100) / 100, sum];
    }],
    ['canvas state', () => {
      context.save();
      context.fillStyle = 'hsl(120 50% 50%)';
      context.filter = 'blur(2px)';
      const inside = [context.fillStyle, context.filter];
      context.restore();
      return [inside, context.fillStyle, context.filter];
    }],
    ['events', () => {
      const seen = [];
      const outer = document.createElement('div');
      const inner = document.createElement('span');
      outer.append(inner);
      host.replaceChildren(outer);
      outer.addEventListener('ping', (e) => { K.push(seen, 'outer ' + e.eventPhase + ' ' + e.detail); }, { capture: true });
      inner.addEventListener('ping', (e) => { K.push(seen, 'inner ' + e.eventPhase); });
      inner.addEventListener('ping', () => { K.push(seen, 'once'); }, { once: true });
      outer.addEventListener('ping', (e) => { K.push(seen, 'bubble ' + e.composedPath().length); });
      inner.dispatchEvent(new CustomEvent('ping', { bubbles: true, detail: 7 }));
      inner.dispatchEvent(new CustomEvent('ping', { bubbles: false, detail: 8 }));
      return K.join(seen, '|');
    }],
    ['storage', () => {
      localStorage.clear();
      localStorage.setItem('b', '2');
      localStorage.a = '1';
      const keys = [localStorage.key(0), localStorage.key(1)];
      const kept = [localStorage.length, localStorage.getItem('a'), keys[0] === null ? '' : keys[0] + keys[1]];
      localStorage.clear();
      return kept;
    }],
    ['structured clone', () => {
      const set = new Set();
      set.add(1);
      set.add(2);
      const map = new Map();
      map.set('k', set);
      const copy = structuredClone({ a: [1, { b: 'c' }], m: map, d: new Date(5), r: /x/gi });
      return [copy.a[1].b, copy.m.get('k').size, copy.d.getTime(), copy.r.flags];
    }],
    ['tree walk and ranges', () => {
      host.innerHTML = '<p>one <b>two</b> three</p><p>four</p>';
      const walker = document.createTreeWalker(host, NodeFilter.SHOW_TEXT);
      let texts = '';
      while (walker.nextNode()) texts += walker.currentNode.data + '/';
      const range = document.createRange();
      range.setStart(host.firstChild.firstChild, 2);
      range.setEnd(host.lastChild.firstChild, 2);
      return [texts, range.toString(), range.cloneContents().childNodes.length];
    }],
    ['serializers and parsers', () => {
      const parsed = new DOMParser().parseFromString('<r a="1"><c>t</c><c/></r>', 'application/xml');
      const html = new DOMParser().parseFromString('<title>x</title><p>y', 'text/html');
      return [new XMLSerializer().serializeToString(parsed), parsed.getElementsByTagName('c').length, html.title,
        html.body.innerHTML];
    }],
    ['timers', () => typeof setTimeout(() => {}, 0)],
  ];
};

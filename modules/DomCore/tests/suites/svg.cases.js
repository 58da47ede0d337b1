//# realm-only
//# case element-interfaces
const ns = 'http://www.w3.org/2000/svg';
const tag = (e) => Object.prototype.toString.call(e);
const made = ['svg', 'a', 'rect', 'g', 'linearGradient', 'foo'].map((name) => {
  const e = document.createElementNS(ns, name);
  return [name, e instanceof SVGElement, e instanceof Element, e instanceof HTMLElement];
});
const own = ['svg', 'a'].map((name) => [name, tag(document.createElementNS(ns, name)), document.createElementNS(ns, name).constructor.name]);
document.body.innerHTML = '<svg><a href="#x"><circle r="2"/></a><foreignObject><div></div></foreignObject></svg><math><mi>x</mi></math>';
const parsed = Array.from(document.body.querySelectorAll('*'), (e) => [e.localName, e.namespaceURI, e instanceof SVGElement,
  e instanceof HTMLElement, e instanceof MathMLElement]);
return [made, own, parsed, typeof SVGSVGElement, typeof SVGAElement, typeof MathMLElement];
//# case shape-interfaces
// Chromium gives every SVG element kind an interface of its own.
const ns = 'http://www.w3.org/2000/svg';
return ['rect', 'g', 'circle', 'linearGradient', 'foo'].map((name) => Object.prototype.toString.call(document.createElementNS(ns, name)));
//# case reflected-members
const ns = 'http://www.w3.org/2000/svg';
document.body.innerHTML = '<svg><a href="#x" rel="noopener x"></a><a></a><rect tabindex="3"/><rect/></svg><math><mi tabindex="2">x</mi><mo>+</mo></math>';
const [link, plain] = document.body.querySelectorAll('a');
const [focusable, rect] = document.body.querySelectorAll('rect');
const [mi, mo] = document.body.querySelectorAll('mi, mo');
rect.tabIndex = 5;
link.nonce = 'abc';
const list = link.relList;
return [link.tabIndex, plain.tabIndex, focusable.tabIndex, rect.getAttribute('tabindex'), mi.tabIndex, mo.tabIndex,
  link.rel, Array.from(list), list.supports('noopener'), list.supports('noreferrer'), list.supports('stylesheet'),
  link.nonce, link.getAttribute('nonce'), link.autofocus, document.querySelector('svg').autofocus,
  'relList' in rect, 'nonce' in mi, svgStyle(rect), svgStyle(mi)];
function svgStyle(element) {
  element.style.opacity = '0.5';
  element.style.setProperty('fill', 'red');
  return [element.getAttribute('style'), element.style.length, getComputedStyle(element).opacity];
}
//# case hit-testing-shapes
document.body.style.margin = '0';
document.body.innerHTML = '<svg width="120" height="60" style="display:block"><rect id="r" x="10" y="10" width="30" height="20"/>' +
  '<circle id="c" cx="70" cy="30" r="15" fill="none" stroke="black" stroke-width="6"/>' +
  '<g transform="translate(90 10)"><rect id="t" width="20" height="20" fill="blue"/></g>' +
  '<rect id="n" x="10" y="40" width="30" height="10" fill="none"/></svg>';
const at = (x, y) => { const e = document.elementFromPoint(x, y); return e === null ? null : e.id || e.localName; };
return [at(20, 20), at(5, 5), at(70, 15), at(70, 30), at(55, 30), at(100, 20), at(115, 35), at(20, 45)];
//# case transform-attribute-style
// A transform attribute is the element's CSS transform; a written style transform wins over it.
document.body.innerHTML = '<svg width="100" height="100"><g transform="translate(10 20) scale(2)"><rect id="r" width="5" height="5" transform="rotate(90)"/></g>' +
  '<rect id="s" transform="matrix(1 0 0 1 3 4)" style="transform: translate(7px, 8px)"/><rect id="t" transform="bogus(1)"/></svg>';
const g = document.querySelector('g');
const read = (e) => getComputedStyle(e).transform;
const before = [read(g), read(document.getElementById('r')), read(document.getElementById('s')), read(document.getElementById('t')),
  getComputedStyle(g).transformOrigin];
g.setAttribute('transform', 'translate(1 2)');
const after = read(g);
g.removeAttribute('transform');
return [before, after, read(g)];
//# case bounding-boxes-of-shapes-groups-and-nested-svg
// getBoundingClientRect of SVG elements: their shapes' boxes through transforms and viewBoxes, a
// group's the union of its children's; and what a point over a shape hits.
document.body.style.margin = '0';
document.body.innerHTML = '<div style="height:30px"></div><svg id="root" width="200" height="120" style="display:block;margin-left:10px">' +
  '<rect id="r" x="10" y="10" width="30" height="20" fill="teal" stroke="black" stroke-width="4"/>' +
  '<circle id="c" cx="70" cy="30" r="15" fill="orange"/>' +
  '<line id="l" x1="100" y1="10" x2="140" y2="30" stroke="black" stroke-width="2"/>' +
  '<polygon id="p" points="150,10 190,10 170,40" fill="purple"/>' +
  '<path id="d" d="M10 60 L40 60 L40 90 Z" fill="green"/>' +
  '<g id="g" transform="translate(60 60) rotate(45)"><rect id="gr" x="0" y="0" width="20" height="10" fill="red"/>' +
  '<circle id="gc" cx="30" cy="0" r="5" fill="blue"/></g>' +
  '<g id="s" transform="scale(2)"><rect id="sr" x="60" y="30" width="10" height="5" fill="navy"/></g>' +
  '<svg id="n" x="150" y="60" width="40" height="40" viewBox="0 0 10 10"><circle id="nc" cx="5" cy="5" r="4" fill="olive"/></svg>' +
  '</svg>';
const round = (v) => Math.round(v * 100) / 100;
const box = (id) => { const b = document.getElementById(id).getBoundingClientRect(); return [id, round(b.x), round(b.y), round(b.width), round(b.height)]; };
const at = (x, y) => { const e = document.elementFromPoint(x, y); return e === null ? null : e.id || e.localName; };
return [['root', 'r', 'c', 'l', 'p', 'd', 'g', 'gr', 'gc', 's', 'sr', 'n', 'nc'].map(box),
  [at(80, 60), at(81, 46), at(180, 105), at(170, 76)]];
//# case bounding-box-of-text
// A text element's box: its advance by the font's ascent and descent, through its transform.
document.body.style.margin = '0';
document.body.innerHTML = '<svg width="200" height="80" style="display:block"><text id="t" x="10" y="40" font-size="20" font-family="DejaVu Sans">Hello</text>' +
  '<g transform="translate(100 0)"><text id="m" x="10" y="60" font-size="10" font-family="DejaVu Sans" text-anchor="middle">mid</text></g></svg>';
const round = (v) => Math.round(v);
const box = (id) => { const b = document.getElementById(id).getBoundingClientRect(); return [id, round(b.x), round(b.y), round(b.width), round(b.height)]; };
return [box('t'), box('m')];

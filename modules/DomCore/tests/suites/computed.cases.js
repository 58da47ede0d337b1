//# realm-only
//# case computed-style-of-a-detached-element
const d = document.createElement('div');
d.style.color = 'red';
d.style.margin = '1px 2px';
d.style.setProperty('--x', ' v ');
const cs = getComputedStyle(d);
return [cs.length, cs.color, cs.getPropertyValue('color'), cs.display, cs.margin, cs.getPropertyValue('margin'),
  cs.marginTop, cs.cssText, cs.item(0), cs[0], cs.getPropertyValue('--x'), cs.width, cs.font, cs.border, cs.transform,
  cs.getPropertyValue('background'), cs.getPropertyPriority('color'), cs.parentRule, Object.prototype.toString.call(cs),
  cs.getPropertyValue('bogus'), cs.cssFloat, 'color' in cs, getComputedStyle(d, '::before').content,
  getComputedStyle(d, '::before').length];
//# case computed-style-follows-insertion-and-removal
const d = document.createElement('div');
d.style.color = 'rgb(1, 2, 3)';
const kept = getComputedStyle(d);
const before = [kept.color, kept.length > 0];
document.body.append(d);
const inside = [kept.color, kept.length > 0, getComputedStyle(d).color, kept.display];
d.remove();
const after = [kept.color, kept.length > 0, getComputedStyle(d).color];
return [before, inside, after];
//# case computed-style-of-detached-subtrees-and-other-documents
const root = document.createElement('section');
root.innerHTML = '<p style="color: blue"><b>x</b></p>';
const doc = document.implementation.createHTMLDocument('t');
doc.body.innerHTML = '<i style="color: green">y</i>';
const template = document.createElement('template');
template.innerHTML = '<u style="color: red">z</u>';
const host = document.createElement('div');
host.attachShadow({ mode: 'open' }).innerHTML = '<em style="color: red">s</em>';
const read = (e) => { const cs = getComputedStyle(e); return [cs.length, cs.color, cs.display, cs.fontWeight]; };
return [read(root.querySelector('b')), read(root.firstChild), read(doc.body.firstChild), read(doc.body),
  read(template.content.firstChild), read(host.shadowRoot.firstChild), read(host), read(document.createElementNS('http://www.w3.org/2000/svg', 'rect'))];
//# case computed-style-under-display-none
document.body.innerHTML = '<div id=a style="display: none; color: rgb(0, 0, 255)"><span id=b style="width: 10px; margin: 3px">t</span></div>' +
  '<div id=c hidden><p id=d>p</p></div>';
const read = (id) => { const cs = getComputedStyle(document.getElementById(id));
  return [cs.length > 100, cs.display, cs.color, cs.width, cs.height, cs.margin, cs.marginLeft, cs.getPropertyValue('padding'), cs.fontSize]; };
return [read('a'), read('b'), read('c'), read('d')];
//# case computed-style-refuses-what-is-no-element
const out = [];
const d = document.createElement('div');
for (const call of [() => getComputedStyle(), () => getComputedStyle({}), () => getComputedStyle(document.createTextNode('x')),
  () => getComputedStyle(document), () => getComputedStyle(null), () => getComputedStyle(d, Symbol()).length,
  () => getComputedStyle(d, '::bogus').length, () => getComputedStyle(d, { toString() { return '::after'; } }).content,
  () => { getComputedStyle(d).setProperty('color', 'red'); }, () => { getComputedStyle(d).cssText = 'color: red'; },
  () => { getComputedStyle(d).removeProperty('color'); }, () => { 'use strict'; getComputedStyle(d).color = 'red'; },
  () => { const cs = getComputedStyle(d); cs.color = 'red'; return cs.color; }, () => { getComputedStyle(d).marginTop = '1px'; },
  () => { getComputedStyle(d)['--x'] = '1'; }, () => { getComputedStyle(d).cssFloat = 'left'; }, () => { getComputedStyle(d)[0] = 'x'; },
  () => { const cs = getComputedStyle(d); cs.foo = 1; return cs.foo; }, () => { getComputedStyle(d).webkitTransform = 'none'; },
  () => getComputedStyle(d).item(),
  () => getComputedStyle(d).getPropertyValue(), () => CSSStyleDeclaration.prototype.getPropertyValue.call(getComputedStyle(d), 'color')]) {
  try { out.push(['returned', call() ?? null]); } catch (e) { out.push([e.name, e.message]); }
}
return out;
//# case computed-style-is-live-while-connected
document.body.innerHTML = '<style>.wide { width: 40px }</style><div id=a style="width: 10px">x</div>';
const a = document.getElementById('a');
const cs = getComputedStyle(a);
const out = [cs.color, cs.width, cs.display];
a.style.color = 'rgb(9, 8, 7)';
out.push(cs.color);
a.style.width = '';
a.className = 'wide';
out.push(cs.width, cs.getPropertyValue('width'));
a.hidden = true;
out.push(cs.display, cs.width);
a.hidden = false;
a.style.display = 'inline';
out.push(cs.display, cs.width, cs.length > 100);
return out;

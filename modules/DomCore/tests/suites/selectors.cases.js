//# case type-id-class-and-universal
document.body.innerHTML = '<div id="a" class="x y"><p id="p1">1</p><p id="p2" class="y">2</p><span id="s"><em id="e">t</em></span></div><ul id="u"><li id="l1">a</li><li id="l2">b</li><li id="l3">c</li></ul>';
return __queryAll(document.body, ['div', 'P', '*', '.y', '.x.y', '#a', '#a.x', 'div#a.y', '.z', '#A', '.Y', 'li#l2', '#l2#l2', '*.y', '#\\61 ', '.\\78']);
//# case combinators
document.body.innerHTML = '<div id="a"><p id="p1"></p><p id="p2"><b id="b1"></b></p><i id="i1"></i><p id="p3"></p></div><p id="p4"></p>';
return __queryAll(document.body, ['div p', 'div > p', 'p + p', 'p ~ p', 'p + i', 'i ~ p', 'div > p > b', 'div b', 'body > p', 'p+p+i', '#a>*', 'div  >  p  +  p', 'div\tp', 'div\np', 'p ~ i + p', 'b ~ *']);
//# case attribute-operators
document.body.innerHTML = '<a id="a1" title="hello world" lang="en-US" href="x.png"></a><a id="a2" title="hello" lang="en"></a><a id="a3" title="" data-x="A"></a><a id="a4" data-x="a"></a>';
return __queryAll(document.body, ['[title]', '[title=hello]', '[title="hello world"]', "[title='hello']", '[title~=world]', '[title~=""]', '[title~="hello world"]', '[lang|=en]', '[href^=x]', '[href$=".png"]', '[href*="."]', '[title^=""]', '[title$=""]', '[title*=""]', '[title=""]', '[data-x=A]', '[data-x=A i]', '[data-x="a" I]', '[DATA-X]', '[ title = hello ]', '[*|title]', '[|title]']);
//# case attribute-syntax-errors
return __queryAll(document.body, ['[', '[]', '[=a]', '[a=1]', '[a==b]', '[a=b c]', '[title=x s]', '[a=b i i]', '[a!=b]', '[ns|a]', '[a|=]', '[a="b"c]', '[a=b]]', '[a\\]']);
//# case legacy-case-insensitive-values
document.body.innerHTML = '<input id="i1" type="text"><input id="i2" type="TEXT"><div id="d1" type="TEXT"></div><div id="d2" align="LEFT"></div>';
return __queryAll(document.body, ['[type=text]', '[type=TEXT]', 'input[type="Text"]', '[align=left]', '[type=text s]']);
//# case positional
document.body.innerHTML = '<ol id="o"><li id="l1"></li><li id="l2"></li><b id="b1"></b><li id="l3"></li><li id="l4"></li><b id="b2"></b><li id="l5"></li></ol>';
return __queryAll(document.body, ['li:first-child', 'li:last-child', 'b:last-child', ':only-child', 'li:nth-child(2n+1)', 'li:nth-child(odd)', 'li:nth-child(EVEN)', 'li:nth-child(-n+3)', 'li:nth-child(0)', 'li:nth-child(3)', 'li:nth-child(n+5)', 'li:nth-last-child(2)', 'li:nth-of-type(2)', 'li:nth-last-of-type(1)', 'b:first-of-type', 'b:last-of-type', 'b:only-of-type', 'ol:only-of-type', ':nth-child( 2n + 1 )', ':nth-child(+3)', ':nth-child(-2n+5)', ':nth-child(n-1)', ':nth-child(2n- 1)', ':nth-child(\\32 n)']);
//# case an-plus-b-errors
return __queryAll(document.body, [':nth-child()', ':nth-child(n+)', ':nth-child(+ 2n)', ':nth-child(2 n)', ':nth-child(1.5n)', ':nth-child(2n+-1)', ':nth-child(foo)', ':nth-child(n n)', ':first-child()', ':nth-child', ':nth-of-type(2n of p)', ':nth-child(--n)']);
//# case logical-combinations
document.body.innerHTML = '<div id="d1" class="a"><p id="p1" class="b"></p></div><div id="d2"><p id="p2"></p><span id="s1"></span></div>';
return __queryAll(document.body, [':is(p, span)', ':where(.a, .b)', ':not(p)', 'div:not(.a)', 'p:not(.b, .c)', ':is(:bogus, span)', ':is()', ':where(#d1 p)', 'div :is(p)', ':not(div, p, span, body, html, head)', 'div:not(:has(span))', ':is(div > p)', ':not(:bogus, p)', ':not()', ':is(div, ::before)']);
//# case has-relative
document.body.innerHTML = '<div id="d1"><p id="p1"></p></div><div id="d2"><span id="s1"><p id="p2"></p></span></div><div id="d3"></div><p id="p3"></p><div id="d4"></div><i id="i1"></i><p id="p4"></p>';
return __queryAll(document.body, ['div:has(p)', 'div:has(> p)', 'div:has(+ p)', 'div:has(~ p)', 'div:has(+ i + p)', 'div:has(span p)', ':has(> span > p)', 'div:has(p, i)', 'div:has(:has(p))', 'div:has()', 'div:has(::before)', ':has(+ *)']);
//# case has-sibling-chains
document.body.innerHTML = '<i id="i1"></i><b id="b1"></b><i id="i2"><u id="u1"></u></i><b id="b2"></b><i id="i3"></i><s id="s1"></s>';
return __queryAll(document.body, ['i:has(~ i ~ i)', 'i:has(~ b ~ i)', 'i:has(+ b ~ s)', 'i:has(~ b + i)', 'i:has(+ b + i)', 'b:has(~ i u)', 'b:has(~ i > u)', 'i:has(~ i ~ i ~ i)', '*:has(~ s)', 'b:has(+ i + b)']);
//# case scope-root-empty
document.body.innerHTML = '<div id="d1"><p id="p1"></p><section id="s"><p id="p2"></p></section></div><div id="d2"><!--c--></div><div id="d3"> </div>';
const d1 = document.getElementById('d1');
return [__queryAll(d1, [':scope > p', ':scope p', ':scope', 'div p']), __queryAll(document, [':scope', ':scope > body', ':root', 'html:root']), __queryAll(document.body, [':empty', 'div:empty'])];
//# case matches-and-closest
document.body.innerHTML = '<div id="d1" class="c"><section id="s"><p id="p1"><b id="b1"></b></p></section></div>';
const b = document.getElementById('b1');
return [b.matches('b'), b.matches('div b'), b.matches('section > b'), b.webkitMatchesSelector('#s b'), b.matches('p > b, i'),
  __describe(b.closest('div')), __describe(b.closest('b')), __describe(b.closest('.c > *')), b.closest('span'), __describe(b.closest(':scope')),
  b.matches(':scope'), document.getElementById('s').matches(':scope > p')];
//# case matches-errors
const e = document.createElement('div');
const out = [];
for (const s of ['', ' ', 'div,', ',div', 'a:bogus', '>', 'div >', 'div!', '#', '.', '#1', '.1a', 'a|b', '|', '*|', 'div::', ':', 'svg|rect']) {
  try { e.matches(s); out.push([s, 'ok']); } catch (error) { out.push([s, error.name]); }
}
try { e.closest('['); } catch (error) { out.push(['closest', error.name]); }
try { document.querySelector(); } catch (error) { out.push(['no-argument', error.name]); }
return out;
//# case namespaces-and-foreign-elements
document.body.innerHTML = '<svg id="svg" viewBox="0 0 1 1"><rect id="r" class="q"></rect><foreignObject id="fo"></foreignObject></svg><div id="d"></div>';
return __queryAll(document.body, ['rect', 'RECT', 'svg rect', '[viewBox]', '[VIEWBOX]', '[viewbox]', 'foreignObject', 'foreignobject', '*|rect', '|rect', '|div', '*|*', 'svg > .q']);
//# case xml-document-case-sensitivity
const doc = new DOMParser().parseFromString('<root><Item id="a" Flag="x"/><item id="b"/></root>', 'text/html');
const xml = document.implementation.createDocument(null, 'root', null);
const i1 = xml.createElementNS(null, 'Item');
i1.setAttribute('Flag', 'x');
i1.setAttribute('id', 'a');
xml.documentElement.appendChild(i1);
const i2 = xml.createElementNS(null, 'item');
i2.setAttribute('id', 'b');
xml.documentElement.appendChild(i2);
return [__queryAll(xml, ['Item', 'item', 'ITEM', '[Flag]', '[flag]', '#a', '|Item']), __queryAll(doc, ['item', 'Item', '[flag]'])];
//# case escapes-and-identifiers
document.body.innerHTML = '<div id="1a"></div><div id="a b"></div><div id="x.y"></div><div class="\u00e9t\u00e9"></div><div id="-x"></div><div id="--y"></div><div class="a:b"></div>';
return __queryAll(document.body, ['#\\31 a', '#\\31a', '#a\\ b', '#x\\.y', '.\u00e9t\u00e9', '.\\E9t\\E9', '#-x', '#--y', '.a\\:b', '#\\-x', '#-', '#-1', '#\\0', '.\\']);
//# case dir-and-lang
document.body.innerHTML = '<div id="a" dir="auto">\u05e9\u05dc\u05d5\u05dd</div><div id="b" dir="rtl"><span id="b1"></span></div><div id="c"><span id="c1" dir="auto">abc</span></div><div id="l" lang="en-US"><i id="l1"></i></div><div id="m" lang="english"><i id="m1"></i></div><div id="n" lang="EN"></div>';
return __queryAll(document.body, [':dir(rtl)', ':dir(ltr)', 'span:dir(rtl)', ':dir(auto)', ':lang(en)', 'i:lang(en)', ':lang(en-us)', ':lang(EN)']);
//# case links-and-form-states
document.body.innerHTML = '<a id="a1" href=""></a><a id="a2"></a><area id="ar" href="#"><form id="f"><input id="i1"><input id="i2" disabled><fieldset id="fs" disabled><legend id="lg"><input id="i3"></legend><input id="i4"></fieldset><select id="sel"><optgroup id="og" disabled><option id="o1"></option></optgroup><option id="o2" selected></option></select><button id="b1"></button><button id="b2"></button><input id="c1" type="checkbox" checked></form>';
return __queryAll(document.body, [':link', ':any-link', 'a:any-link', ':disabled', 'input:enabled', 'option:disabled', ':default', 'fieldset:disabled']);
//# case defined-and-valid
document.body.innerHTML = '<x-undefined id="x"></x-undefined><div id="d"></div><input id="i" required>';
return __queryAll(document.body, [':defined', ':not(:defined)', 'input:valid', 'input:invalid']);
//# case constraint-validity-pseudo-classes
document.body.innerHTML = '<form id="f"><input id="ok" value="x" required><fieldset id="fs"><input id="bad" type="email" value="a">' +
  '<input id="off" required disabled></fieldset><fieldset id="fine"><select id="s"><option>a</option></select></fieldset>' +
  '<output id="o"></output><button id="b"></button><input id="h" type="hidden" required></form>' +
  '<form id="empty"><textarea id="t" readonly required></textarea></form><input id="loose" pattern="[0-9]+" value="12">';
const before = __queryAll(document.body, [':valid', ':invalid', 'form:invalid', 'fieldset:valid']);
document.getElementById('bad').value = 'a@b';
document.getElementById('loose').setCustomValidity('no');
return [before, __queryAll(document.body, [':invalid', 'form:valid'])];
//# case cache-reflects-mutation
document.body.innerHTML = '<p id="p1" class="k"></p>';
const first = __describe(document.querySelector('.k'));
document.getElementById('p1').className = '';
const second = document.querySelector('.k');
const extra = document.createElement('p');
extra.id = 'p2';
extra.className = 'k';
document.body.appendChild(extra);
return [first, second, __describe(document.querySelector('.k')), document.querySelectorAll('.k').length];
//# case static-node-list
document.body.innerHTML = '<p id="p1"></p><p id="p2"></p>';
const list = document.querySelectorAll('p');
document.body.appendChild(document.createElement('p'));
return [list.length, list instanceof NodeList, Object.prototype.toString.call(list), document.querySelectorAll('p').length, typeof list.forEach];
//# case fragments-and-detached-trees
const f = document.createDocumentFragment();
const d = document.createElement('div');
d.id = 'fd';
d.innerHTML = '<p id="fp"></p>';
f.appendChild(d);
const detached = document.createElement('section');
detached.innerHTML = '<i id="di"></i>';
return [__queryAll(f, ['div', 'p', ':scope > div', 'div > p']), __queryAll(detached, ['i', ':scope > i', 'section i', ':root']), __describe(detached.firstChild.closest('section'))];
//# case receiver-is-never-a-result
document.body.innerHTML = '<div id="d"><div id="e"></div></div>';
const d = document.getElementById('d');
return [__queryAll(d, ['div', 'div div', 'body div']), __describe(d.querySelector('div'))];
//# case profile-refusals
document.body.innerHTML = '<a id="a"></a>';
return __queryAll(document.body, ['a:hover', 'a:focus', 'a:checked', 'a::before', 'a:before', 'a /* c */', 'div /* c */ p', '&', 'li:nth-child(2n+1 of .a)', ':nth-child(2147483648)', ':host', ':host(.x)', ':host-context(a)', '[title="x', 'a:not(', ':is(a', ':not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(a))))))))))))))))))))))))))))))))))))))))', 'a::-webkit-scrollbar', 'a::part(x)', ':state(x)', ':lang("en")']);
//# case profile-refusals-that-are-syntax-errors
return __queryAll(document.body, ['a::bogus', 'a:hover()', ':not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(:bogus))))))))))))))))))))))))))))))))))))))))', 'a::before.x', 'a::before b', ':has(:has(a))', ':host > a']);
//# case queries-after-changes
document.body.innerHTML = '<main id="m"><section id="s1" class="a"><p id="p1" class="x">1</p><p id="p2"></p></section><section id="s2"><div id="d1" title="t"><p id="p3" class="x y"></p></div></section></main>';
const m = document.getElementById('m');
const selectors = ['p', '.x', '#p2', '[title]', 'section p', 'main .a p', 'p:empty', '.x.y', 'section > p', ':scope p', 'div p'];
const ask = (root) => selectors.map((s) => [s, Array.from(root.querySelectorAll(s), __describe), __describe(root.querySelector(s))]);
const out = [ask(document), ask(document)];
document.getElementById('p2').className = 'x';
out.push(ask(document));
document.getElementById('p1').id = 'p9';
document.getElementById('d1').removeAttribute('title');
out.push(ask(document), ask(m));
const fresh = document.createElement('p');
fresh.id = 'p0';
document.getElementById('s1').insertBefore(fresh, document.getElementById('s1').firstChild);
out.push(ask(document), ask(m));
document.getElementById('s2').appendChild(document.getElementById('s1').firstChild);
document.getElementById('p9').textContent = '';
out.push(ask(document), ask(document.getElementById('s2')));
document.getElementById('s1').classList.remove('a');
out.push(ask(m), ask(m));
return out;
//# case live-collections-beside-queries
document.body.innerHTML = '<div id="d1" class="k"><p id="p1" class="k j"></p><P id="p2"></P></div><svg id="g"><rect id="r1" class="k"/><foreignObject id="f1"/></svg>';
const byClass = document.getElementsByClassName('k');
const byTwo = document.body.getElementsByClassName('j k');
const byTag = document.getElementsByTagName('p');
const byForeign = document.getElementsByTagName('foreignObject');
const byLowerForeign = document.getElementsByTagName('foreignobject');
const names = (list) => Array.from(list, __describe);
const read = () => [names(byClass), names(byTwo), names(byTag), names(byForeign), names(byLowerForeign)];
const out = [read()];
document.querySelectorAll('.k');
document.querySelectorAll('.k');
out.push(read());
document.getElementById('p2').className = 'k';
document.querySelectorAll('p');
document.querySelectorAll('p');
out.push(read());
const xml = new DOMParser().parseFromString('<r><DIV id="x1"/><div id="x2"/><a:b xmlns:a="urn:a" id="x3"/></r>', 'application/xml');
xml.querySelectorAll('DIV');
out.push(names(xml.querySelectorAll('DIV')), names(xml.getElementsByTagName('DIV')), names(xml.getElementsByTagName('a:b')), names(xml.querySelectorAll('b')));
return out;
//# case required-optional-and-range-pseudo-classes
document.body.innerHTML = '<form id="f"><input id="t1" required><input id="t2"><input id="h" type="hidden" required>' +
  '<input id="cb" type="checkbox" required><input id="r1" type="range" required><input id="c1" type="color" required>' +
  '<input id="sub" type="submit"><input id="btn" type="button"><input id="img" type="image"><input id="rst" type="reset">' +
  '<select id="s1" required><option>a</option></select><select id="s2"></select><textarea id="ta" required></textarea>' +
  '<textarea id="tb"></textarea><button id="b1">b</button><fieldset id="fs"></fieldset><output id="o"></output>' +
  '<input id="n1" type="number" min="1" max="5" value="3"><input id="n2" type="number" min="1" value="0">' +
  '<input id="n3" type="number" max="5" value="9"><input id="n4" type="number" value="9"><input id="n5" type="number" min="1">' +
  '<input id="n6" type="number" min="1" value="0" disabled><input id="n7" type="number" min="1" value="0" readonly>' +
  '<input id="rg" type="range" min="10" max="20"><input id="tx" type="text" min="1" value="0">' +
  '<input id="d1" type="date" min="2021-01-01" value="2020-06-15"><input id="d2" type="date" max="2021-01-01" value="2020-06-15">' +
  '<input id="d3" type="date" min="2021-01-01" value="not a date"><input id="d4" type="date" min="2021-01-01" max="2020-01-01" value="2020-06-15">' +
  '<input id="m1" type="month" min="2021-02" value="2021-01"><input id="w1" type="week" max="2021-W05" value="2021-W10">' +
  '<input id="ti1" type="time" min="09:00" max="17:00" value="08:30"><input id="ti2" type="time" min="22:00" max="02:00" value="23:00">' +
  '<input id="dt1" type="datetime-local" max="2021-01-01T10:00" value="2021-01-01T10:00:30"><input id="ti3" type="time" min="22:00" max="02:00" value="21:00:15"></form>';
const sets = __queryAll(document.body, [':required', ':optional', ':in-range', ':out-of-range', ':user-valid', ':user-invalid',
  'input:not(:optional):not(:required)', 'form :is(:in-range, :out-of-range):invalid', 'input[type=date]:valid', 'input[type=date]:invalid']);
const flags = ['d1', 'd2', 'd3', 'd4', 'm1', 'w1', 'ti1', 'ti2', 'ti3', 'dt1'].map((id) => {
  const v = document.getElementById(id).validity;
  const e = document.getElementById(id);
  return [id, v.valid, v.rangeUnderflow, v.rangeOverflow, v.stepMismatch, e.value, v.valid ? '' : e.validationMessage];
});
const required = [document.getElementById('t1').matches(':required:invalid'), document.createElement('input').matches(':optional')];
const steps = [['time', 'min=09:00', '09:00:15'], ['time', 'step=900', '09:10'], ['date', 'step=7 min=2021-01-01', '2021-01-03'],
  ['datetime-local', 'min=2021-01-01T10:00', '2021-01-01T10:00:30'], ['month', 'step=2 min=2021-01', '2021-02'],
  ['month', 'min=2021-05 max=2021-01', '2021-03'], ['time', '', '09:00:15'], ['date', 'min=2021-01-31', '2020-02-30']].map(([type, extra, value]) => {
  document.body.innerHTML = `<input type=${type} ${extra} value="${value}">`;
  const e = document.body.firstChild;
  return [e.value, e.validity.stepMismatch, e.validity.rangeUnderflow, e.validationMessage];
});
return [sets, flags, steps, required];

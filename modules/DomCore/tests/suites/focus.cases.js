//# realm-only
//# case delegating-hosts-hand-focus-to-their-first-autofocus-element
document.body.innerHTML = '<div id=host></div><input id=outside>';
const host = document.getElementById('host');
const root = host.attachShadow({ mode: 'open', delegatesFocus: true });
root.innerHTML = '<span>text</span><input id=a><input id=b autofocus><button id=c>c</button>';
const seen = [];
for (const type of ['focus', 'focusin']) root.addEventListener(type, (e) => seen.push([type, e.target.id]), true);
host.focus();
const first = [document.activeElement === host, root.activeElement && root.activeElement.id];
root.getElementById('c').focus();
host.focus();
const kept = root.activeElement.id;
document.getElementById('outside').focus();
host.focus();
return [first, kept, root.activeElement.id, document.activeElement === host, seen];
//# case without-autofocus-the-first-focusable-visible-element-takes-focus
document.body.innerHTML = '<div id=host></div>';
const host = document.getElementById('host');
const root = host.attachShadow({ mode: 'open', delegatesFocus: true });
root.innerHTML = '<div>plain</div><input id=hidden style="display:none"><input id=off disabled><a id=link href="#x">x</a><input id=later>';
host.focus();
return [root.activeElement && root.activeElement.id, document.activeElement === host];
//# case nested-and-empty-delegating-hosts
document.body.innerHTML = '<div id=outer></div><div id=empty></div><input id=start>';
const outer = document.getElementById('outer');
const outerRoot = outer.attachShadow({ mode: 'open', delegatesFocus: true });
outerRoot.innerHTML = '<p>x</p><div id=inner></div><input id=after>';
const inner = outerRoot.getElementById('inner');
const innerRoot = inner.attachShadow({ mode: 'open', delegatesFocus: true });
innerRoot.innerHTML = '<input id=deep>';
outer.focus();
const nested = [document.activeElement === outer, outerRoot.activeElement === inner, innerRoot.activeElement && innerRoot.activeElement.id];
const empty = document.getElementById('empty');
empty.attachShadow({ mode: 'open', delegatesFocus: true }).innerHTML = '<span>nothing</span>';
document.getElementById('start').focus();
empty.focus();
return [nested, document.activeElement.id];
//# case a-host-that-does-not-delegate-keeps-its-own-rules
document.body.innerHTML = '<div id=host tabindex=0></div>';
const host = document.getElementById('host');
const root = host.attachShadow({ mode: 'open' });
root.innerHTML = '<input id=a autofocus>';
host.focus();
return [document.activeElement === host, root.activeElement];
//# case removing-the-focused-element-blurs-it-while-still-in-the-document
const seen = [];
const listeners = [];
for (const type of ['blur', 'focusout']) {
  const capture = (e) => seen.push(['capture', type, e.target.id, e.target.isConnected]);
  const bubble = (e) => seen.push(['bubble', type, e.target.id, e.target.isConnected]);
  document.addEventListener(type, capture, true);
  document.addEventListener(type, bubble);
  listeners.push([type, capture, true], [type, bubble, false]);
}
const steps = [
  ['remove', '<div id=w><input id=a></div>', 'a', () => document.getElementById('a').remove()],
  ['removeChild', '<div id=w><input id=a></div>', 'a', () => document.getElementById('w').removeChild(document.getElementById('a'))],
  ['innerHTML', '<div id=w><input id=a></div>', 'a', () => { document.getElementById('w').innerHTML = ''; }],
  ['replaceChildren', '<div id=w><input id=a></div>', 'a', () => document.body.replaceChildren()],
  ['replaceWith', '<div id=w><input id=a></div>', 'a', () => document.getElementById('w').replaceWith(document.createElement('p'))],
  ['moveBefore', '<input id=a><div id=w></div>', 'a', () => document.getElementById('w').moveBefore(document.getElementById('a'), null)],
];
const out = [];
for (const [name, markup, id, action] of steps) {
  document.body.innerHTML = markup;
  document.getElementById(id).focus();
  seen.length = 0;
  action();
  out.push([name, seen.slice(), document.activeElement === document.body || document.activeElement.id]);
}
for (const [type, listener, capture] of listeners) document.removeEventListener(type, listener, capture);
return out;
//# case style-sheets-follow-the-focus
// :focus, :focus-visible and :focus-within in style sheets follow the focused element, through a
// shadow host too.
document.body.innerHTML = '<style>input:focus { color: rgb(1, 2, 3) } input:focus-visible { outline-color: rgb(9, 8, 7) }' +
  ' div:focus-within { color: rgb(4, 5, 6) } #host:focus-within { background-color: rgb(7, 7, 7) }</style>' +
  '<div id=w><input id=a></div><input id=b><div id=host></div>';
const host = document.getElementById('host');
const inner = host.attachShadow({ mode: 'open' }).appendChild(document.createElement('input'));
const a = document.getElementById('a');
const read = () => [getComputedStyle(a).color, getComputedStyle(a).outlineColor, getComputedStyle(document.getElementById('w')).color,
  getComputedStyle(host).backgroundColor, document.activeElement.id || document.activeElement.localName];
const seen = [read()];
a.focus();
seen.push(read());
document.getElementById('b').focus();
seen.push(read());
inner.focus();
seen.push(read());
inner.blur();
seen.push(read());
return seen;

// ARIA reflection and the global HTML attributes.
//# case aria-string-reflection
const d = h('div');
const before = [d.role, d.ariaLabel, d.ariaValueNow];
d.role = 'button';
d.ariaLabel = 12;
d.setAttribute('aria-valuenow', '3');
const set = [d.getAttribute('role'), d.getAttribute('aria-label'), d.ariaValueNow];
d.ariaLabel = null;
d.role = undefined;
return [before, set, d.hasAttribute('aria-label'), d.hasAttribute('role'), 'ariaBrailleLabel' in d, 'ariaRowIndexText' in Element.prototype];
//# case aria-element-references-from-attribute
const root = h('div', h('span#a'), h('span#b'), h('span#c'));
const d = h('div');
root.append(d);
document.body.append(root);
d.setAttribute('aria-labelledby', ' c  a missing ');
d.setAttribute('aria-activedescendant', 'b');
const first = d.ariaLabelledByElements;
const result = [first.map((e) => e.id), Object.isFrozen(first), first === d.ariaLabelledByElements, d.ariaActiveDescendantElement.id, d.ariaControlsElements];
root.remove();
return result;
//# case aria-element-references-explicit
const root = h('div', h('span#a'), h('span#b'));
const d = h('div');
root.append(d);
document.body.append(root);
const [a, b] = root.children;
d.ariaDescribedByElements = [b, a, b];
const explicit = [d.getAttribute('aria-describedby'), d.ariaDescribedByElements.map((e) => e.id)];
d.setAttribute('aria-describedby', 'a');
const replaced = d.ariaDescribedByElements.map((e) => e.id);
d.ariaDescribedByElements = null;
const cleared = [d.ariaDescribedByElements, d.hasAttribute('aria-describedby')];
d.ariaActiveDescendantElement = b;
const single = [d.getAttribute('aria-activedescendant'), d.ariaActiveDescendantElement === b];
root.remove();
return [explicit, replaced, cleared, single];
//# case aria-element-references-bad-sequence
h('div').ariaOwnsElements = 5;
//# case global-translate-and-spellcheck
const outer = h('div', h('span'));
outer.setAttribute('translate', 'NO');
const inner = outer.firstChild;
const pw = h('input');
pw.type = 'password';
const was = pw.spellcheck;
pw.type = 'text';
const s = h('div', h('p'));
s.setAttribute('spellcheck', 'false');
const out = [inner.translate, h('span').translate, was, pw.spellcheck, s.firstChild.spellcheck, h('p').spellcheck];
inner.translate = true;
s.spellcheck = true;
out.push(inner.getAttribute('translate'), s.getAttribute('spellcheck'));
return out;
//# case global-tab-index
const details = h('details', h('summary'), h('summary'));
const out = [h('div').tabIndex, h('a').tabIndex, h('button').tabIndex, h('video').tabIndex, details.firstChild.tabIndex, details.lastChild.tabIndex];
const d = h('div');
d.setAttribute('tabindex', ' 7');
out.push(d.tabIndex);
d.tabIndex = 4294967295;
out.push(d.getAttribute('tabindex'));
return out;
//# case global-dir-and-draggable
const d = h('div');
d.setAttribute('dir', 'RTL');
const bad = h('div');
bad.setAttribute('dir', 'sideways');
const a = h('a');
a.setAttribute('href', 'x');
const out = [d.dir, bad.dir, h('div').dir, a.draggable, h('a').draggable, h('img').draggable, h('div').draggable];
a.draggable = false;
out.push(a.getAttribute('draggable'), a.draggable);
return out;
//# case global-content-editable
const d = h('div');
const out = [d.contentEditable];
d.contentEditable = 'TRUE';
out.push(d.getAttribute('contenteditable'), d.contentEditable);
d.setAttribute('contenteditable', '');
out.push(d.contentEditable);
d.setAttribute('contenteditable', 'maybe');
out.push(d.contentEditable);
d.contentEditable = 'plaintext-only';
out.push(d.contentEditable);
d.contentEditable = 'inherit';
out.push(d.hasAttribute('contenteditable'));
return out;
//# case global-content-editable-invalid
h('div').contentEditable = 'sometimes';
//# case global-nonce-and-autofocus
const d = h('div');
d.setAttribute('nonce', 'abc');
const read = d.nonce;
d.nonce = 'slot';
const out = [read, d.nonce, d.getAttribute('nonce'), d.autofocus];
d.autofocus = true;
out.push(d.getAttribute('autofocus'));
return out;

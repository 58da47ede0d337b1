//# realm-only
// In a page of its own, in order: slots and window names before the page has any element with an
// id or a name, then the first of them given by the markup parser inside a subtree built apart.
//# case slots-follow-insertions-before-any-name
const host = document.body.appendChild(document.createElement('div'));
const root = host.attachShadow({ mode: 'open' });
const slot = root.appendChild(document.createElement('slot'));
const span = host.appendChild(document.createElement('span'));
const first = slot.assignedNodes().length;
const text = host.appendChild(document.createTextNode('t'));
const second = slot.assignedNodes().length;
span.remove();
const kept = slot.assignedNodes();
return [first, second, kept.length, kept[0] === text, span.assignedSlot, text.assignedSlot === slot];
//# case first-names-from-markup-in-a-subtree-built-apart
const holder = document.createElement('div');
for (let i = 0; i < 3; i++) holder.appendChild(document.createElement('p')).className = 'row';
const inner = holder.appendChild(document.createElement('section'));
inner.innerHTML = '<span id="fromMarkup">a</span><form name="formFromMarkup"></form><div name="notNamed"></div>';
const before = ['fromMarkup' in window, 'formFromMarkup' in window];
document.body.appendChild(holder);
const after = [window.fromMarkup === inner.firstChild, window.formFromMarkup === inner.children[1], 'notNamed' in window];
holder.remove();
return [before, after, 'fromMarkup' in window, 'formFromMarkup' in window];
//# case names-given-after-insertion-and-by-clones
const holder = document.body.appendChild(document.createElement('div'));
const plain = holder.appendChild(document.createElement('p'));
const early = 'late' in window;
plain.id = 'late';
const copy = holder.cloneNode(true);
holder.remove();
const afterRemoval = 'late' in window;
document.body.appendChild(copy);
const fromCopy = window.late === copy.firstChild;
copy.firstChild.removeAttribute('id');
return [early, afterRemoval, fromCopy, 'late' in window];

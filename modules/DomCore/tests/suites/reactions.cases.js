//# realm-only (the first case needs a realm where no custom element is defined yet)
//# case first-definition-inside-a-converted-argument
const log = [];
const target = document.createElement('x-late');
target.setAttribute('b', 'early');
document.body.appendChild(target);
const value = { toString() {
  class XLate extends HTMLElement {
    static get observedAttributes() { return ['a', 'b']; }
    attributeChangedCallback(name, oldValue, newValue) { log.push('changed ' + name + ' ' + oldValue + ' ' + newValue); }
    connectedCallback() { log.push('connected'); }
  }
  customElements.define('x-late', XLate);
  log.push('defined');
  return 'v';
} };
target.setAttribute('a', value);
log.push('returned');
return log;
//# case reactions-run-before-each-operation-returns
const log = [];
class XWatch extends HTMLElement {
  static get observedAttributes() { return ['a', 'id', 'class', 'data-x', 'style', 'hidden', 'title']; }
  attributeChangedCallback(name, oldValue, newValue) { log.push('changed ' + name + ' ' + oldValue + ' ' + newValue); }
  connectedCallback() { log.push('connected ' + this.isConnected); }
  disconnectedCallback() { log.push('disconnected'); }
  adoptedCallback() { log.push('adopted'); }
}
customElements.define('x-watch', XWatch);
const el = document.createElement('x-watch');
const step = (label, operation) => { operation(); log.push('after ' + label); };
step('appendChild', () => document.body.appendChild(el));
step('setAttribute', () => el.setAttribute('a', '1'));
step('toggleAttribute', () => el.toggleAttribute('a'));
step('id', () => { el.id = 'i'; });
step('className', () => { el.className = 'c'; });
step('classList.add', () => el.classList.add('d'));
step('dataset', () => { el.dataset.x = 'y'; });
step('delete dataset', () => { delete el.dataset.x; });
step('style.setProperty', () => el.style.setProperty('color', 'red'));
step('hidden', () => { el.hidden = true; });
step('title', () => { el.title = 't'; });
step('removeAttribute', () => el.removeAttribute('id'));
step('remove', () => el.remove());
step('append', () => document.body.append(el, 'text'));
step('replaceChildren', () => document.body.replaceChildren());
step('before', () => { const anchor = document.createElement('span'); document.body.append(anchor); anchor.before(el); });
step('textContent', () => { document.body.textContent = ''; });
step('innerHTML', () => { document.body.innerHTML = '<x-watch a="2"></x-watch>'; });
step('adoptNode', () => { const other = document.implementation.createHTMLDocument(''); other.adoptNode(document.body.firstChild); });
return log;
//# case reactions-nest-in-document-order
const log = [];
class XOuter extends HTMLElement {
  connectedCallback() {
    log.push('outer connected');
    const inner = document.createElement('x-inner');
    this.appendChild(inner);
    log.push('outer appended inner');
  }
}
class XInner extends HTMLElement {
  connectedCallback() { log.push('inner connected'); }
}
customElements.define('x-outer', XOuter);
customElements.define('x-inner', XInner);
const a = document.createElement('x-outer');
const b = document.createElement('x-outer');
document.body.append(a, b);
log.push('appended both');
return log;
//# case throwing-callbacks-stay-inside
const log = [];
class XThrow extends HTMLElement {
  connectedCallback() { log.push('connected'); throw new Error('boom'); }
}
customElements.define('x-throw', XThrow);
let threw = false;
try { document.body.appendChild(document.createElement('x-throw')); } catch (e) { threw = true; }
log.push('after ' + threw);
return log;

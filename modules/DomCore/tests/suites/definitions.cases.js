//# realm-only (the case needs a page where no custom element is defined yet)
//# case first-definition-inside-a-class-name-value
const log = [];
const target = document.createElement('x-early');
target.setAttribute('b', 'early');
document.body.appendChild(target);
const value = { toString() {
  class XEarly extends HTMLElement {
    static get observedAttributes() { return ['b', 'class']; }
    attributeChangedCallback(name, oldValue, newValue) { log.push('changed ' + name + ' ' + oldValue + ' ' + newValue); }
    connectedCallback() { log.push('connected'); }
  }
  customElements.define('x-early', XEarly);
  log.push('defined');
  return 'v';
} };
target.className = value;
log.push('returned ' + target.className);
const other = document.createElement('x-early');
other.textContent = { toString() { log.push('text converted'); return 't'; } };
document.body.appendChild(other);
log.push('appended ' + other.textContent);
return log;

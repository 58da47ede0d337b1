// Web storage cases: each body starts from empty areas and returns a JSON value.
//# case storage-methods-and-order
localStorage.clear();
localStorage.setItem('b', '1');
localStorage.setItem('a', '2');
const before = [localStorage.length, localStorage.key(0), localStorage.key(1), localStorage.key(2)];
localStorage.setItem('b', '3');
return [before, localStorage.key(0), localStorage.getItem('b'), localStorage.getItem('a'), localStorage.getItem('c')];
//# case storage-remove-and-clear
localStorage.clear();
localStorage.setItem('a', '1');
localStorage.setItem('b', '2');
localStorage.removeItem('a');
localStorage.removeItem('missing');
const after = [localStorage.length, localStorage.key(0)];
localStorage.clear();
return [after, localStorage.length, localStorage.key(0)];
//# case storage-key-index-conversion
localStorage.clear();
localStorage.setItem('a', '1');
localStorage.setItem('b', '2');
return [localStorage.key(-1), localStorage.key(1.9), localStorage.key('0'), localStorage.key(4294967296), localStorage.key(NaN)];
//# case storage-value-conversion
localStorage.clear();
localStorage.setItem(1, { toString() { return 'o'; } });
localStorage.setItem(null, undefined);
localStorage.setItem('n', 12.5);
return [localStorage.getItem('1'), localStorage.getItem('null'), localStorage.getItem(null), localStorage.getItem('n')];
//# case storage-symbol-key-throws
localStorage.clear();
localStorage.setItem(Symbol('s'), 'x');
//# case storage-getitem-without-argument
localStorage.getItem();
//# case storage-setitem-with-one-argument
localStorage.setItem('a');
//# case storage-constructor-is-illegal
new Storage();
//# case storage-method-on-foreign-receiver
Storage.prototype.getItem.call({}, 'a');
//# case storage-interface-shape
return [Object.prototype.toString.call(localStorage), localStorage instanceof Storage, Object.keys(Storage.prototype),
  Object.getPrototypeOf(localStorage) === Storage.prototype, localStorage === localStorage, localStorage !== sessionStorage,
  Object.keys(Object.getOwnPropertyDescriptor(globalThis, 'localStorage')).join(),
  Object.getOwnPropertyDescriptor(globalThis, 'localStorage').enumerable];
//# case storage-areas-are-separate
localStorage.clear();
sessionStorage.clear();
localStorage.setItem('k', 'local');
sessionStorage.setItem('k', 'session');
return [localStorage.getItem('k'), sessionStorage.getItem('k'), localStorage.length, sessionStorage.length];
//# case storage-named-property-set-stores-string
localStorage.clear();
localStorage.best = 12;
return [localStorage.getItem('best'), typeof localStorage.best, localStorage.best, localStorage.length];
//# case storage-named-property-get-has-delete
localStorage.clear();
localStorage.setItem('x', '1');
const seen = [localStorage.x, 'x' in localStorage, Object.hasOwn(localStorage, 'x')];
const deleted = delete localStorage.x;
return [seen, deleted, localStorage.getItem('x'), 'x' in localStorage, localStorage.x, localStorage.length];
//# case storage-named-property-enumeration
localStorage.clear();
localStorage.setItem('b', '1');
localStorage.setItem('a', '2');
localStorage.c = 3;
const forIn = [];
for (const k in localStorage) forIn.push(k);
return [Object.keys(localStorage), forIn, Object.getOwnPropertyNames(localStorage), Object.entries(localStorage),
  JSON.stringify(localStorage), { ...localStorage }];
//# case storage-named-property-descriptor
localStorage.clear();
localStorage.setItem('a', '1');
const d = Object.getOwnPropertyDescriptor(localStorage, 'a');
return [d, Object.getOwnPropertyDescriptor(localStorage, 'missing') === undefined,
  Object.getOwnPropertyDescriptor(localStorage, 'length') === undefined];
//# case storage-named-property-shadowed-by-members
localStorage.clear();
localStorage.setItem('getItem', 'v');
localStorage.key = 'k';
localStorage.length = 5;
const seen = [typeof localStorage.getItem, typeof localStorage.key, localStorage.length, localStorage.getItem('getItem'),
  localStorage.getItem('key'), localStorage.getItem('length'), Object.keys(localStorage), 'getItem' in localStorage,
  Object.getOwnPropertyDescriptor(localStorage, 'getItem') === undefined];
localStorage.key = 'again';
seen.push(localStorage.key, localStorage.getItem('key'));
delete localStorage.key;
seen.push(typeof localStorage.key, Object.keys(localStorage));
return seen;
//# case storage-named-property-define-data
localStorage.clear();
Object.defineProperty(localStorage, 'd', { value: 4 });
Object.defineProperty(localStorage, 'd', { value: 5, enumerable: false });
return [localStorage.getItem('d'), Object.keys(localStorage), Object.getOwnPropertyDescriptor(localStorage, 'd')];
//# case storage-named-property-define-accessor
localStorage.clear();
Object.defineProperty(localStorage, 'e', { get() { return 1; } });
//# case storage-named-property-define-accessor-stores-nothing
localStorage.clear();
const defined = Reflect.defineProperty(localStorage, 'e', { get() { return 1; } });
return [defined, localStorage.length, localStorage.e];
//# case storage-symbol-property-is-ordinary
localStorage.clear();
const s = Symbol.for('storage-case');
localStorage[s] = 1;
const result = [localStorage.length, localStorage[s], Object.keys(localStorage), Object.getOwnPropertySymbols(localStorage).length];
delete localStorage[s];
return result;
//# case storage-clear-removes-named-properties
localStorage.clear();
localStorage.a = 'x';
localStorage.b = 'y';
localStorage.clear();
return [localStorage.a, 'b' in localStorage, Object.keys(localStorage)];
//# case storage-prevent-extensions
Object.preventExtensions(localStorage);
//# case storage-prevent-extensions-reflect
return [Reflect.preventExtensions(localStorage), Object.isExtensible(localStorage)];
//# case storage-session-named-properties
sessionStorage.clear();
sessionStorage.level = 7;
const keys = Object.keys(sessionStorage);
delete sessionStorage.level;
return [keys, sessionStorage.getItem('level'), sessionStorage.length];
//# case storage-quota-exceeded
localStorage.clear();
localStorage.setItem('keep', '1');
const big = 'x'.repeat(11 * 1024 * 1024);
let name = null;
let isDomException = false;
try { localStorage.setItem('big', big); } catch (e) { name = e.name; isDomException = e instanceof DOMException; }
return [name, isDomException, localStorage.length, localStorage.getItem('big'), localStorage.getItem('keep')];
//# case storage-quota-exceeded-through-named-property
localStorage.clear();
let name = null;
try { localStorage.big = 'x'.repeat(11 * 1024 * 1024); } catch (e) { name = e.name; }
return [name, localStorage.length, 'big' in localStorage];
//# case storage-define-shadowed-name
localStorage.clear();
Object.defineProperty(localStorage, 'key', { value: 'x', configurable: true });
const seen = [typeof localStorage.key, localStorage.getItem('key'), Object.hasOwn(localStorage, 'key')];
delete localStorage.key;
localStorage.clear();
return seen;
//# case storage-assign-inherited-setter
localStorage.clear();
const before = Object.getPrototypeOf(localStorage) === Storage.prototype;
localStorage.__proto__ = 5;
return [before, Object.getPrototypeOf(localStorage) === Storage.prototype, localStorage.length, localStorage.getItem('__proto__')];

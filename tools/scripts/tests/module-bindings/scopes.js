// Scope forms that only a tree shows: shadowing across functions, hoisting, labels, keys and typeof.
let shared = 1;
function outer(shared) {
    const inner = () => shared + hoisted + later;
    var hoisted = 2;
    return inner();
}
function later() { return outer(shared); }
const keys = { shared, unused: 1, [computedKey]: 2, method() { return this.unused; } }; // unbound: computedKey
keys.notAReference = keys.shared;
loop: for (const item of [keys]) {
    if (item) continue loop;
    break loop;
}
class Holder {
    field = fieldValue; // unbound: fieldValue
    #secret = 1;
    static { var blockLocal = 1; use(blockLocal); }
    reveal() { return this.#secret + Holder.name; }
}
use(blockLocal); // unbound: blockLocal
if (typeof layoutCount === 'number') use(layoutCount); // unbound: layoutCount, layoutCount
const { a: renamed, b: { c: deep = fallbackDeep } = {}, ...rest } = keys; // unbound: fallbackDeep
use(renamed, deep, rest, a, c); // unbound: a, c
try { use(1); } catch ({ message }) { use(message); }
use(message); // unbound: message
function withDefaults(first, second = first + bodyVar, { third } = { third: second }) { // unbound: bodyVar
    var bodyVar = third;
    return arguments.length + bodyVar;
}
const arrow = () => arguments; // unbound: arguments
use(withDefaults, arrow, later, Holder);

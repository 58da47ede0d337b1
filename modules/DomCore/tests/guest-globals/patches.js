// A game may replace any global or prototype method; the runtime's own logic must not notice.
// `guestPatches()` makes, for every replaceable function the runtime's scripts could reach
// (URI coding, JSON, Object's and Reflect's functions, Promise, Array, String and Number methods),
// a throwing and a lying stand-in; `guestRoadDifferences(roads)` runs each road in a clean realm
// state and under each stand-in, and answers the differences. A road answers a value built only of
// literals, property reads and the captured kit (`guestKit`), since the stand-ins are in place
// while it runs. With `guestDebugStacks` set, a throw's answer carries its stack and the last
// stand-in that threw leaves its stack in `guestLastStack`, to find where a road met it.
(function () {
  const call = Function.prototype.call;
  const bind = Function.prototype.bind;
  const uncurry = (f) => call.bind(f);
  const defineProperty = Object.defineProperty;
  const getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
  const getOwnPropertyNames = Object.getOwnPropertyNames;
  const getOwnPropertySymbols = Object.getOwnPropertySymbols;
  const isArray = Array.isArray;
  const arrayPush = uncurry(Array.prototype.push);
  const arrayJoin = uncurry(Array.prototype.join);
  const arraySlice = uncurry(Array.prototype.slice);
  const arrayReverse = uncurry(Array.prototype.reverse);
  const stringify = JSON.stringify;
  const apply = Reflect.apply;
  const construct = Reflect.construct;
  const symbolToString = uncurry(Symbol.prototype.toString);
  const charCodeAt = uncurry(String.prototype.charCodeAt);
  const numberToString = uncurry(Number.prototype.toString);
  const then = uncurry(Promise.prototype.then);
  const ErrorCtor = Error;
  const StringCtor = String;

  globalThis.guestKit = {
    push: arrayPush, join: arrayJoin, slice: arraySlice, stringify, charCodeAt, then, uncurry,
    // The bytes of a typed array or buffer view as hex, by index reads.
    hex(view) {
      let out = '';
      for (let i = 0; i < view.length; i++) out += (view[i] < 16 ? '0' : '') + numberToString(view[i] >>> 0, 16);
      return out;
    },
  };

  // Holders and the names of their replaceable functions. Constructors are left alone (replacing
  // one is not how a game changes a method), as is `constructor`.
  const holders = [
    ['globalThis', globalThis, ['decodeURIComponent', 'encodeURIComponent', 'decodeURI', 'encodeURI']],
    ['JSON', JSON, null],
    ['Reflect', Reflect, null],
    ['Object', Object, null],
    ['Object.prototype', Object.prototype, ['hasOwnProperty', 'isPrototypeOf', 'propertyIsEnumerable', 'toString', 'valueOf']],
    ['Promise', Promise, null],
    ['Promise.prototype', Promise.prototype, null],
    ['Array', Array, null],
    ['Array.prototype', Array.prototype, null],
    ['String', String, null],
    ['String.prototype', String.prototype, null],
    ['Number.prototype', Number.prototype, ['toString', 'toFixed']],
  ];
  const keyName = (key) => (typeof key === 'symbol' ? '[' + symbolToString(key) + ']' : key);

  // A lie of the same kind as the truth: strings grow a mark, numbers move by one, flags flip,
  // arrays come back reversed, and anything else is left as it is.
  const lie = (value) => {
    if (typeof value === 'string') return value + '\u00a7';
    if (typeof value === 'number') return value + 1;
    if (typeof value === 'boolean') return !value;
    if (isArray(value)) return arrayReverse(arraySlice(value));
    return value;
  };

  globalThis.guestPatches = function () {
    const patches = [];
    for (let h = 0; h < holders.length; h++) {
      const [holderName, holder, only] = holders[h];
      const keys = only !== null ? only : getOwnPropertyNames(holder);
      if (only === null) {
        const symbols = getOwnPropertySymbols(holder);
        for (let i = 0; i < symbols.length; i++) arrayPush(keys, symbols[i]);
      }
      for (let k = 0; k < keys.length; k++) {
        const key = keys[k];
        if (key === 'constructor') continue;
        const descriptor = getOwnPropertyDescriptor(holder, key);
        if (descriptor === undefined || typeof descriptor.value !== 'function' || !descriptor.configurable) continue;
        const original = descriptor.value;
        if (/^[A-Z]/.test(typeof key === 'string' ? key : '')) continue;
        const name = holderName + '.' + keyName(key);
        const throwing = function () {
          const error = new ErrorCtor('guest stand-in ' + name);
          if (globalThis.guestDebugStacks) globalThis.guestLastStack = error.stack;
          throw error;
        };
        const lying = function (...args) {
          return lie(new.target !== undefined ? construct(original, args, new.target) : apply(original, this, args));
        };
        for (const [mode, standIn] of [['throwing', throwing], ['lying', lying]]) {
          arrayPush(patches, {
            name: name + ' ' + mode,
            install() { defineProperty(holder, key, { value: standIn, writable: true, enumerable: descriptor.enumerable, configurable: true }); },
            restore() { defineProperty(holder, key, descriptor); },
          });
        }
      }
    }
    return patches;
  };

  const thrown = (error) => ({ threw: error instanceof ErrorCtor ? error.name + ': ' + error.message : 'non-error',
    stack: globalThis.guestDebugStacks ? error.stack : undefined });
  const outcome = (run) => {
    try {
      return { value: run() };
    } catch (error) {
      return thrown(error);
    }
  };
  const serialize = (result) => stringify(result);

  // Each road whose answer under `patch` differs from its clean one: [stand-in, road, clean, under].
  const noteDifferences = (differences, patch, roads, clean, answers) => {
    for (let r = 0; r < roads.length; r++) {
      const under = serialize(answers[r]);
      if (under !== clean[r]) arrayPush(differences, [patch.name, roads[r][0], clean[r], under]);
    }
  };

  // Every road clean, then under every stand-in: answers [[stand-in, road, clean, under it], ...].
  globalThis.guestRoadDifferences = function (roads) {
    const clean = [];
    for (let r = 0; r < roads.length; r++) arrayPush(clean, serialize(outcome(roads[r][1])));
    const patches = guestPatches();
    const differences = [];
    for (let p = 0; p < patches.length; p++) {
      const patch = patches[p];
      const answers = [];
      patch.install();
      try {
        for (let r = 0; r < roads.length; r++) arrayPush(answers, outcome(roads[r][1]));
      } finally {
        patch.restore();
      }
      noteDifferences(differences, patch, roads, clean, answers);
    }
    return { patches: patches.length, roads: roads.length, differences };
  };

  // The same for roads answering promises: each stand-in stays in place until its roads settle. A
  // road that has not settled after `patienceMs` answers that it hung (the patched run is then
  // already wrong: every road settles at once in a clean realm).
  const setTimer = setTimeout;
  const HUNG = { hung: true };
  globalThis.guestAsyncRoadDifferences = async function (roads, patienceMs = 5000) {
    const settle = async (run) => {
      try {
        const value = await new Promise((resolve, reject) => {
          setTimer(() => resolve(HUNG), patienceMs);
          then(run(), resolve, reject);
        });
        return value === HUNG ? HUNG : { value };
      } catch (error) {
        return thrown(error);
      }
    };
    const clean = [];
    for (let r = 0; r < roads.length; r++) arrayPush(clean, serialize(await settle(roads[r][1])));
    const patches = guestPatches();
    const differences = [];
    for (let p = 0; p < patches.length; p++) {
      const patch = patches[p];
      const answers = [];
      patch.install();
      try {
        for (let r = 0; r < roads.length; r++) arrayPush(answers, await settle(roads[r][1]));
      } finally {
        patch.restore();
      }
      noteDifferences(differences, patch, roads, clean, answers);
    }
    return { patches: patches.length, roads: roads.length, differences };
  };
})();

// A table of values, each checked after a native clone within a realm, a clone into another realm
// (another isolate), a transfer into another realm and a script `structuredClone` with transfer,
// against what browsers do; and a table of values that browsers refuse, refused on every road.

#include "CloneTestSupport.h"

#include <cctype>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::js_runtime::v8_engine {
namespace {

using test::CloneRealm;
using test::expectCloneError;
using test::kUnsupported;
namespace jsi = facebook::jsi;

// `sameShape(a, b)` compares a freshly made reference value `a` with the copy `b` the way
// structured clone defines the copy: the intrinsic prototype of the kind (class instances become
// plain objects, errors take the class their name selects), own enumerable string-keyed
// properties in order, kind-specific contents, and the same sharing and cycles. It throws with the
// path of the first difference.
constexpr std::string_view kPrelude = R"js(
globalThis.sameShape = (a, b) => {
  const pairs = new Map();
  const tag = (v) => Object.prototype.toString.call(v);
  const errorNames = ['EvalError', 'RangeError', 'ReferenceError', 'SyntaxError', 'TypeError', 'URIError'];
  const errorName = (e) => (errorNames.includes(e.name) ? e.name : 'Error');
  const fail = (path, what) => { throw new Error(path + ': ' + what); };
  const bytes = (v) => Array.from(new Uint8Array(v.buffer ?? v, v.byteOffset ?? 0, v.byteLength)).join();
  const intrinsicPrototype = (x) => {
    if (x instanceof Error || tag(x) === '[object Error]') return globalThis[errorName(x)].prototype;
    if (ArrayBuffer.isView(x)) return globalThis[x.constructor.name].prototype;
    const kind = tag(x).slice(8, -1);
    return kind === 'Object' || kind === 'Arguments' ? Object.prototype : globalThis[kind].prototype;
  };
  const walk = (x, y, path) => {
    if (typeof x !== typeof y) fail(path, `type ${typeof x} vs ${typeof y}`);
    if (x === null || typeof x !== 'object') {
      if (!Object.is(x, y)) fail(path, `${String(x)} vs ${String(y)}`);
      return;
    }
    if (pairs.has(x)) {
      if (pairs.get(x) !== y) fail(path, 'sharing or cycle not kept');
      return;
    }
    if (x === y) fail(path, 'not copied');
    pairs.set(x, y);
    if (Object.getPrototypeOf(y) !== intrinsicPrototype(x)) fail(path, `prototype of ${tag(y)}`);
    if (Object.getOwnPropertySymbols(y).length !== 0) fail(path, 'symbol keys copied');
    if (x instanceof Number || x instanceof String || x instanceof Boolean || x instanceof BigInt) {
      if (!Object.is(x.valueOf(), y.valueOf())) fail(path, 'boxed value');
      return;
    }
    if (x instanceof Date) {
      if (!Object.is(x.getTime(), y.getTime())) fail(path, 'time');
      return;
    }
    if (x instanceof RegExp) {
      if (x.source !== y.source || x.flags !== y.flags) fail(path, `${y} vs ${x}`);
      if (y.lastIndex !== 0) fail(path, 'lastIndex');
      return;
    }
    if (x instanceof ArrayBuffer) {
      if (x.byteLength !== y.byteLength || bytes(x) !== bytes(y)) fail(path, 'buffer contents');
      return;
    }
    if (ArrayBuffer.isView(x)) {
      if (x.byteOffset !== y.byteOffset || x.byteLength !== y.byteLength || x.length !== y.length) {
        fail(path, 'view range');
      }
      walk(x.buffer, y.buffer, path + '.buffer');
      return;
    }
    if (x instanceof Error) {
      if (y.name !== errorName(x) || y.message !== x.message) fail(path, `${y.name}: ${y.message}`);
      if (typeof y.stack !== 'string') fail(path, 'stack');
      if (Object.keys(y).length !== 0) fail(path, 'own enumerable properties of an error copied');
      if ('cause' in x) walk(x.cause, y.cause, path + '.cause');
      return;
    }
    if (x instanceof Map) {
      const xs = [...x], ys = [...y];
      if (xs.length !== ys.length) fail(path, 'map size');
      xs.forEach(([k, v], i) => { walk(k, ys[i][0], `${path}.key${i}`); walk(v, ys[i][1], `${path}.value${i}`); });
      return;
    }
    if (x instanceof Set) {
      const xs = [...x], ys = [...y];
      if (xs.length !== ys.length) fail(path, 'set size');
      xs.forEach((v, i) => walk(v, ys[i], `${path}.entry${i}`));
      return;
    }
    if (Array.isArray(x) && x.length !== y.length) fail(path, 'array length');
    const keys = Object.keys(x);
    if (keys.join() !== Object.keys(y).join()) fail(path, `keys ${Object.keys(y)} vs ${keys}`);
    if (Object.getOwnPropertyNames(y).some((k) => !keys.includes(k) && !(Array.isArray(y) && k === 'length'))) {
      fail(path, 'non-enumerable properties copied');
    }
    for (const key of keys) {
      const d = Object.getOwnPropertyDescriptor(y, key);
      if (!('value' in d) || !d.writable || !d.enumerable || !d.configurable) fail(`${path}.${key}`, 'not a data property');
      walk(x[key], y[key], `${path}.${key}`);
    }
  };
  walk(a, b, '$');
  return 'same';
};
)js";

struct CloneCase {
    const char* name;
    const char* make;     // script expression; evaluated afresh for the reference value
    const char* transfer; // script function from the value to its transfer list
    const char* extra;    // further check of the copy `b`, a script expression that must be true
};

void PrintTo(const CloneCase& row, std::ostream* out) {
    *out << row.name;
}

constexpr const char* kNone = "(v) => []";

const CloneCase kCloneCases[] = {
    {"undefined", "undefined", kNone, nullptr},
    {"null", "null", kNone, nullptr},
    {"booleans", "[true, false]", kNone, nullptr},
    {"numbers", "[0, -0, NaN, -Infinity, 1.5, 2 ** 53 + 2, -1e-300]", kNone, nullptr},
    {"strings", R"(['', 'plain', 'héllo wörld ✓ 😀', '\ud800 lone surrogate', 'nul\0inside'])", kNone,
     nullptr},
    {"bigints", "[0n, -(2n ** 100n), 2n ** 64n + 1n]", kNone, nullptr},
    {"boxed primitives", "[new Number(-0), new String('text'), new Boolean(false), Object(12n)]", kNone,
     nullptr},
    {"plain object", "({ a: 1, nested: { b: 'two', c: [3, 4] }, [Symbol('dropped')]: 1 })", kNone,
     "b.nested.c[1] === 4"},
    {"class instance loses its class",
     "new (class Point { constructor() { this.x = 1; this.y = 2; } get sum() { return 3; } })()", kNone,
     "b.sum === undefined && b.constructor === Object"},
    {"accessors become data, hidden properties stay behind",
     "Object.defineProperties({}, { shown: { value: 1, enumerable: true }, hidden: { value: 2 },"
     " computed: { get() { return 7; }, enumerable: true } })",
     kNone, "b.computed === 7 && !('hidden' in b)"},
    {"null-prototype object", "Object.assign(Object.create(null), { a: 1 })", kNone, nullptr},
    {"array", "[1, 'two', [3], { four: 4 }]", kNone, nullptr},
    {"sparse array keeps holes and extra properties",
     "(() => { const a = [1, , 3]; a.length = 6; a.extra = 'x'; return a; })()", kNone,
     "b.length === 6 && !(1 in b) && b.extra === 'x'"},
    {"dates", "[new Date(1700000000123), new Date(NaN)]", kNone, nullptr},
    {"regular expressions",
     "(() => { const r = /a+b/gimsuy; r.lastIndex = 2; return [r, /x/d, /[\\u{1F600}]/u]; })()", kNone,
     "b[0].lastIndex === 0 && b[0].sticky && b[1].hasIndices"},
    {"map", "new Map([[1, 'one'], ['k', { v: [1] }], [{ key: true }, new Set([1])], [NaN, -0]])", kNone,
     "b.get(1) === 'one' && Object.is(b.get(NaN), -0)"},
    {"set", "new Set([1, 'a', { o: 1 }, [2]])", kNone, "b.has('a')"},
    {"array buffer", "new Uint8Array([1, 2, 3, 250]).buffer", "(v) => [v]", nullptr},
    {"empty array buffer", "new ArrayBuffer(0)", "(v) => [v]", nullptr},
    {"integer views", "new Int8Array([1, -2, 127])", "(v) => [v.buffer]", nullptr},
    {"every typed array kind",
     "['Int8Array', 'Uint8Array', 'Uint8ClampedArray', 'Int16Array', 'Uint16Array', 'Int32Array',"
     " 'Uint32Array', 'Float32Array', 'Float64Array'].map((k) => new globalThis[k]([1, -2, 300.5, NaN]))"
     ".concat([new BigInt64Array([-1n, 2n ** 62n]), new BigUint64Array([2n ** 64n - 1n])])",
     "(v) => v.map((view) => view.buffer)", "b[2][2] === 255 && b[10][0] === 2n ** 64n - 1n"},
    {"view over part of a buffer", "new Float64Array(new ArrayBuffer(64), 8, 3).fill(1.5)",
     "(v) => [v.buffer]", "b.buffer.byteLength === 64 && b[2] === 1.5"},
    {"data view", "new DataView(new Uint8Array([1, 2, 3, 4, 5, 6]).buffer, 2, 3)", "(v) => [v.buffer]",
     "b.getUint8(0) === 3"},
    {"views sharing one buffer keep sharing it",
     "(() => { const buffer = new Uint8Array([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]).buffer;"
     " return [new Uint8Array(buffer, 4, 4), new Int32Array(buffer), new DataView(buffer, 8)]; })()",
     "(v) => [v[0].buffer]", "(b[0][0] = 99, b[1][1] === 0x07060563)"},
    {"several buffers in one value",
     "({ pixels: new Uint8Array([9, 8, 7]), header: new Uint16Array([1, 2]), raw: new ArrayBuffer(5) })",
     "(v) => [v.header.buffer, v.raw, v.pixels.buffer]", nullptr},
    {"errors of every class",
     "[new Error('plain'), new EvalError('e'), new RangeError('r'), new ReferenceError('x'),"
     " new SyntaxError('s'), new TypeError('t'), new URIError('u')]",
     kNone, "b[2] instanceof RangeError && b[6].message === 'u'"},
    {"error subclass takes the class its name selects", "new (class MyError extends TypeError {})('sub')",
     kNone, "b.constructor === TypeError"},
    {"error renamed to a known class",
     "(() => { const e = new Error('renamed'); e.name = 'RangeError'; return e; })()", kNone,
     "b instanceof RangeError"},
    {"error with an unknown name",
     "(() => { const e = new TypeError('odd'); e.name = 'NotAKnownName'; return e; })()", kNone,
     "b.constructor === Error && b.name === 'Error'"},
    {"error without message, own properties dropped", "Object.assign(new Error(), { extra: 1 })", kNone,
     "!('extra' in b) && !Object.hasOwn(b, 'message')"},
    {"error cause", "new Error('outer', { cause: { code: 7, inner: new RangeError('inner') } })", kNone,
     "b.cause.inner instanceof RangeError"},
    {"object cycle", "(() => { const o = { name: 'loop' }; o.self = o; o.list = [o]; return o; })()", kNone,
     "b.self === b && b.list[0] === b"},
    {"map and set containing themselves",
     "(() => { const m = new Map(); m.set('me', m); const s = new Set(); s.add(s); return [m, s]; })()",
     kNone, "b[0].get('me') === b[0] && b[1].has(b[1])"},
    {"many objects with sharing and a cycle while a mark exists elsewhere",
     "(() => { __tovarinMarkUncloneable({}); const shared = { n: 1 };"
     " const list = Array.from({ length: 40 }, (_, i) => ({ i, shared })); list.push(list); return list; })()", kNone,
     "b[0].shared === b[39].shared && b[40] === b"},
    {"shared references",
     "(() => { const shared = { n: 1 }; return { x: shared, y: shared, z: [shared] }; })()", kNone,
     "b.x === b.y && b.z[0] === b.x"},
    {"deep nesting",
     "(() => { let v = { leaf: true }; for (let i = 0; i < 2000; ++i) v = [v]; return v; })()", kNone,
     nullptr},
};

// A test name from a case name: letters and digits, other runs as one underscore.
std::string caseName(const char* text) {
    std::string name;
    for (const char* c = text; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            name += *c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    return name;
}

std::string checkSource(const CloneCase& row) {
    std::string source = "sameShape(reference, copy)";
    if (row.extra != nullptr) {
        source = "(" + source + ", ((b) => " + row.extra + ")(copy) ? 'same' : 'extra check failed')";
    }
    return source;
}

// Makes the reference value in `realm` and compares the global `copy` with it there.
std::string compareIn(CloneRealm& realm, const CloneCase& row) {
    realm.eval(std::string("globalThis.reference = (") + row.make + ");");
    return realm.evalString(checkSource(row));
}

class CloneValueTable : public ::testing::TestWithParam<CloneCase> {
protected:
    void SetUp() override {
        source_.eval(kPrelude);
        target_.eval(kPrelude);
    }

    CloneRealm source_{"source"};
    CloneRealm target_{"target"};
};

TEST_P(CloneValueTable, NativeCloneWithinTheRealm) {
    const CloneCase& row = GetParam();
    const ClonePacket packet = source_.clone->serializeClone(source_.eval(row.make));
    source_.setGlobal("copy", source_.clone->deserializeClone(packet));
    EXPECT_EQ(compareIn(source_, row), "same");
}

TEST_P(CloneValueTable, NativeCloneIntoAnotherRealm) {
    const CloneCase& row = GetParam();
    const ClonePacket packet = source_.clone->serializeClone(source_.eval(row.make));
    target_.setGlobal("copy", target_.clone->deserializeClone(packet));
    EXPECT_EQ(compareIn(target_, row), "same");
}

TEST_P(CloneValueTable, NativeTransferIntoAnotherRealmDetachesTheListedBuffers) {
    const CloneCase& row = GetParam();
    source_.eval(std::string("globalThis.value = (") + row.make + "); globalThis.list = (" + row.transfer +
                 ")(value);");
    const std::vector<jsi::Value> list = source_.evalList("list");
    TransferPacket packet = source_.clone->serializeTransfer(source_.eval("value"), list);
    EXPECT_TRUE(source_.eval("list.every((buffer) => buffer.byteLength === 0)").getBool());
    target_.setGlobal("copy", target_.clone->deserializeTransfer(std::move(packet)));
    EXPECT_FALSE(packet);
    EXPECT_EQ(compareIn(target_, row), "same");
}

TEST_P(CloneValueTable, ScriptStructuredCloneWithTransfer) {
    const CloneCase& row = GetParam();
    source_.eval(std::string("globalThis.value = (") + row.make + "); globalThis.list = (" + row.transfer +
                 ")(value); globalThis.copy = structuredClone(value, { transfer: list });");
    EXPECT_TRUE(source_.eval("list.every((buffer) => buffer.byteLength === 0)").getBool());
    EXPECT_EQ(compareIn(source_, row), "same");
}

INSTANTIATE_TEST_SUITE_P(Values, CloneValueTable, ::testing::ValuesIn(kCloneCases),
                         [](const auto& info) { return caseName(info.param.name); });

// The comparison itself must see the faults a broken clone would have.
TEST(CloneValueComparison, SeesEveryKindOfDifference) {
    CloneRealm realm;
    realm.eval(kPrelude);
    EXPECT_EQ(realm.evalString(R"js(
        const shared = {};
        const pairs = [
          [{ a: 1 }, { a: 2 }],
          [[1, , 3], [1, undefined, 3]],
          [{ x: shared, y: shared }, { x: {}, y: {} }],
          [(() => { const o = {}; o.self = o; return o; })(), { self: { self: {} } }],
          [new (class A {})(), new (class A {})()],
          [new Date(1), new Date(2)],
          [/a/g, /a/i],
          [new Uint8Array([1]), new Int8Array([1])],
          [new Uint8Array([1, 2]).subarray(1), new Uint8Array([2])],
          [new Map([[1, 2]]), new Map([[2, 1]])],
          [new RangeError('m'), new TypeError('m')],
          [Object.defineProperty({}, 'h', { value: 1 }), Object.defineProperty({}, 'h', { value: 1, enumerable: true })],
          [{}, { [Symbol('s')]: 1 }],
          [-0, 0],
        ];
        pairs.map(([a, b], i) => { try { sameShape(a, b); return i + ':missed'; } catch (e) { return 'seen'; } })
          .filter((r) => r !== 'seen').join() || 'all seen'
    )js"),
              "all seen");
}

// -- values browsers refuse

struct RefusedCase {
    const char* name;
    const char* make;
};

void PrintTo(const RefusedCase& row, std::ostream* out) {
    *out << row.name;
}

const RefusedCase kRefusedCases[] = {
    {"arrow function", "() => 1"},
    {"function", "(function f() {})"},
    {"class", "(class K {})"},
    {"method inside an object", "({ f() {} })"},
    {"symbol", "Symbol('s')"},
    {"symbol inside an array", "[1, Symbol.iterator]"},
    {"function inside a map", "new Map([[1, () => 0]])"},
    {"weak map", "new WeakMap()"},
    {"weak set", "new WeakSet()"},
    {"weak ref", "new WeakRef({})"},
    {"promise", "Promise.resolve(1)"},
    {"proxy", "new Proxy({}, {})"},
    {"global object", "globalThis"},
    {"generator", "(function* () {})()"},
    {"detached buffer inside the value",
     "(() => { const b = new ArrayBuffer(8); structuredClone(b, { transfer: [b] }); return { b }; })()"},
    {"platform object", "platformObject"},
    {"platform object inside an object", "({ inner: [platformObject] })"},
    {"webassembly module", "new WebAssembly.Module(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]))"},
    {"marked object", "(() => { const o = { a: 1 }; __tovarinMarkUncloneable(o); return o; })()"},
    {"marked array", "(() => { const a = [1]; __tovarinMarkUncloneable(a); return a; })()"},
    {"marked object inside a set inside an array",
     "(() => { const o = {}; __tovarinMarkUncloneable(o); return [new Set([1, { deep: o }])]; })()"},
    {"marked object as an error cause",
     "(() => { const o = {}; __tovarinMarkUncloneable(o); return [new Error('outer', { cause: o })]; })()"},
    {"marked object as a map key",
     "(() => { const o = {}; __tovarinMarkUncloneable(o); return new Map([[o, 1]]); })()"},
    {"marked object behind a cycle", "(() => { const o = {}; __tovarinMarkUncloneable(o); const c = { o }; "
                                     "c.self = c; return { c, list: [, , c] }; })()"},
    // Reached through reads that run getters.
    {"marked object returned by a getter",
     "(() => { const o = {}; __tovarinMarkUncloneable(o); return { a: 1, get g() { return o; } }; })()"},
    {"marked object returned by an array element's getter",
     "(() => { const o = {}; __tovarinMarkUncloneable(o); const a = [1, 2];"
     " Object.defineProperty(a, 1, { get: () => o, enumerable: true }); return a; })()"},
    {"marked object deep inside what a getter returns",
     "(() => { const o = {}; __tovarinMarkUncloneable(o); return { get g() { return { list: [new Set([o])] }; } };"
     " })()"},
    {"marked object behind a getter of a map value",
     "(() => { const o = {}; __tovarinMarkUncloneable(o); return new Map([[1, { get g() { return o; } }]]); })()"},
    {"marked object put into a later property by a getter",
     "(() => { const o = {}; __tovarinMarkUncloneable(o); const later = {};"
     " return { get first() { later.x = o; return 1; }, later }; })()"},
    {"marked object as the cause of an error a getter returns",
     "(() => { const o = {}; __tovarinMarkUncloneable(o);"
     " return { get e() { return new Error('x', { cause: o }); } }; })()"},
    // Reached without getters, along each path the serialiser takes.
    {"marked object as a nested property",
     "(() => { const o = {}; __tovarinMarkUncloneable(o); return { a: { b: { c: o } } }; })()"},
    {"marked object as an array element", "(() => { const o = {}; __tovarinMarkUncloneable(o); return [1, [2, o]]; })()"},
    {"marked object as a set entry", "(() => { const o = {}; __tovarinMarkUncloneable(o); return new Set([1, o]); })()"},
    {"marked object as a map value", "(() => { const o = {}; __tovarinMarkUncloneable(o); return new Map([[1, o]]); })()"},
    {"marked date", "(() => { const d = new Date(0); __tovarinMarkUncloneable(d); return { d }; })()"},
    // Objects whose values the serialiser does not read further are looked at each time they are
    // reached, never listed as seen: marked ones are refused wherever they are.
    {"marked typed array as a map value",
     "(() => { const t = new Uint8Array(2); __tovarinMarkUncloneable(t); return new Map([[1, t]]); })()"},
    {"marked buffer reached beside an unmarked view of it",
     "(() => { const b = new ArrayBuffer(4); __tovarinMarkUncloneable(b); return { v: new Uint8Array(b), b }; })()"},
    // The serialiser writes a view's buffer with the view.
    {"marked buffer reached only through a typed array",
     "(() => { const b = new ArrayBuffer(4); __tovarinMarkUncloneable(b); return { v: new Uint8Array(b, 1) }; })()"},
    {"marked buffer reached only through a view a getter returns",
     "(() => { const b = new ArrayBuffer(4); __tovarinMarkUncloneable(b);"
     " return { get v() { return new Float32Array(b); } }; })()"},
    {"marked buffer reached only through a data view",
     "(() => { const b = new ArrayBuffer(4); __tovarinMarkUncloneable(b); return [new DataView(b)]; })()"},
    {"marked regular expression reached a second time",
     "(() => { const r = /x/g; const plain = /y/; __tovarinMarkUncloneable(r); return [plain, plain, { r }, r]; })()"},
    {"marked boxed number inside a set", "(() => { const n = new Number(1); __tovarinMarkUncloneable(n); "
                                         "return new Set([new Number(2), n]); })()"},
    {"marked error as an array element",
     "(() => { const e = new TypeError('t'); __tovarinMarkUncloneable(e); return [1, e]; })()"},
    // Graphs of more objects than the search's first table of seen objects holds.
    {"marked object after forty others that share a child",
     "(() => { const o = {}; __tovarinMarkUncloneable(o); const shared = { s: 1 };"
     " const list = Array.from({ length: 40 }, (_, i) => ({ i, shared })); list.push({ last: [o] }); return list; })()"},
    {"marked object behind a long cycle",
     "(() => { const o = {}; __tovarinMarkUncloneable(o); const head = { n: 0 }; let node = head;"
     " for (let i = 1; i < 40; i++) { node.next = { n: i }; node = node.next; } node.next = head; node.tail = o;"
     " return head; })()"},
};

class RefusedValueTable : public ::testing::TestWithParam<RefusedCase> {
protected:
    void SetUp() override {
        // An object with an internal field, as the runtime's host objects are made.
        V8JsiRuntime::V8Scope scope(*realm_.runtime);
        v8::Isolate* isolate = realm_.runtime->isolate();
        const v8::Local<v8::ObjectTemplate> objectTemplate = v8::ObjectTemplate::New(isolate);
        objectTemplate->SetInternalFieldCount(1);
        const v8::Local<v8::Object> object =
            objectTemplate->NewInstance(realm_.runtime->context()).ToLocalChecked();
        realm_.setGlobal("platformObject", realm_.runtime->toJsi(object));
    }

    CloneRealm realm_;
};

TEST_P(RefusedValueTable, NativeCloneAndTransferRefuseWithoutDetachingAnything) {
    const RefusedCase& row = GetParam();
    const DataCloneError cloneError =
        expectCloneError([&] { realm_.clone->serializeClone(realm_.eval(row.make)); });
    EXPECT_EQ(cloneError.reason(), DataCloneErrorReason::UnsupportedValue);
    EXPECT_EQ(std::string(cloneError.what()), kUnsupported);

    realm_.eval("globalThis.listed = new ArrayBuffer(4);");
    const std::vector<jsi::Value> list = realm_.evalList("[listed]");
    const DataCloneError transferError =
        expectCloneError([&] { realm_.clone->serializeTransfer(realm_.eval(row.make), list); });
    EXPECT_EQ(transferError.reason(), DataCloneErrorReason::UnsupportedValue);
    EXPECT_EQ(realm_.eval("listed.byteLength").getNumber(), 4);
}

TEST_P(RefusedValueTable, ScriptGetsADataCloneErrorDomException) {
    const RefusedCase& row = GetParam();
    EXPECT_EQ(
        realm_.evalString(std::string("(() => { try { structuredClone(") + row.make +
                          "); return 'cloned'; } catch (e) {"
                          " return [e instanceof DOMException, e.name, e.code, e.message].join(); } })()"),
        "true,DataCloneError,25," + std::string(kUnsupported));
}

INSTANTIATE_TEST_SUITE_P(Values, RefusedValueTable, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return caseName(info.param.name); });

} // namespace
} // namespace tovarin::js_runtime::v8_engine

namespace tovarin::js_runtime::v8_engine {
namespace {

// -- values whose reads run getters, once the realm has marked objects

// A description of a clone (shapes, sharing, holes, entries, error parts) and the log the getters
// wrote; the engine's own serialiser in a realm without marks is the reference.
constexpr std::string_view kDescribe = R"js(
globalThis.describe = (value, log) => {
  const ids = new Map();
  const d = (v) => {
    if (v === null || typeof v !== 'object') return typeof v === 'bigint' ? v + 'n' : JSON.stringify(v) ?? String(v);
    if (ids.has(v)) return '#' + ids.get(v);
    ids.set(v, ids.size);
    const tag = Object.prototype.toString.call(v).slice(8, -1);
    if (v instanceof Map) return tag + '{' + [...v].map(([k, x]) => d(k) + '=>' + d(x)).join() + '}';
    if (v instanceof Set) return tag + '{' + [...v].map(d).join() + '}';
    if (v instanceof Error)
      return [tag, v.name, v.message, typeof v.stack, 'cause' in v ? d(v.cause) : '-',
              Object.getOwnPropertyNames(v).sort()].join('|');
    if (ArrayBuffer.isView(v) || v instanceof Date || v instanceof RegExp) return tag + ':' + String(v);
    const holes = Array.isArray(v) ? 'len' + v.length + ':' : '';
    return tag + '{' + holes + Object.keys(v).map((k) => k + ':' + d(v[k])).join() + '}';
  };
  return d(value) + ' log:' + log.join();
};
)js";

const char* const kGetterValues[] = {
    // getters run once each, depth first, in property order
    "{ a: 1, get b() { log.push('b'); return { get c() { log.push('c'); return [1, 2]; } }; }, d: 'x' }",
    // a getter that deletes a later property and changes one not yet read
    "(() => { const later = { v: 1 }; return { get first() { log.push('first'); delete this.gone; later.v = 2;"
    " return 0; }, gone: 1, later }; })()",
    // an array with holes, an element getter and a named property
    "(() => { const a = [1, , 3]; Object.defineProperty(a, 2, { get() { log.push('el'); return { n: 3 }; },"
    " enumerable: true }); a.extra = 'e'; a.length = 6; return a; })()",
    // sharing and a cycle through what getters return
    "(() => { const shared = { s: 1 }; const root = { one: shared, get two() { log.push('two'); return shared; } };"
    " root.self = root; return root; })()",
    // map and set entries, a leaf and an error with a cause, beside a getter
    "(() => ({ get m() { log.push('m'); return new Map([[{ k: 1 }, new Set([new Date(0)])]]); },"
    " e: new RangeError('r', { cause: { get c() { log.push('cause'); return 5; } } }),"
    " t: new Uint8Array([1, 2]), big: 10n }))()",
    // errors whose message, stack and cause are not own data, and a stack getter on the prototype
    "(() => { const plain = new Error(); const odd = new TypeError('t'); Object.defineProperty(odd, 'stack',"
    " { value: 5 }); Object.defineProperty(odd, 'cause', { get() { log.push('cause'); return 1; } });"
    " const proto = Object.create(Error.prototype, { stack: { get() { log.push('proto stack'); return 'S'; } } });"
    " const inherited = Object.setPrototypeOf(new Error('i'), proto); delete inherited.stack;"
    " return { get first() { log.push('first'); return 0; }, plain, odd, inherited }; })()",
    // a getter that throws: the exception reaches the caller and later getters never run
    "({ get a() { log.push('a'); throw new TypeError('from getter'); }, get b() { log.push('b'); return 1; } })",
};

TEST(CloneWithMarks, ValuesWhoseReadsRunGettersCloneAsWithoutMarks) {
    CloneRealm reference("reference");
    CloneRealm marked("marked");
    marked.eval("__tovarinMarkUncloneable({});");
    for (CloneRealm* realm : {&reference, &marked}) {
        realm->eval(kDescribe);
    }
    for (const char* make : kGetterValues) {
        SCOPED_TRACE(make);
        const std::string script = std::string("(() => { const log = []; const value = ") + make +
                                   "; try { return describe(structuredClone(value), log); }"
                                   " catch (e) { return e.name + ': ' + e.message + ' log:' + log.join(); } })()";
        const std::string expected = reference.evalString(script);
        EXPECT_EQ(marked.evalString(script), expected);
        EXPECT_EQ(expected.find("DataCloneError"), std::string::npos) << expected;
    }
}

} // namespace
} // namespace tovarin::js_runtime::v8_engine

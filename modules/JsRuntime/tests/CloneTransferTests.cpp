// Transfer lists, zero-copy hand-over of buffer contents, packets crossing isolates and threads,
// unreadable packets, and failures raised while a value is written.

#include "CloneTestSupport.h"
#include "tovarin/js_runtime/detail/PacketFactory.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace tovarin::js_runtime::v8_engine {
namespace {

using detail::PacketFactory;
using test::CloneRealm;
using test::expectCloneError;
using test::kUnsupported;
namespace jsi = facebook::jsi;

struct TransferListCase {
    const char* name;
    const char* list; // script expression of the transfer list; `buffer` is an attached 8-byte buffer
    DataCloneErrorReason reason;
    const char* text;
    // What script sees instead, where its own checks refuse the list before the engine sees it.
    const char* scriptOutcome = nullptr;
};

constexpr const char* kNotABuffer = "Transfer list contains a value that is not an ArrayBuffer";

const TransferListCase kTransferListCases[] = {
    {"plain object", "[buffer, {}]", DataCloneErrorReason::InvalidTransfer, kNotABuffer},
    {"view instead of its buffer", "[new Uint8Array(buffer)]", DataCloneErrorReason::InvalidTransfer,
     kNotABuffer},
    {"number", "[buffer, 1]", DataCloneErrorReason::InvalidTransfer, kNotABuffer,
     "false,TypeError,,transfer items must be objects,8"},
    {"same buffer twice", "[buffer, buffer]", DataCloneErrorReason::DuplicateTransfer,
     "Transfer list contains the same ArrayBuffer more than once"},
    {"detached buffer", "[buffer, detached]", DataCloneErrorReason::DetachedTransfer,
     "Transfer list contains a detached ArrayBuffer"},
    {"buffer of a WebAssembly memory", "[buffer, new WebAssembly.Memory({ initial: 1 }).buffer]",
     DataCloneErrorReason::InvalidTransfer, "Transfer list contains an ArrayBuffer that cannot be detached"},
};

class TransferListRefusal : public ::testing::TestWithParam<TransferListCase> {
protected:
    void SetUp() override {
        realm_.eval(
            "globalThis.buffer = new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]).buffer;"
            "globalThis.detached = new ArrayBuffer(2); structuredClone(detached, { transfer: [detached] });");
    }

    CloneRealm realm_;
};

TEST_P(TransferListRefusal, NativeCallersGetTheReasonAndTheListStaysAttached) {
    const TransferListCase& row = GetParam();
    const std::vector<jsi::Value> list = realm_.evalList(row.list);
    const DataCloneError error =
        expectCloneError([&] { realm_.clone->serializeTransfer(realm_.eval("buffer"), list); });
    EXPECT_EQ(error.reason(), row.reason);
    EXPECT_STREQ(error.what(), row.text);
    EXPECT_EQ(realm_.eval("buffer.byteLength").getNumber(), 8);
}

TEST_P(TransferListRefusal, ScriptGetsADomExceptionWithTheText) {
    const TransferListCase& row = GetParam();
    EXPECT_EQ(
        realm_.evalString(std::string("try { structuredClone(buffer, { transfer: ") + row.list +
                          " }); 'cloned' } catch (e) { [e instanceof DOMException, e.name, e.code, e.message,"
                          " buffer.byteLength].join() }"),
        row.scriptOutcome != nullptr ? std::string(row.scriptOutcome)
                                     : std::string("true,DataCloneError,25,") + row.text + ",8");
}

void PrintTo(const TransferListCase& row, std::ostream* out) {
    *out << row.name;
}

INSTANTIATE_TEST_SUITE_P(Lists, TransferListRefusal, ::testing::ValuesIn(kTransferListCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// A getter that detaches a listed buffer while the value is written: the stream would refer to
// contents the packet no longer holds.
TEST(CloneTransfer, ABufferDetachedWhileTheValueIsWrittenFailsTheTransferAndDetachesNothingElse) {
    CloneRealm realm;
    realm.eval(R"js(
        globalThis.first = new ArrayBuffer(8);
        globalThis.second = new ArrayBuffer(8);
        globalThis.value = { get sneaky() { structuredClone(first, { transfer: [first] }); return 1; } };
    )js");
    const std::vector<jsi::Value> list = realm.evalList("[first, second]");
    const DataCloneError error =
        expectCloneError([&] { realm.clone->serializeTransfer(realm.eval("value"), list); });
    EXPECT_EQ(error.reason(), DataCloneErrorReason::InvalidTransfer);
    EXPECT_STREQ(error.what(), "Transfer list item changed during serialization");
    EXPECT_EQ(realm.evalString("[first.byteLength, second.byteLength].join()"), "0,8");

    realm.eval("globalThis.first = new ArrayBuffer(8);");
    EXPECT_EQ(
        realm.evalString("try { structuredClone(value, { transfer: [first, second] }); 'cloned' }"
                         " catch (e) { [e.name, e.message, first.byteLength, second.byteLength].join() }"),
        "DataCloneError,Transfer list item changed during serialization,0,8");
}

// The address of a buffer's contents, as the engine holds them.
const void* contentsOf(CloneRealm& realm, const jsi::Value& buffer) {
    V8JsiRuntime::V8Scope scope(*realm.runtime);
    return realm.runtime->toV8(buffer).As<v8::ArrayBuffer>()->GetBackingStore()->Data();
}

TEST(CloneTransfer, TransferredContentsMoveWithoutACopyInListOrder) {
    CloneRealm source("source");
    CloneRealm target("target");
    source.eval(
        "globalThis.a = new Uint8Array([1, 2, 3]).buffer; globalThis.b = new Uint8Array([9, 8]).buffer;"
        "globalThis.view = new Uint8Array(a);");
    const std::vector<jsi::Value> list = source.evalList("[b, a]");
    const void* contentsA = contentsOf(source, list[1]);

    TransferPacket packet = source.clone->serializeTransfer(source.eval("({ a, b, view })"), list);
    const auto* payload = static_cast<const V8TransferPayload*>(PacketFactory::payload(packet));
    ASSERT_EQ(payload->records.size(), 2u);
    EXPECT_EQ(payload->records[0].transferId, 0u);
    EXPECT_EQ(payload->records[1].transferId, 1u);
    EXPECT_EQ(payload->records[1].backingStore->Data(), contentsA);
    EXPECT_EQ(source.evalString("[a.byteLength, b.byteLength, view.length].join()"), "0,0,0");

    target.setGlobal("copy", target.clone->deserializeTransfer(std::move(packet)));
    EXPECT_EQ(contentsOf(target, target.eval("copy.a")), contentsA);
    EXPECT_EQ(
        target.evalString("[...new Uint8Array(copy.a), '|', ...new Uint8Array(copy.b), '|', ...copy.view,"
                          " copy.view.buffer === copy.a].join()"),
        "1,2,3,|,9,8,|,1,2,3,true");

    // An empty list gives a packet without records that reads as a clone.
    TransferPacket empty = source.clone->serializeTransfer(source.eval("[1, 'x']"), {});
    EXPECT_TRUE(static_cast<const V8TransferPayload*>(PacketFactory::payload(empty))->records.empty());
    target.setGlobal("copy", target.clone->deserializeTransfer(std::move(empty)));
    EXPECT_EQ(target.evalString("copy.join()"), "1,x");
}

void countRelease(void* /*data*/, std::size_t /*length*/, void* released) {
    static_cast<std::atomic<int>*>(released)->fetch_add(1);
}

TEST(CloneTransfer, AnUnreadTransferPacketReleasesTheContentsItHolds) {
    CloneRealm realm;
    static std::uint8_t bytes[16] = {7};
    std::atomic<int> released{0};
    {
        V8JsiRuntime::V8Scope scope(*realm.runtime);
        std::unique_ptr<v8::BackingStore> store =
            v8::ArrayBuffer::NewBackingStore(bytes, sizeof(bytes), countRelease, &released);
        realm.setGlobal("external", realm.runtime->toJsi(
                                        v8::ArrayBuffer::New(realm.runtime->isolate(), std::move(store))));
    }
    auto packet = std::make_unique<TransferPacket>(
        realm.clone->serializeTransfer(realm.eval("external"), realm.evalList("[external]")));
    EXPECT_EQ(realm.eval("external.byteLength").getNumber(), 0);
    EXPECT_EQ(released.load(), 0) << "the packet holds the contents";
    packet.reset();
    EXPECT_EQ(released.load(), 1);
}

TEST(CloneTransfer, TransferredContentsOutliveTheSendingRealm) {
    CloneRealm target("target");
    TransferPacket packet;
    {
        CloneRealm source("source");
        source.eval("globalThis.data = new Float64Array([0.25, 1e300]);");
        packet = source.clone->serializeTransfer(source.eval("data"), source.evalList("[data.buffer]"));
    }
    target.setGlobal("copy", target.clone->deserializeTransfer(std::move(packet)));
    EXPECT_EQ(target.evalString("copy.join()"), "0.25,1e+300");
}

TEST(CloneTransfer, AClonePacketIsReadAgainAndAgainIntoIndependentValues) {
    CloneRealm source("source");
    const ClonePacket packet =
        source.clone->serializeClone(source.eval("({ list: [1, 2], bytes: new Uint8Array(2) })"));
    source.setGlobal("first", source.clone->deserializeClone(packet));
    source.setGlobal("second", source.clone->deserializeClone(packet));
    EXPECT_EQ(source.evalString("first.list.push(3); first.bytes[0] = 5;"
                                "[first !== second, second.list.join(), second.bytes[0]].join()"),
              "true,1,2,0");

    // Another realm on another thread reads a copy of the packet.
    std::string seen;
    std::thread reader([copy = packet, &seen] {
        CloneRealm far("far");
        far.setGlobal("value", far.clone->deserializeClone(copy));
        seen = far.evalString("value.list.join() + '/' + value.bytes.length");
    });
    reader.join();
    EXPECT_EQ(seen, "1,2/2");
    EXPECT_TRUE(packet) << "reading leaves a clone packet as it was";
}

TEST(CloneTransfer, AScriptExceptionWhileWritingIsACloneFailureForNativeCallersOnly) {
    CloneRealm realm;
    realm.eval("globalThis.value = { get boom() { throw new RangeError('from getter'); } };");
    const DataCloneError error = expectCloneError([&] { realm.clone->serializeClone(realm.eval("value")); });
    EXPECT_EQ(error.reason(), DataCloneErrorReason::UnsupportedValue);
    EXPECT_EQ(std::string(error.what()), kUnsupported);

    try {
        realm.clone->serializeClone(realm.eval("value"),
                                    V8CloneTransfer::SerializationErrorMode::ScriptCaller);
        ADD_FAILURE() << "cloned";
    } catch (const jsi::JSError& scriptError) {
        EXPECT_EQ(scriptError.getMessage(), "from getter");
    }
    EXPECT_EQ(realm.evalString(
                  "try { structuredClone(value) } catch (e) { e.constructor.name + ': ' + e.message }"),
              "RangeError: from getter");
}

// Byte streams that the engine cannot read: a foreign version byte, garbage, a cut-off stream and
// a reference to a transferred buffer the payload does not carry.
TEST(CloneTransfer, UnreadablePacketsFailCleanlyAndATransferPacketIsEmptyAfterTheAttempt) {
    CloneRealm realm;
    const ClonePacket good =
        realm.clone->serializeClone(realm.eval("({ text: 'a long enough string', n: [1, 2, 3] })"));
    const std::vector<std::uint8_t>& bytes =
        static_cast<const V8ClonePayload*>(PacketFactory::payload(good).get())->bytes;

    const std::vector<std::vector<std::uint8_t>> streams = {
        {},
        {0xFF, 0x7F, 0x00},
        {0x12, 0x34, 0x56, 0x78},
        std::vector<std::uint8_t>(bytes.begin(),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2)),
    };
    const auto failsCleanly = [](auto&& read) {
        try {
            read();
            return false;
        } catch (const jsi::JSError&) {
            return true;
        } catch (const DataCloneError& error) {
            return error.reason() == DataCloneErrorReason::UnsupportedValue;
        }
    };
    for (const auto& stream : streams) {
        auto clonePayload = std::make_shared<V8ClonePayload>();
        clonePayload->bytes = stream;
        const ClonePacket packet = PacketFactory::clone(std::move(clonePayload));
        EXPECT_TRUE(failsCleanly([&] { realm.clone->deserializeClone(packet); }))
            << stream.size() << " bytes";

        auto transferPayload = std::make_unique<V8TransferPayload>();
        transferPayload->bytes = stream;
        TransferPacket transfer = PacketFactory::transfer(std::move(transferPayload));
        EXPECT_TRUE(failsCleanly([&] { realm.clone->deserializeTransfer(std::move(transfer)); }));
        EXPECT_FALSE(transfer);
        try {
            realm.clone->deserializeTransfer(std::move(transfer));
            ADD_FAILURE() << "read an empty packet";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Transfer packet is empty");
        }
    }

    // A stream that names transferred buffers, read without their records.
    realm.eval("globalThis.b = new ArrayBuffer(4);");
    const std::vector<jsi::Value> list = realm.evalList("[b]");
    TransferPacket withBuffer = realm.clone->serializeTransfer(realm.eval("b"), list);
    auto stripped = std::make_unique<V8TransferPayload>();
    stripped->bytes = static_cast<const V8TransferPayload*>(PacketFactory::payload(withBuffer))->bytes;
    TransferPacket strippedPacket = PacketFactory::transfer(std::move(stripped));
    EXPECT_TRUE(failsCleanly([&] { realm.clone->deserializeTransfer(std::move(strippedPacket)); }));

    try {
        realm.clone->deserializeClone(ClonePacket());
        ADD_FAILURE() << "read an empty packet";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Clone packet is empty");
    }
    EXPECT_EQ(realm.evalString("structuredClone('still works')"), "still works");
}

TEST(CloneTransfer, AnExpiredDeadlineWhileWritingUnwindsAsTerminationAndTheRealmRecovers) {
    using namespace std::chrono_literals;
    CloneRealm realm;
    realm.eval("globalThis.value = { get spin() { for (;;) {} } };");
    // A native caller gets the time-limit failure the realm entry reports, an ordinary exception.
    realm.runtime->armExecutionDeadline(50);
    try {
        (void)realm.clone->serializeClone(realm.eval("value"));
        ADD_FAILURE() << "finished";
    } catch (const jsi::JSINativeException& error) {
        EXPECT_STREQ(error.what(), std::string(kTimeLimitMessage).c_str());
    }
    realm.runtime->disarmExecutionDeadline();
    EXPECT_EQ(realm.evalString("structuredClone('after')"), "after");

    // From script, the clone lets the termination run on to the entry that armed the deadline.
    realm.runtime->armExecutionDeadline(50);
    try {
        realm.eval("structuredClone(value); 'finished'");
        ADD_FAILURE() << "finished";
    } catch (const jsi::JSINativeException& error) {
        EXPECT_STREQ(error.what(), std::string(kTimeLimitMessage).c_str());
    }
    realm.runtime->disarmExecutionDeadline();
    EXPECT_EQ(realm.evalString("structuredClone('again')"), "again");
}

// An interface of the realm's own script registered as serialisable, as the DOM and fetch scripts
// register theirs: its state, kept in a weak map out of the serialiser's sight, travels as the
// record its write function makes; the reading realm makes an object of its own prototype and its
// read function gives it that state.
constexpr std::string_view kTileInterface = R"js(
  globalThis.tiles = new WeakMap();
  globalThis.Tile = class Tile {
    constructor(name, bytes, n, flag) { tiles.set(this, { name, bytes, n, flag }); }
  };
  globalThis.tileText = (t) => {
    const s = tiles.get(t);
    if (s === undefined) return 'no tile';
    return [Object.getPrototypeOf(t) === Tile.prototype, s.name, Array.from(s.bytes).join('.'),
      s.bytes.constructor.name, Object.is(s.n, -0) ? '-0' : String(s.n), s.flag].join();
  };
  globalThis.writeTile = (t) => { const s = tiles.get(t); return s && [s.name, s.bytes, s.n, s.flag]; };
  globalThis.readTile = (made, f) => { tiles.set(made, { name: f[0], bytes: f[1], n: f[2], flag: f[3] }); };
)js";

constexpr std::string_view kTileOutcome = R"js(
  globalThis.outcome = (f) => { try { return String(f()); } catch (e) { return e.name; } };
)js";
constexpr const char* kTileRefused = "DataCloneError";

void registerTile(CloneRealm& realm, const char* write = "writeTile") {
    jsi::Runtime& rt = *realm.runtime;
    realm.eval(kTileInterface);
    realm.clone->registerSerialisable(
        jsi::String::createFromAscii(rt, "Tile"), jsi::String::createFromAscii(rt, "sunb"),
        realm.eval("Tile.prototype").asObject(rt), realm.eval(write).asObject(rt).asFunction(rt),
        realm.eval("readTile").asObject(rt).asFunction(rt));
}

TEST(CloneTransfer, ASerialisableInterfaceTravelsAsItsRecordIntoTheReadingRealmsOwnObjects) {
    CloneRealm source;
    registerTile(source);
    source.eval("globalThis.t = new Tile('n\\u00e4me', new Uint8Array([1, 2, 255]), -0, true);"
                "globalThis.u = new Tile('', new Uint8Array(0), NaN, false);");
    // Nested, repeated, as Map keys and Set members, within one realm.
    EXPECT_EQ(source.evalString(R"js(
        const c = structuredClone({ a: t, list: [t, u], m: new Map([[t, u]]), s: new Set([u]) });
        [tileText(c.a), tileText(c.list[1]), c.a === c.list[0], c.m.get(c.a) === c.list[1], c.s.has(c.list[1]),
         c.a !== t, tiles.get(c.a).bytes !== tiles.get(t).bytes].join('|')
    )js"),
              "true,näme,1.2.255,Uint8Array,-0,true|true,,,Uint8Array,NaN,false|true|true|true|true|true");

    // Into another realm that has the interface: its prototype, not the writer's.
    CloneRealm reader;
    registerTile(reader);
    const ClonePacket packet = source.clone->serializeClone(source.eval("[t, t]"));
    reader.setGlobal("got", reader.clone->deserializeClone(packet));
    EXPECT_EQ(reader.evalString("tileText(got[0]) + '|' + (got[0] === got[1])"),
              "true,näme,1.2.255,Uint8Array,-0,true|true");

    // A realm without it, or whose interface of that name holds other kinds, cannot make one: the
    // read fails whole and the realm goes on.
    CloneRealm bare;
    CloneRealm other;
    other.eval(kTileInterface);
    other.clone->registerSerialisable(
        jsi::String::createFromAscii(*other.runtime, "Tile"),
        jsi::String::createFromAscii(*other.runtime, "sunn"),
        other.eval("Tile.prototype").asObject(*other.runtime),
        other.eval("writeTile").asObject(*other.runtime).asFunction(*other.runtime),
        other.eval("readTile").asObject(*other.runtime).asFunction(*other.runtime));
    for (CloneRealm* realm : {&bare, &other}) {
        try {
            (void)realm->clone->deserializeClone(packet);
            ADD_FAILURE() << "read a tile without the interface";
        } catch (const jsi::JSError& error) {
            EXPECT_EQ(error.getMessage(), "Unable to deserialize cloned data");
        }
        EXPECT_EQ(realm->evalString("String(1 + 1)"), "2");
    }

    // Transferring the bytes' buffer beside the tile: the tile carries a copy, the buffer moves.
    const std::vector<jsi::Value> list = source.evalList("[tiles.get(t).bytes.buffer]");
    TransferPacket transfer =
        source.clone->serializeTransfer(source.eval("[t, tiles.get(t).bytes.buffer]"), list);
    EXPECT_EQ(source.evalString("String(tiles.get(t).bytes.length)"), "0");
    reader.setGlobal("moved", reader.clone->deserializeTransfer(std::move(transfer)));
    EXPECT_EQ(reader.evalString("tileText(moved[0]) + '|' + new Uint8Array(moved[1]).join('.')"),
              "true,näme,1.2.255,Uint8Array,-0,true|1.2.255");
}

// What a write function may not give (a field of another kind than the interface names, one no
// record holds, a detached one), an object that only borrows the prototype, and registrations that
// cannot be.
TEST(CloneTransfer, ASerialisableRecordHoldsOnlyWhatItCanCarry) {
    CloneRealm realm;
    registerTile(realm, "(t) => globalThis.record(t)");
    realm.eval(kTileOutcome);
    const struct {
        const char* record;
        const char* outcome;
    } cases[] = {
        {"['a', new Uint8Array(2), 1, true]", "true"},
        {"['a', new Uint8ClampedArray(2), 1, true]", kTileRefused},
        {"[1, new Uint8Array(2), 1, true]", kTileRefused},
        {"['a', new Uint8Array(2), 1]", kTileRefused},
        {"['a', new Uint8Array(2), 1, true, 2]", kTileRefused},
        {"['a', new Uint8Array(2), 1, {}]", kTileRefused},
        {"['a', new Uint8Array(2), 1, undefined]", kTileRefused},
        {"['a', new Float32Array(1), 1, true]", kTileRefused},
        {"(() => { const b = new Uint8Array(4); structuredClone(b.buffer, { transfer: [b.buffer] }); return "
         "['a', b, 1, true]; })()",
         kTileRefused},
    };
    for (const auto& c : cases) {
        realm.eval(std::string("globalThis.record = () => ") + c.record + ";");
        EXPECT_EQ(realm.evalString(
                      "outcome(() => Object.getPrototypeOf(structuredClone(new Tile())) === Tile.prototype)"),
                  c.outcome)
            << c.record;
    }
    // A write function that gives no array: no instance, copied as the plain object it is.
    realm.eval("globalThis.record = () => undefined;");
    EXPECT_EQ(
        realm.evalString(
            "outcome(() => { const o = Object.create(Tile.prototype); o.k = 1;"
            " const c = structuredClone(o); return Object.getPrototypeOf(c) === Object.prototype && c.k; })"),
        "1");
    jsi::Runtime& rt = *realm.runtime;
    for (const auto& [name, kinds] :
         {std::pair{"Tile", "sunb"},
          {"Other", ""},
          {"Other", "snx"},
          {"Other", "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"}}) {
        EXPECT_THROW(realm.clone->registerSerialisable(
                         jsi::String::createFromAscii(rt, name), jsi::String::createFromAscii(rt, kinds),
                         realm.eval("({})").asObject(rt), realm.eval("writeTile").asObject(rt).asFunction(rt),
                         realm.eval("readTile").asObject(rt).asFunction(rt)),
                     std::invalid_argument)
            << name << " " << kinds;
    }
}

// Every cut of a stream holding records, and records whose field count is damaged, fail whole.
TEST(CloneTransfer, DamagedSerialisableRecordsFailCleanly) {
    CloneRealm realm;
    registerTile(realm);
    const ClonePacket good =
        realm.clone->serializeClone(realm.eval("[new Tile('abc', new Uint8Array([9, 8]), 1.5, true), new "
                                               "Map([['k', new Tile('d', new Uint8Array(0), 2, false)]])]"));
    const std::vector<std::uint8_t>& bytes =
        static_cast<const V8ClonePayload*>(PacketFactory::payload(good).get())->bytes;
    std::vector<std::vector<std::uint8_t>> streams;
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        streams.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    }
    for (std::size_t at = 0; at + 1 < bytes.size(); ++at) {
        std::vector<std::uint8_t> damaged = bytes;
        damaged[at] = 0xFF;
        damaged[at + 1] = 0x7F;
        streams.push_back(std::move(damaged));
    }
    std::size_t failed = 0;
    std::size_t cutsFailed = 0;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const std::vector<std::uint8_t>& stream = streams[i];
        auto payload = std::make_shared<V8ClonePayload>();
        payload->bytes = stream;
        const ClonePacket packet = PacketFactory::clone(std::move(payload));
        try {
            realm.setGlobal("got", realm.clone->deserializeClone(packet));
            // A damaged byte may still spell a value; whatever was read is whole.
            (void)realm.evalString("JSON.stringify(got, (k, v) => typeof v === 'bigint' ? String(v) : v)");
        } catch (const jsi::JSError&) {
            ++failed;
        } catch (const DataCloneError&) {
            ++failed;
        }
        cutsFailed = i < bytes.size() ? failed : cutsFailed;
    }
    EXPECT_EQ(cutsFailed, bytes.size());
    EXPECT_GT(failed, cutsFailed);
    EXPECT_EQ(realm.evalString("tileText(structuredClone(new Tile('z', new Uint8Array([3]), 4, true)))"),
              "true,z,3,Uint8Array,4,true");
}

} // namespace
} // namespace tovarin::js_runtime::v8_engine

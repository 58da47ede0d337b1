// Cloning and transferring values between realms through Realm: packets read into other realms
// (one of them on another thread with a runtime of its own), transfers that detach their buffers,
// refusals as DataCloneError, and the guards every operation passes.

#include "RealmCoreTestSupport.h"
#include "engine/v8/V8CloneTransfer.h"
#include "tovarin/js_runtime/DataCloneError.h"
#include "tovarin/js_runtime/SessionExecutionControl.h"
#include "tovarin/js_runtime/detail/PacketFactory.h"

#include <array>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace tovarin::js_runtime::test {
namespace {

// Both realms come from one runtime, but only the sender is given the control, so pausing the
// session stops the sender while the receiver keeps working. The last test needs that difference.
class RealmClone : public ::testing::Test {
protected:
    // Declaration order matters here: withControl() reads control while sender is being
    // initialised, and the realms are destroyed before the runtime that made them.
    std::shared_ptr<SessionExecutionControl> control = std::make_shared<SessionExecutionControl>();
    JsRuntime runtime = makeRuntime();
    std::unique_ptr<Realm> sender = runtime.createRealm(withControl(realmOptions("sender")));
    std::unique_ptr<Realm> receiver = runtime.createRealm(realmOptions("receiver"));

    // A byteLength of 0 would not tell a detached buffer from an empty one, so the helper tries to
    // build a view, which throws on a detached buffer. It is a global of the sender, so scripts
    // can call it there and not in the receiver.
    void SetUp() override {
        // A detached buffer can no longer be viewed.
        (void)sender->evaluate("globalThis.isDetached = (b) => { try { new Uint8Array(b); return false; }"
                               " catch (e) { return true; } }",
                               "detached.js");
    }

    RealmOptions withControl(RealmOptions options) {
        options.sessionExecutionControl = control;
        return options;
    }

    // The text is built by a script inside the given realm, so value must be a handle of that same
    // realm. Plain JSON.stringify writes a Map or an ArrayBuffer as {}; the replacer spells them
    // out, so a Map of 1 to 'x' becomes {"map":[[1,"x"]]} and two copies can be compared by
    // content.
    static std::string json(Realm& realm, const ValueHandle& value) {
        const ValueHandle stringify =
            realm.evaluate("(v) => JSON.stringify(v, (k, x) => x instanceof Map ? { map: [...x] } :"
                           " x instanceof Date ? { date: x.getTime() } : x instanceof ArrayBuffer ? { bytes: "
                           "[...new Uint8Array(x)] } : x)",
                           "json.js");
        const std::array<NativeValue, 1> arguments{NativeValue(value)};
        return realm.string(realm.call(stringify, arguments));
    }
};

TEST_F(RealmClone, AClonePacketIsReadIntoOtherRealmsAsIndependentCopies) {
    const char* values[] = {
        "({ a: 1, list: [1, 'two', null, true], nested: { deep: [2.5] } })",
        "new Map([[1, 'x'], [2, 'y']])",
        "new Date(5)",
        "'text'",
        "new Uint8Array([1, 2, 3]).buffer",
    };
    for (const char* source : values) {
        SCOPED_TRACE(source);
        const ValueHandle original = sender->evaluate(source, "value.js");
        // The packet is const and is read twice below: reading a clone does not use it up, unlike
        // a transfer packet.
        const ClonePacket packet = sender->serializeClone(original);
        ASSERT_TRUE(packet);
        const ValueHandle first = receiver->deserializeClone(packet);
        const ValueHandle second = receiver->deserializeClone(packet);
        // Each side is turned into text in its own realm, since a handle is refused by a realm it
        // does not belong to.
        EXPECT_EQ(json(*receiver, first), json(*sender, original));
        EXPECT_EQ(json(*receiver, second), json(*sender, original));
        // Identity is compared for objects alone, because two equal strings such as 'text' are
        // strictly equal even when they are separate copies.
        if (receiver->kind(first) == ValueKind::Object) {
            EXPECT_FALSE(receiver->strictlyEquals(first, second));
        }
    }

    // Changing one copy leaves the other alone.
    const ClonePacket packet = sender->serializeClone(sender->evaluate("({ n: 1 })", "value.js"));
    const ValueHandle first = receiver->deserializeClone(packet);
    const ValueHandle second = receiver->deserializeClone(packet);
    receiver->setProperty(first, "n", 2);
    EXPECT_EQ(receiver->number(receiver->property(second, "n")), 1);
}

TEST_F(RealmClone, AClonePacketCrossesToARealmOnAnotherThread) {
    const ClonePacket packet =
        sender->serializeClone(sender->evaluate("({ greeting: 'hello', n: [1, 2] })", "v.js"));
    std::string seen;
    // The worker makes its own runtime and realm because a realm refuses calls from a thread that
    // does not own it. Only the packet crosses over, and what comes back is a plain string.
    std::thread worker([&] {
        JsRuntime workerRuntime = makeRuntime();
        std::unique_ptr<Realm> workerRealm = workerRuntime.createRealm(realmOptions("worker"));
        seen = json(*workerRealm, workerRealm->deserializeClone(packet));
    });
    // Joining before seen is read orders the worker's write ahead of the check and keeps the
    // captured locals alive while it runs.
    worker.join();
    EXPECT_EQ(seen, "{\"greeting\":\"hello\",\"n\":[1,2]}");
}

TEST_F(RealmClone, ATransferDetachesTheListedBuffersAndHandsTheirBytesOver) {
    // The buffer is also stored as a global, so the next script can put the same object into the
    // message and a later one can look at it after the transfer.
    const ValueHandle buffer =
        sender->evaluate("globalThis.buffer = new Uint8Array([9, 8, 7, 6]).buffer", "b.js");
    const ValueHandle message = sender->evaluate("({ buffer, label: 'frame' })", "m.js");
    const std::array<ValueHandle, 1> transfers{buffer};
    TransferPacket packet = sender->serializeTransfer(message, transfers);
    ASSERT_TRUE(packet);
    // The sender's own object still exists after serializing, but its length reads 0 and it can no
    // longer be viewed. Detaching happens when the packet is written, not when it is read.
    EXPECT_EQ(sender->string(sender->evaluate("buffer.byteLength + ' ' + isDetached(buffer)", "d.js")),
              "0 true");

    const ValueHandle received = receiver->deserializeTransfer(std::move(packet));
    // Looking at the moved-from packet is intended: deserializeTransfer empties the caller's
    // object, so the bytes can be handed over once and a second read is refused.
    EXPECT_FALSE(packet);
    EXPECT_EQ(json(*receiver, received), "{\"buffer\":{\"bytes\":[9,8,7,6]},\"label\":\"frame\"}");
    EXPECT_EQ(thrownMessage([&] { (void)receiver->deserializeTransfer(std::move(packet)); }),
              "Transfer packet is empty");

    // A packet whose byte stream cannot be read is consumed by the failed read as well.
    auto corrupt = std::make_unique<v8_engine::V8TransferPayload>();
    corrupt->bytes = {0xFF, 0x0F, 0x6F, 0x22, 0x7F};
    // The factory wraps the payload directly, which gives a packet that counts as filled although
    // serializeTransfer never wrote it. The read therefore gets past the empty check and fails in
    // the engine.
    TransferPacket unreadable = detail::PacketFactory::transfer(std::move(corrupt));
    // The engine's own error, a script error, leaves the outermost entry as JsException.
    EXPECT_THROW((void)receiver->deserializeTransfer(std::move(unreadable)), JsException);
    EXPECT_FALSE(unreadable);
    EXPECT_EQ(thrownMessage([&] { (void)receiver->deserializeTransfer(std::move(unreadable)); }),
              "Transfer packet is empty");

    // Without a transfer list the packet reads as a clone would, and is consumed all the same.
    TransferPacket plain = sender->serializeTransfer(sender->evaluate("[1, 2]", "p.js"), {});
    EXPECT_EQ(json(*receiver, receiver->deserializeTransfer(std::move(plain))), "[1,2]");
    EXPECT_FALSE(plain);
}

TEST_F(RealmClone, RefusedValuesAndTransferListsAreDataCloneErrorsThatDetachNothing) {
    const ValueHandle buffer = sender->evaluate("globalThis.kept = new ArrayBuffer(8)", "b.js");
    const ValueHandle notABuffer = sender->evaluate("({})", "o.js");
    struct Case {
        const char* value;
        // An empty list makes the loop below call serializeClone; any other list goes to
        // serializeTransfer.
        std::vector<ValueHandle> transfers;
        DataCloneErrorReason reason;
        const char* message; // empty: not checked
    };
    const Case cases[] = {
        {"(() => {})", {}, DataCloneErrorReason::UnsupportedValue, ""},
        {"({ kept })",
         {buffer, buffer},
         DataCloneErrorReason::DuplicateTransfer,
         "Transfer list contains the same ArrayBuffer more than once"},
        {"({ kept })",
         {notABuffer},
         DataCloneErrorReason::InvalidTransfer,
         "Transfer list contains a value that is not an ArrayBuffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const ValueHandle value = sender->evaluate(c.value, "v.js");
        try {
            if (c.transfers.empty()) {
                (void)sender->serializeClone(value);
            } else {
                (void)sender->serializeTransfer(value, c.transfers);
            }
            // Reached when the call returns normally. An exception of another type is not caught
            // here and fails the test through the framework.
            ADD_FAILURE() << "no exception";
        } catch (const DataCloneError& error) {
            EXPECT_EQ(error.reason(), c.reason);
            if (*c.message != '\0') {
                EXPECT_STREQ(error.what(), c.message);
            }
        }
        // Checked after every case. In the duplicate case the buffer itself could be transferred,
        // so it stays at 8 bytes only if the whole list is checked before anything is detached.
        EXPECT_EQ(sender->string(sender->evaluate("kept.byteLength + ' ' + isDetached(kept)", "d.js")),
                  "8 false");
    }

    // Bad handles in the list are refused before any buffer is looked at.
    const std::array<ValueHandle, 2> badList{buffer, ValueHandle{}};
    EXPECT_EQ(thrownMessage([&] { (void)sender->serializeTransfer(buffer, badList); }),
              "JavaScript value handle is empty");
    // The receiver shares the sender's runtime, yet its handle is refused: handles belong to a
    // realm, not to a runtime.
    const std::array<ValueHandle, 1> foreign{receiver->createObject()};
    EXPECT_EQ(thrownMessage([&] { (void)sender->serializeTransfer(buffer, foreign); }),
              "JavaScript value belongs to another realm");
    EXPECT_EQ(sender->string(sender->evaluate("kept.byteLength + ''", "d.js")), "8");
}

// A getter that runs into the watchdog while the value is written ends the clone as a script failure
// with its watchdog record, like any other entry, and the realm runs on.
TEST_F(RealmClone, AGetterThatRunsIntoTheWatchdogEndsTheCloneWithItsRecord) {
    const RealmOptions options = realmOptions("slow-getter");
    std::unique_ptr<Realm> realm = runtime.createRealm(options);
    // Evaluating this only defines the getter. Its endless loop starts when the serializer reads
    // the property.
    const ValueHandle value = realm->evaluate("({ get endless() { for (;;) {} } })", "getter.js");
    std::optional<Diagnostic> failure;
    // The short watchdog starts at the step under test, not at the realm's making or its set-up.
    realm->setWatchdogTimeout(std::chrono::milliseconds(50));
    // Handlers are tried in order, so JsException stands before std::exception. The other two
    // leave failure empty, and the assertion after them ends the test.
    try {
        (void)realm->serializeClone(value);
        ADD_FAILURE() << "the clone finished";
    } catch (const JsException& error) {
        failure = error.diagnostic();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not a script failure: " << error.what();
    } catch (...) {
        ADD_FAILURE() << "an exception of no standard type left the realm";
    }
    // The usual limit is put back before the realm is used again, or the checks below would also
    // have to finish within 50 ms.
    realm->setWatchdogTimeout(options.watchdogTimeout);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->phase, DiagnosticPhase::Watchdog);
    EXPECT_EQ(failure->cause, "execution-time-limit");
    EXPECT_EQ(realm->number(realm->evaluate("6 * 7", "after.js")), 42);
    const ValueHandle copy = realm->deserializeClone(realm->serializeClone(realm->evaluate("({ a: 1 })", "v.js")));
    EXPECT_EQ(realm->number(realm->property(copy, "a")), 1);
}

TEST_F(RealmClone, EmptyPacketsPausedSessionsAndOtherThreadsAreRefusedBeforeAnyEngineWork) {
    EXPECT_EQ(thrownMessage([&] { (void)sender->deserializeClone(ClonePacket{}); }), "Clone packet is empty");
    TransferPacket empty;
    EXPECT_EQ(thrownMessage([&] { (void)sender->deserializeTransfer(std::move(empty)); }),
              "Transfer packet is empty");

    // The value and both packets are made before the pause, since a paused sender would refuse to
    // make them. The transfer comes from the receiver so that the sender can read it at the end.
    const ValueHandle value = sender->evaluate("({ n: 1 })", "v.js");
    const ClonePacket clone = sender->serializeClone(value);
    TransferPacket transfer = receiver->serializeTransfer(receiver->evaluate("({ n: 2 })", "v.js"), {});

    control->setPauseReason(control->sessionPaused, true);
    const std::string paused = "Session execution is paused";
    EXPECT_EQ(thrownMessage([&] { (void)sender->serializeClone(value); }), paused);
    EXPECT_EQ(thrownMessage([&] { (void)sender->serializeTransfer(value, {}); }), paused);
    EXPECT_EQ(thrownMessage([&] { (void)sender->deserializeClone(clone); }), paused);
    EXPECT_EQ(thrownMessage([&] { (void)sender->deserializeTransfer(std::move(transfer)); }), paused);
    // A read refused by the pause leaves the packet filled, while a read that fails in the engine
    // consumes it. That is why the same packet can still be read once the pause is lifted.
    EXPECT_TRUE(transfer);
    // An empty packet is refused before the pause check.
    EXPECT_EQ(thrownMessage([&] { (void)sender->deserializeClone(ClonePacket{}); }), "Clone packet is empty");
    control->setPauseReason(control->sessionPaused, false);

    std::string fromOtherThread;
    // thrownMessage catches the exception on the new thread, where an escaping one would end the
    // process. The immediate join makes the string ready for the check.
    std::thread([&] {
        fromOtherThread = thrownMessage([&] { (void)sender->serializeClone(value); });
    }).join();
    EXPECT_EQ(fromOtherThread, "Realm accessed from a non-owner thread");

    EXPECT_EQ(json(*sender, sender->deserializeTransfer(std::move(transfer))), "{\"n\":2}");
}

} // namespace
} // namespace tovarin::js_runtime::test

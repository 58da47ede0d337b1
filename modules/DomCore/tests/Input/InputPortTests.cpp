/*
 * Feeds hand-built input records to a NativeInputPort and checks what comes out: task counts, the
 * realm's log, delivery receipts and diagnostics. The tests build an InputRealm, wrap events with
 * record() and post them through a port made from the realm's control. Posted work waits in the
 * realm until it is run, so the log is read before any receipt whose state depends on script.
 * Reading the log also empties it, and a later reading shows new entries alone. Closing,
 * re-creating or holding the realm between posting and reading is how the tests produce dropped
 * work.
 */
#include "InputTestSupport.h"

#include "os/InputClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tovarin::dom_core {
namespace {

using test::identity;
using test::InputRealm;

// Boundary, related target and CSS geometry keep their defaults here; a test that needs them sets
// them on the returned record before it builds the batch.
RoutedInputRecord record(const ExplicitInputTarget& target, os::InputEvent event) {
    RoutedInputRecord routed;
    routed.event = std::move(event);
    routed.target = target;
    return routed;
}

// The timestamp doubles as the x position, cut to an integer, so a log entry shows which record
// supplied the position: timestamp 11 gives x 11. The receipt is shared, and a caller that keeps
// its own pointer can read the state after the port has finished with the event.
os::MouseMoveEvent mouseMove(double dx, double timestamp, std::shared_ptr<os::InputDeliveryReceipt> receipt = nullptr) {
    os::MouseMoveEvent event;
    event.x = static_cast<std::int32_t>(timestamp);
    event.movementX = dx;
    event.identity = identity(timestamp);
    event.identity.deliveryReceipt = std::move(receipt);
    return event;
}

// Press and release differ in the state alone. The identity takes its default timestamp, which
// appears as 5 in the expected log entries.
os::KeyboardEvent key(std::int32_t state, std::shared_ptr<os::InputDeliveryReceipt> receipt = nullptr) {
    os::KeyboardEvent event;
    event.state = state;
    event.keyCode = os::KeyCode::KeyA;
    event.code = "KeyA";
    event.key = "a";
    event.identity = identity();
    event.identity.deliveryReceipt = std::move(receipt);
    return event;
}

// Tests compare the exact count, so a report made twice fails just as a missing one does.
// Diagnostics with other causes do not disturb the result.
std::size_t countCause(const std::vector<js_runtime::Diagnostic>& all, const std::string& cause) {
    std::size_t n = 0;
    for (const auto& d : all)
        n += d.cause == cause;
    return n;
}

// Merging has to keep the sum of the movements but the position and time of the newest record, and
// it must not leave the receipt of a merged record unsettled.
TEST(NativeInputPortTest, MergesMovesAndSettlesTheMergedRecords) {
    InputRealm realm;
    const NativeInputPort port(realm.control);
    auto first = std::make_shared<os::InputDeliveryReceipt>();
    auto second = std::make_shared<os::InputDeliveryReceipt>();
    const std::vector<RoutedInputRecord> batch = {record(realm.target(1), mouseMove(2, 10, first)),
                                                  record(realm.target(1), mouseMove(3, 11, second))};
    const InputPostResult result = port.postBatch(batch);
    EXPECT_EQ(result.status, js_runtime::CompletionPostOutcome::Posted);
    EXPECT_EQ(result.tasks, 1U);
    EXPECT_EQ(result.coalesced, 1U);
    // Movement 2 + 3 gives 5, while x and the timestamp are both 11, taken from the second record.
    // A merge that kept the first position would show 10.
    EXPECT_EQ(realm.log(), R"([["mouse","t1","mousemove",0,0,11,0,5,0,0,0,false,false,false,false,11,0,null]])");
    // Both receipts are settled although the two records became one task; the first would stay
    // open if the merge simply discarded its record.
    EXPECT_EQ(first->state.load(), os::kInputReceiptUnused);
    EXPECT_EQ(second->state.load(), os::kInputReceiptUnused);

    os::PointerMoveEvent pointer;
    pointer.identity = identity();
    // Three records are expected to give two tasks, with a pointer move standing between two mouse
    // moves for the same target.
    const std::vector<RoutedInputRecord> interleaved = {record(realm.target(1), mouseMove(1, 1)),
                                                        record(realm.target(1), pointer),
                                                        record(realm.target(1), mouseMove(1, 2))};
    EXPECT_EQ(port.postBatch(interleaved).tasks, 2U);
    // 1e308 + 1e308 is beyond the range of a double and would become infinity. Such a pair is not
    // merged: both moves are posted as tasks of their own and nothing counts as coalesced.
    const double huge = 1e308;
    const std::vector<RoutedInputRecord> overflowing = {record(realm.target(1), mouseMove(huge, 1)),
                                                        record(realm.target(1), mouseMove(huge, 2))};
    const InputPostResult appended = port.postBatch(overflowing);
    EXPECT_EQ(appended.tasks, 2U);
    EXPECT_EQ(appended.coalesced, 0U);
    realm.log();
}

TEST(NativeInputPortTest, ABadRecordIsRefusedAloneAndKeysDoNotStick) {
    InputRealm realm;
    const NativeInputPort port(realm.control);
    auto bad = std::make_shared<os::InputDeliveryReceipt>();
    auto press = std::make_shared<os::InputDeliveryReceipt>();
    // A click count of 3 is outside the accepted 1 or 2, so this record fails its check while its
    // neighbours in the batch are valid.
    os::MouseButtonEvent broken;
    broken.identity = identity();
    broken.identity.deliveryReceipt = bad;
    broken.clickCount = 3;
    // A key event has no pointer position to enter or leave with, so marking it as a boundary
    // event makes it invalid.
    RoutedInputRecord overKey = record(realm.target(1), key(os::kKeyPressed));
    overKey.boundary = RoutedInputBoundary::Over;
    // The bad records sit between the press and the release. If one of them stopped the batch, the
    // release would be lost and the page would see the key held down.
    const std::vector<RoutedInputRecord> batch = {record(realm.target(1), key(os::kKeyPressed, press)),
                                                  record(realm.target(1), broken), overKey,
                                                  record(realm.target(1), key(os::kKeyReleased))};
    const InputPostResult result = port.postBatch(batch);
    EXPECT_EQ(result.tasks, 2U);
    EXPECT_EQ(result.refused, 2U);
    // A refused record never reaches script, yet its receipt is settled as unused so that whoever
    // waits on it gets an answer.
    EXPECT_EQ(bad->state.load(), os::kInputReceiptUnused);
    // The last argument is the legacy key code.
    EXPECT_EQ(realm.log(), R"([["key","t1","keydown","KeyA","a",0,false,false,false,false,false,false,5,65],)"
                           R"(["key","t1","keyup","KeyA","a",0,false,false,false,false,false,false,5,65]])");
    EXPECT_EQ(press->state.load(), os::kInputReceiptTaken);
    const auto diagnostics = realm.diagnostics();
    // This must be an ASSERT: the next checks index two entries, which exist only if the count
    // holds. The reports come in batch order, the click before the key.
    ASSERT_EQ(countCause(diagnostics, "native-input-refused"), 2U);
    EXPECT_EQ(diagnostics[0].message, "Refused one native input record: Mouse button clickCount must be 1 or 2");
    EXPECT_EQ(diagnostics[1].message, "Refused one native input record: Boundary native input requires a pointer payload");
}

// A character outside the basic plane arrives as two UTF-16 units. 0xD83D (55357) and 0xDE00
// (56832) together encode U+1F600, and the page should get them in one task.
TEST(NativeInputPortTest, SurrogatePairsMakeOneCharacterTask) {
    InputRealm realm;
    const NativeInputPort port(realm.control);
    const auto unit = [](char16_t value, double timestamp) {
        os::InputCharacterEvent event;
        event.codeUnit = value;
        event.identity = identity(timestamp);
        return event;
    };
    const std::vector<RoutedInputRecord> pair = {record(realm.target(2), unit(0xD83D, 4)),
                                                 record(realm.target(2), unit(0xDE00, 4))};
    EXPECT_EQ(port.postBatch(pair).tasks, 1U);
    EXPECT_EQ(realm.log(), R"([["char","t2",[55357,56832],4]])");
    // The same two units with timestamps 4 and 5 are not joined; an equal timestamp is part of
    // what makes them a pair.
    const std::vector<RoutedInputRecord> apart = {record(realm.target(2), unit(0xD83D, 4)),
                                                  record(realm.target(2), unit(0xDE00, 5))};
    EXPECT_EQ(port.postBatch(apart).tasks, 2U);
    EXPECT_EQ(realm.log(), R"([["char","t2",[55357],4],["char","t2",[56832],5]])");
}

TEST(NativeInputPortTest, DispatchWordsButtonsAndPointerSettlement) {
    InputRealm realm;
    const NativeInputPort port(realm.control);
    os::MouseButtonEvent dbl;
    dbl.identity = identity();
    dbl.state = os::kMouseButtonDoubleClick;
    dbl.button = os::MouseButton::Middle;
    // mouseMove() sets x to 6, but the record carries CSS geometry with clientX 1.5. The log must
    // show 1.5, so the routed geometry wins over the event's own position.
    RoutedInputRecord over = record(realm.target(1), mouseMove(0, 6));
    over.boundary = RoutedInputBoundary::Over;
    over.relatedTarget = realm.target(2);
    over.hasCssGeometry = true;
    over.clientX = 1.5;
    os::StandardGamepadRecord pad;
    pad.id = "pad";
    pad.timestampSource = 1;
    // The gamepad record has an empty target and is still accepted; its log entry names no
    // element.
    const std::vector<RoutedInputRecord> batch = {record(realm.target(1), dbl), over, record({}, pad)};
    ASSERT_EQ(port.postBatch(batch).tasks, 3U);
    const std::string log = realm.log();
    EXPECT_NE(log.find(R"(["mouse","t1","dblclick",0,0,0,0,0,0,1,0,false,false,false,false,5,2,null])"), std::string::npos)
        << log;
    EXPECT_NE(log.find(R"(["mouse","t1","mouseover",0,0,1.5,0,0,0,0,0,false,false,false,false,6,0,"t2"])"),
              std::string::npos)
        << log;
    // A sampling-time record carries the input clock, never undefined (the realm's own clock).
    const std::size_t padAt = log.find(R"(["gamepad","snapshot","pad",0,true,)");
    ASSERT_NE(padAt, std::string::npos) << log;
    // The searched prefix is 35 characters long, so the number starts right behind it, and stod
    // stops at the first character after the number. Changing the prefix means changing this
    // offset.
    const double stamped = std::stod(log.substr(padAt + 35));
    EXPECT_GT(stamped, 0.0);
    EXPECT_LE(stamped, os::nativeInputTimestampMilliseconds());

    const auto pointerRecord = [&](std::int32_t state, std::shared_ptr<os::InputDeliveryReceipt> receipt) {
        os::PointerButtonEvent event;
        event.identity = identity();
        event.identity.deliveryReceipt = std::move(receipt);
        event.state = state;
        return record(realm.target(1), event);
    };
    // The script's answer matters for a release: false leaves the receipt unused, and undefined
    // counts as taken. A press settles as unused even when the answer is set to true.
    const struct {
        const char* answer;
        std::int32_t state;
        std::uint32_t settled;
    } cases[] = {{"false", os::kPointerButtonReleased, os::kInputReceiptUnused},
                 {"undefined", os::kPointerButtonReleased, os::kInputReceiptTaken},
                 {"true", os::kPointerButtonPressed, os::kInputReceiptUnused}};
    for (const auto& c : cases) {
        realm.realm->evaluate(std::string("pointerUpAnswer = ") + c.answer, "answer.js");
        auto receipt = std::make_shared<os::InputDeliveryReceipt>();
        port.post(pointerRecord(c.state, receipt));
        realm.log();
        EXPECT_EQ(receipt->state.load(), c.settled) << c.answer;
    }
}

TEST(NativeInputPortTest, StaleTargetsClosedRealmsAndTheHold) {
    InputRealm realm;
    const ExplicitInputTarget old = realm.target(1);
    const NativeInputPort oldPort(realm.control);
    realm.control->closeInput();
    // Three stale records in one batch must give one diagnostic that carries the count, not three
    // separate ones.
    const std::vector<RoutedInputRecord> three(3, record(old, key(os::kKeyPressed)));
    const InputPostResult closed = oldPort.postBatch(three);
    EXPECT_EQ(closed.status, js_runtime::CompletionPostOutcome::Refused);
    EXPECT_EQ(closed.tasks, 0U);
    auto diagnostics = realm.diagnostics();
    ASSERT_EQ(diagnostics.size(), 1U);
    EXPECT_EQ(diagnostics[0].message, "Discarded 3 native input task(s) for a stale realm generation");
    EXPECT_EQ(diagnostics[0].cause, "stale-realm-generation");
    EXPECT_EQ(diagnostics[0].moduleName, "dom-core");
    EXPECT_EQ(diagnostics[0].severity, js_runtime::DiagnosticSeverity::Warning);
    EXPECT_EQ(oldPort.postBatch({}).tasks, 0U);

    realm.open(); // a re-created realm
    const NativeInputPort port(realm.control);
    // The old target belongs to the generation before the reopening. It is refused alone, and the
    // record with a current target in the same batch still becomes a task.
    const std::vector<RoutedInputRecord> mixed = {record(old, key(os::kKeyPressed)),
                                                  record(realm.target(1), key(os::kKeyReleased))};
    const InputPostResult result = port.postBatch(mixed);
    EXPECT_EQ(result.tasks, 1U);
    EXPECT_EQ(result.refused, 1U);
    EXPECT_EQ(countCause(realm.diagnostics(), "stale-realm-generation"), 1U);
    realm.log();

    port.post(record(realm.target(1), key(os::kKeyPressed)));
    // The hold ends where it began, at false, and the key is dropped all the same: it is the
    // change that invalidates queued input, not the final value.
    port.setDispatchHeld(true);
    port.setDispatchHeld(false);
    EXPECT_EQ(realm.log(), "[]"); // posted before the hold changed: dropped
}

// Here the tasks were accepted before the close, so the loss shows only when the realm is
// destroyed with them still queued. The three drops are summed into one report.
TEST(NativeInputPortTest, DroppedTasksAreReportedOncePerClose) {
    InputRealm realm;
    const NativeInputPort port(realm.control);
    for (int i = 0; i < 3; ++i)
        port.post(record(realm.target(1), key(os::kKeyPressed)));
    realm.control->closeInput();
    realm.realm.reset(); // the queued tasks go unrun
    const auto diagnostics = realm.diagnostics();
    ASSERT_EQ(countCause(diagnostics, "stale-realm-generation"), 1U);
    EXPECT_EQ(diagnostics.back().message, "Discarded 3 native input task(s) for a stale realm generation");
}

// Three threads post, one flips the hold, and this thread drains and closes the realm. The
// interleaving varies, so no task count is checked, only that the port ends up closed and every
// thread can finish.
TEST(NativeInputPortTest, PostingRacesCloseAndTheHold) {
    InputRealm realm;
    const NativeInputPort port(realm.control);
    const ExplicitInputTarget target = realm.target(1);
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t)
        posters.emplace_back([&] {
            const std::vector<RoutedInputRecord> batch = {record(target, mouseMove(1, 1)), record(target, key(1)),
                                                          record(target, mouseMove(1, 2))};
            while (!stop.load())
                port.postBatch(batch);
        });
    std::thread holder([&] {
        bool held = false;
        while (!stop.load())
            port.setDispatchHeld(held = !held);
    });
    for (int i = 0; i < 200; ++i)
        realm.realm->drainMailbox();
    realm.control->closeInput();
    // The posters are still running here, which exercises posting against a realm that has already
    // closed.
    for (int i = 0; i < 20; ++i)
        realm.realm->drainMailbox();
    stop.store(true);
    // The threads hold references to this function's locals, so they must be joined before it
    // returns.
    for (std::thread& poster : posters)
        poster.join();
    holder.join();
    EXPECT_FALSE(port.open());
    realm.realm->drainMailbox();
}

} // namespace
} // namespace tovarin::dom_core

/*
 * Checks a gamepad record as a value that is copied, moved and validated. Apart from the test of
 * the kind words, the tests start from one fully filled, valid sample record. The move tests
 * compare numbers and texts separately, because a moved-from record keeps the former and loses the
 * latter. The validity test changes the sample a little for each case and looks for the matching
 * complaint.
 */
#include "os/StandardGamepad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

namespace {

using Kind = os::StandardGamepadRecordKind;

// The result must pass the validity check, because each case there expects its own change to be
// the sole cause of a complaint. Fields are filled with telling values so that one lost in a copy
// or move is noticed.
os::StandardGamepadRecord sampleRecord() {
    os::StandardGamepadRecord record;
    record.kind = Kind::Connected;
    record.deviceId = 0x1234'5678'9ABCull;
    record.id = "Wireless Controller with a name too long for any short-string buffer";
    record.index = 3;
    record.connected = true;
    record.timestamp = 1234.5;
    // Both ends of the allowed range, -1 and 1, are included, so the sample itself shows that the
    // limits are accepted.
    record.axes = {-1.0, 0.25, 0.0, 1.0};
    record.buttons[0] = {1.0, true, true};
    record.buttons[6] = {0.4, false, true};
    record.buttons[7] = {0.75, true, true};
    record.buttons[16] = {1.0, true, true};
    record.timestampSource = os::kGamepadTimestampIsSamplingTime;
    record.buttonLabels = {"cross", "circle", "square", "triangle"};
    record.steamHandle = 77;
    return record;
}

// Leaves out id and buttonLabels on purpose, so it also fits a moved-from record. Exact comparison
// of the doubles is right here, as values are copied and not computed.
void expectNumbersEqual(const os::StandardGamepadRecord& a, const os::StandardGamepadRecord& b) {
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.deviceId, b.deviceId);
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(a.connected, b.connected);
    EXPECT_EQ(a.timestamp, b.timestamp);
    EXPECT_EQ(a.axes, b.axes);
    EXPECT_EQ(a.buttons, b.buttons);
    EXPECT_EQ(a.timestampSource, b.timestampSource);
    EXPECT_EQ(a.steamHandle, b.steamHandle);
}

void expectTextsEmpty(const os::StandardGamepadRecord& record) {
    EXPECT_TRUE(record.id.empty());
    for (const auto& label : record.buttonLabels) EXPECT_TRUE(label.empty());
}

TEST(StandardGamepadRecord, CopyThenMoveKeepsEveryField) {
    const auto original = sampleRecord();
    os::StandardGamepadRecord copy = original;
    expectNumbersEqual(copy, original);
    EXPECT_EQ(copy.id, original.id);
    EXPECT_EQ(copy.buttonLabels, original.buttonLabels);

    os::StandardGamepadRecord moved = std::move(copy);
    expectNumbersEqual(moved, original);
    EXPECT_EQ(moved.id, original.id);
    EXPECT_EQ(moved.buttonLabels, original.buttonLabels);
    // The moved-from record keeps its numbers and has empty texts.
    expectNumbersEqual(copy, original);
    expectTextsEmpty(copy);
}

// The standard leaves a moved-from string valid but with unspecified content, so empty source
// texts are a promise the record itself has to keep.
TEST(StandardGamepadRecord, MoveAssignmentLeavesSourceTextsEmpty) {
    auto source = sampleRecord();
    source.buttonLabels = {"a", "", "x", ""}; // short texts live inside the string object
    os::StandardGamepadRecord target;
    // A move done by swapping would hand "old" to the source, and the check for empty texts would
    // catch it.
    target.id = "old";
    target = std::move(source);
    EXPECT_EQ(target.id, sampleRecord().id);
    EXPECT_EQ(target.buttonLabels[0], "a");
    EXPECT_EQ(target.buttonLabels[2], "x");
    expectNumbersEqual(source, target);
    expectTextsEmpty(source);

    // A move that empties its source without first checking for itself would wipe the id here.
    auto& self = target;
    target = std::move(self); // self-move keeps the record intact
    EXPECT_EQ(target.id, sampleRecord().id);
}

TEST(StandardGamepadRecord, KindWords) {
    EXPECT_EQ(os::standardGamepadRecordKindWord(Kind::Snapshot), "snapshot");
    EXPECT_EQ(os::standardGamepadRecordKindWord(Kind::Connected), "connected");
    EXPECT_EQ(os::standardGamepadRecordKindWord(Kind::Disconnected), "disconnected");
    // 3 matches none of the three kinds above and gives an empty word instead of a failure.
    EXPECT_EQ(os::standardGamepadRecordKindWord(static_cast<Kind>(3)), "");
}

TEST(StandardGamepadRecord, ValidityRules) {
    // Comparisons with NaN are false, so a test such as "below 0 or above 1" would let it through.
    // Time, axes and buttons each have a NaN case for that reason.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        // Edits a fresh sample in place; an empty body leaves the valid sample as it is.
        std::function<void(os::StandardGamepadRecord&)> change;
        const char* violation; // nullptr: valid; else a fragment of the message
    };
    // Kind and connected flag must agree: "disconnected" changes both and is valid, while changing
    // just one of them is a violation. Numbers in the fragments are zero-based positions, so
    // buttons[9] is reported as button 9.
    const Case cases[] = {
        {"sample", [](auto&) {}, nullptr},
        {"snapshot", [](auto& r) { r.kind = Kind::Snapshot; }, nullptr},
        {"no labels", [](auto& r) { r.buttonLabels = {"", "", "", ""}; }, nullptr},
        {"disconnected", [](auto& r) { r.kind = Kind::Disconnected; r.connected = false; }, nullptr},
        {"time zero", [](auto& r) { r.timestamp = 0.0; }, nullptr},
        {"axis limits", [](auto& r) { r.axes = {-1.0, 1.0, -1.0, 1.0}; }, nullptr},
        {"kind 3", [](auto& r) { r.kind = static_cast<Kind>(3); }, "kind is invalid (3)"},
        {"timestamp source 2", [](auto& r) { r.timestampSource = 2; }, "timestamp source is invalid (2)"},
        {"empty id", [](auto& r) { r.id.clear(); }, "id is empty"},
        {"upper-case label", [](auto& r) { r.buttonLabels[1] = "B"; }, "label 1 is not a face-label token (B)"},
        {"glyph as label", [](auto& r) { r.buttonLabels[0] = "\u00D7"; }, "label 0"},
        {"negative time", [](auto& r) { r.timestamp = -0.5; }, "timestamp is not a finite"},
        {"nan time", [&](auto& r) { r.timestamp = nan; }, "(nan)"},
        {"infinite time", [&](auto& r) { r.timestamp = inf; }, "(inf)"},
        {"axis beyond 1", [](auto& r) { r.axes[2] = 1.0000001; }, "axis 2 is outside [-1, 1]"},
        {"nan axis", [&](auto& r) { r.axes[0] = nan; }, "axis 0"},
        {"button above 1", [](auto& r) { r.buttons[9].value = 1.5; }, "button 9 value is outside [0, 1] (1.5)"},
        {"negative button", [](auto& r) { r.buttons[0].value = -0.1; }, "button 0 value"},
        {"nan button", [&](auto& r) { r.buttons[16].value = nan; }, "button 16 value"},
        {"connected but disconnected kind", [](auto& r) { r.kind = Kind::Disconnected; }, "connected flag"},
        {"snapshot not connected", [](auto& r) { r.connected = false; }, "connected flag"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so no change carries over to the next.
        auto record = sampleRecord();
        c.change(record);
        const auto violation = os::standardGamepadRecordViolation(record);
        // The yes-or-no check and the one that explains must agree in each case.
        EXPECT_EQ(os::isValidStandardGamepadRecord(record), !violation.has_value()) << c.name;
        if (c.violation == nullptr) {
            // The streamed text is evaluated only when the expectation fails, that is, when a
            // violation exists, so the empty optional is not dereferenced.
            EXPECT_FALSE(violation.has_value()) << c.name << ": " << *violation;
        } else {
            // Ends the test if there is no violation, since the next line reads its text.
            ASSERT_TRUE(violation.has_value()) << c.name;
            EXPECT_NE(violation->find(c.violation), std::string::npos) << c.name << ": " << *violation;
        }
    }
}

} // namespace

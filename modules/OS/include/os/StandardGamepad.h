#pragma once

// One gamepad at one instant in the W3C Gamepad "standard" mapping (17 buttons, 4 axes), with the
// device's identity, slot and face-button labels. Records travel by value: in vectors from the
// gamepad source and as the last alternative of the input-event variant.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace os {

enum class StandardGamepadRecordKind : std::uint8_t {
    Snapshot = 0,     // current state of a connected device
    Connected = 1,    // just connected (or re-announced), with its first state
    Disconnected = 2, // gone, with its last known state
};

// The word a record kind is written as for scripts; empty for a value outside the three kinds.
std::string_view standardGamepadRecordKindWord(StandardGamepadRecordKind kind);

inline constexpr std::size_t kStandardGamepadButtonCount = 17;
inline constexpr std::size_t kStandardGamepadAxisCount = 4;
inline constexpr std::size_t kStandardGamepadFaceButtonCount = 4;

// How a consumer that dispatches to script treats `timestamp`.
inline constexpr std::uint8_t kGamepadTimestampIsEventTime = 0;
inline constexpr std::uint8_t kGamepadTimestampIsSamplingTime = 1; // the script stamps its own time

struct StandardGamepadButton {
    double value = 0.0; // [0, 1]
    bool pressed = false;
    bool touched = false;

    friend bool operator==(const StandardGamepadButton&, const StandardGamepadButton&) = default;
};

// Buttons by standard index: 0 south, 1 east, 2 west, 3 north face buttons; 4, 5 bumpers; 6, 7
// analog triggers; 8 back; 9 start; 10, 11 stick presses; 12 to 15 d-pad up, down, left, right;
// 16 home. Axes: 0, 1 left stick X, Y; 2, 3 right stick X, Y; negative is left and up.
struct StandardGamepadRecord {
    StandardGamepadRecordKind kind = StandardGamepadRecordKind::Snapshot;
    std::uint64_t deviceId = 0; // one connection of one device
    std::string id;             // device name (UTF-8), never empty in a delivered record
    std::uint32_t index = 0;    // stable slot for the whole connection
    bool connected = true;      // false only for Disconnected records
    double timestamp = 0.0;     // milliseconds, never decreasing within one slot
    std::array<double, kStandardGamepadAxisCount> axes{};
    std::array<StandardGamepadButton, kStandardGamepadButtonCount> buttons{};
    std::uint8_t timestampSource = kGamepadTimestampIsEventTime;
    // Face-label tokens (GamepadFamilies.h) of south, east, west, north; empty when unknown.
    std::array<std::string, kStandardGamepadFaceButtonCount> buttonLabels{};
    std::uint64_t steamHandle = 0; // Steam Input handle, 0 for none

    StandardGamepadRecord() = default;
    StandardGamepadRecord(const StandardGamepadRecord&) = default;
    StandardGamepadRecord& operator=(const StandardGamepadRecord&) = default;
    // A moved-from record keeps its numbers and is left with empty texts: consumers that keep the
    // source around must not see a half-moved name or label.
    StandardGamepadRecord(StandardGamepadRecord&& other) noexcept;
    StandardGamepadRecord& operator=(StandardGamepadRecord&& other) noexcept;
    ~StandardGamepadRecord() = default;
};

// Checks the invariants every producer keeps (the DOM's input port refuses records that break
// them): kind at most 2, timestampSource at most 1, a non-empty id, labels empty or face-label
// tokens, a finite non-negative timestamp, axes in [-1, 1], button values finite and in [0, 1], and
// `connected` true exactly for Snapshot and Connected. Returns the first broken rule as a sentence,
// nothing when the record is valid.
std::optional<std::string> standardGamepadRecordViolation(const StandardGamepadRecord& record);
bool isValidStandardGamepadRecord(const StandardGamepadRecord& record);

} // namespace os

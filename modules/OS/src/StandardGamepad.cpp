/*
 * Moves gamepad records and decides whether one is well formed. A move empties the source's texts,
 * so a moved-from record fails the check, if on nothing else then on its empty id. The check goes
 * through the fields in a fixed order and returns the message for the first broken rule, or no
 * value when the record passes; the yes-or-no form is built on it.
 */
#include "os/StandardGamepad.h"

#include "os/GamepadFamilies.h"

#include "InputNumberText.h"

#include <cmath>
#include <utility>

namespace os {

namespace {

// A moved-from std::string is valid but its content is unspecified, so the texts are cleared by
// hand to give the source a known state.
void clearTexts(StandardGamepadRecord& record) noexcept {
    record.id.clear();
    for (auto& label : record.buttonLabels) label.clear();
}

} // namespace

StandardGamepadRecord::StandardGamepadRecord(StandardGamepadRecord&& other) noexcept
    : kind(other.kind),
      deviceId(other.deviceId),
      id(std::move(other.id)),
      index(other.index),
      connected(other.connected),
      timestamp(other.timestamp),
      axes(other.axes),
      buttons(other.buttons),
      timestampSource(other.timestampSource),
      buttonLabels(std::move(other.buttonLabels)),
      steamHandle(other.steamHandle) {
    clearTexts(other);
}

StandardGamepadRecord& StandardGamepadRecord::operator=(StandardGamepadRecord&& other) noexcept {
    // Without this test a self-move would reach clearTexts and wipe the record's own id and
    // labels.
    if (this == &other) return *this;
    kind = other.kind;
    deviceId = other.deviceId;
    id = std::move(other.id);
    index = other.index;
    connected = other.connected;
    timestamp = other.timestamp;
    axes = other.axes;
    buttons = other.buttons;
    timestampSource = other.timestampSource;
    buttonLabels = std::move(other.buttonLabels);
    steamHandle = other.steamHandle;
    clearTexts(other);
    return *this;
}

std::string_view standardGamepadRecordKindWord(StandardGamepadRecordKind kind) {
    switch (kind) {
    case StandardGamepadRecordKind::Snapshot: return "snapshot";
    case StandardGamepadRecordKind::Connected: return "connected";
    case StandardGamepadRecordKind::Disconnected: return "disconnected";
    }
    // Reached when the value matches none of the cases, which a cast can produce; the result is
    // then an empty view.
    return {};
}

std::optional<std::string> standardGamepadRecordViolation(const StandardGamepadRecord& record) {
    const auto kind = static_cast<unsigned>(record.kind);
    // Tested first, so that the last message, which spells out the kind, works on a value already
    // known to be in range.
    if (kind > 2) return "Standard gamepad record kind is invalid (" + std::to_string(kind) + ").";
    if (record.timestampSource > 1)
        return "Standard gamepad timestamp source is invalid (" + std::to_string(record.timestampSource) + ").";
    if (record.id.empty()) return std::string("Standard gamepad id is empty.");
    for (std::size_t i = 0; i < record.buttonLabels.size(); ++i) {
        const auto& label = record.buttonLabels[i];
        if (!label.empty() && !isStandardGamepadFaceLabelToken(label))
            return "Standard gamepad button label " + std::to_string(i) + " is not a face-label token (" + label + ").";
    }
    if (!std::isfinite(record.timestamp) || record.timestamp < 0.0)
        return "Standard gamepad timestamp is not a finite, non-negative time (" + detail::numberText(record.timestamp) + ").";
    for (std::size_t i = 0; i < record.axes.size(); ++i) {
        const double axis = record.axes[i];
        // Written as a negated range so that NaN, which fails both comparisons, is refused as
        // well.
        if (!(axis >= -1.0 && axis <= 1.0))
            return "Standard gamepad axis " + std::to_string(i) + " is outside [-1, 1] (" + detail::numberText(axis) + ").";
    }
    for (std::size_t i = 0; i < record.buttons.size(); ++i) {
        const double value = record.buttons[i].value;
        if (!(value >= 0.0 && value <= 1.0))
            return "Standard gamepad button " + std::to_string(i) + " value is outside [0, 1] (" + detail::numberText(value) + ").";
    }
    // Snapshot and Connected records must carry a set flag, a Disconnected one a clear flag.
    const bool shouldBeConnected = record.kind != StandardGamepadRecordKind::Disconnected;
    if (record.connected != shouldBeConnected)
        return "Standard gamepad connected flag does not match its kind (" +
               std::string(standardGamepadRecordKindWord(record.kind)) + ").";
    return std::nullopt;
}

bool isValidStandardGamepadRecord(const StandardGamepadRecord& record) {
    return !standardGamepadRecordViolation(record).has_value();
}

} // namespace os

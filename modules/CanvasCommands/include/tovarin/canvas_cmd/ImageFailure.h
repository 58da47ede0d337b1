#pragma once

// Why an operation on a shared canvas image failed. The values travel between the canvas executor,
// the shared-image broker and its consumers, so they are fixed.

#include <cstdint>
#include <string_view>

namespace tovarin::canvas_cmd {

enum class ImageFailure : std::uint8_t {
    None = 0,
    InvalidDescriptor = 1,
    WrongRealm = 2,
    UnknownVersion = 3,
    StaleGeneration = 4,
    UnsupportedUsage = 5,
    UnsupportedFormat = 6,
    IncompatibleDevice = 7,
    ImportFailed = 8,
    FenceFailed = 9,
    ProducerFailed = 10,
    ProducerNotSubmitted = 11,
    NativeAccessBusy = 12,
    DeviceLost = 13,
    BudgetExceeded = 14,
};

// The failure's text, e.g. "import failed"; a value outside the list gives "unknown".
[[nodiscard]] std::string_view imageFailureText(ImageFailure failure);
// The same texts, with "invalid" for a value outside the list.
[[nodiscard]] std::string_view toString(ImageFailure failure);

} // namespace tovarin::canvas_cmd

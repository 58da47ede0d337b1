/*
 * Turns failure codes into short fixed texts through one shared table, with two lookups that
 * differ in what they return for a value outside it.
 */
#include "tovarin/canvas_cmd/ImageFailure.h"

#include <array>

namespace tovarin::canvas_cmd {

namespace {

// Indexed by the enumerator's numeric value, so the order here must match the enum; value 2 gives
// "wrong realm".
constexpr std::array<std::string_view, 15> FailureTexts{
    "none",           "invalid descriptor", "wrong realm",         "unknown version",    "stale generation",
    "unsupported usage", "unsupported format", "incompatible device", "import failed",     "fence failed",
    "producer failed", "producer not submitted", "native access busy", "device lost",     "budget exceeded",
};

} // namespace

std::string_view imageFailureText(ImageFailure failure) {
    const auto index = static_cast<std::size_t>(failure);
    return index < FailureTexts.size() ? FailureTexts[index] : std::string_view("unknown");
}

// Falls back to "invalid" where imageFailureText gives "unknown".
std::string_view toString(ImageFailure failure) {
    const auto index = static_cast<std::size_t>(failure);
    return index < FailureTexts.size() ? FailureTexts[index] : std::string_view("invalid");
}

} // namespace tovarin::canvas_cmd

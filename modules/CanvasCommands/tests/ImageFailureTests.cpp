/*
 * Pins the number and text of the ImageFailure enumerators through one table in which a row's
 * position is the number expected of it, then checks that a number just past the table gets the
 * fallback text.
 */
#include "tovarin/canvas_cmd/ImageFailure.h"

#include <gtest/gtest.h>

namespace tovarin::canvas_cmd {
namespace {

// The numbers and texts are shared with other processes' logs and consumers, so pin every one.
TEST(ImageFailure, ValuesAndTextsAreFixed) {
    // Row order matters: None must stay at index 0 and BudgetExceeded at 14, so a row put in the
    // middle shifts the number expected of the rows after it.
    const std::pair<ImageFailure, std::string_view> table[] = {
        {ImageFailure::None, "none"},
        {ImageFailure::InvalidDescriptor, "invalid descriptor"},
        {ImageFailure::WrongRealm, "wrong realm"},
        {ImageFailure::UnknownVersion, "unknown version"},
        {ImageFailure::StaleGeneration, "stale generation"},
        {ImageFailure::UnsupportedUsage, "unsupported usage"},
        {ImageFailure::UnsupportedFormat, "unsupported format"},
        {ImageFailure::IncompatibleDevice, "incompatible device"},
        {ImageFailure::ImportFailed, "import failed"},
        {ImageFailure::FenceFailed, "fence failed"},
        {ImageFailure::ProducerFailed, "producer failed"},
        {ImageFailure::ProducerNotSubmitted, "producer not submitted"},
        {ImageFailure::NativeAccessBusy, "native access busy"},
        {ImageFailure::DeviceLost, "device lost"},
        {ImageFailure::BudgetExceeded, "budget exceeded"},
    };
    for (std::size_t i = 0; i < std::size(table); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(table[i].first), i);
        EXPECT_EQ(imageFailureText(table[i].first), table[i].second);
    }
    // 15 is the first number after the table's last row, so an enumerator added with that number
    // gets its own row and this check moves up.
    EXPECT_EQ(imageFailureText(static_cast<ImageFailure>(15)), "unknown");
}

} // namespace
} // namespace tovarin::canvas_cmd

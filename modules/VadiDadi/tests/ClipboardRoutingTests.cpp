#include "tovarin/game_host/ClipboardRouting.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tovarin::game_host::detail {
namespace {

struct Replies {
    std::vector<std::pair<std::uint64_t, dom_core::ClipboardResult>> seen;
    ClipboardReply reply() {
        return [this](std::uint64_t id, dom_core::ClipboardResult result) { seen.emplace_back(id, std::move(result)); };
    }
};

// A platform read that answers with what the clipboard holds, validated as the platform does.
ClipboardRead holding(std::optional<std::string> text) {
    return [text](os::ClipboardReadCallback done) {
        os::detail::ClipboardRawReadResult raw;
        if (text) {
            raw.status = os::ClipboardReadStatus::Ok;
            raw.text = *text;
        }
        done(os::detail::validatedClipboardRead(std::move(raw)));
    };
}

const ClipboardWrite refuse = [](std::string_view) { return false; };

TEST(ClipboardRouting, ReadsCarryThePlatformStatusAndOnlyValidText) {
    struct Case {
        std::optional<std::string> held;
        std::uint8_t status;
        std::string text;
    };
    const std::vector<Case> cases{
        {std::string("héllo"), 0, "héllo"},
        {std::nullopt, 1, ""},
        {std::string("\xC3\x28"), 2, ""},
        {std::string(1'048'577, 'a'), 3, ""},
        {std::string(1'048'576, 'a'), 0, std::string(1'048'576, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Replies replies;
        routeClipboardRequest({41, dom_core::ClipboardOperation::Read, {}}, replies.reply(), holding(c.held), refuse);
        ASSERT_EQ(replies.seen.size(), 1u);
        EXPECT_EQ(replies.seen[0].first, 41u);
        EXPECT_EQ(replies.seen[0].second, (dom_core::ClipboardResult{c.status, c.text}));
    }
}

TEST(ClipboardRouting, WritesReplyAtOnceAndLateReadsKeepTheirId) {
    Replies replies;
    routeClipboardRequest({1, dom_core::ClipboardOperation::Write, "copied"}, replies.reply(), holding({}), refuse);
    ASSERT_EQ(replies.seen.size(), 1u);
    EXPECT_EQ(replies.seen[0].second, (dom_core::ClipboardResult{1, ""}));
    std::string written;
    routeClipboardRequest({2, dom_core::ClipboardOperation::Write, "copied"}, replies.reply(), holding({}),
                          [&](std::string_view text) {
                              written = text;
                              return true;
                          });
    EXPECT_EQ(written, "copied");
    EXPECT_EQ(replies.seen[1].second.status, 0);

    os::ClipboardReadCallback later;
    routeClipboardRequest({9, dom_core::ClipboardOperation::Read, {}}, replies.reply(),
                          [&](os::ClipboardReadCallback done) { later = std::move(done); }, refuse);
    EXPECT_EQ(replies.seen.size(), 2u);
    later(os::ClipboardReadResult{os::ClipboardReadStatus::Ok, "pasted"});
    ASSERT_EQ(replies.seen.size(), 3u);
    EXPECT_EQ(replies.seen[2].first, 9u);
    EXPECT_EQ(replies.seen[2].second.text, "pasted");
    EXPECT_THROW(routeClipboardRequest({3, dom_core::ClipboardOperation::Read, {}}, {}, holding({}), refuse),
                 std::bad_function_call);
}

} // namespace
} // namespace tovarin::game_host::detail

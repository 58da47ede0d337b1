#include "tovarin/game_host/ClipboardRouting.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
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

// A realm's clipboard target that records what reaches the realm.
struct RealmTarget {
    std::shared_ptr<dom_core::ClipboardPortTarget> target = std::make_shared<dom_core::ClipboardPortTarget>();
    std::vector<std::pair<std::uint64_t, dom_core::ClipboardResult>> posted;
    explicit RealmTarget(std::uint64_t generation) {
        target->generation = generation;
        target->post = [this](std::uint64_t id, dom_core::ClipboardResult result) { posted.emplace_back(id, std::move(result)); };
    }
    dom_core::ClipboardPort port() const { return {target, target->generation}; }
};

// A platform that answers raw text from its own thread, as the X11 clipboard does.
ClipboardRead answeringFromAnotherThread(std::string text) {
    return [text](os::ClipboardReadCallback done) {
        std::thread([&] { done(os::ClipboardReadResult{os::ClipboardReadStatus::Ok, text}); }).join();
    };
}

TEST(ClipboardPortRouting, ThePortValidatesReadTextFromTheForeignThread) {
    struct Case {
        std::string text;
        std::uint8_t status;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"plain", 0, "plain"},
        {std::string(2 * 1'048'576, 'a'), 3, ""},
        {"\xED\xA0\x80", 2, ""}, // a surrogate
        {"\xC0\xAF", 2, ""},      // overlong
    };
    for (const Case& c : cases) {
        RealmTarget realm(7);
        routeClipboardRequestToPort({5, dom_core::ClipboardOperation::Read, {}}, realm.port(),
                                    answeringFromAnotherThread(c.text), refuse);
        ASSERT_EQ(realm.posted.size(), 1u);
        EXPECT_EQ(realm.posted[0].second, (dom_core::ClipboardResult{c.status, c.expected}));
    }
    RealmTarget realm(7);
    routeClipboardRequestToPort({6, dom_core::ClipboardOperation::Write, "x"}, realm.port(), holding({}), refuse);
    ASSERT_EQ(realm.posted.size(), 1u);
    EXPECT_EQ(realm.posted[0].second, (dom_core::ClipboardResult{1, ""}));
}

TEST(ClipboardPortRouting, BadIdsAreRefusedAtRequestTimeAndLateReadsReachNoNewRealm) {
    RealmTarget realm(3);
    bool asked = false;
    const ClipboardRead read = [&](os::ClipboardReadCallback) { asked = true; };
    for (const std::uint64_t id : {std::uint64_t{0}, dom_core::ClipboardPort::kMaxRequestId + 1}) {
        EXPECT_NO_THROW(routeClipboardRequestToPort({id, dom_core::ClipboardOperation::Read, {}}, realm.port(), read, refuse));
    }
    EXPECT_FALSE(asked);
    EXPECT_THROW((void)realm.port().complete(0, {}), std::invalid_argument);

    os::ClipboardReadCallback later;
    routeClipboardRequestToPort({dom_core::ClipboardPort::kMaxRequestId, dom_core::ClipboardOperation::Read, {}},
                                realm.port(), [&](os::ClipboardReadCallback done) { later = std::move(done); }, refuse);
    {
        const std::lock_guard lock(realm.target->mutex);
        realm.target->generation = 4; // the realm was replaced
    }
    later(os::ClipboardReadResult{os::ClipboardReadStatus::Ok, "stale"});
    EXPECT_TRUE(realm.posted.empty());
}

} // namespace
} // namespace tovarin::game_host::detail

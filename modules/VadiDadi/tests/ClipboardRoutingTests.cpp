#include "tovarin/game_host/ClipboardRouting.h"

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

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
        dom_core::ClipboardStatus status;
        std::string text;
    };
    const std::vector<Case> cases{
        {std::string("héllo"), dom_core::ClipboardStatus::Success, "héllo"},
        {std::nullopt, dom_core::ClipboardStatus::Unavailable, ""},
        {std::string("\xC3\x28"), dom_core::ClipboardStatus::InvalidText, ""},
        {std::string(1'048'577, 'a'), dom_core::ClipboardStatus::TooLarge, ""},
        {std::string(1'048'576, 'a'), dom_core::ClipboardStatus::Success, std::string(1'048'576, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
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
    EXPECT_EQ(replies.seen[0].second, (dom_core::ClipboardResult{dom_core::ClipboardStatus::Unavailable, ""}));
    std::string written;
    routeClipboardRequest({2, dom_core::ClipboardOperation::Write, "copied"}, replies.reply(), holding({}),
                          [&](std::string_view text) {
                              written = text;
                              return true;
                          });
    EXPECT_EQ(written, "copied");
    EXPECT_EQ(replies.seen[1].second.status, dom_core::ClipboardStatus::Success);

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

// A game realm with its DOM: what the port posts runs as a task there.
struct DomRealm {
    DomRealm() {
        runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(dom_core::DomCoreOptions{}));
        js_runtime::RealmOptions options;
        options.name = "clipboard-routing";
        realm = runtime.createRealm(std::move(options));
    }
    dom_core::DomCoreRealmState& dom() {
        return realm->hostModuleState<dom_core::DomCoreRealmState>(
            realm->hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName));
    }
    dom_core::ClipboardPort port() { return dom().clipboardPort(); }
    std::uint64_t delivered() { return realm->drainMailbox(); }
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    std::unique_ptr<js_runtime::Realm> realm;
};

// A platform that answers raw text from its own thread, as the X11 clipboard does.
ClipboardRead answeringFromAnotherThread(std::string text) {
    return [text](os::ClipboardReadCallback done) {
        std::thread([&] { done(os::ClipboardReadResult{os::ClipboardReadStatus::Ok, text}); }).join();
    };
}

TEST(ClipboardPortRouting, ReadsFromTheForeignThreadAndWritesReachTheRealm) {
    DomRealm realm;
    for (const std::string& text : {std::string("plain"), std::string(2 * 1'048'576, 'a'), std::string("\xC0\xAF")}) {
        routeClipboardRequestToPort({5, dom_core::ClipboardOperation::Read, {}}, realm.port(),
                                    answeringFromAnotherThread(text), refuse);
        EXPECT_EQ(realm.delivered(), 1u);
    }
    routeClipboardRequestToPort({6, dom_core::ClipboardOperation::Write, "x"}, realm.port(), holding({}), refuse);
    EXPECT_EQ(realm.delivered(), 1u);
}

TEST(ClipboardPortRouting, BadIdsAreRefusedAtRequestTimeAndLateReadsReachNoClosedRealm) {
    DomRealm realm;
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
    const dom_core::ClipboardPort port = realm.port();
    realm.dom().close(); // the realm went away before the platform answered
    EXPECT_FALSE(port.open());
    EXPECT_NO_THROW(later(os::ClipboardReadResult{os::ClipboardReadStatus::Ok, "stale"}));
    EXPECT_EQ(realm.delivered(), 0u);
}

} // namespace
} // namespace tovarin::game_host::detail

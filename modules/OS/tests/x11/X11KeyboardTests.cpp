#include "x11/Display.h"
#include "x11/Keyboard.h"
#include "x11/X11TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <clocale>
#include <optional>
#include <string>

namespace {

using x11_test::Peer;
using x11_test::ServerProcess;
using x11_test::X11Session;

// Key symbols (X11/keysymdef.h).
constexpr std::uint32_t kKeyA = 0x61;
constexpr std::uint32_t kKeyCapitalA = 0x41;
constexpr std::uint32_t kKeyE = 0x65;
constexpr std::uint32_t kKeyQ = 0x71;
constexpr std::uint32_t kEscape = 0xFF1B;
constexpr std::uint32_t kShiftL = 0xFFE1;
constexpr std::uint32_t kF35 = 0xFFE0;
constexpr std::uint32_t kDeadAcute = 0xFE51;
constexpr std::uint16_t kShiftMask = 1;

// The key code that carries an XKB key name, found through the layer itself.
std::optional<std::uint8_t> keycodeNamed(std::string_view name) {
    for (int code = 0; code < 256; ++code) {
        if (x11::getPhysicalKeyName(static_cast<std::uint8_t>(code)) == name) return static_cast<std::uint8_t>(code);
    }
    return std::nullopt;
}

TEST(X11Keyboard, KeySymbolsCharactersAndNames) {
    X11Session session(x11_test::sharedDisplay());
    const auto a = keycodeNamed("AC01");
    const auto escape = keycodeNamed("ESC");
    const auto shift = keycodeNamed("LFSH");
    ASSERT_TRUE(a && escape && shift) << "the server's keymap names no AC01, ESC or LFSH";

    EXPECT_EQ(x11::getKeySym(*a), kKeyA);
    EXPECT_EQ(x11::lookupKeySym(*a, 0), kKeyA);
    EXPECT_EQ(x11::lookupKeySym(*a, kShiftMask), kKeyCapitalA);
    EXPECT_EQ(x11::characterLookup(*a, 0), std::optional<std::uint32_t>('a'));
    EXPECT_EQ(x11::characterLookup(*a, kShiftMask), std::optional<std::uint32_t>('A'));
    EXPECT_EQ(x11::getKeySym(*escape), kEscape);
    EXPECT_EQ(x11::characterLookup(*escape, 0), std::optional<std::uint32_t>(0x1B));
    EXPECT_EQ(x11::getKeySym(*shift), kShiftL);
    EXPECT_EQ(x11::characterLookup(*shift, 0), std::nullopt) << "a modifier has no character";

    // Below the keyboard's smallest key code (8 on every X server) there is nothing.
    for (std::uint8_t code = 0; code < 8; ++code) {
        EXPECT_EQ(x11::getKeySym(code), 0u);
        EXPECT_EQ(x11::lookupKeySym(code, 0), 0u);
        EXPECT_EQ(x11::characterLookup(code, 0), std::nullopt);
        EXPECT_EQ(x11::getPhysicalKeyName(code), "");
    }
}

TEST(X11Keyboard, KeyboardIsGoneAfterShutdown) {
    {
        X11Session session(x11_test::sharedDisplay());
        ASSERT_TRUE(keycodeNamed("AC01"));
    }
    EXPECT_FALSE(keycodeNamed("AC01"));
    EXPECT_EQ(x11::getKeySym(38), 0u);
    EXPECT_EQ(x11::lookupKeySym(38, 0), 0u);
}

// Compose tables come from the X locale data; the C locale reads as C.UTF-8.
class X11TextCompose : public ::testing::Test {
protected:
    X11TextCompose() : session_(x11_test::sharedDisplay()) {
        if (const char* locale = std::setlocale(LC_CTYPE, nullptr)) previousLocale_ = locale;
        std::setlocale(LC_CTYPE, "C");
    }
    ~X11TextCompose() override { std::setlocale(LC_CTYPE, previousLocale_.c_str()); }

    X11Session session_;
    std::string previousLocale_ = "C";
};

TEST_F(X11TextCompose, DeadKeySequences) {
    x11::TextCompose compose;
    EXPECT_EQ(compose.feed(kKeyA), "a") << "no sequence: the symbol's own text";
    EXPECT_EQ(compose.feed(kShiftL), "") << "a modifier has no text";

    EXPECT_EQ(compose.feed(kDeadAcute), "") << "the dead key starts a sequence";
    EXPECT_EQ(compose.feed(kKeyE), "\xC3\xA9") << "é";
    EXPECT_EQ(compose.feed(kKeyE), "e") << "the sequence is over";

    // A key outside any sequence cancels it and is swallowed; the next key starts afresh.
    EXPECT_EQ(compose.feed(kDeadAcute), "");
    EXPECT_EQ(compose.feed(kEscape), "");
    EXPECT_EQ(compose.feed(kKeyE), "e");

    EXPECT_EQ(compose.feed(kDeadAcute), "");
    compose.reset();
    EXPECT_EQ(compose.feed(kKeyE), "e") << "reset abandons the sequence";

    // Windows keep their sequences apart.
    x11::TextCompose other;
    EXPECT_EQ(compose.feed(kDeadAcute), "");
    EXPECT_EQ(other.feed(kKeyQ), "q");
    EXPECT_EQ(compose.feed(kKeyE), "\xC3\xA9");
}

// Keymap changes reach every client of the server, so this runs on a server of its own.
TEST(X11KeyboardReload, MappingChangeReloadsKeyboardAndAbandonsSequences) {
    const ServerProcess server = ServerProcess::xvfb();
    ASSERT_TRUE(server.running()) << server.error();
    X11Session session(server.display());
    Peer peer(server.display());

    const std::uint8_t spare = 250;
    ASSERT_NE(x11::getKeySym(spare), kF35) << "the spare key already carries F35";
    x11::TextCompose compose;
    ASSERT_EQ(compose.feed(kDeadAcute), "");

    const std::uint32_t symbols[] = {kF35};
    std::free(xcb_request_check(peer.connection(),
                                xcb_change_keyboard_mapping_checked(peer.connection(), 1, spare, 1, symbols)));

    // The poll reloads on the notification and still hands it to the caller.
    bool sawMappingEvent = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!sawMappingEvent && std::chrono::steady_clock::now() < deadline) {
        while (x11::OwnedEvent event = x11::pollForEvent()) {
            if ((event->response_type & 0x7F) == XCB_MAPPING_NOTIFY) sawMappingEvent = true;
        }
        if (!sawMappingEvent) ::usleep(10'000);
    }
    ASSERT_TRUE(sawMappingEvent);
    EXPECT_EQ(x11::getKeySym(spare), kF35);
    EXPECT_EQ(x11::lookupKeySym(spare, 0), kF35);
    EXPECT_EQ(x11::getPhysicalKeyName(*keycodeNamed("AC01")), "AC01") << "names are reloaded too";
    EXPECT_EQ(compose.feed(kKeyE), "e") << "a sequence from the old keymap is abandoned";
}

} // namespace

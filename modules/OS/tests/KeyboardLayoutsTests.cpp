/*
 * Checks how XKB names and compiled keymaps become layout ids, and how the process-wide snapshot
 * follows an X server. The earlier tests compile keymaps in memory, with no server, and use the
 * result for plain names as the expected value for the keymap paths. The fixture tests share one
 * private Xvfb, change it through the setxkbmap program or Xkb calls, refresh, and compare the
 * snapshot. Server settings outlive a test, so each of these tests sets its own layouts, and the
 * fixture clears the snapshot on the way out.
 */
#include "os/KeyboardLayouts.h"

#include "x11/Display.h"
#include "x11/X11TestSupport.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <xkbcommon/xkbcommon.h>

#include <xcb/xcb.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; setxkbmap() below passes it on so the child
// inherits the environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using os::KeyboardLayout;
using os::KeyboardLayoutSnapshot;

// Keymaps are reference counted, so this drops one reference. unique_ptr does not call it for a
// null pointer.
struct KeymapDeleter {
    void operator()(xkb_keymap* keymap) const noexcept { xkb_keymap_unref(keymap); }
};
using Keymap = std::unique_ptr<xkb_keymap, KeymapDeleter>;

// Both arguments may be comma-separated lists matched by position: "us,rs" with ",latin" gives
// plain us as group 0 and rs(latin) as group 1.
Keymap compile(const std::string& layout, const std::string& variant = "") {
    // One context serves all keymaps and is kept until the process ends. The flag keeps
    // XKB_DEFAULT_* environment variables from changing what gets compiled.
    static xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const xkb_rule_names names{"evdev", "pc105", layout.c_str(), variant.c_str(), ""};
    Keymap keymap(xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) throw std::runtime_error("the keymap " + layout + "(" + variant + ") does not compile");
    return keymap;
}

// Accepts the prefix followed by exactly 16 lowercase hex digits. "linux-keymap:" has 13
// characters, so such an id has 29. The digit search starts after the prefix, whose own letters
// would otherwise fail it.
bool isHashId(const std::string& id, const std::string& prefix) {
    if (id.rfind(prefix, 0) != 0 || id.size() != prefix.size() + 16) return false;
    return id.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

TEST(KeyboardLayouts, NamesOfXkbLayoutsAndVariants) {
    struct Case {
        const char* layout;
        const char* variant;
        KeyboardLayout expected;
    };
    // A pair outside the named set keeps its spelling in an "xkb:" id and gets language "und".
    // Labels are empty in every row because names alone carry no display text.
    const std::vector<Case> cases{
        {"us", "", {"us-qwerty", "en", ""}},
        {"us", "basic", {"us-qwerty", "en", ""}},
        {"us", "dvorak", {"us-dvorak", "en", ""}},
        {"us", "intl", {"xkb:us(intl)", "und", ""}},
        {"ru", "", {"ru-jcuken", "ru", ""}},
        {"ru", "basic", {"ru-jcuken", "ru", ""}},
        {"ru", "latin", {"xkb:ru(latin)", "und", ""}},
        {"rs", "", {"sr-cyrl", "sr", ""}},
        {"rs", "latin", {"sr-latn", "sr", ""}},
        {"de", "basic", {"de-qwertz", "de", ""}},
        {"fr", "", {"fr-azerty", "fr", ""}},
        {"gb", "", {"xkb:gb", "und", ""}},
        {"gb", "basic", {"xkb:gb(basic)", "und", ""}}, // "basic" folds only for the five named layouts
        {"US", "", {"xkb:US", "und", ""}},             // exact, case-sensitive
        {"us", "Dvorak", {"xkb:us(Dvorak)", "und", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + "(" + c.variant + ")");
        EXPECT_EQ(os::keyboardLayoutFromXkb(c.layout, c.variant), c.expected);
    }
}

TEST(KeyboardLayouts, WellKnownKeymapsAreRecognised) {
    const std::vector<std::pair<std::string, std::string>> known{
        {"us", ""}, {"us", "dvorak"}, {"ru", ""}, {"rs", ""}, {"rs", "latin"}, {"de", ""}, {"fr", ""}};
    for (const auto& [layout, variant] : known) {
        SCOPED_TRACE(layout + "(" + variant + ")");
        const KeyboardLayout expected = os::keyboardLayoutFromXkb(layout, variant);
        // The temporary keymap lives until the end of the full expression, so it is released only
        // after the lookup has returned.
        EXPECT_EQ(os::keyboardLayoutFromLinuxKeymap(compile(layout, variant).get(), 0), expected);
        // As the second group behind US and behind Russian.
        EXPECT_EQ(os::keyboardLayoutFromLinuxKeymap(compile("us," + layout, "," + variant).get(), 1), expected);
        // The group in front must not influence the match: for rs(latin) this compiles "ru,rs"
        // with ",latin" and still expects the sr-latn layout from group 1.
        EXPECT_EQ(os::keyboardLayoutFromLinuxKeymap(compile("ru," + layout, "," + variant).get(), 1), expected);
    }
    // By the characters typed: every key types something on every level for US and Russian.
    EXPECT_EQ(os::keyboardLayoutFromLinuxProjection(compile("us").get(), 0), (KeyboardLayout{"us-qwerty", "en", ""}));
    EXPECT_EQ(os::keyboardLayoutFromLinuxProjection(compile("us,ru", ",").get(), 1),
              (KeyboardLayout{"ru-jcuken", "ru", ""}));
}

TEST(KeyboardLayouts, PreparedInTheBackgroundTheyAreRecognisedFromAnyThread) {
    // The repeated call must do no harm. The test does not wait for the preparation, so the
    // lookups below may overlap it.
    os::prepareLinuxKeyboardLayouts();
    os::prepareLinuxKeyboardLayouts();
    const Keymap dvorak = compile("us", "dvorak");
    const Keymap behindRussian = compile("ru,de", ",");
    const Keymap russianBehindUs = compile("us,ru", ",");
    const Keymap unknown = compile("gb");
    // Each thread appends to its own vector, so no lock is needed. The keymaps are only read, and
    // they outlive the threads because of the join.
    std::vector<KeyboardLayout> seen[4];
    std::vector<std::thread> threads;
    for (auto& layouts : seen) {
        // The captured reference names an element of seen, not a per-iteration copy, so it stays
        // valid after the loop moves on.
        threads.emplace_back([&] {
            layouts.push_back(os::keyboardLayoutFromLinuxKeymap(dvorak.get(), 0));
            layouts.push_back(os::keyboardLayoutFromLinuxKeymap(behindRussian.get(), 1));
            layouts.push_back(os::keyboardLayoutFromLinuxProjection(russianBehindUs.get(), 1));
            layouts.push_back(os::keyboardLayoutFromLinuxKeymap(unknown.get(), 0));
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const auto& layouts : seen) {
        // Guards the indexing below; each thread pushes four results.
        ASSERT_EQ(layouts.size(), 4u);
        EXPECT_EQ(layouts[0], os::keyboardLayoutFromXkb("us", "dvorak"));
        EXPECT_EQ(layouts[1], os::keyboardLayoutFromXkb("de", ""));
        EXPECT_EQ(layouts[2], os::keyboardLayoutFromXkb("ru", ""));
        EXPECT_TRUE(isHashId(layouts[3].id, "linux-keymap:")) << layouts[3].id;
        // Threads must agree on the hash id too, not merely on its shape.
        EXPECT_EQ(layouts[3], seen[0][3]);
    }
}

TEST(KeyboardLayouts, UnknownKeymapsGetStableHashIds) {
    const KeyboardLayout gb = os::keyboardLayoutFromLinuxKeymap(compile("gb").get(), 0);
    EXPECT_TRUE(isHashId(gb.id, "linux-keymap:")) << gb.id;
    EXPECT_EQ(gb.language, "und");
    EXPECT_EQ(gb.label, "Current keyboard layout");
    // The two sides come from separately compiled keymaps, so the id has to follow from the
    // content and not from an address.
    EXPECT_EQ(os::keyboardLayoutFromLinuxKeymap(compile("gb").get(), 0), gb); // same keymap, same id
    EXPECT_NE(os::keyboardLayoutFromLinuxKeymap(compile("it").get(), 0).id, gb.id);

    // German has dead keys: a projection with characters missing is never matched, not even against
    // its own reference.
    const KeyboardLayout de = os::keyboardLayoutFromLinuxProjection(compile("de").get(), 0);
    // The prefix differs from that of a full keymap, so an id tells which kind of lookup produced
    // it.
    EXPECT_TRUE(isHashId(de.id, "linux-keymap-projection:")) << de.id;
    EXPECT_EQ(de.language, "und");
    EXPECT_EQ(de.label, "Current keyboard layout");
}

TEST(KeyboardLayouts, MissingKeymapOrLayoutGivesTheEmptyLayout) {
    // Two groups make 0 and 1 valid; 2 is the first index out of range.
    const Keymap two = compile("us,ru", ",");
    EXPECT_TRUE(os::keyboardLayoutFromLinuxKeymap(two.get(), 2).empty());
    EXPECT_TRUE(os::keyboardLayoutFromLinuxProjection(two.get(), 2).empty());
    EXPECT_TRUE(os::keyboardLayoutFromLinuxKeymap(nullptr, 0).empty());
    EXPECT_TRUE(os::keyboardLayoutFromLinuxProjection(nullptr, 0).empty());
}

TEST(KeyboardLayouts, WithoutDisplayTheSnapshotIsUnavailable) {
    // Precondition: no X session may be open in the process at this point, otherwise the refresh
    // would have a server to read.
    ASSERT_EQ(x11::getDisplay(), nullptr);
    os::detail::refreshLinuxKeyboardLayoutsNow();
    EXPECT_EQ(os::keyboardLayouts(), KeyboardLayoutSnapshot{});
    EXPECT_EQ(os::keyboardLayouts().coverage, "unavailable");
}

// --- the X keyboard of a private server, changed with setxkbmap

const std::string& keyboardDisplay() {
    // Started on the first call and kept until the process exits, so the returned reference stays
    // valid. If the server did not start, each later call throws again without another attempt.
    static x11_test::ServerProcess server = x11_test::ServerProcess::xvfb();
    if (!server.running()) throw std::runtime_error(server.error());
    return server.display();
}

// Runs the external program and waits for it. The ASSERT macros need a void function and leave
// only this one: after a failure the test is marked failed, but the caller carries on.
void setxkbmap(const std::vector<std::string>& arguments) {
    std::vector<std::string> args{"setxkbmap", "-display", keyboardDisplay()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // posix_spawnp wants a null-terminated array of mutable pointers. They point into args, which
    // must not change from here on.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The call returns an error number directly instead of setting errno, so 0 means the child was
    // started.
    ASSERT_EQ(posix_spawnp(&pid, "setxkbmap", nullptr, nullptr, argv.data(), environ), 0)
        << "setxkbmap (x11-xkb-utils) is needed";
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "setxkbmap failed";
}

// Opens a fresh session on the shared server for each test.
class X11KeyboardLayouts : public ::testing::Test {
protected:
    X11KeyboardLayouts() : session_(keyboardDisplay()) {}
    // The destructor body runs before session_ is destroyed, so the snapshot is cleared while the
    // connection is still open.
    ~X11KeyboardLayouts() override { os::clearLinuxKeyboardLayouts(); }

    // Sets the layouts, locks the group and refreshes.
    KeyboardLayoutSnapshot refreshWith(const std::string& layouts, int lockedGroup = 0) {
        setxkbmap({"-layout", layouts, "-option", ""});
        // The layouts are set first so that the group being locked exists.
        XkbLockGroup(x11::getDisplay(), XkbUseCoreKbd, static_cast<unsigned>(lockedGroup));
        // Xlib buffers requests. The sync sends the lock and waits until the server has handled
        // it, so the refresh cannot read the old group. False keeps queued events.
        XSync(x11::getDisplay(), False);
        // Reads at once, whereas refreshLinuxKeyboardLayouts() waits for a reported change, as the
        // last test shows.
        os::detail::refreshLinuxKeyboardLayoutsNow();
        return os::keyboardLayouts();
    }

    x11_test::X11Session session_;
};

TEST_F(X11KeyboardLayouts, EveryGroupIsIdentifiedAndTheActiveOneMarked) {
    struct Case {
        const char* layouts;
        int lockedGroup;
        std::vector<KeyboardLayout> expected;
        const char* active;
    };
    // The active layout is given by id because duplicates shift positions: "us,ru,us" with group 2
    // lists two layouts, and the active one is the first of them.
    const std::vector<Case> cases{
        {"us", 0, {{"us-qwerty", "en", "English (US)"}}, "us-qwerty"},
        {"us,de", 0, {{"us-qwerty", "en", "English (US)"}, {"de-qwertz", "de", "German"}}, "us-qwerty"},
        {"us,de", 1, {{"us-qwerty", "en", "English (US)"}, {"de-qwertz", "de", "German"}}, "de-qwertz"},
        // The same layout twice is listed once.
        {"us,ru,us", 1, {{"us-qwerty", "en", "English (US)"}, {"ru-jcuken", "ru", "Russian"}}, "ru-jcuken"},
        {"us,ru,us", 2, {{"us-qwerty", "en", "English (US)"}, {"ru-jcuken", "ru", "Russian"}}, "us-qwerty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layouts) + " group " + std::to_string(c.lockedGroup));
        const KeyboardLayoutSnapshot snapshot = refreshWith(c.layouts, c.lockedGroup);
        EXPECT_TRUE(snapshot.available);
        EXPECT_EQ(snapshot.coverage, "complete");
        EXPECT_EQ(snapshot.layouts, c.expected);
        EXPECT_EQ(snapshot.activeLayoutId, std::optional<std::string>(c.active));
    }
}

TEST_F(X11KeyboardLayouts, UnknownGroupKeepsTheServersName) {
    const KeyboardLayoutSnapshot snapshot = refreshWith("us,gb", 1);
    ASSERT_EQ(snapshot.layouts.size(), 2u);
    EXPECT_EQ(snapshot.layouts[0], (KeyboardLayout{"us-qwerty", "en", "English (US)"}));
    EXPECT_TRUE(isHashId(snapshot.layouts[1].id, "linux-keymap:")) << snapshot.layouts[1].id;
    EXPECT_EQ(snapshot.layouts[1].language, "und");
    // The server's name replaces the "Current keyboard layout" label that the same kind of keymap
    // gets when looked up without a server.
    EXPECT_EQ(snapshot.layouts[1].label, "English (UK)");
    EXPECT_EQ(snapshot.activeLayoutId, snapshot.layouts[1].id);
}

// What the event poll does with what the server sent: takes the events, then refreshes.
void pollTheServer() {
    xcb_connection_t* c = x11::getConnection();
    // A reply arrives after all events the server sent before it, so this round trip puts them
    // within reach of the loop below. xcb allocates replies with malloc, hence the free.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // every earlier event is in
    while (x11::pollForEvent()) {
    }
    // Must follow the loop, since the refresh acts on changes noticed while the events were taken.
    os::refreshLinuxKeyboardLayouts();
}

// Sends a no-op to learn the current sequence number. Requests are numbered consecutively, so two
// probes show how many were sent between them.
std::uint32_t requestSequence() { return xcb_no_operation(x11::getConnection()).sequence; }

// The steps build on one another: each starts from the layouts and group the previous one left on
// the server. Clearing the snapshot makes a later read visible, because a read would fill it
// again.
TEST_F(X11KeyboardLayouts, RefreshesOnlyAfterTheServerReportsAChange) {
    setxkbmap({"-layout", "us", "-option", ""});
    XkbLockGroup(x11::getDisplay(), XkbUseCoreKbd, 0); // an earlier test may have locked another
    pollTheServer();
    KeyboardLayoutSnapshot snapshot = os::keyboardLayouts();
    EXPECT_TRUE(snapshot.available) << "a new connection reads the keyboard once";
    EXPECT_EQ(snapshot.activeLayoutId, std::optional<std::string>("us-qwerty"));

    // Idle: however often it is called, the refresh asks the server nothing.
    os::clearLinuxKeyboardLayouts();
    const std::uint32_t from = requestSequence();
    for (int i = 0; i < 20; ++i) {
        // Pausing halfway covers calls in quick succession as well as calls after a delay.
        if (i == 10) std::this_thread::sleep_for(300ms); // longer than any throttle would wait
        // Events are drained without the round trip of pollTheServer(), which would itself count
        // as a request.
        while (x11::pollForEvent()) {
        }
        os::refreshLinuxKeyboardLayouts();
    }
    // The second probe takes one number itself: with from at 100 and nothing sent between, it gets
    // 101, and 101 - 100 - 1 is 0.
    EXPECT_EQ(requestSequence() - from - 1, 0u);
    EXPECT_EQ(os::keyboardLayouts(), KeyboardLayoutSnapshot{}) << "no change reported, nothing read";

    // Other clients change the layouts, then the active group: each is read after its report.
    setxkbmap({"-layout", "us,de", "-option", ""});
    pollTheServer();
    snapshot = os::keyboardLayouts();
    ASSERT_EQ(snapshot.layouts.size(), 2u);
    EXPECT_EQ(snapshot.layouts[1].id, "de-qwertz");
    EXPECT_EQ(snapshot.activeLayoutId, std::optional<std::string>("us-qwerty"));

    Display* other = XOpenDisplay(keyboardDisplay().c_str());
    ASSERT_NE(other, nullptr);
    XkbLockGroup(other, XkbUseCoreKbd, 1);
    // Returns once the server has handled the lock, so the event precedes the reply that
    // pollTheServer() waits for.
    XSync(other, False);
    XCloseDisplay(other);
    pollTheServer();
    EXPECT_EQ(os::keyboardLayouts().activeLayoutId, std::optional<std::string>("de-qwertz"));

    // A modifier press changes the state too, but not the group: nothing is read for it.
    os::clearLinuxKeyboardLayouts();
    XkbLockModifiers(x11::getDisplay(), XkbUseCoreKbd, LockMask, LockMask);
    // Releases the lock bit set above, leaving the modifiers unlocked for what follows.
    XkbLockModifiers(x11::getDisplay(), XkbUseCoreKbd, LockMask, 0);
    pollTheServer();
    EXPECT_EQ(os::keyboardLayouts(), KeyboardLayoutSnapshot{});

    // Readers on other threads get a copy.
    XkbLockGroup(x11::getDisplay(), XkbUseCoreKbd, 0);
    // The group really moves here, from 1 back to 0, so the snapshot cleared above is filled
    // again.
    pollTheServer();
    snapshot = os::keyboardLayouts();
    EXPECT_EQ(snapshot.activeLayoutId, std::optional<std::string>("us-qwerty"));
    KeyboardLayoutSnapshot seen;
    std::thread reader([&] { seen = os::keyboardLayouts(); });
    reader.join();
    EXPECT_EQ(seen, snapshot);
}

} // namespace

/*
 * Drives os::LinuxSystemSleepSource against a private message bus and checks which sleep and wake
 * events poll() hands over. The fixture points DBUS_SYSTEM_BUS_ADDRESS at that bus, a source built
 * in the test body connects there, and a SleepAnnouncer joins the same bus to emit signals that
 * collect() gathers from the source. The source has to exist before the first announcement,
 * because a bus keeps no signal for later subscribers. Other cases cover a start without a bus and
 * the loss of one, where the line on stderr is checked too. The last test covers the Linux stubs
 * for display sleep and folder picking.
 */
#include "os/SystemSleep.h"
#include "support/PrivateSystemBus.h"

#include <gtest/gtest.h>
#include "tovarin/testing/TestPeers.h"
#include "tovarin/testing/ScopedEnv.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The bus-loss and start-up tests want this prefix at position 0 of the captured stderr; a second
// search from index 1 finds a message printed twice.
constexpr const char* kUnavailable = "Linux suspend notifications unavailable: ";

using tovarin::testing::ScopedEnv;

using os::test::PrivateSystemBus;

// A bus peer that sends PrepareForSleep, by default as the login manager.
class SleepAnnouncer {
public:
    SleepAnnouncer(const std::string& address, bool ownLoginManagerName) {
        sd_bus_new(&bus_);
        sd_bus_set_address(bus_, address.c_str());
        // Has to be set before sd_bus_start: it makes the connection say Hello to the daemon and
        // get a unique name, without which it could not request a well-known one.
        sd_bus_set_bus_client(bus_, 1);
        ok_ = sd_bus_start(bus_) >= 0;
        // Flags 0 ask for neither queueing nor replacement, so the request fails if another peer
        // holds the name, and ok() then turns false.
        if (ok_ && ownLoginManagerName) ok_ = sd_bus_request_name(bus_, "org.freedesktop.login1", 0) >= 0;
    }
    // Flushing first sends signals still queued; closing the connection also gives up the login
    // manager's name.
    ~SleepAnnouncer() { sd_bus_flush_close_unref(bus_); }

    bool ok() const { return ok_; }

    // A failed ASSERT returns from this method only, and the calling test goes on.
    void announce(bool sleeping) {
        ASSERT_GE(sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                     "PrepareForSleep", "b", int(sleeping)),
                  0);
        // Emitting may only queue the message. The flush writes it out before the same thread
        // starts polling the source.
        ASSERT_GE(sd_bus_flush(bus_), 0);
    }

    // A round trip to the bus driver: everything sent before it has been routed when it returns.
    void sync() {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        EXPECT_GE(sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "GetId", &error, &reply, ""),
                  0);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }

private:
    sd_bus* bus_ = nullptr;
    bool ok_ = false;
};

std::vector<bool> values(const std::vector<os::SystemSleepEvent>& events) {
    std::vector<bool> out;
    for (const auto& event : events) out.push_back(event.sleeping);
    return out;
}

// Polls until `count` events have arrived (or a deadline passes), then a little longer so that an
// event that should not exist would show up too.
std::vector<bool> collect(os::LinuxSystemSleepSource& source, std::size_t count) {
    std::vector<bool> got;
    // On a timeout the result is shorter than `count`, so the caller's comparison fails instead of
    // the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        for (bool value : values(source.poll())) got.push_back(value);
        std::this_thread::sleep_for(1ms);
    }
    const auto settle = std::chrono::steady_clock::now() + 100ms;
    while (std::chrono::steady_clock::now() < settle) {
        for (bool value : values(source.poll())) got.push_back(value);
        std::this_thread::sleep_for(1ms);
    }
    return got;
}

// The source is built in the test body, after SetUp has set the variable, so it finds the private
// bus. environment_ is optional because its value is known only once bus_ exists.
class SystemSleepOnABus : public ::testing::Test {
protected:
    void SetUp() override {
        if (bus_.address().empty()) TOVARIN_SKIP_WITHOUT_PEER() << "dbus-daemon could not be started";
        environment_.emplace("DBUS_SYSTEM_BUS_ADDRESS", bus_.address());
    }

    PrivateSystemBus bus_;
    std::optional<ScopedEnv> environment_;
};

TEST(SystemSleep, WithoutABusStartUpCarriesOn) {
    ScopedEnv environment("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tovarin/system_bus_socket");
    testing::internal::CaptureStderr();
    std::optional<os::LinuxSystemSleepSource> source;
    source.emplace();
    const bool available = source->available();
    const auto first = source->poll();
    const auto second = source->poll();
    // Destroyed before the capture ends, so a message from the destructor would count as a second
    // one below.
    source.reset();
    const std::string printed = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(available);
    EXPECT_TRUE(first.empty());
    EXPECT_TRUE(second.empty());
    // Must be an ASSERT: with nothing printed the search gives npos and the test stops here,
    // before back() is called on an empty string.
    ASSERT_EQ(printed.rfind(kUnavailable, 0), 0u) << printed;
    EXPECT_EQ(printed.find(kUnavailable, 1), std::string::npos) << "printed more than once: " << printed;
    EXPECT_EQ(printed.back(), '\n');
    // The prefix and the newline alone have exactly this size, so at least one character of reason
    // is needed to exceed it.
    EXPECT_GT(printed.size(), std::string(kUnavailable).size() + 1) << "the reason is missing";
}

TEST_F(SystemSleepOnABus, TransitionsArriveInOrder) {
    os::LinuxSystemSleepSource source;
    ASSERT_TRUE(source.available());
    SleepAnnouncer login(bus_.address(), true);
    ASSERT_TRUE(login.ok());

    // Both signals are sent before the first poll; a source that kept just the latest state would
    // report one event instead of two.
    login.announce(true);
    login.announce(false);
    EXPECT_EQ(collect(source, 2), (std::vector<bool>{true, false}));
    EXPECT_TRUE(source.poll().empty()) << "the pending list is handed over once";
}

TEST_F(SystemSleepOnABus, RepeatedValuesGiveNoEvent) {
    os::LinuxSystemSleepSource source;
    ASSERT_TRUE(source.available());
    SleepAnnouncer login(bus_.address(), true);
    ASSERT_TRUE(login.ok());

    // The source counts as awake at the start, so of these six values the second, fourth and last
    // are changes.
    login.announce(false); // already awake
    login.announce(true);
    login.announce(true);
    login.announce(false);
    login.announce(false);
    login.announce(true);
    EXPECT_EQ(collect(source, 3), (std::vector<bool>{true, false, true}));
}

TEST_F(SystemSleepOnABus, OnlyTheLoginManagerIsHeard) {
    os::LinuxSystemSleepSource source;
    ASSERT_TRUE(source.available());
    SleepAnnouncer login(bus_.address(), true);
    SleepAnnouncer impostor(bus_.address(), false);
    ASSERT_TRUE(login.ok());
    ASSERT_TRUE(impostor.ok());

    // Path, interface and member match the real signal; the sender's lack of the name is what must
    // get it dropped.
    impostor.announce(true);
    // The bus orders messages within one connection, not between two. Without this round trip the
    // login manager's signals could be routed first. Were the impostor heard, the result would be
    // true, false, true.
    impostor.sync();
    login.announce(false); // would end a sleep the impostor started
    login.announce(true);
    EXPECT_EQ(collect(source, 1), (std::vector<bool>{true}));
}

TEST_F(SystemSleepOnABus, LosingTheBusWhileAsleepEndsTheSleep) {
    os::LinuxSystemSleepSource source;
    ASSERT_TRUE(source.available());
    {
        SleepAnnouncer login(bus_.address(), true);
        ASSERT_TRUE(login.ok());
        login.announce(true);
        ASSERT_EQ(collect(source, 1), (std::vector<bool>{true}));
    }

    testing::internal::CaptureStderr();
    bus_.stop();
    std::vector<bool> got;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (source.available() && std::chrono::steady_clock::now() < deadline) {
        for (bool value : values(source.poll())) got.push_back(value);
        std::this_thread::sleep_for(1ms);
    }
    // The loop ends as soon as available() turns false, so this poll picks up a closing event
    // still pending then. The final poll after it must be empty: the sleep ends once.
    for (bool value : values(source.poll())) got.push_back(value);
    const bool stillAvailable = source.available();
    const auto later = source.poll();
    const std::string printed = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(stillAvailable);
    EXPECT_EQ(got, (std::vector<bool>{false}));
    EXPECT_TRUE(later.empty());
    EXPECT_EQ(printed.rfind(kUnavailable, 0), 0u) << printed;
    EXPECT_EQ(printed.find(kUnavailable, 1), std::string::npos) << printed;
}

// Quiet refers to events: with no sleep to end, none may arrive, yet the message on stderr is
// still expected.
TEST_F(SystemSleepOnABus, LosingTheBusWhileAwakeIsQuiet) {
    os::LinuxSystemSleepSource source;
    ASSERT_TRUE(source.available());
    testing::internal::CaptureStderr();
    bus_.stop();
    std::vector<bool> got;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (source.available() && std::chrono::steady_clock::now() < deadline) {
        for (bool value : values(source.poll())) got.push_back(value);
        std::this_thread::sleep_for(1ms);
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(source.available());
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(printed.rfind(kUnavailable, 0), 0u) << printed;
}

TEST(DesktopStubs, DoNothingOnLinux) {
    const os::DisplaySleepBlocker blocker("Playing a game");
    EXPECT_FALSE(blocker.active());
    EXPECT_FALSE(os::supportsFolderPicker());

    // The picker must not touch the window: hand it a reference it must never read.
    alignas(std::max_align_t) unsigned char poison[256];
    // A recognisable non-zero pattern stands where the window would be; no os::Window is ever
    // constructed there.
    std::fill(std::begin(poison), std::end(poison), 0xA5);
    auto& window = *reinterpret_cast<os::Window*>(poison);
    const os::FolderPickResult result = os::pickFolder(window, "Choose external content folder", {});
    EXPECT_EQ(result.status, os::FolderPickStatus::Failed);
    EXPECT_TRUE(result.path.empty());
    EXPECT_EQ(result.errorCode, "unsupported");
    EXPECT_EQ(result.message, "Folder picking is not supported on this platform");
    // Pins the numbers behind the enumerators, so reordering them fails here.
    EXPECT_EQ(static_cast<int>(os::FolderPickStatus::Picked), 0);
    EXPECT_EQ(static_cast<int>(os::FolderPickStatus::Cancelled), 1);
    EXPECT_EQ(static_cast<int>(os::FolderPickStatus::Failed), 2);
}

} // namespace

/*
 * Queues boot milestones on a writer and checks the marker files they leave in a directory of
 * their own. Asking with false yields ready-v1 and with true healthy-v1, and drain returns once
 * what was queued has been handled. The tests cover order, the switch that turns healthy markers
 * off, a write that fails, destruction with work still queued, and several threads using one
 * writer. An inotify watch supplies the order of the writes, and a replaced default logger
 * supplies the warnings.
 */
#include "tovarin/player_core/BootMarkerWriter.h"

#include <climits>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace tovarin::player_core::internal {
namespace {

// Replaces the process-wide default logger for its lifetime. The sink writes into stream_ by
// reference, so the destructor puts the former logger back before the stream is destroyed.
class CapturedLog {
public:
    CapturedLog() : previous_(spdlog::default_logger()) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        // Level and message alone, with no time stamp, so a test can search for fixed text such as
        // "warning|Cannot record".
        sink->set_pattern("%l|%v");
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
    }
    ~CapturedLog() { spdlog::set_default_logger(previous_); }
    std::string text() const { return stream_.str(); }

private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::logger> previous_;
};

// The names renamed into the directory, in order: each marker lands by one atomic rename.
class RenameWatch {
public:
    // Non-blocking, so that names() can read until nothing is left and then return instead of
    // waiting for another event.
    explicit RenameWatch(const std::filesystem::path& dir) : fd_(::inotify_init1(IN_NONBLOCK)) {
        ::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO);
    }
    ~RenameWatch() { ::close(fd_); }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        // Aligned for the event header, with room for sixteen events carrying names of the
        // greatest length.
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            // An empty queue makes the read fail rather than return 0, so both cases end the
            // collection.
            if (got <= 0) {
                return out;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                out.emplace_back(event->name);
                // The length counts the name with its null padding, so header plus length leads
                // exactly to the next event.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
};

class BootMarkerWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests that run at the same time out of each other's
        // directories.
        dir_ = std::filesystem::temp_directory_path() /
               ("boot-marker-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    const ota_delivery::BootAttempt attempt_{"seed", "nonce-0001"};
    std::filesystem::path dir_;
};

TEST_F(BootMarkerWriterTest, WritesMilestonesInOrderEachTimeAsked) {
    // The watch must exist before the first write, because inotify does not report earlier
    // renames.
    RenameWatch watch(dir_);
    BootMarkerWriter writer(dir_, attempt_, true);
    writer.enqueue(false);
    writer.enqueue(true);
    writer.enqueue(false);
    // Without the drain the names could be read before the writer has finished. The second
    // ready-v1 shows that a repeated milestone is written again and not merged.
    writer.drain();
    EXPECT_EQ(watch.names(), (std::vector<std::string>{"ready-v1", "healthy-v1", "ready-v1"}));
}

TEST_F(BootMarkerWriterTest, HealthyIsIgnoredWithoutTheUpdater) {
    BootMarkerWriter writer(dir_, attempt_, false);
    writer.enqueue(true);
    writer.drain();
    writer.enqueue(false);
    writer.drain();
    EXPECT_TRUE(std::filesystem::exists(dir_ / "ready-v1"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "healthy-v1"));
}

TEST_F(BootMarkerWriterTest, FailedWriteIsLoggedAndLaterMilestonesStillWritten) {
    CapturedLog log;
    // A directory where the ready marker belongs cannot be replaced by a file.
    std::filesystem::create_directories(dir_ / "ready-v1" / "inside");
    BootMarkerWriter writer(dir_, attempt_, true);
    writer.enqueue(false);
    writer.enqueue(true);
    writer.drain();
    // The healthy milestone was queued after the failing one, so its file shows that the writer
    // carried on.
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "healthy-v1"));
    EXPECT_NE(log.text().find("warning|Cannot record native boot milestone | error="), std::string::npos)
        << log.text();
}

TEST_F(BootMarkerWriterTest, DestructionWritesWhatIsQueuedAndIdleDrainReturns) {
    {
        BootMarkerWriter writer(dir_, attempt_, true);
        // Nothing is queued yet, so this drain has to return at once. The two requests after it
        // are left for the destructor at the end of the block.
        writer.drain();
        writer.enqueue(false);
        writer.enqueue(true);
    }
    EXPECT_TRUE(std::filesystem::exists(dir_ / "ready-v1"));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "healthy-v1"));
}

TEST_F(BootMarkerWriterTest, ManyThreadsEnqueueAndDrain) {
    BootMarkerWriter writer(dir_, attempt_, true);
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&writer, i] {
            for (int n = 0; n < 5; ++n) {
                // The parity makes each thread ask for both kinds: thread 0 sends ready for n = 0
                // and healthy for n = 1, while thread 1 starts with healthy.
                writer.enqueue(((i + n) % 2) != 0);
                writer.drain();
            }
        });
    }
    // Destroying the jthread objects joins them, so the last drain runs after the final request.
    threads.clear();
    writer.drain();
    EXPECT_TRUE(std::filesystem::exists(dir_ / "healthy-v1"));
}

} // namespace
} // namespace tovarin::player_core::internal

#include "tovarin/game_host/WebStoragePersistence.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tovarin::game_host {
namespace {

using namespace std::chrono_literals;

class WebStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("web-storage-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::optional<std::string> saved() const {
        std::ifstream in(root_ / "local-storage.json", std::ios::binary);
        if (!in.is_open()) {
            return std::nullopt;
        }
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void write(const std::string& text) const { std::ofstream(root_ / "local-storage.json") << text; }

    std::filesystem::path root_;
};

TEST_F(WebStorageTest, LoadsTheSavedSnapshotAndRefusesBadEnvelopes) {
    EXPECT_EQ(WebStoragePersistence(root_).snapshot(), "[]");
    write(R"({"data":"[[\"k\",\"v\"]]","version":1})");
    EXPECT_EQ(WebStoragePersistence(root_).snapshot(), R"([["k","v"]])");
    for (const char* bad : {R"({"data":"x","version":2})", R"({"data":5,"version":1})"}) {
        write(bad);
        try {
            WebStoragePersistence store(root_);
            FAIL() << bad;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "invalid storage envelope");
        }
    }
    write("");
    std::filesystem::resize_file(root_ / "local-storage.json", 33'554'433);
    try {
        WebStoragePersistence store(root_);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "storage file exceeds limit");
    }
}

TEST_F(WebStorageTest, WritesOnceAfterABurstAndFlushWritesNow) {
    {
        using Clock = std::chrono::steady_clock;
        WebStoragePersistence store(root_);
        // Changes 100 ms apart, a burst that outlasts the 250 ms of quiet the write waits for. A
        // stalled machine may stretch a gap to the full quiet period, which legitimately writes.
        Clock::time_point lastChange{};
        bool quietNeverPassed = true;
        for (int i = 1; i <= 3; ++i) {
            const Clock::time_point before = Clock::now();
            store.update("[" + std::to_string(i) + "]");
            if (i > 1 && Clock::now() >= lastChange + 250ms) {
                quietNeverPassed = false;
            }
            lastChange = before;
            std::this_thread::sleep_for(100ms);
        }
        const std::optional<std::string> early = saved();
        if (quietNeverPassed && Clock::now() < lastChange + 250ms) {
            EXPECT_EQ(early, std::nullopt) << "written before the burst had been quiet for 250 ms";
        }
        const Clock::time_point deadline = Clock::now() + 20s;
        while (saved() != std::optional<std::string>(R"({"data":"[3]","version":1})") && Clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(saved(), std::optional<std::string>(R"({"data":"[3]","version":1})"));
        struct stat info {};
        ASSERT_EQ(stat((root_ / "local-storage.json").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600);

        store.update("[4]");
        store.flush();
        EXPECT_EQ(saved(), std::optional<std::string>(R"({"data":"[4]","version":1})"));
        store.flush(); // nothing unsaved: returns at once
        store.update("[5]");
    }
    // Destruction writes what is still unsaved.
    EXPECT_EQ(saved(), std::optional<std::string>(R"({"data":"[5]","version":1})"));
    EXPECT_EQ(WebStoragePersistence(root_).snapshot(), "[5]");
}

TEST_F(WebStorageTest, WithoutADirectoryNothingIsWritten) {
    WebStoragePersistence store({});
    store.update("[1]");
    store.flush();
    EXPECT_EQ(store.snapshot(), "[1]");
    EXPECT_TRUE(std::filesystem::is_empty(root_));
}

TEST_F(WebStorageTest, UnreadableSaveIsSetAsideNotOverwritten) {
    write("{not json");
    auto store = WebStoragePersistence::openKeepingBadSaves(root_);
    EXPECT_EQ(store->snapshot(), "[]");
    std::size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
        if (entry.path().filename().string().starts_with("local-storage.json.unreadable-")) {
            std::ifstream in(entry.path());
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(text, "{not json");
            ++kept;
        }
    }
    EXPECT_EQ(kept, 1u);
    store->update("[9]");
    store->flush();
    EXPECT_EQ(saved(), std::optional<std::string>(R"({"data":"[9]","version":1})"));
}

// A snapshot the page refuses (say, one over its quota) is moved aside, never overwritten.
TEST_F(WebStorageTest, RefusedSnapshotIsSetAsideAndTheStoreStartsEmpty) {
    write(R"({"data":"[[\"k\",\"v\"]]","version":1})");
    auto store = WebStoragePersistence::openKeepingBadSaves(root_);
    EXPECT_EQ(store->snapshot(), R"([["k","v"]])");
    store->resetKeepingRefused();
    EXPECT_EQ(store->snapshot(), "[]");
    EXPECT_EQ(saved(), std::nullopt);
    std::size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
        if (entry.path().filename().string().starts_with("local-storage.json.refused-")) {
            std::ifstream in(entry.path());
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(text, R"({"data":"[[\"k\",\"v\"]]","version":1})");
            ++kept;
        }
    }
    EXPECT_EQ(kept, 1u);
    store->update(R"([["n","1"]])");
    store->flush();
    EXPECT_EQ(saved(), std::optional<std::string>(R"({"data":"[[\"n\",\"1\"]]","version":1})"));
    // Without a save there is nothing to keep.
    WebStoragePersistence empty(root_ / "none");
    empty.resetKeepingRefused();
    EXPECT_EQ(empty.snapshot(), "[]");
}

} // namespace
} // namespace tovarin::game_host

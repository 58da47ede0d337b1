#include "tovarin/game_host/NativeConsoleStorage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace tovarin::game_host {
namespace {

class ConsoleStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("console-storage-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    std::filesystem::path root_;
};

TEST_F(ConsoleStorageTest, KeysFollowTheFileNameRule) {
    struct Case {
        std::string key;
        bool valid;
    };
    for (const Case& c : {Case{"", false}, Case{std::string(129, 'a'), false}, Case{std::string(128, 'a'), true},
                          Case{"a/b", false}, Case{"a b", false}, Case{"\xC3\xA9", false}, Case{".", false},
                          Case{"..", false}, Case{"...", true}, Case{".a", true}, Case{"save-1_v2.json", true}}) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(NativeConsoleStorage::validKey(c.key), c.valid);
        const NativeConsoleStorage store(root_ / "s");
        EXPECT_EQ(store.set(c.key, "v") == NativeConsoleStorageError::InvalidKey, !c.valid);
        if (!c.valid) {
            EXPECT_FALSE(store.get(c.key));
            store.remove(c.key);
        }
    }
}

TEST_F(ConsoleStorageTest, ValuesUpTo256KibRoundTripAndLargerOnesKeepTheOld) {
    const NativeConsoleStorage store(root_);
    EXPECT_FALSE(store.get("slot"));
    EXPECT_EQ(store.set("slot", ""), NativeConsoleStorageError::None);
    EXPECT_EQ(store.get("slot"), std::optional<std::string>(""));
    const std::string full(262'144, 'x');
    EXPECT_EQ(store.set("slot", full), NativeConsoleStorageError::None);
    EXPECT_EQ(store.get("slot"), full);
    EXPECT_EQ(store.set("slot", full + "y"), NativeConsoleStorageError::ValueTooLarge);
    EXPECT_EQ(store.get("slot"), full);
    EXPECT_EQ(nativeConsoleStorageErrorMessage(NativeConsoleStorageError::ValueTooLarge),
              "persistent storage value exceeds 256 KiB");
    store.remove("slot");
    EXPECT_FALSE(store.get("slot"));
}

TEST_F(ConsoleStorageTest, OversizedFilesAreNotReadAndAFileInPlaceOfTheDirectoryRefuses) {
    std::filesystem::create_directories(root_);
    std::ofstream(root_ / "big").close();
    std::filesystem::resize_file(root_ / "big", 262'145);
    const NativeConsoleStorage store(root_);
    EXPECT_FALSE(store.get("big"));
    std::ofstream(root_ / "plain") << "x";
    const NativeConsoleStorage blocked(root_ / "plain");
    EXPECT_EQ(blocked.set("k", "v"), NativeConsoleStorageError::DirectoryUnavailable);
    std::filesystem::create_directories(root_ / "dir");
    store.remove("dir"); // not a regular file: left alone
    EXPECT_TRUE(std::filesystem::is_directory(root_ / "dir"));
}

TEST_F(ConsoleStorageTest, TotalQuotaRefusesWritesBeyondFiveMebibytes) {
    const NativeConsoleStorage store(root_);
    const std::string chunk(262'144, 'q');
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(store.set("k" + std::to_string(i), chunk), NativeConsoleStorageError::None) << i;
    }
    EXPECT_EQ(store.set("one-more", "z"), NativeConsoleStorageError::QuotaExceeded);
    EXPECT_EQ(nativeConsoleStorageErrorMessage(NativeConsoleStorageError::QuotaExceeded),
              "persistent storage quota exceeded");
    // Replacing a value counts its new size, not both.
    EXPECT_EQ(store.set("k0", chunk), NativeConsoleStorageError::None);
    store.remove("k1");
    EXPECT_EQ(store.set("one-more", "z"), NativeConsoleStorageError::None);
}

} // namespace
} // namespace tovarin::game_host

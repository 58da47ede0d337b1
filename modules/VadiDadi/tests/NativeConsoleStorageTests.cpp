/*
 * Runs the console's key-value store against a real directory on disk, checking key names, value
 * size, total bytes and entry count, along with the errors that refused writes return. The fixture
 * gives each test its own path under the system temp directory, absent at the start and deleted at
 * the end. The quota and cap tests also open a second store on a directory already in use, because
 * the limits must follow what is on disk and not one object's memory.
 */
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
        // An earlier run that crashed under the same process id could have left files here, and
        // they would count toward the quota and the entry cap.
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
    // A key of 128 characters is the longest accepted; 129 is refused. Among the dot names only
    // "." and ".." are refused, since they name directories, while "..." and ".a" pass. The
    // two-byte UTF-8 letter shows that non-ASCII bytes are refused.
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
    // An empty value is a stored value: the optional holds "", unlike the missing key above, which
    // gives no value at all.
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
    // One byte past the 262,144 limit, made directly because set would refuse it. get has to apply
    // the limit itself to files it did not write.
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
    // Keys count with their values: each entry below is exactly 256 KiB.
    const std::string chunk(262'144 - 3, 'q');
    // Pads to two digits so that all twenty keys, k00 to k19, are 3 bytes long. With 262,141 bytes
    // of value each entry is 262,144, and twenty make 5,242,880, exactly 5 MiB.
    const auto key = [](int i) { return std::string(i < 10 ? "k0" : "k") + std::to_string(i); };
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(store.set(key(i), chunk), NativeConsoleStorageError::None) << i;
    }
    EXPECT_EQ(store.set("one-more", "z"), NativeConsoleStorageError::QuotaExceeded);
    EXPECT_EQ(store.set("e", ""), NativeConsoleStorageError::QuotaExceeded) << "a key alone costs its bytes";
    EXPECT_EQ(nativeConsoleStorageErrorMessage(NativeConsoleStorageError::QuotaExceeded),
              "persistent storage quota exceeded");
    // Replacing a value counts its new size, not both.
    EXPECT_EQ(store.set(key(0), chunk), NativeConsoleStorageError::None);
    store.remove(key(1));
    // Removing k01 freed 262,144 bytes; this entry takes 8 + 1 = 9 of them.
    EXPECT_EQ(store.set("one-more", "z"), NativeConsoleStorageError::None);
    // A later store on the same directory finds the same total.
    const NativeConsoleStorage again(root_);
    // Free space is now 262,144 - 9 = 262,135 bytes. This key and value need 262,147 and are
    // refused; the next call needs 3 + 262,132 = 262,135 and fills the quota to the last byte.
    EXPECT_EQ(again.set("k01", std::string(262'144, 'q')), NativeConsoleStorageError::QuotaExceeded);
    EXPECT_EQ(again.set("k01", std::string(262'144 - 3 - 9, 'q')), NativeConsoleStorageError::None);
}

TEST_F(ConsoleStorageTest, EmptyValuesStillCountAsEntriesUpToTheCap) {
    constexpr std::uint64_t kCap = 48; // the store's own is larger; the rule is the same
    const NativeConsoleStorage store(root_, kCap);
    for (std::uint64_t i = 0; i < kCap; ++i) {
        ASSERT_EQ(store.set("e" + std::to_string(i), ""), NativeConsoleStorageError::None) << i;
    }
    EXPECT_EQ(store.set("past-the-cap", ""), NativeConsoleStorageError::QuotaExceeded);
    EXPECT_FALSE(store.get("past-the-cap"));
    EXPECT_EQ(store.set("e0", "replaced"), NativeConsoleStorageError::None) << "a replacement adds no entry";
    store.remove("e1");
    EXPECT_EQ(store.set("past-the-cap", ""), NativeConsoleStorageError::None);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root_)) {
        ++files;
    }
    // 48 entries, less e1, plus past-the-cap, is 48 again. Counting on disk also shows that the
    // refused and replacing writes left no extra files.
    EXPECT_EQ(files, kCap);
    EXPECT_EQ(NativeConsoleStorage(root_, kCap).set("one-too-many", ""), NativeConsoleStorageError::QuotaExceeded)
        << "a new store finds the entries already there";
}

} // namespace
} // namespace tovarin::game_host

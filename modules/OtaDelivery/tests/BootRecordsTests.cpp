/*
 * Exercises the boot record functions on real files in a scratch directory. Most tests write JSON
 * by hand, call a reader or writer, then compare the error text or the exact bytes, so a reworded
 * message or a changed key order fails here. The attempt and the boot state are both read from
 * `boot-v1.json`, so a test prepares one or the other.
 */
#include "tovarin/ota_delivery/BootRecords.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tovarin::ota_delivery {
namespace {

// Gives each test an empty directory of its own. The process id and test name keep parallel runs
// apart, and SetUp clears the path first in case an aborted run left files there.
class BootRecords : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("boot-records-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void writeAttempt(const std::string& text) {
        // The temporary stream is destroyed at the end of the statement, so the text is flushed
        // and closed before a reader opens the file.
        std::ofstream(dir_ / "boot-v1.json", std::ios::binary) << text;
    }
    // A missing file reads as an empty string, so the comparison fails instead of the helper
    // throwing.
    std::string read(const char* name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path dir_;
};

TEST_F(BootRecords, AttemptRecordIsCheckedFieldByField) {
    struct Case {
        std::string text;
        std::string error; // empty: accepted
    };
    // The messages fall into groups: a wrong, negative or missing version, a bad field, and text
    // that fails as JSON, which covers a repeated key and a top-level array. The last case is
    // 65537 bytes, one more than 64 KiB.
    const Case cases[] = {
        {R"({"schemaVersion":1,"slot":"seed","nonce":"abcdEFGH_-12","startedAt":5})", ""},
        {R"({"schemaVersion":1,"slot":"0123abcd","nonce":"abcdefgh","startedAt":0})", ""},
        {R"({"schemaVersion":2,"slot":"seed","nonce":"abcdefgh","startedAt":0})",
         "Unsupported boot attempt version."},
        {R"({"schemaVersion":-1,"slot":"seed","nonce":"abcdefgh","startedAt":0})",
         "Unsupported boot attempt version."},
        {R"({"slot":"seed","nonce":"abcdefgh","startedAt":0})", "Unsupported boot attempt version."},
        {R"({"schemaVersion":1,"slot":"ABCD","nonce":"abcdefgh","startedAt":0})", "Invalid boot attempt."},
        {R"({"schemaVersion":1,"slot":"abc","nonce":"abcdefgh","startedAt":0})", "Invalid boot attempt."},
        {R"({"schemaVersion":1,"slot":"seed","nonce":"short","startedAt":0})", "Invalid boot attempt."},
        {R"({"schemaVersion":1,"slot":"seed","nonce":"abc defgh","startedAt":0})", "Invalid boot attempt."},
        {R"({"schemaVersion":1,"slot":"seed","nonce":"abcdefgh"})", "Invalid boot attempt."},
        {R"({"schemaVersion":1,"slot":"seed","nonce":"abcdefgh","startedAt":"1"})", "Invalid boot attempt."},
        {R"({"schemaVersion":1,"schemaVersion":1,"slot":"seed","nonce":"abcdefgh","startedAt":0})",
         "Invalid boot JSON."},
        {R"([1])", "Invalid boot JSON."},
        {R"({"schemaVersion":1,)", "Invalid boot JSON."},
        {std::string(65537, ' '), "Boot record missing or too large."},
    };
    for (const Case& c : cases) {
        writeAttempt(c.text);
        auto attempt = readBootAttempt(dir_);
        if (c.error.empty()) {
            EXPECT_TRUE(attempt.has_value()) << c.text;
        } else {
            // ASSERT stops the test here, because error() may not be called on a result that holds
            // a value.
            ASSERT_FALSE(attempt.has_value()) << c.text;
            EXPECT_EQ(attempt.error(), c.error) << c.text;
        }
    }
    // An absent file must give the same message as an oversized one.
    std::filesystem::remove(dir_ / "boot-v1.json");
    auto missing = readBootAttempt(dir_);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Boot record missing or too large.");
}

TEST_F(BootRecords, MarkersCarryTheAttemptInFixedKeyOrderOwnerOnly) {
    writeAttempt(R"({"schemaVersion":1,"slot":"00ff00ff","nonce":"nonce-1234","startedAt":17})");
    auto attempt = readBootAttempt(dir_);
    ASSERT_TRUE(attempt.has_value());
    ASSERT_TRUE(writeBootReady(dir_, *attempt).has_value());
    ASSERT_TRUE(writeBootHealthy(dir_, *attempt).has_value());
    // Keys stand in alphabetical order without spaces, and `startedAt` from the attempt is not
    // carried into a marker.
    const std::string expected = R"({"nonce":"nonce-1234","schemaVersion":1,"slot":"00ff00ff"})";
    EXPECT_EQ(read("ready-v1"), expected);
    EXPECT_EQ(read("healthy-v1"), expected);
    struct stat info {};
    ASSERT_EQ(::stat((dir_ / "ready-v1").c_str(), &info), 0);
    // The mask drops the file type bits; 0600 is read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(BootRecords, InvalidAttemptOrMissingDirectoryWritesNothing) {
    // The nonce "x" is too short. The attempt has to be checked before the file is created, since
    // no marker may exist afterwards.
    auto invalid = writeBootReady(dir_, BootAttempt{"seed", "x"});
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error(), "Invalid boot attempt.");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "ready-v1"));
    auto absent = writeBootHealthy(dir_ / "gone", BootAttempt{"seed", "abcdefgh"});
    ASSERT_FALSE(absent.has_value());
    // This message depends on the system, so only the directory name is looked for in it.
    EXPECT_NE(absent.error().find("gone"), std::string::npos) << absent.error();
}

TEST_F(BootRecords, DirectoriesComeFromTheEnvironmentWhenNotEmpty) {
    ::setenv("TOVARIN_BOOT_ATTEMPT_DIR", "/a/b", 1);
    ::setenv("TOVARIN_BOOT_STATE_ROOT", "", 1);
    EXPECT_EQ(bootAttemptDirFromEnvironment(), std::filesystem::path("/a/b"));
    EXPECT_EQ(bootStateRootFromEnvironment(), std::nullopt);
    ::unsetenv("TOVARIN_BOOT_ATTEMPT_DIR");
    ::unsetenv("TOVARIN_BOOT_STATE_ROOT");
    // The second call sees the variable gone, so the value has to be read on each call and not
    // cached.
    EXPECT_EQ(bootAttemptDirFromEnvironment(), std::nullopt);
}


std::string slotId(char c, std::size_t n = 64) { return std::string(n, c); }

// Pins the bounds of a slot id: 4 and 64 characters pass, 3 and 65 fail, and an uppercase digit is
// refused.
TEST_F(BootRecords, RestartRequestAndIdentifierRules) {
    EXPECT_TRUE(validNativeSlotId(slotId('a', 4)));
    EXPECT_TRUE(validNativeSlotId(slotId('0', 64)));
    EXPECT_FALSE(validNativeSlotId(slotId('a', 3)));
    EXPECT_FALSE(validNativeSlotId(slotId('a', 65)));
    EXPECT_FALSE(validNativeSlotId("abcD"));
    const BootAttempt attempt{"seed", "________"};
    ASSERT_TRUE(writeBootRestart(dir_, attempt, "0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(read("restart-v1.json"),
              R"({"nonce":"________","requestId":"0123456789abcdef0123456789abcdef","schemaVersion":1,"slot":"seed"})");
    // The three ids fail for different reasons: five characters are too few, a space is not
    // allowed, and 65 characters are too many.
    for (const std::string& id : {std::string("short"), std::string("has space!"), std::string(65, 'a')}) {
        auto refused = writeBootRestart(dir_, attempt, id);
        ASSERT_FALSE(refused) << id;
        EXPECT_EQ(refused.error(), "Invalid restart request.");
    }
    // The request id is acceptable here, so the refusal comes from the uppercase slot in the
    // attempt.
    EXPECT_FALSE(writeBootRestart(dir_, BootAttempt{"SEED", "________"}, "0123456789abcdef"));
}

TEST_F(BootRecords, BootStateIsReadByItsRules) {
    // Writes the record and reads it back through the real reader. The stream closes at the end of
    // its statement, before the read starts.
    const auto state = [&](nlohmann::json record) {
        std::ofstream(dir_ / "boot-v1.json", std::ios::binary) << record.dump();
        return readBootState(dir_);
    };
    // A valid record that each case below copies and changes in one field, so a failure points to
    // that field.
    const nlohmann::json base = {{"schemaVersion", 1}, {"generation", 3}, {"attemptCount", 0}, {"rejected", nlohmann::json::array()}};
    auto missing = readBootState(dir_);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Boot state missing.");
    struct Case {
        const char* what;
        std::function<void(nlohmann::json&)> change;
        std::string error;
    };
    // All 64 ids are the same, so the case that accepts them also shows that repeats are allowed
    // and only the count is limited.
    nlohmann::json sixtyFour = nlohmann::json::array();
    for (int i = 0; i < 64; ++i) sixtyFour.push_back(slotId('a'));
    // The pairs mark the limits: 4294967295 fits in 32 bits and passes, 4294967296 does not; 64
    // rejected slots pass, 65 fail. A version of 1.0 is refused although it equals 1, and a null
    // `active` counts as absent.
    const std::vector<Case> cases = {
        {"plain", [](nlohmann::json&) {}, ""},
        {"schema 1.0", [](nlohmann::json& r) { r["schemaVersion"] = 1.0; }, "Unsupported boot state version."},
        {"schema -1", [](nlohmann::json& r) { r["schemaVersion"] = -1; }, "Unsupported boot state version."},
        {"schema text", [](nlohmann::json& r) { r["schemaVersion"] = "1"; }, "Unsupported boot state version."},
        {"attemptCount 2^32", [](nlohmann::json& r) { r["attemptCount"] = 4294967296ull; }, "Invalid boot state."},
        {"attemptCount 2^32-1", [](nlohmann::json& r) { r["attemptCount"] = 4294967295ull; }, ""},
        {"65 rejected", [&](nlohmann::json& r) { r["rejected"] = sixtyFour; r["rejected"].push_back(slotId('b')); }, "Invalid boot state."},
        {"64 rejected", [&](nlohmann::json& r) { r["rejected"] = sixtyFour; }, ""},
        {"rejected number", [](nlohmann::json& r) { r["rejected"] = {12}; }, "Invalid rejected slot."},
        {"no rejected", [](nlohmann::json& r) { r.erase("rejected"); }, "Invalid boot state."},
        {"active null", [](nlohmann::json& r) { r["active"] = nullptr; }, ""},
        {"active 5", [](nlohmann::json& r) { r["active"] = 5; }, "Invalid boot state."},
        {"lastRequestId short", [](nlohmann::json& r) { r["lastRequestId"] = "abc"; }, "Invalid boot state."},
        {"recovered text", [](nlohmann::json& r) { r["recovered"] = "yes"; }, "Invalid boot state."},
    };
    for (const Case& c : cases) {
        nlohmann::json record = base;
        c.change(record);
        auto result = state(record);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << c.what << ": " << (result ? "" : result.error());
        } else {
            ASSERT_FALSE(result) << c.what;
            EXPECT_EQ(result.error(), c.error) << c.what;
        }
    }
    nlohmann::json slots = base;
    slots["active"] = slotId('a');
    slots["candidate"] = slotId('c', 4);
    slots["rejected"] = {slotId('d')};
    // This local hides the fixture's read helper for the rest of the test.
    auto read = state(slots);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->generation, 3u);
    EXPECT_EQ(read->active, slotId('a'));
    // `previous` was never set in the record, so it must come back empty and not as an error.
    EXPECT_FALSE(read->previous);
    EXPECT_EQ(read->candidate, slotId('c', 4));
    EXPECT_EQ(read->rejected, std::vector<std::string>{slotId('d')});
    EXPECT_FALSE(read->fresh);
    std::ofstream(dir_ / "boot-v1.json", std::ios::binary) << std::string(65537, ' ');
    EXPECT_EQ(readBootState(dir_).error(), "Boot record missing or too large.");
    std::ofstream(dir_ / "boot-v1.json", std::ios::binary) << R"({"schemaVersion":1,"schemaVersion":1})";
    EXPECT_EQ(readBootState(dir_).error(), "Invalid boot JSON.");
}

// Follows one directory through the outcomes of a repair: nothing there, a valid state, a broken
// state with a usable previous one, no usable generation at all, and a generation that cannot
// grow. The steps build on each other's files, so their order matters.
TEST_F(BootRecords, RepairKeepsRebuildsOrStartsAfreshPastEveryGeneration) {
    // The repair takes the held lock as an argument, and the lock stays alive until the test ends.
    auto lock = StateLock::acquire(dir_);
    ASSERT_TRUE(lock) << lock.error();
    const auto write = [&](const char* name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; };

    auto fresh = repairBootState(*lock, dir_);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->fresh);
    EXPECT_EQ(fresh->generation, 1u);
    EXPECT_EQ(read("boot-v1.json"), R"({"attemptCount":0,"generation":1,"recovered":true,"rejected":[],"schemaVersion":1})");
    // The compact text is 82 bytes, so not even a final newline may be added.
    EXPECT_EQ(read("boot-v1.json").size(), 82u);

    // A valid state is returned as found and not rewritten.
    const auto stamp = std::filesystem::last_write_time(dir_ / "boot-v1.json");
    auto kept = repairBootState(*lock, dir_);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->fresh);
    EXPECT_EQ(std::filesystem::last_write_time(dir_ / "boot-v1.json"), stamp);

    // This state lacks `rejected` and is invalid, yet its generation still counts. The contents
    // come from the previous file, and the new generation is one past the higher of 7 and 5, which
    // is 8. The unknown `launcherNote` has to survive as well.
    write("boot-v1.json", R"({"schemaVersion":1,"generation":7,"attemptCount":0})");
    write("boot-v1.previous.json",
          R"({"schemaVersion":1,"generation":5,"attemptCount":2,"rejected":[],"active":")" + slotId('a') + R"(","launcherNote":"x"})");
    auto rebuilt = repairBootState(*lock, dir_);
    ASSERT_TRUE(rebuilt) << rebuilt.error();
    EXPECT_EQ(rebuilt->generation, 8u);
    EXPECT_EQ(rebuilt->active, slotId('a'));
    const nlohmann::json written = nlohmann::json::parse(read("boot-v1.json"));
    EXPECT_EQ(written["generation"], 8);
    EXPECT_EQ(written["recovered"], true);
    EXPECT_EQ(written["launcherNote"], "x");

    // Neither 2.5 nor -3 is an unsigned integer, so both are passed over and counting starts again
    // at 1.
    write("boot-v1.json", R"({"schemaVersion":2,"generation":2.5})");
    write("boot-v1.previous.json", R"({"generation":-3})");
    auto low = repairBootState(*lock, dir_);
    ASSERT_TRUE(low);
    EXPECT_EQ(low->generation, 1u) << "no file holds a usable generation";

    write("boot-v1.json", "broken");
    // 18446744073709551615 is 2^64 - 1, and adding one would wrap to 0. The repair has to fail
    // instead and leave the broken file untouched.
    write("boot-v1.previous.json", R"({"generation":18446744073709551615})");
    auto exhausted = repairBootState(*lock, dir_);
    ASSERT_FALSE(exhausted);
    EXPECT_EQ(exhausted.error(), "Boot generation exhausted.");
    EXPECT_EQ(read("boot-v1.json"), "broken");
}

TEST_F(BootRecords, PendingUpdateIsStampedWithTheGenerationAndSparesRejectedSlots) {
    const std::string request = "0123456789abcdef0123456789abcdef";
    std::ofstream(dir_ / "boot-v1.json", std::ios::binary)
        << nlohmann::json{{"schemaVersion", 1}, {"generation", 41}, {"attemptCount", 1}, {"rejected", {slotId('e')}}}.dump();
    // A missing pending file is not an error: the outer result succeeds and the optional inside is
    // empty.
    auto none = readPendingNativeUpdate(dir_);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    auto written = writePendingNativeUpdate(dir_, slotId('a'), request);
    ASSERT_TRUE(written) << written.error();
    // The result has two layers: the outer one reports failure, the inner bool tells whether the
    // request was written.
    EXPECT_TRUE(*written);
    EXPECT_EQ(read("pending-v1.json"),
              R"({"candidate":")" + slotId('a') + R"(","expectedGeneration":41,"requestId":")" + request + R"(","schemaVersion":1})");
    auto pending = readPendingNativeUpdate(dir_);
    ASSERT_TRUE(pending && pending->has_value());
    EXPECT_EQ((*pending)->expectedGeneration, 41u);
    EXPECT_EQ((*pending)->candidate, slotId('a'));

    // A slot listed in `rejected` is a valid request that is turned down, so the call succeeds
    // with false and the earlier pending file stays.
    auto rejected = writePendingNativeUpdate(dir_, slotId('e'), request);
    ASSERT_TRUE(rejected);
    EXPECT_FALSE(*rejected);
    EXPECT_EQ(nlohmann::json::parse(read("pending-v1.json"))["candidate"], slotId('a')) << "left as it was";
    // The first pair has an uppercase slot, the second a request id of only seven characters; both
    // are errors, unlike the rejected slot above.
    for (const auto& [slot, id] : {std::pair{slotId('A'), request}, std::pair{slotId('a'), std::string("1234567")}}) {
        auto refused = writePendingNativeUpdate(dir_, slot, id);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Invalid pending request.");
    }
    // The second text shows that a null `candidate` is invalid here, whereas a null `active` in
    // the boot state is accepted.
    for (const char* text : {R"({"schemaVersion":2,"requestId":"abcdefgh","expectedGeneration":1,"candidate":"abcd"})",
                             R"({"schemaVersion":1,"requestId":"abcdefgh","expectedGeneration":1,"candidate":null})"}) {
        std::ofstream(dir_ / "pending-v1.json", std::ios::binary) << text;
        auto invalid = readPendingNativeUpdate(dir_);
        ASSERT_FALSE(invalid) << text;
        EXPECT_EQ(invalid.error(), "Invalid pending update.");
    }
}

TEST_F(BootRecords, TheStateLockExcludesAnotherHolder) {
    auto first = StateLock::acquire(dir_);
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "state.lock"));
    // Trying a lock that is already held succeeds with an empty optional, even within the same
    // process. `first` has to stay in scope until then, or the lock would be free.
    auto held = os::InterprocessLock::tryAcquire(dir_ / "state.lock");
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->has_value());
}
} // namespace
} // namespace tovarin::ota_delivery

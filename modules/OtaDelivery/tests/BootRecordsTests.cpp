#include "tovarin/ota_delivery/BootRecords.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tovarin::ota_delivery {
namespace {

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
        std::ofstream(dir_ / "boot-v1.json", std::ios::binary) << text;
    }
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
            ASSERT_FALSE(attempt.has_value()) << c.text;
            EXPECT_EQ(attempt.error(), c.error) << c.text;
        }
    }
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
    const std::string expected = R"({"nonce":"nonce-1234","schemaVersion":1,"slot":"00ff00ff"})";
    EXPECT_EQ(read("ready-v1"), expected);
    EXPECT_EQ(read("healthy-v1"), expected);
    struct stat info {};
    ASSERT_EQ(::stat((dir_ / "ready-v1").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(BootRecords, InvalidAttemptOrMissingDirectoryWritesNothing) {
    auto invalid = writeBootReady(dir_, BootAttempt{"seed", "x"});
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error(), "Invalid boot attempt.");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "ready-v1"));
    auto absent = writeBootHealthy(dir_ / "gone", BootAttempt{"seed", "abcdefgh"});
    ASSERT_FALSE(absent.has_value());
    EXPECT_NE(absent.error().find("gone"), std::string::npos) << absent.error();
}

TEST_F(BootRecords, DirectoriesComeFromTheEnvironmentWhenNotEmpty) {
    ::setenv("TOVARIN_BOOT_ATTEMPT_DIR", "/a/b", 1);
    ::setenv("TOVARIN_BOOT_STATE_ROOT", "", 1);
    EXPECT_EQ(bootAttemptDirFromEnvironment(), std::filesystem::path("/a/b"));
    EXPECT_EQ(bootStateRootFromEnvironment(), std::nullopt);
    ::unsetenv("TOVARIN_BOOT_ATTEMPT_DIR");
    ::unsetenv("TOVARIN_BOOT_STATE_ROOT");
    EXPECT_EQ(bootAttemptDirFromEnvironment(), std::nullopt);
}

} // namespace
} // namespace tovarin::ota_delivery

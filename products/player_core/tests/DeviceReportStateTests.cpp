// The device report state over real files: the field rules, the written form, what the reader
// refuses (a damaged file is unreadable, never the default choice), and a writer killed at each step.

#include "StateFileProcesses.h"
#include "TestBundles.h"
#include "tovarin/player_core/DeviceReportState.h"

#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace tovarin::player_core {
namespace {

namespace bt = bundle_loader::testing;
namespace fs = std::filesystem;

// Passed as the present time to parser and reader, so limits such as kNow + 86400 are exact and no
// result depends on the wall clock.
constexpr std::int64_t kNow = 1'700'000'000;
// What a collectionStartedAt that is present but invalid turns into; a plain default would look
// the same as an absent field.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(DeviceReportStateText, EachFieldFollowsItsOwnRule) {
    struct Case {
        std::string text;
        DeviceReportState expected;
    };
    const DeviceReportState d;
    // Changes one field of a default state, so each row also demands that the other fields stay at
    // their defaults.
    const auto with = [](auto change) {
        DeviceReportState s;
        change(s);
        return s;
    };
    // Limits are tried from both sides: lastSentAt 1700086400 is kNow + 86400 and is kept, one
    // second more is not. For collectionStartedAt the last accepted number is 9007199254740992 (2
    // to the 53rd). Of two equal keys the later wins. Text behind the object discards even a valid
    // enabled, so the parser alone answers with defaults where the file reader refuses.
    const Case cases[] = {
        {R"({"enabled":"false"})", d},
        {R"({"enabled":0})", d},
        {R"({"enabled":true,"enabled":false})", with([](auto& s) { s.enabled = false; })},
        {R"({"factsHash":"0123456789abcdef"})", with([](auto& s) { s.factsHash = "0123456789abcdef"; })},
        {R"({"factsHash":"0123456789ABCDEF"})", d},
        {R"({"factsHash":"0123456789abcde"})", d},
        {R"({"factsHash":"0123456789abcdef0"})", d},
        {R"({"lastSentAt":1700086400})", with([](auto& s) { s.lastSentAt = kNow + 86400; })},
        {R"({"lastSentAt":1700086401})", d},
        {R"({"lastSentAt":-1})", d},
        {R"({"lastSentAt":1.5})", d},
        {R"({"lastSentAt":1e3})", d},
        {R"({"lastAttemptAt":1700000000})", with([](auto& s) { s.lastAttemptAt = kNow; })},
        {R"({"lastAttemptAt":"1"})", d},
        {R"({"collectionStartedAt":-1})", with([](auto& s) { s.collectionStartedAt = kMax; })},
        {R"({"collectionStartedAt":9007199254740993})", with([](auto& s) { s.collectionStartedAt = kMax; })},
        {R"({"collectionStartedAt":"x"})", with([](auto& s) { s.collectionStartedAt = kMax; })},
        {R"({"collectionStartedAt":9007199254740992})",
         with([](auto& s) { s.collectionStartedAt = 9007199254740992; })},
        {R"({"collectionStartedAt":0})", d},
        {R"({"version":7,"other":[1]})", d},
        {R"({"enabled":false} tail)", d},
        {"", d},
        {"[]", d},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const DeviceReportState got = parseDeviceReportState(c.text, kNow);
        EXPECT_EQ(got.enabled, c.expected.enabled);
        EXPECT_EQ(got.factsHash, c.expected.factsHash);
        EXPECT_EQ(got.lastSentAt, c.expected.lastSentAt);
        EXPECT_EQ(got.lastAttemptAt, c.expected.lastAttemptAt);
        EXPECT_EQ(got.collectionStartedAt, c.expected.collectionStartedAt);
    }
}

TEST(DeviceReportStateText, TheWrittenFormIsCompactAndSorted) {
    EXPECT_EQ(serializeDeviceReportState({}),
              R"({"enabled":true,"lastAttemptAt":0,"lastSentAt":0,"version":1})");
    // The members are filled in the order enabled, factsHash, lastSentAt, lastAttemptAt,
    // collectionStartedAt. The numbers 5, 6 and 7 differ so that swapped times would show in the
    // text.
    EXPECT_EQ(
        serializeDeviceReportState({false, "0123456789abcdef", 5, 6, 7}),
        R"({"collectionStartedAt":7,"enabled":false,"factsHash":"0123456789abcdef","lastAttemptAt":6,"lastSentAt":5,"version":1})");
}

class DeviceReportStateFile : public ::testing::Test {
protected:
    fs::path dir() const { return scratch_.path(); }
    fs::path file() const { return dir() / "device_report_state.json"; }
    bt::ScratchDirectory scratch_;
};

TEST_F(DeviceReportStateFile, WrittenStatesReadBackPrivately) {
    ASSERT_EQ(readDeviceReportState(dir(), kNow).value().enabled, true); // no file: the default
    // All three times lie before kNow, within the field rules, so the reader has no reason to
    // replace one of them.
    const DeviceReportState state{false, "00000000ffffffff", kNow - 10, kNow - 5, kNow - 100};
    ASSERT_TRUE(writeDeviceReportState(dir(), state));
    // lstat looks at the entry itself and would not follow a link. The mask 0777 drops the file
    // type bits and leaves the permissions: read and write for the owner alone.
    struct stat status {};
    ASSERT_EQ(::lstat(file().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const auto read = readDeviceReportState(dir(), kNow);
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(read->enabled);
    EXPECT_EQ(read->factsHash, state.factsHash);
    EXPECT_EQ(read->lastSentAt, state.lastSentAt);
    EXPECT_EQ(read->lastAttemptAt, state.lastAttemptAt);
    EXPECT_EQ(read->collectionStartedAt, state.collectionStartedAt);
    // The writer does not create a missing folder; it reports false.
    EXPECT_FALSE(writeDeviceReportState(dir() / "missing", state));
}

// An opted-out user must not be opted back in by a damaged file: empty, malformed or oversized files are
// unreadable like links and special files, so callers stay undecided.
TEST_F(DeviceReportStateFile, ADamagedOrUntrustedFileIsUnreadable) {
    // The choice here is the opposite of the default. If a damaged variant were read as a default
    // state, the result would hold a value and the case would fail.
    const std::string optedOut = R"({"enabled":false,"lastAttemptAt":0,"lastSentAt":0,"version":1})";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::optional<bool> enabled; // empty: unreadable
    };
    // The body is captured by value because the returned function runs later, in the loop, when
    // the parameter is gone.
    const auto text = [this](std::string body) { return [this, body] { bt::writeFile(file(), body); }; };
    // Spaces after the object are valid JSON, so the first two rows differ in size alone: 1024
    // bytes are read, 1025 are refused.
    const Case cases[] = {
        {"1024 bytes", text(optedOut + std::string(1024 - optedOut.size(), ' ')), false},
        {"1025 bytes", text(optedOut + std::string(1025 - optedOut.size(), ' ')), std::nullopt},
        {"empty", text(""), std::nullopt},
        {"malformed", text(R"({"enabled":false)"), std::nullopt},
        {"trailing text", text(optedOut + "x"), std::nullopt},
        {"not an object", text("false"), std::nullopt},
        {"link to an opted-out file",
         [&, this] {
             bt::writeFile(dir() / "elsewhere", optedOut);
             fs::create_symlink(dir() / "elsewhere", file());
         },
         std::nullopt},
        {"hard-linked",
         [&, this] {
             // The content is valid and the path is a regular file; the second name for it is the
             // one thing that makes it unreadable.
             bt::writeFile(file(), optedOut);
             fs::create_hard_link(file(), dir() / "second");
         },
         std::nullopt},
        {"directory", [this] { fs::create_directories(file()); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied before each case, since a link or directory left at file() by the previous one
        // would get in the way of the next.
        for (const auto& entry : fs::directory_iterator(dir())) {
            fs::remove_all(entry.path());
        }
        c.make();
        const auto read = readDeviceReportState(dir(), kNow);
        // Fatal on purpose: once both sides agree, a present result means c.enabled holds a value
        // and may be dereferenced below.
        ASSERT_EQ(read.has_value(), c.enabled.has_value());
        if (read) {
            EXPECT_EQ(read->enabled, *c.enabled);
        }
    }
}

TEST_F(DeviceReportStateFile, AWriterKilledAtEachStepLeavesTheOldOrTheNewState) {
    const DeviceReportState before{true, "0123456789abcdef", kNow - 100, kNow - 100, kNow - 1000};
    const DeviceReportState after{false, "fedcba9876543210", kNow, kNow, kNow - 1000};
    for (const std::string_view step : os::test::kAtomicWriteSteps) {
        SCOPED_TRACE(std::string(step));
        // Written anew for each step, because the round that ends after the replacement leaves the
        // new state behind. It also shows that the remains of a killed writer do not block the
        // next write.
        ASSERT_TRUE(writeDeviceReportState(dir(), before));
        const int status =
            os::test::runKilledAt(step, file(), [&] { (void)writeDeviceReportState(dir(), after); });
        ASSERT_TRUE(os::test::killedBySigkill(status)) << status;
        // Compared byte for byte, so a mixture of both states fails. The new text is expected at
        // the one step where the destination has been replaced, the old text at the others.
        EXPECT_EQ(bt::readFile(file()),
                  serializeDeviceReportState(step == "destination-replaced" ? after : before));
        ASSERT_TRUE(readDeviceReportState(dir(), kNow).has_value());
    }
}

} // namespace
} // namespace tovarin::player_core

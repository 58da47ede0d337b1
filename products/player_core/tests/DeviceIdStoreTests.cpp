// The installation id over real files: what the readers accept, how read-or-create reclaims a bad
// entry, erasure, another process holding the lock, and a minting writer killed at each step.

#include "StateFileProcesses.h"
#include "TestBundles.h"
#include "os/InterprocessLock.h"
#include "tovarin/player_core/DeviceIdStore.h"

#include <gtest/gtest.h>
#include <set>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovarin::player_core {
namespace {

namespace bt = bundle_loader::testing;
namespace fs = std::filesystem;

// A valid id that no mint will plausibly produce, so finding it later means the existing file was
// kept.
constexpr const char* kId = "0f8a1c2e-3b4d-4e5f-9a6b-7c8d9e0f1a2b";

// The process log while it lives.
class LogCapture {
public:
    // The sink keeps a reference to text_, so text_ must outlive its use as the default logger.
    // The earlier logger is saved before it is replaced, and the destructor puts it back while
    // text_ still exists.
    LogCapture() : previous_(spdlog::default_logger()) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text_);
        // Level, blank, message: this is why the expected log texts below start with "info" or
        // "warning".
        sink->set_pattern("%l %v");
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
    }
    ~LogCapture() { spdlog::set_default_logger(previous_); }
    // Empties the buffer as it reads, so a check sees the lines logged since the previous call.
    std::string take() {
        std::string taken = text_.str();
        text_.str({});
        return taken;
    }

private:
    std::ostringstream text_;
    std::shared_ptr<spdlog::logger> previous_;
};

// The fixture creates the scratch directory but not dir() below it; tests that need dir() make it
// themselves or leave that to read-or-create.
class InstallationId : public ::testing::Test {
protected:
    fs::path dir() const { return scratch_.path() / "game_host"; }
    fs::path file() const { return dir() / "device_id"; }
    bt::ScratchDirectory scratch_;
    LogCapture log_;
};

TEST(InstallationIdText, CanonicalIsLowercaseVersion4Variant1) {
    // The third group must start with 4 and the fourth with 8, 9, a or b, so "3e5f" and "ca6b"
    // fail. The row with the shifted dash still has 36 characters, which shows that positions are
    // checked and not just the length.
    const std::pair<std::string, bool> cases[] = {
        {kId, true},
        {"0f8a1c2e-3b4d-4e5f-8a6b-7c8d9e0f1a2b", true},
        {"0f8a1c2e-3b4d-4e5f-ba6b-7c8d9e0f1a2b", true},
        {"0F8A1C2E-3B4D-4E5F-9A6B-7C8D9E0F1A2B", false},
        {"0f8a1c2e-3b4d-4e5f-ca6b-7c8d9e0f1a2b", false},
        {"0f8a1c2e-3b4d-3e5f-9a6b-7c8d9e0f1a2b", false},
        {"0f8a1c2e3b4d-4e5f-9a6b-7c8d9e0f1a2b-", false},
        {"0f8a1c2e-3b4d-4e5f-9a6b-7c8d9e0f1a2", false},
        {"0f8a1c2e-3b4d-4e5f-9a6b-7c8d9e0f1a2bc", false},
        {"", false},
    };
    for (const auto& [text, canonical] : cases) {
        EXPECT_EQ(isCanonicalUuidV4(text), canonical) << text;
    }
    std::set<std::string> minted;
    // Alternates between the two minting functions, so both must give canonical ids and no id may
    // repeat within or across them.
    for (int i = 0; i < 64; ++i) {
        const std::string id = i % 2 ? mintUuidV4() : mintDeviceLaunchID();
        EXPECT_TRUE(isCanonicalUuidV4(id)) << id;
        minted.insert(id);
    }
    EXPECT_EQ(minted.size(), 64u);
}

TEST_F(InstallationId, WithoutADirectoryOnlyReadOrCreateMakesAnything) {
    EXPECT_EQ(readInstallationID(dir()), "");
    EXPECT_EQ(readInstallationIDForCapture(dir()), "");
    // Erasing what is not there counts as success and does not create the directory.
    EXPECT_TRUE(eraseInstallationID(dir()));
    EXPECT_FALSE(fs::exists(dir()));
    const std::string id = readOrCreateInstallationID(dir());
    EXPECT_TRUE(isCanonicalUuidV4(id)) << id;
    EXPECT_EQ(bt::readFile(file()), id);
    struct stat status {};
    // lstat looks at the entry itself, so a symbolic link would not pass with the mode of its
    // target.
    ASSERT_EQ(::lstat(file().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_TRUE(fs::exists(dir() / "device_id.lock"));
    EXPECT_NE(log_.take().find("info Installation id minted | path=" + file().string()), std::string::npos);
    EXPECT_EQ(readOrCreateInstallationID(dir()), id);
    EXPECT_EQ(readInstallationID(dir()), id);
    EXPECT_EQ(readInstallationIDForCapture(dir()), id);
    // The log was emptied after the mint, so this shows that finding an existing id is silent in
    // all three functions.
    EXPECT_EQ(log_.take(), "");

    EXPECT_TRUE(eraseInstallationID(dir()));
    EXPECT_TRUE(eraseInstallationID(dir()));
    EXPECT_FALSE(fs::exists(file()));
    // Erasure keeps the lock file. Were it removed while another process had it open, a newcomer
    // could lock a new file of the same name and both would believe they hold the lock.
    EXPECT_TRUE(fs::exists(dir() / "device_id.lock"));
    const std::string next = readOrCreateInstallationID(dir());
    EXPECT_TRUE(isCanonicalUuidV4(next));
    EXPECT_NE(next, id);
}

TEST_F(InstallationId, WhatTheReadersAcceptAndWhatReadOrCreateReplaces) {
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string read; // what every reader gives
        bool replaced;    // read-or-create mints a new id
        const char* logged;
    };
    // The body is captured by value because the returned function runs later, in the loop, when
    // the argument no longer exists.
    const auto text = [this](std::string body) { return [this, body] { bt::writeFile(file(), body); }; };
    // Blank, tab, carriage return and line feed are trimmed, a vertical tab is not. The size limit
    // applies before trimming: 36 characters and 28 blanks make 64 bytes and pass, while 29 blanks
    // make 65 and are refused. Links are rejected although the id behind them is valid.
    const Case cases[] = {
        {"id", text(kId), kId, false, nullptr},
        {"id and a line feed", text(std::string(kId) + "\n"), kId, false, nullptr},
        {"blanks around", text(std::string(" \t\r\n") + kId + "\r\n \t"), kId, false, nullptr},
        {"vertical tab", text(std::string(kId) + "\v"), "", true, nullptr},
        {"upper case", text("0F8A1C2E-3B4D-4E5F-9A6B-7C8D9E0F1A2B"), "", true, nullptr},
        {"65 bytes", text(std::string(kId) + std::string(29, ' ')), "", true, nullptr},
        {"64 bytes", text(std::string(kId) + std::string(28, ' ')), kId, false, nullptr},
        {"hard-linked",
         [this] {
             bt::writeFile(file(), kId);
             fs::create_hard_link(file(), dir() / "other-name");
         },
         "", true, "warning Installation id file rejected | reason=hard-linked links=2"},
        {"link to an id",
         [this] {
             bt::writeFile(dir() / "target", kId);
             fs::create_symlink(dir() / "target", file());
         },
         "", true, nullptr},
        {"empty directory", [this] { fs::create_directories(file()); }, "", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir());
        fs::create_directories(dir());
        c.make();
        // Drops anything logged so far, so the text looked for below comes from the two readers.
        log_.take();
        EXPECT_EQ(readInstallationID(dir()), c.read);
        EXPECT_EQ(readInstallationIDForCapture(dir()), c.read);
        if (c.logged != nullptr) {
            EXPECT_NE(log_.take().find(c.logged), std::string::npos);
        }
        const std::string created = readOrCreateInstallationID(dir());
        ASSERT_TRUE(isCanonicalUuidV4(created));
        // An accepted file must be returned unchanged; a refused one must give way to a new id,
        // even where it held kId behind a link.
        EXPECT_EQ(created == kId, !c.replaced);
        EXPECT_EQ(readInstallationID(dir()), created);
        EXPECT_FALSE(fs::is_symlink(file()));
    }
    // The replaced link's target and the other hard link keep their bytes.
    fs::remove_all(dir());
    fs::create_directories(dir());
    bt::writeFile(dir() / "target", kId);
    fs::create_symlink(dir() / "target", file());
    (void)readOrCreateInstallationID(dir());
    EXPECT_EQ(bt::readFile(dir() / "target"), kId);
}

TEST_F(InstallationId, ANonEmptyDirectoryInThePlaceIsNeitherReclaimedNorErased) {
    // An empty directory in this place was replaced in the table above. With an entry inside, it
    // has to survive both operations, so foreign content is not deleted along with it.
    fs::create_directories(file() / "inside");
    EXPECT_EQ(readOrCreateInstallationID(dir()), "");
    EXPECT_NE(
        log_.take().find("warning Installation id path could not be reclaimed | path=" + file().string()),
        std::string::npos);
    EXPECT_FALSE(eraseInstallationID(dir()));
    EXPECT_NE(log_.take().find("warning Installation id could not be erased | path=" + file().string()),
              std::string::npos);
    EXPECT_TRUE(fs::exists(file() / "inside"));
}

TEST_F(InstallationId, ALockHeldByAnotherProcessMakesTheLockedOperationsGiveUp) {
    fs::create_directories(dir());
    bt::writeFile(file(), kId);
    // The lock is held by a child process, because the case at hand is contention between
    // processes.
    os::test::LockHeldByChild holder(dir() / "device_id.lock");
    ASSERT_TRUE(holder.held());
    log_.take();
    EXPECT_EQ(readOrCreateInstallationID(dir()), "");
    EXPECT_NE(log_.take().find("warning Installation id lock unavailable | reason="), std::string::npos);
    // The ordinary reader also needs the lock, but gives up without a log line, unlike
    // read-or-create and erase.
    EXPECT_EQ(readInstallationID(dir()), "");
    EXPECT_EQ(log_.take(), "");
    EXPECT_FALSE(eraseInstallationID(dir()));
    EXPECT_NE(log_.take().find("warning Installation id lock unavailable for erasure | reason="),
              std::string::npos);
    // The capture reader returns the id although the lock is held, so it does not depend on the
    // lock.
    EXPECT_EQ(readInstallationIDForCapture(dir()), kId);
    holder.release();
    EXPECT_EQ(readInstallationID(dir()), kId);
}

// A mint killed at each step leaves no id or the whole new one; the next call then mints or keeps it.
TEST_F(InstallationId, AMintKilledAtEachStepLeavesNothingOrTheWholeId) {
    // Runs the mint once for each step of the atomic write, from an empty start each time, so the
    // killed process also had to create the directory.
    for (const std::string_view step : os::test::kAtomicWriteSteps) {
        SCOPED_TRACE(std::string(step));
        fs::remove_all(dir());
        const int status =
            os::test::runKilledAt(step, file(), [&] { (void)readOrCreateInstallationID(dir()); });
        ASSERT_TRUE(os::test::killedBySigkill(status)) << status;
        const std::string left = readInstallationIDForCapture(dir());
        // Once the destination is replaced the whole id must be there. At the other steps the
        // final name must not exist yet, so a partly written id is not visible to a reader.
        if (step == "destination-replaced") {
            EXPECT_TRUE(isCanonicalUuidV4(left));
        } else {
            EXPECT_FALSE(fs::exists(file()));
        }
        // Succeeding here also shows that the killed process left no lock behind that blocks the
        // next caller.
        const std::string next = readOrCreateInstallationID(dir());
        EXPECT_TRUE(isCanonicalUuidV4(next));
        if (!left.empty()) {
            EXPECT_EQ(next, left);
        }
    }
}

} // namespace
} // namespace tovarin::player_core

// The stored cloud session over real files: what the reader trusts, the writers' refusals, the
// conditional updates and removals, the lock shared with other processes, and writers killed at each
// step of a replacement.

#include "OsFileTestSupport.h"
#include "os/InterprocessLock.h"
#include "support/StateFileProcesses.h"
#include "tovarin/player_core/CloudSession.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tovarin::player_core {
namespace {

namespace fs = std::filesystem;
using Read = CloudSessionReadStatus;

// Already in the form normalizeOrigin gives: lower-case scheme and host, no default port, no path.
// Tests can therefore store other spellings of this origin and still compare written files byte
// for byte against this text.
constexpr const char* kOrigin = "https://cloud.example";

// Puts a file in place without going through the writers, so a test can set up contents and modes
// that they would refuse. The stream is a temporary that closes at the end of its statement, so
// the text is on disk before the mode changes. Setting the mode explicitly afterwards gives the
// exact bits asked for, whatever the process umask is.
void writeRaw(const fs::path& path, const std::string& text,
              fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    // An output stream does not create missing directories, and without this the write would fail
    // silently.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(path, mode);
}

std::string contents(const fs::path& path) {
    return os::test::readWholeFile(path);
}

// Gives each test its own scratch directory. The fixture names the auth directory but does not
// create it, and several tests depend on that to show which calls create it and which leave the
// disk alone.
class CloudSessionFile : public ::testing::Test {
protected:
    fs::path path() const { return scratch_.path() / "auth" / "console-session.json"; }
    fs::path lock() const { return scratch_.path() / "auth" / "console-session.lock"; }
    // Lists leftover temporaries by name prefix, which matches neither the session file nor its
    // lock. The directory must exist, since the iterator throws otherwise. Iteration order is
    // unspecified, so sort the names before comparing against more than an empty list.
    std::vector<std::string> sessionTemporaries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path().parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("console-session.json.tmp-")) names.push_back(name);
        }
        return names;
    }
    os::test::ScratchDirectory scratch_;
};

TEST(NormalizeOrigin, KeepsSchemeHostAndAnExplicitPort) {
    // A port is dropped when it is spelled exactly as the scheme's default: ":80" for http and
    // ":443" for https go, while ":080" on https stays as text. Path, query and fragment are cut,
    // an empty port loses its colon, and user info and an unclosed bracket pass through. The rows
    // from ftp onward have no usable origin: another scheme, no host, a leading space or no scheme
    // at all.
    const std::pair<const char*, const char*> cases[] = {
        {"HTTP://LocalHost:80/api", "http://localhost"},
        {"https://[::1]:8443/x?y", "https://[::1]:8443"},
        {"http://127.0.0.1:8080#top", "http://127.0.0.1:8080"},
        {"https://Cloud.Example:443", "https://cloud.example"},
        {"https://cloud.example:080", "https://cloud.example:080"},
        {"http://host:", "http://host"},
        {"https://user@Host", "https://user@host"},
        {"https://[::1", "https://[::1"},
        {"ftp://localhost", ""},
        {"https:///x", ""},
        {" https://x", ""},
        {"https://", ""},
        {"https://:8080", ""},
        {"", ""},
        {"localhost", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(normalizeOrigin(input), expected) << input;
    }
}

TEST_F(CloudSessionFile, TheReaderTrustsOnlyAPrivateRegularObjectFile) {
    struct Case {
        const char* name;
        // Receives the session path inside a freshly emptied directory and may leave a file, a
        // link, a directory or nothing there.
        std::function<void(const fs::path&)> make;
        Read status;
        std::string detail;
    };
    // The body and mode are captured by value because the returned function runs later, in the
    // loop, when this call's parameters are gone.
    const auto text = [](std::string body, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
        return [body, mode](const fs::path& p) { writeRaw(p, body, mode); };
    };
    const std::string good = R"({"origin":"https://cloud.example","session":"tok"})";
    // Whitespace after a JSON value is legal, so padding changes the size and not the meaning. The
    // object is 50 bytes long, so 65486 spaces bring it to exactly 65536, the largest size
    // accepted; the row with one more space crosses the limit.
    const std::string padded = good + std::string(65536 - good.size(), ' ');
    // Rows that break two rules at once fix the order of the checks. A foreign origin with a null
    // session reads as OtherOrigin, so the origin is judged before the session. A null or empty
    // session means signed out (Absent), while a missing or numeric one makes the file Unusable. A
    // stored ftp origin is a string that cannot match, so it counts as another origin and not as a
    // missing one.
    const Case cases[] = {
        {"missing", [](const fs::path&) {}, Read::Absent, ""},
        {"link to a valid file",
         [&](const fs::path& p) {
             // The link's target is itself valid and owner-only, so the link is the one thing the
             // reader can object to.
             writeRaw(p.parent_path() / "real.json", good);
             fs::create_symlink(p.parent_path() / "real.json", p);
         },
         Read::Unusable, "session file is a symlink"},
        {"directory", [](const fs::path& p) { fs::create_directories(p); }, Read::Unusable,
         "session file is not a regular file"},
        {"group readable", text(good, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read),
         Read::Unusable, "session file is readable beyond its owner"},
        {"others writable",
         text(good, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write), Read::Unusable,
         "session file is readable beyond its owner"},
        {"0400", text(good, fs::perms::owner_read), Read::Present, ""},
        {"0700", text(good, fs::perms::owner_all), Read::Present, ""},
        {"65536 bytes", text(padded), Read::Present, ""},
        {"65537 bytes", text(padded + " "), Read::Unusable, "session file is implausibly large"},
        {"trailing text", text(good + "x"), Read::Unusable, "session file is not a JSON object"},
        {"comment", text(good + "/* c */"), Read::Unusable, "session file is not a JSON object"},
        {"invalid UTF-8", text("{\"origin\":\"https://cloud.example\",\"session\":\"\xFF\"}"), Read::Unusable,
         "session file is not a JSON object"},
        {"array", text("[]"), Read::Unusable, "session file is not a JSON object"},
        {"no origin", text(R"({"session":"tok"})"), Read::Unusable, "session file names no origin"},
        {"numeric origin", text(R"({"origin":1,"session":"tok"})"), Read::Unusable,
         "session file names no origin"},
        {"other origin, null session", text(R"({"origin":"https://other.example","session":null})"),
         Read::OtherOrigin, "session belongs to another cloud origin"},
        {"stored ftp origin", text(R"({"origin":"ftp://cloud.example","session":"tok"})"), Read::OtherOrigin,
         "session belongs to another cloud origin"},
        {"no session", text(R"({"origin":"https://cloud.example"})"), Read::Unusable,
         "session file names no session"},
        {"null session", text(R"({"origin":"https://cloud.example","session":null})"), Read::Absent, ""},
        {"empty session", text(R"({"origin":"https://cloud.example","session":""})"), Read::Absent, ""},
        {"numeric session", text(R"({"origin":"https://cloud.example","session":5})"), Read::Unusable,
         "session file has a non-string session value"},
        {"same origin by case, port and path",
         text(R"({"origin":"HTTPS://Cloud.Example:443/api","session":"tok"})"), Read::Present, ""},
        {"other port", text(R"({"origin":"https://cloud.example:8443","session":"tok"})"), Read::OtherOrigin,
         "session belongs to another cloud origin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier row may have left a directory, a link or real.json behind, so the whole
        // parent goes. It is then made again, so that the "missing" row tests a missing file and
        // not a missing directory.
        fs::remove_all(path().parent_path());
        fs::create_directories(path().parent_path());
        c.make(path());
        const CloudSessionRead read = readCloudSession(path(), kOrigin);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.detail, c.detail);
        // Many of the rejected files hold a perfectly good "tok". The token must still not come
        // back with any status other than Present, so a caller that ignores the status gets
        // nothing to send.
        EXPECT_EQ(read.session, c.status == Read::Present ? "tok" : "");
    }
}

TEST_F(CloudSessionFile, IdentityAndMethodAreTakenOnlyWhenKnown) {
    // Unknown details are dropped without costing the user the session: an unknown provider or an
    // empty subject clears the whole identity, and an unknown method clears the method, each
    // independently of the other. The third row loses its identity but keeps "password".
    const std::pair<std::string, std::pair<CloudSessionIdentity, std::string>> cases[] = {
        {R"({"identity":{"provider":"steam","subject":"765"},"method":"steam","origin":"https://cloud.example","session":"tok"})",
         {{"steam", "765"}, "steam"}},
        {R"({"identity":{"provider":"apple","subject":"a"},"method":"magic","origin":"https://cloud.example","session":"tok"})",
         {{}, ""}},
        {R"({"identity":{"provider":"steam","subject":""},"method":"password","origin":"https://cloud.example","session":"tok"})",
         {{}, "password"}},
        {R"({"origin":"https://cloud.example","session":"first","session":"last"})", {{}, ""}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        writeRaw(path(), text);
        const CloudSessionRead read = readCloudSession(path(), kOrigin);
        ASSERT_EQ(read.status, Read::Present);
        EXPECT_TRUE(read.identity == expected.first);
        EXPECT_EQ(read.method, expected.second);
    }
    // Reads the file left by the last row, so that row must stay last. When a key appears twice,
    // the later value wins.
    EXPECT_EQ(readCloudSession(path(), kOrigin).session, "last");
}

TEST_F(CloudSessionFile, AWriteIsCompactSortedPrivateAndReplacesWhateverWasThere) {
    // The old file belongs to another origin, which the conditional calls would refuse to touch; a
    // plain write replaces it without objection.
    writeRaw(path(), R"({"origin":"https://other.example","session":"old"})");
    // The origin is normalised before it is stored: the upper case, the default port and the path
    // all disappear from the expected text below.
    ASSERT_EQ(writeCloudSessionWithIdentity(path(), "HTTPS://Cloud.Example:443/x", "tok", {"steam", "765"},
                                            "steam"),
              "");
    EXPECT_EQ(
        contents(path()),
        R"({"identity":{"provider":"steam","subject":"765"},"method":"steam","origin":"https://cloud.example","session":"tok"})");
    struct stat status {};
    // lstat does not follow links, so the mode checked is that of the entry at this path itself.
    ASSERT_EQ(::lstat(path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_TRUE(fs::exists(lock()));
    EXPECT_EQ(readCloudSession(path(), "https://other.example").status, Read::OtherOrigin);
    ASSERT_EQ(writeCloudSession(path(), kOrigin, "plain"), "");
    // A write replaces the whole object and does not merge: the identity and method from the
    // previous write are gone.
    EXPECT_EQ(contents(path()), R"({"origin":"https://cloud.example","session":"plain"})");
}

TEST_F(CloudSessionFile, WritersRefuseBeforeTouchingAnything) {
    // Wrong file name, in a directory that does not exist, so any trace of a refused call would
    // show up as a new directory.
    const fs::path foreign = scratch_.path() / "fresh" / "session.json";
    // All the calls run here, while the array is being built; the loop merely compares their
    // results. The existence checks after it therefore cover every call at once.
    const std::pair<std::string, std::string> cases[] = {
        {writeCloudSessionWithIdentity(path(), kOrigin, "tok", {}, "magic"),
         "a session names an unknown sign-in method"},
        {writeCloudSession(foreign, kOrigin, "tok"),
         "refusing to write a session file this product does not own"},
        {writeCloudSession(scratch_.path() / "fresh" / "dir/", kOrigin, "tok"),
         "refusing to write a session file this product does not own"},
        {writeCloudSession(path(), "ftp://x", "tok"), "a session needs both an origin and a token"},
        {writeCloudSession(path(), kOrigin, ""), "a session needs both an origin and a token"},
        {writeCloudSessionWithIdentity(path(), kOrigin, "tok", {"steam", ""}, ""),
         "a session identity needs both a provider and a subject"},
        {writeCloudSessionWithIdentity(path(), kOrigin, "tok", {"apple", "a"}, ""),
         "a session identity names a provider this console does not persist"},
        {clearCloudSession(foreign), "refusing to remove a session file this product does not own"},
        {clearCloudSessionIfTokenMatches(foreign, kOrigin, "tok"),
         "refusing to remove a session file this product does not own"},
        {clearCloudSessionIfTokenMatches(path(), kOrigin, ""),
         "a conditional session removal needs both an origin and a token"},
        {updateCloudSessionIdentityIfTokenMatches(foreign, kOrigin, "tok", {}),
         "refusing to write a session file this product does not own"},
        {updateCloudSessionIdentityIfTokenMatches(path(), "", "tok", {}),
         "a conditional session update needs both an origin and a token"},
    };
    for (const auto& [got, expected] : cases) {
        EXPECT_EQ(got, expected);
    }
    // Neither directory was created, so the arguments are checked before the lock file is made or
    // the disk is touched.
    EXPECT_FALSE(fs::exists(scratch_.path() / "fresh"));
    EXPECT_FALSE(fs::exists(path().parent_path()));
}

TEST_F(CloudSessionFile, IdentityUpdatesRewriteOnlyTheSameSession) {
    ASSERT_EQ(writeCloudSessionWithIdentity(path(), kOrigin, "tok", {"steam", "1"}, "password"), "");
    // The token is right but the expected identity is not (steam 2 against the stored steam 1).
    // That counts as a session replaced by someone else, so nothing is written.
    const CloudSessionIdentityUpdate wrongExpected =
        updateCloudSessionIdentityIfMatches(path(), kOrigin, "tok", {"steam", "2"}, {"steam", "3"});
    EXPECT_EQ(wrongExpected.status, CloudSessionIdentityUpdateStatus::Replaced);
    EXPECT_EQ(wrongExpected.message, "session replaced");
    // The string form has no status, so it reports the same outcome as the word "replaced",
    // distinct from success and from an error message.
    EXPECT_EQ(updateCloudSessionIdentityIfTokenMatches(path(), kOrigin, "other", {"steam", "3"}), "replaced");

    const CloudSessionIdentityUpdate updated =
        updateCloudSessionIdentityIfMatches(path(), kOrigin, "tok", {"steam", "1"}, {"steam", "3"});
    ASSERT_EQ(updated.status, CloudSessionIdentityUpdateStatus::Updated);
    // The reported write time is the file's own modification time, counted in nanoseconds from the
    // file clock's epoch. This comparison has to come before anything else writes the file.
    EXPECT_EQ(updated.writtenAt, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     fs::last_write_time(path()).time_since_epoch())
                                     .count());
    const CloudSessionRead read = readCloudSession(path(), kOrigin);
    EXPECT_TRUE(read.identity == (CloudSessionIdentity{"steam", "3"}));
    // The update names no method or new token, so both must be carried over from the stored file.
    EXPECT_EQ(read.method, "password");
    EXPECT_EQ(read.session, "tok");
    // An empty identity removes the stored one.
    EXPECT_EQ(updateCloudSessionIdentityIfTokenMatches(path(), kOrigin, "tok", {}), "");
    EXPECT_EQ(contents(path()), R"({"method":"password","origin":"https://cloud.example","session":"tok"})");

    fs::permissions(path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The reader's own detail is appended to the refusal, so the caller learns why the file was
    // rejected.
    EXPECT_EQ(updateCloudSessionIdentityIfTokenMatches(path(), kOrigin, "tok", {}),
              "refusing to describe an unusable console session: session file is readable beyond its owner");
    fs::remove(path());
    // A file that has vanished is treated like a changed session and is not recreated, so a late
    // update cannot bring back a sign-in that was removed.
    EXPECT_EQ(updateCloudSessionIdentityIfTokenMatches(path(), kOrigin, "tok", {}), "replaced");
}

TEST_F(CloudSessionFile, RemovalsRemoveOnlyWhatTheyWereAskedFor) {
    using Clear = CloudSessionClearStatus;
    EXPECT_EQ(discardCloudSessionIfMatches(path(), kOrigin, "tok", {}).status, Clear::Absent);
    ASSERT_EQ(writeCloudSessionWithIdentity(path(), kOrigin, "tok", {"steam", "1"}, ""), "");
    // An empty expected identity is not a wildcard. It has to equal the stored one, and steam 1 is
    // stored, so the file stays.
    EXPECT_EQ(discardCloudSessionIfMatches(path(), kOrigin, "tok", {}).status, Clear::Replaced);
    // A token mismatch counts as success here, because the session the caller wanted gone is no
    // longer the stored one. The file check on the next line is what shows that nothing was
    // removed.
    EXPECT_EQ(clearCloudSessionIfTokenMatches(path(), kOrigin, "other"), "");
    EXPECT_TRUE(fs::exists(path()));
    // Another origin is reported as a failure and not as Replaced, even though the token matches.
    const CloudSessionClearResult otherOrigin =
        discardCloudSessionIfMatches(path(), "https://x.example", "tok", {});
    EXPECT_EQ(otherOrigin.status, Clear::Failed);
    EXPECT_EQ(otherOrigin.message, "refusing to remove a console session for another cloud origin");
    EXPECT_EQ(discardCloudSessionIfMatches(path(), kOrigin, "tok", {"steam", "1"}).status, Clear::Removed);
    EXPECT_FALSE(fs::exists(path()));

    // An object without an origin cannot be matched against anything, so the conditional removal
    // refuses it, while the unconditional one below removes it whatever it contains.
    writeRaw(path(), "{}", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(clearCloudSessionIfTokenMatches(path(), kOrigin, "tok"),
              "refusing to remove an unusable console session: session file names no origin");
    EXPECT_EQ(clearCloudSession(path()), "");
    EXPECT_FALSE(fs::exists(path()));
    // Removing a session that is already gone succeeds, so a sign-out can be repeated.
    EXPECT_EQ(clearCloudSession(path()), "");

    // No directory at all: the unconditional removal makes it and the lock file.
    const fs::path fresh = scratch_.path() / "new" / "auth" / "console-session.json";
    EXPECT_EQ(clearCloudSession(fresh), "");
    EXPECT_TRUE(fs::exists(fresh.parent_path() / "console-session.lock"));
}

TEST_F(CloudSessionFile, TheTokenCheckReadsUnderTheLock) {
    // Must run before any write in this test, because a write would create the directory and its
    // lock file.
    const auto missing = cloudSessionHoldsToken(path(), kOrigin, "tok");
    ASSERT_FALSE(missing.has_value()); // no directory, so no lock file
    EXPECT_FALSE(missing.error().empty());
    EXPECT_FALSE(fs::exists(path().parent_path()));
    // The directory is still missing here, yet the message is about the token, so the arguments
    // are checked before the lock is tried.
    EXPECT_EQ(cloudSessionHoldsToken(path(), kOrigin, "").error(),
              "a session check needs both an origin and a token");
    ASSERT_EQ(writeCloudSession(path(), kOrigin, "tok"), "");
    EXPECT_TRUE(cloudSessionHoldsToken(path(), kOrigin, "tok").value());
    EXPECT_FALSE(cloudSessionHoldsToken(path(), kOrigin, "other").value());
    fs::permissions(path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    // A file the reader finds unusable gives a plain false. The error side is kept for bad
    // arguments and for a lock that cannot be taken.
    EXPECT_FALSE(cloudSessionHoldsToken(path(), kOrigin, "tok").value());
}

TEST_F(CloudSessionFile, ALockHeldElsewhereFailsChangesAndLeavesTheFile) {
    // Written before the child takes the lock, since the writers need that lock themselves.
    ASSERT_EQ(writeCloudSession(path(), kOrigin, "tok"), "");
    const std::string before = contents(path());
    os::test::LockHeldByChild holder(lock());
    ASSERT_TRUE(holder.held());
    // Token and identity both match what is stored, so apart from the lock this update would go
    // through; the failure can be put down to the lock alone.
    const CloudSessionIdentityUpdate update =
        updateCloudSessionIdentityIfMatches(path(), kOrigin, "tok", {}, {"steam", "9"});
    EXPECT_EQ(update.status, CloudSessionIdentityUpdateStatus::Failed);
    EXPECT_NE(update.message.find("console-session.lock"), std::string::npos) << update.message;
    EXPECT_FALSE(clearCloudSession(path()).empty());
    EXPECT_EQ(readCloudSession(path(), kOrigin).status, Read::Present); // the reader takes no lock
    EXPECT_EQ(contents(path()), before);
    // Once the lock is free the same removal succeeds, which shows that the earlier refusal left
    // nothing behind that blocks later changes.
    holder.release();
    EXPECT_EQ(clearCloudSession(path()), "");
}

// Killed at each step of a write or an identity update, the file holds the old or the new session,
// whole and private, and the next writer is not kept waiting by the dead one's lock.
TEST_F(CloudSessionFile, AWriterKilledAtEachStepLeavesTheOldOrTheNewSession) {
    for (const bool update : {false, true}) {
        for (const std::string_view step : os::test::kAtomicWriteSteps) {
            SCOPED_TRACE(std::string(step) + (update ? " (identity update)" : " (write)"));
            // Every round starts from the same stored session. As this write needs the lock, it
            // would also fail if the previous round's killed writer still held it.
            ASSERT_EQ(writeCloudSessionWithIdentity(path(), kOrigin, "old", {"steam", "1"}, "steam"), "");
            const std::string before = contents(path());
            const int status = os::test::runKilledAt(step, path(), [&] {
                if (update) {
                    (void)updateCloudSessionIdentityIfTokenMatches(path(), kOrigin, "old", {"steam", "2"});
                } else {
                    (void)writeCloudSession(path(), kOrigin, "new");
                }
            });
            // Confirms that the kill really happened. A writer that ran to its end would otherwise
            // be judged as if it had been interrupted.
            ASSERT_TRUE(os::test::killedBySigkill(status)) << status;
            const CloudSessionRead read = readCloudSession(path(), kOrigin);
            ASSERT_EQ(read.status, Read::Present) << read.detail;
            // "destination-replaced" is the one step reached after the new file has taken the old
            // one's place. At each earlier step the old bytes must be untouched; at this one the
            // new session must be complete.
            if (step != "destination-replaced") {
                EXPECT_EQ(contents(path()), before);
            } else if (update) {
                EXPECT_TRUE(read.identity == (CloudSessionIdentity{"steam", "2"}));
            } else {
                EXPECT_EQ(read.session, "new");
            }
            // The dead writer's temporary copy of a token goes with the next write (a sign-in) or
            // with the sign-out.
            if (!update) {
                ASSERT_EQ(writeCloudSession(path(), kOrigin, "next"), "");
                EXPECT_EQ(sessionTemporaries(), std::vector<std::string>{});
            }
            // The identity-update rounds skip the write above, so in them the removal alone has to
            // sweep away the dead writer's temporary.
            EXPECT_EQ(clearCloudSession(path()), "");
            EXPECT_EQ(sessionTemporaries(), std::vector<std::string>{});
        }
    }
}

// At start the player removes what a killed writer left, without touching the session.
TEST_F(CloudSessionFile, StaleTemporariesAreRemovedAtStart) {
    ASSERT_EQ(writeCloudSession(path(), kOrigin, "kept"), "");
    // The kill has to come before the session file is replaced, because the last check expects
    // "kept" and not "new".
    const int status = os::test::runKilledAt(os::test::kAtomicWriteSteps[1], path(),
                                             [&] { (void)writeCloudSession(path(), kOrigin, "new"); });
    ASSERT_TRUE(os::test::killedBySigkill(status)) << status;
    // A second leftover under a different suffix, so the cleanup must go by the name prefix and
    // not by one known temporary.
    writeRaw(path().parent_path() / "console-session.json.tmp-1700000000-7", "{\"session\":\"leaked\"}");
    // Same kind of suffix but another file's name: the cleanup must leave temporaries alone that
    // belong to other files in the directory.
    writeRaw(path().parent_path() / "other.json.tmp-1-1", "stays");
    removeStaleCloudSessionFiles(path());
    EXPECT_EQ(sessionTemporaries(), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(path().parent_path() / "other.json.tmp-1-1"));
    EXPECT_EQ(readCloudSession(path(), kOrigin).session, "kept");
}

} // namespace
} // namespace tovarin::player_core

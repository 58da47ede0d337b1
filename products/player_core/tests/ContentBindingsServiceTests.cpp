// The bindings service over real files: the strict and lenient readings of a damaged registry (a link
// in the registry's place included), removal and listing, the limits, cancellation, the catalogue's
// verdict, and a writer killed at each step of its replacement.

#include "StateFileProcesses.h"
#include "TestBundles.h"
#include "os/InterprocessLock.h"
#include "os/Sha256.h"
#include "tovarin/player_core/ContentBindings.h"

#include <array>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

namespace tovarin::player_core {
namespace {

namespace bt = bundle_loader::testing;
namespace fs = std::filesystem;
using Code = ContentBindingsServiceErrorCode;
using Mode = ContentBindingsQueryMode;
using game_player::ExternalContentBindings;

// Drives the bindings service and its registry loader against files in a scratch state directory,
// then compares error codes, messages and the exact bytes left behind. Each service() call builds
// a fresh object, so bindings pass from step to step through the registry file. Small text helpers
// write damaged input and expected output by hand, independent of the service's own printer.
// Changes go through a strict reading, a lock and a whole-file replacement, while queries take no
// lock; the tests take these parts one by one. The last test uses no registry file and checks the
// wording of the verdict that tells a player what to bind.
std::string serviceDigestOf(const std::string& text) {
    return os::sha256(std::span(reinterpret_cast<const std::byte*>(text.data()), text.size()));
}

// The reader and the pointers it returns refer to the caller's map. A temporary such as perRun({})
// lives until the end of the full expression, so whatever is kept longer must have been copied
// inside fromReader.
ExternalContentBindings perRun(const std::map<std::string, std::string>& env) {
    return ExternalContentBindings::fromReader([&env](const char* name) -> const char* {
        const auto found = env.find(name);
        // An absent name gives a null pointer, as getenv does, which is distinct from a variable
        // set to an empty string.
        return found == env.end() ? nullptr : found->second.c_str();
    });
}

// Has the right form, 64 lowercase hexadecimal digits, but belongs to no declaration used here. It
// serves where only the form of an entry matters.
const std::string kDigest(64, 'a');

// Inserts the path without JSON escaping, so a caller that wants a backslash in the path has to
// pass it already escaped.
std::string entry(const std::string& path, const std::string& digest = kDigest) {
    return R"({"path":")" + path + R"(","declarationSha256":")" + digest + R"("})";
}

// The printed registry for one game with one mount, line by line as the file format gives it.
std::string printedOne(const std::string& game, const std::string& mount, const std::string& digest,
                       const std::string& path) {
    // Keys appear in sorted order, bindings before schemaVersion and declarationSha256 before
    // path. The path is not escaped, so this suits paths without quotes or backslashes.
    return "{\n  \"bindings\": {\n    \"" + game + "\": {\n      \"" + mount +
           "\": {\n        \"declarationSha256\": \"" + digest + "\",\n        \"path\": \"" + path +
           "\"\n      }\n    }\n  },\n  \"schemaVersion\": 1\n}\n";
}

// What remains after the last binding is removed. It is a valid registry and differs from having
// no file at all.
const std::string kEmptyRegistry = "{\n  \"bindings\": {},\n  \"schemaVersion\": 1\n}\n";

class BindingsService : public ::testing::Test {
protected:
    // Creates the state directory up front because several tests place a file, link or directory
    // at the registry's path before the service has run.
    void SetUp() override {
        folder_ = scratch_.path() / "music";
        bt::writeFile(folder_ / "one.ogg", "track one");
        fs::create_directories(state());
    }
    fs::path state() const { return scratch_.path() / "state"; }
    fs::path registry() const { return state() / "external-content-bindings.json"; }
    ContentBindingsService
    service(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const {
        // The timeout bounds the wait for the lock. The third field, a replacement writer, stays
        // empty, so the service writes the real file; the test with kills at write steps depends
        // on that.
        return ContentBindingsService({state(), timeout, {}});
    }
    std::string digest() const { return externalContentDeclarationSha256(declaration_); }

    bt::ScratchDirectory scratch_;
    fs::path folder_;
    // Matches one.ogg from SetUp: "track one" is nine bytes. Binding folder_ with this declaration
    // therefore passes validation unless a test changes something.
    bundle_loader::ExternalContentDeclaration declaration_{"music", {{"one.ogg", 9, serviceDigestOf("track one")}}};
};

TEST_F(BindingsService, EachDefectHasItsStrictErrorAndItsLenientWarning) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        // Null means that the strict reading must succeed.
        const char* strict;
        std::vector<std::string> warnings;
        std::size_t kept; // mounts of "demo" the lenient reading keeps
    };
    // The inner lambda copies the body because it is stored in the table and runs long after
    // text() has returned.
    const auto text = [](std::string body) { return [body](const fs::path& p) { bt::writeFile(p, body); }; };
    const auto registryOf = [](const std::string& games) {
        return R"({"schemaVersion":1,"bindings":{)" + games + "}}";
    };
    const std::string unread = "External content bindings registry could not be read and was ignored";
    const std::string valid = registryOf(R"("demo":{"music":)" + entry("/x") + "}");
    std::string sixtyFive;
    // Ids g0 to g64 make 65 games, one more than the registry may hold.
    for (int i = 0; i < 65; ++i) {
        sixtyFive +=
            (i ? "," : "") + std::string("\"g") + std::to_string(i) + "\":{\"m\":" + entry("/x") + "}";
    }
    std::string nineMounts;
    // Mounts m0 to m8 make nine, one more than a game may have.
    for (int i = 0; i < 9; ++i) {
        nineMounts += (i ? "," : "") + std::string("\"m") + std::to_string(i) + "\":" + entry("/x");
    }
    // Defects of the file as a whole lose everything, while a defect inside one game or mount
    // loses just that part: with nine mounts under "aaa", "demo" still keeps its one. Trailing
    // spaces are legal JSON, so the two padded rows differ in size alone and show that 65,536
    // bytes is still accepted. A version of 1.0 is refused although it equals 1, because the type
    // counts too. The 65-byte id row keeps nothing since it holds no "demo".
    const Case cases[] = {
        {"directory",
         [](const fs::path& p) { fs::create_directories(p); },
         "Existing external content bindings registry is not a regular file",
         {unread},
         0},
        {"link to a valid registry",
         [&](const fs::path& p) {
             // The target is a valid registry, so the link itself is the one possible cause of the
             // refusal.
             bt::writeFile(p.parent_path() / "elsewhere.json", valid);
             fs::create_symlink(p.parent_path() / "elsewhere.json", p);
         },
         "Existing external content bindings registry is not a regular file",
         {unread},
         0},
        {"dangling link",
         [](const fs::path& p) { fs::create_symlink(p.parent_path() / "gone.json", p); },
         "Existing external content bindings registry is not a regular file",
         {unread},
         0},
        {"65537 bytes",
         text(valid + std::string(65537 - valid.size(), ' ')),
         "Existing external content bindings registry is unreadable or too large",
         {unread},
         0},
        {"65536 bytes", text(valid + std::string(65536 - valid.size(), ' ')), nullptr, {}, 1},
        {"empty",
         text(""),
         "External content bindings registry is malformed and was ignored",
         {"External content bindings registry is malformed and was ignored"},
         0},
        {"third member",
         text(R"({"schemaVersion":1,"bindings":{},"x":1})"),
         "External content bindings registry is malformed and was ignored",
         {"External content bindings registry is malformed and was ignored"},
         0},
        {"repeated key",
         text(R"({"schemaVersion":1,"bindings":{},"bindings":{}})"),
         "External content bindings registry is malformed and was ignored",
         {"External content bindings registry is malformed and was ignored"},
         0},
        {"schema 1.0",
         text(R"({"schemaVersion":1.0,"bindings":{}})"),
         "External content bindings registry has an unsupported shape and was ignored",
         {"External content bindings registry has an unsupported shape and was ignored"},
         0},
        {"schema -1",
         text(R"({"schemaVersion":-1,"bindings":{}})"),
         "External content bindings registry has an unsupported shape and was ignored",
         {"External content bindings registry has an unsupported shape and was ignored"},
         0},
        {"schema 2",
         text(R"({"schemaVersion":2,"bindings":{}})"),
         "External content bindings registry has an unsupported shape and was ignored",
         {"External content bindings registry has an unsupported shape and was ignored"},
         0},
        {"65 games",
         text(registryOf(sixtyFive)),
         "External content bindings registry has an unsupported shape and was ignored",
         {"External content bindings registry has an unsupported shape and was ignored"},
         0},
        {"spacing and order", text(" {\n\"bindings\" : { } ,\t\"schemaVersion\":1 }\n"), nullptr, {}, 0},
        {"nine mounts",
         text(registryOf(R"("aaa":{)" + nineMounts + R"(},"demo":{"music":)" + entry("/x") + "}")),
         "Existing external content bindings registry contains an invalid game",
         {"Skipped invalid external content game entry"},
         1},
        {"65-byte game id",
         text(registryOf("\"" + std::string(65, 'g') + R"(":{"m":)" + entry("/x") + "}")),
         "Existing external content bindings registry contains an invalid game",
         {"Skipped invalid external content game entry"},
         0},
        {"third entry member",
         text(registryOf(R"("demo":{"music":{"path":"/x","declarationSha256":")" + kDigest + R"(","x":1}})")),
         "Existing external content bindings registry contains an invalid mount",
         {"Skipped malformed external content binding"},
         0},
        {"no digest",
         text(registryOf(R"("demo":{"music":{"path":"/x"}})")),
         "Existing external content bindings registry contains an invalid mount",
         {"Skipped malformed external content binding"},
         0},
        {"numeric path",
         text(registryOf(R"("demo":{"music":{"path":1,"declarationSha256":")" + kDigest + R"("}})")),
         "Existing external content bindings registry contains non-string data",
         {"Skipped non-string external content binding"},
         0},
        {"unsafe among valid",
         text(registryOf(R"("demo":{"a":)" + entry("relative") + R"(,"music":)" + entry("/x") + "}")),
         "Existing external content bindings registry contains unsafe data",
         {"Skipped unsafe external content binding"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A row may leave a directory or a link at the registry's path, which would spoil the next
        // one. remove_all deletes a link itself and does not follow it.
        fs::remove_all(state());
        fs::create_directories(state());
        c.make(registry());
        auto strict = service().query("demo", Mode::Strict);
        if (c.strict == nullptr) {
            ASSERT_TRUE(strict.has_value()) << strict.error().message;
        } else {
            ASSERT_FALSE(strict.has_value());
            // The same code covers unreadable, oversized and badly shaped files; the message tells
            // them apart.
            EXPECT_EQ(strict.error().code, Code::MalformedRegistry);
            EXPECT_EQ(strict.error().message, c.strict);
            EXPECT_TRUE(strict.error().detail.empty());
        }
        auto lenient = service().query("demo", Mode::Lenient);
        ASSERT_TRUE(lenient.has_value());
        // Compares the whole list, so a second warning for the same defect would fail as well.
        EXPECT_EQ(lenient->warnings, c.warnings);
        EXPECT_EQ(lenient->bindings.size(), c.kept);
    }
    // Unsafe entries one at a time.
    for (const std::string& bad :
         {entry("/x", std::string(64, 'A')), entry("/x", std::string(63, 'a')), entry("rel"), entry("//x"),
          entry("\\\\\\\\x"), entry("/" + std::string(4096, 'p'))}) {
        // The entries are, in order, an uppercase digest, a digest one digit short, a relative
        // path, a path starting with two slashes, one starting with two backslashes, and one of
        // 4,097 bytes. The eight backslashes in the source become four in the JSON text and two in
        // the path. The trace is cut because the last entry is very long.
        SCOPED_TRACE(bad.substr(0, 80));
        bt::writeFile(registry(), registryOf(R"("demo":{"music":)" + bad + "}"));
        auto strict = service().query("demo", Mode::Strict);
        ASSERT_FALSE(strict.has_value());
        EXPECT_EQ(strict.error().message, "Existing external content bindings registry contains unsafe data");
    }
    // A lone slash is an accepted root, so the rule against a double slash must not reject the
    // file system's root as well.
    bt::writeFile(registry(), registryOf(R"("demo":{"music":)" + entry("/") + "}"));
    EXPECT_EQ(service().query("demo").value().at(0).root, fs::path("/"));
}

// A bind must neither read through nor write through a link standing in the registry's place.
TEST_F(BindingsService, ABindOverALinkedRegistryIsRefusedAndTheTargetKept) {
    // Stores a game other than the one being changed, so the final load can show that its data
    // came through the link.
    const std::string valid = R"({"schemaVersion":1,"bindings":{"other":{"music":)" + entry("/x") + "}}}";
    bt::writeFile(scratch_.path() / "elsewhere.json", valid);
    fs::create_symlink(scratch_.path() / "elsewhere.json", registry());
    // Round 0 binds and round 1 removes. The removal is refused too, although "demo" is not
    // stored, because the registry is examined before the mount is looked up.
    for (int operation = 0; operation < 2; ++operation) {
        auto changed = operation == 0 ? service().bind("demo", declaration_, folder_, {}, {})
                                      : service().remove("demo", "music");
        ASSERT_FALSE(changed.has_value());
        EXPECT_EQ(changed.error().code, Code::MalformedRegistry);
        EXPECT_EQ(changed.error().message,
                  "Existing external content bindings registry is not a regular file");
    }
    // Two ways of going wrong are covered: replacing the path by a rename would turn the link into
    // a file, and writing through it would change the target.
    EXPECT_TRUE(fs::is_symlink(registry()));
    EXPECT_EQ(bt::readFile(scratch_.path() / "elsewhere.json"), valid);
    // The player still reads what the link points at.
    const auto loaded = ContentBindingsRegistry::load(registry());
    ASSERT_EQ(loaded.bindings.size(), 1u);
    EXPECT_EQ(loaded.bindings.at("other").at("music").root, fs::path("/x"));
}

TEST_F(BindingsService, RemoveAndQueryFollowTheStoredBindings) {
    // Removing from a registry that does not exist succeeds with changed false and an empty root,
    // and must not create the file as a side effect.
    auto notStored = service().remove("demo", "music");
    ASSERT_TRUE(notStored.has_value());
    EXPECT_FALSE(notStored->changed);
    EXPECT_TRUE(notStored->root.empty());
    EXPECT_FALSE(fs::exists(registry())); // nothing written

    const fs::path voices = scratch_.path() / "voices";
    bt::writeFile(voices / "hello.wav", "hello");
    const bundle_loader::ExternalContentDeclaration second{"voices", {{"hello.wav", 5, serviceDigestOf("hello")}}};
    ASSERT_TRUE(service().bind("demo", declaration_, folder_, {}, {}).has_value());
    // The second bind must merge with what the first one stored; writing just its own mount would
    // lose "music".
    ASSERT_TRUE(service().bind("demo", second, voices, {}, {}).has_value());
    auto listed = service().query("demo");
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].mount, "music");
    EXPECT_EQ((*listed)[0].root, folder_);
    EXPECT_EQ((*listed)[0].declarationSha256, digest());
    EXPECT_EQ((*listed)[1].mount, "voices");
    EXPECT_TRUE(service().query("other").value().empty());
    // Lenient applies to the contents of the file, not to the caller's arguments: a malformed id
    // is still an error.
    EXPECT_EQ(service().query("Bad Id", Mode::Lenient).error().code, Code::InvalidGameId);

    auto removed = service().remove("demo", "voices");
    ASSERT_TRUE(removed.has_value());
    EXPECT_TRUE(removed->changed);
    // The result carries the folder that was bound until now, since the registry no longer holds
    // it.
    EXPECT_EQ(removed->root, voices);
    EXPECT_EQ(bt::readFile(registry()), printedOne("demo", "music", digest(), folder_.string()));
    // With its last mount gone the game disappears as well, and the file stays in place with an
    // empty bindings object.
    ASSERT_TRUE(service().remove("demo", "music").value().changed);
    EXPECT_EQ(bt::readFile(registry()), kEmptyRegistry);

    // Both arguments are malformed here, and the reported code shows that the game id is checked
    // before the mount.
    EXPECT_EQ(service().remove("Bad Id", "Bad").error().code, Code::InvalidGameId);
    EXPECT_EQ(service().remove("demo", "Bad").error().code, Code::InvalidMount);
    EXPECT_EQ(service().remove("demo", "").error().code, Code::InvalidMount);
}

// Besides relative, empty, double-slash, double-backslash and overlong roots, the list has two
// paths with invisible characters: a zero-width space (U+200B) and a right-to-left override
// (U+202E). Either could make a printed path look different from the real one.
TEST_F(BindingsService, RootsThatAreNotSafeAbsolutePathsAreRefused) {
    for (const std::string& root :
         {std::string("relative"), std::string(), std::string("//x"), std::string("\\\\x"),
          "/" + std::string(4096, 'r'), std::string("/a\xE2\x80\x8B"), std::string("/a\xE2\x80\xAE")}) {
        SCOPED_TRACE(root.substr(0, 40));
        auto refused = service().bind("demo", declaration_, root, {}, {});
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code, Code::InvalidPath);
        EXPECT_EQ(refused.error().message, "External content root must be an absolute local path");
    }
    // Sixty-five bytes is one more than a game id may have. The declaration and folder are valid,
    // so the id is the cause.
    EXPECT_EQ(service().bind(std::string(65, 'g'), declaration_, folder_, {}, {}).error().code,
              Code::InvalidGameId);
    EXPECT_FALSE(fs::exists(registry()));
}

TEST_F(BindingsService, TheRegistryHoldsAtMost64GamesOf8Mounts) {
    std::string games;
    // Ids g0 to g63 fill the registry exactly to its limit, which is still a readable file.
    for (int i = 0; i < 64; ++i) {
        games +=
            (i ? "," : "") + std::string("\"g") + std::to_string(i) + "\":{\"music\":" + entry("/x") + "}";
    }
    bt::writeFile(registry(), R"({"schemaVersion":1,"bindings":{)" + games + "}}");
    auto sixtyFifth = service().bind("demo", declaration_, folder_, {}, {});
    ASSERT_FALSE(sixtyFifth.has_value());
    EXPECT_EQ(sixtyFifth.error().code, Code::LimitExceeded);
    EXPECT_EQ(sixtyFifth.error().message, "External content bindings registry already has 64 games");
    // "g7" is already stored, so binding it adds no game and the limit does not apply.
    EXPECT_TRUE(service().bind("g7", declaration_, folder_, {}, {}).has_value());

    std::string mounts;
    // Mounts m0 to m7 fill the game, which makes "music" the ninth.
    for (int i = 0; i < 8; ++i) {
        mounts += (i ? "," : "") + std::string("\"m") + std::to_string(i) + "\":" + entry("/x");
    }
    bt::writeFile(registry(), R"({"schemaVersion":1,"bindings":{"demo":{)" + mounts + "}}}");
    auto ninth = service().bind("demo", declaration_, folder_, {}, {});
    ASSERT_FALSE(ninth.has_value());
    EXPECT_EQ(ninth.error().message, "External content game already has 8 mounts");
    bundle_loader::ExternalContentDeclaration rebound = declaration_;
    // Reusing a stored mount name replaces that entry, so a full game can still be bound again.
    // The result counts as changed because the root differs from "/x".
    rebound.mount = "m3";
    EXPECT_TRUE(service().bind("demo", rebound, folder_, {}, {}).value().changed);
}

TEST_F(BindingsService, AStopDuringOrAfterTheCheckCancelsWithoutTouchingTheRegistry) {
    bt::writeFile(folder_ / "two.ogg", "track two");
    const bundle_loader::ExternalContentDeclaration two{
        "music", {{"one.ogg", 9, serviceDigestOf("track one")}, {"two.ogg", 9, serviceDigestOf("track two")}}};
    std::stop_source during;
    auto stopped = service().bind(
        "demo", two, folder_,
        [&](unsigned long number, unsigned long, std::string_view) {
            // The stop is requested when the second of two files is reported, so the first has
            // already been reached and validation is under way. If the progress call did not
            // arrive for file 2, the bind would succeed and the next assertion would fail.
            if (number == 2) {
                during.request_stop();
            }
        },
        during.get_token());
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().code, Code::Cancelled);
    EXPECT_EQ(stopped.error().message, "External content validation was cancelled");
    EXPECT_FALSE(stopped.error().detail.empty());

    std::stop_source last;
    // Here the stop comes before bind is called at all. One matching file would otherwise
    // validate, so a result other than Cancelled would mean the token was not looked at. The empty
    // progress callback is accepted too.
    last.request_stop();
    auto already = service().bind("demo", declaration_, folder_, {}, last.get_token());
    ASSERT_FALSE(already.has_value());
    EXPECT_EQ(already.error().code, Code::Cancelled);
    EXPECT_FALSE(fs::exists(registry()));
}

TEST_F(BindingsService, AHeldLockFailsChangesButNotQueries) {
    // Stores a binding first, so the queries under the held lock have something to find.
    ASSERT_TRUE(service().bind("demo", declaration_, folder_, {}, {}).has_value());
    // Taken in the same process as the service, so this also requires the lock to exclude a second
    // holder within one process.
    auto held = os::InterprocessLock::acquire(state() / "external-content-bindings.lock",
                                              std::chrono::milliseconds(100));
    ASSERT_TRUE(held.has_value());
    // A short timeout keeps the expected failure from costing the default five seconds.
    auto removed = service(std::chrono::milliseconds(30)).remove("demo", "music");
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().code, Code::LockFailed);
    // Readers can do without the lock because a writer replaces the file as a whole, so they meet
    // either the old contents or the new.
    EXPECT_EQ(service().query("demo").value().size(), 1u);
    EXPECT_EQ(ContentBindingsRegistry::load(registry()).bindings.size(), 1u);
}

TEST_F(BindingsService, AFileWhereTheStateDirectoryBelongsFailsTheLock) {
    // The directory has to go before a plain file can take its name.
    fs::remove_all(state());
    bt::writeFile(state(), "not a directory");
    auto bound = service().bind("demo", declaration_, folder_, {}, {});
    ASSERT_FALSE(bound.has_value());
    // The lock file belongs in the state directory, so failing to create that directory counts as
    // failing to lock, and the message names the actual step.
    EXPECT_EQ(bound.error().code, Code::LockFailed);
    EXPECT_EQ(bound.error().message, "External content state directory could not be created");
}

TEST_F(BindingsService, AFailingWriterIsWriteFailedWithItsText) {
    // The third field takes the place of the file replacement. This one writes nothing and returns
    // an error, so the failure occurs after validation has passed.
    const ContentBindingsService failing(
        {state(), std::chrono::milliseconds(5000),
         [](const fs::path&, std::string_view) -> os::Expected<void, std::string> {
             return os::Unexpected(std::string("disk says no"));
         }});
    auto bound = failing.bind("demo", declaration_, folder_, {}, {});
    ASSERT_FALSE(bound.has_value());
    EXPECT_EQ(bound.error().code, Code::WriteFailed);
    // The writer's text becomes the message unchanged, with no prefix.
    EXPECT_EQ(bound.error().message, "disk says no");
    EXPECT_FALSE(fs::exists(registry()));
}

// A bind killed at each step of the replacement leaves the old or the new registry, whole, and the
// next bind proceeds (the dead writer's lock went with it).
TEST_F(BindingsService, ABindKilledAtEachWriteStepLeavesTheOldOrTheNewRegistry) {
    // Holds the same file with the same contents, so one declaration fits both folders and the two
    // registries differ in the path alone.
    const fs::path other = scratch_.path() / "other";
    bt::writeFile(other / "one.ogg", "track one");
    for (const std::string_view step : os::test::kAtomicWriteSteps) {
        SCOPED_TRACE(std::string(step));
        // Sets the starting point of the round: the first round creates the registry, later ones
        // find it already bound to folder_.
        ASSERT_TRUE(service().bind("demo", declaration_, folder_, {}, {}).has_value());
        const std::string before = printedOne("demo", "music", digest(), folder_.string());
        const std::string after = printedOne("demo", "music", digest(), other.string());
        // The result of the bind is discarded because the process running it is killed partway and
        // the state of the file is what counts.
        const int status = os::test::runKilledAt(
            step, registry(), [&] { (void)service().bind("demo", declaration_, other, {}, {}); });
        // Without this check a step that was not reached would let the bind finish, and the
        // comparison below would say nothing about an interrupted write.
        ASSERT_TRUE(os::test::killedBySigkill(status)) << status;
        const std::string left = bt::readFile(registry());
        // The new contents are visible only once the destination has been replaced. At the other
        // steps the registry must still be the old one, byte for byte.
        EXPECT_EQ(left, step == "destination-replaced" ? after : before);
        auto listed = service().query("demo", Mode::Lenient);
        ASSERT_TRUE(listed.has_value());
        // No warnings means that the file left behind was parsed completely.
        EXPECT_TRUE(listed->warnings.empty());
        // A lock that outlived the killed process would make this bind run into its two-second
        // limit. Success also restores the folder for the next round.
        ASSERT_TRUE(
            service(std::chrono::milliseconds(2000)).bind("demo", declaration_, folder_, {}, {}).has_value());
        EXPECT_EQ(bt::readFile(registry()), before);
    }
}

// The printed form, built line by line from the file format: games in order, one mount each.
std::string printed(const std::vector<std::array<std::string, 4>>& games) { // game, mount, digest, path
    std::string text = "{\n  \"bindings\": {\n";
    for (std::size_t i = 0; i < games.size(); ++i) {
        // Takes the fields in the order game, mount, digest, path. The games are printed as given,
        // so the caller must pass them already sorted to match the service's output.
        const auto& [game, mount, digest, path] = games[i];
        text += "    \"" + game + "\": {\n      \"" + mount + "\": {\n        \"declarationSha256\": \"" +
                digest + "\",\n        \"path\": \"" + path + "\"\n      }\n    }" +
                (i + 1 < games.size() ? ",\n" : "\n");
    }
    return text + "  },\n  \"schemaVersion\": 1\n}\n";
}

// The writer keeps the readers' bound: a rebind that prints 65,536 bytes is written, one that would print
// 65,537 (from a file the readers accept because it is compact) is refused and the file kept.
TEST_F(BindingsService, TheWrittenRegistryStaysWithin64KiB) {
    // Builds "demo" plus 18 filler games, of which the last has an adjustable path. One more in
    // lastLength makes the printed text exactly one byte longer.
    const auto fillers = [&](std::size_t lastLength) {
        std::vector<std::array<std::string, 4>> games = {{"demo", "music", digest(), folder_.string()}};
        for (int i = 0; i < 18; ++i) {
            // Numbering from 10 keeps the ids g10 to g27 at two digits, so the order of creation
            // is also the sorted order; a "g2" would sort after "g10".
            games.push_back({"g" + std::to_string(10 + i), "m", kDigest,
                             "/" + std::string(i == 17 ? lastLength : 3435, 'p')});
        }
        return games;
    };
    // The size with the shortest last path. It varies with the length of the scratch directory's
    // path, so it is measured and not written as a constant.
    const std::size_t base = printed(fillers(1)).size();
    ASSERT_LT(base, 65536u);
    ASSERT_LT(2 + 65536 - base, 4096u); // the last path stays a safe one
    // Adds just the missing bytes. With a base of 63,000, for example, the last length becomes
    // 2,537, which is 2,536 more than in the base, and the total is 65,536.
    const std::string exact = printed(fillers(1 + 65536 - base));
    ASSERT_EQ(exact.size(), 65536u);
    bt::writeFile(registry(), exact);
    auto rebound = service().bind("demo", declaration_, folder_, {}, {});
    ASSERT_TRUE(rebound.has_value()) << rebound.error().message;
    // The same folder and declaration are bound again, so nothing differs and the result says so,
    // even with the file at its limit.
    EXPECT_FALSE(rebound->changed);
    EXPECT_EQ(bt::readFile(registry()), exact);

    // The same bindings one byte longer, stored compactly.
    nlohmann::json games = nlohmann::json::object();
    // One more than the length used for the exact text, so the indented form of these bindings
    // would take 65,537 bytes.
    for (const auto& [game, mount, digestText, path] : fillers(2 + 65536 - base)) {
        games[game][mount] = {{"declarationSha256", digestText}, {"path", path}};
    }
    const std::string compact = nlohmann::json{{"schemaVersion", 1}, {"bindings", games}}.dump();
    // Guards the purpose of the case: the compact file has to be small enough to read, or the bind
    // would fail as malformed before it got to the size of its own output.
    ASSERT_LT(compact.size(), 65536u);
    bt::writeFile(registry(), compact);
    // The binding itself is unchanged, yet the call is refused, because the size that counts is
    // that of the indented form and not of the file on disk.
    auto tooLong = service().bind("demo", declaration_, folder_, {}, {});
    ASSERT_FALSE(tooLong.has_value());
    EXPECT_EQ(tooLong.error().code, Code::LimitExceeded);
    EXPECT_EQ(tooLong.error().message, "External content bindings registry would exceed 64 KiB");
    EXPECT_EQ(bt::readFile(registry()), compact);
}

TEST(ExternalContentAvailability, SaysWhatIsMissingAndTheCommandToRun) {
    // The two declarations differ in the mount name. Their file lists are empty because the
    // verdict depends on names and digests, not on files.
    const bundle_loader::ExternalContentDeclaration declared{"b", {}};
    const bundle_loader::ExternalContentDeclaration music{"m", {}};
    ContentBindingsRegistry saved;
    saved.bindings["g"]["m"] = {"/saved", std::string(64, '0')}; // made for another declaration
    const ContentBindingsRegistry none;
    // Declarations and registries are held by pointer to the locals above, which outlive the
    // table, while the per-run bindings are held by value.
    struct Case {
        const char* name;
        std::string product;
        std::string game;
        const bundle_loader::ExternalContentDeclaration* declaration;
        fs::path bundle;
        ExternalContentBindings run;
        const ContentBindingsRegistry* registry;
        std::string reason;
        std::string command;
    };
    // Unbound and stale get different reasons but the same command. The per-run row names the
    // wrong mount, and that is what gets reported. For a product other than game_catalogue, the
    // command names the game's bundle. A bundle path with an apostrophe, with non-ASCII bytes or
    // with no text is replaced by a fixed placeholder, and a malformed game id by another, so
    // neither is copied into a line meant for a shell.
    const Case cases[] = {
        {"unbound", "game_catalogue", "g", &music, "/b", perRun({}), &none,
         "External content mount 'm' must be bound before this game can start.",
         "./game_catalogue_run bind-content g m=<absolute-path>"},
        {"stale", "game_catalogue", "g", &music, "/b", perRun({}), &saved,
         "The saved external content binding for mount 'm' no longer matches this game. Bind it again before "
         "starting.",
         "./game_catalogue_run bind-content g m=<absolute-path>"},
        {"per-run mismatch", "game_catalogue", "g", &declared, "/b",
         perRun({{"TOVARIN_PLAYER_EXTERNAL_MOUNT_COUNT", "1"},
                 {"TOVARIN_PLAYER_EXTERNAL_MOUNT_GAME_0", "g"},
                 {"TOVARIN_PLAYER_EXTERNAL_MOUNT_NAME_0", "a"},
                 {"TOVARIN_PLAYER_EXTERNAL_MOUNT_PATH_0", "/run"}}),
         &saved, "The per-run external content binding names mount 'a', but this game declares mount 'b'.",
         "./game_catalogue_run bind-content g b=<absolute-path>"},
        {"other product", "other", "g", &music, "/opt/games/g", perRun({}), &none,
         "External content mount 'm' must be bound before this game can start.",
         "./game_player_run --game-bundle=\"/opt/games/g\" bind-content g m=<absolute-path>"},
        {"unsafe bundle", "other", "g", &music, "/opt/it's", perRun({}), &none,
         "External content mount 'm' must be bound before this game can start.",
         "./game_player_run --game-bundle=\"unsafe-bundle-path\" bind-content g m=<absolute-path>"},
        {"non-ASCII bundle", "other", "g", &music, "/opt/\xC3\xA9", perRun({}), &none,
         "External content mount 'm' must be bound before this game can start.",
         "./game_player_run --game-bundle=\"unsafe-bundle-path\" bind-content g m=<absolute-path>"},
        {"empty bundle", "other", "Bad Id", &music, "", perRun({}), &none,
         "External content mount 'm' must be bound before this game can start.",
         "./game_player_run --game-bundle=\"unsafe-bundle-path\" bind-content invalid-game-id "
         "m=<absolute-path>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExternalContentAvailability verdict = resolveExternalContentAvailability(
            c.product, c.game, *c.declaration, c.bundle, c.run, *c.registry);
        // The rows cover different reasons for one state, so the state is the same for the whole
        // table.
        EXPECT_EQ(verdict.state, ContentState::needsContent);
        EXPECT_EQ(verdict.reason, c.reason);
        EXPECT_EQ(verdict.command, c.command);
    }
    // A per-run binding of the declared mount wins over whatever is saved, and the folder is not examined.
    const auto ready =
        resolveExternalContentAvailability("game_catalogue", "g", music, "/b",
                                           perRun({{"TOVARIN_PLAYER_EXTERNAL_MOUNT_COUNT", "1"},
                                                   {"TOVARIN_PLAYER_EXTERNAL_MOUNT_GAME_0", "g"},
                                                   {"TOVARIN_PLAYER_EXTERNAL_MOUNT_NAME_0", "m"},
                                                   {"TOVARIN_PLAYER_EXTERNAL_MOUNT_PATH_0", "/nowhere"}}),
                                           saved);
    // The saved binding for this mount is stale and would give needsContent by itself, and
    // "/nowhere" is not created by the test, so the per-run binding alone decides.
    EXPECT_EQ(ready.state, ContentState::ready);
    EXPECT_TRUE(ready.reason.empty());
    EXPECT_TRUE(ready.command.empty());
    // With a bundle path the message adds a second command for games outside the fixed library.
    // The empty path in the next call drops that sentence instead of printing an empty option.
    EXPECT_EQ(missingExternalContentBindingMessage("game_catalogue", "g", "m", "/b"),
              "Game 'g' requires external content mount 'm'. Run: ./game_catalogue_run bind-content g "
              "m=<absolute-path>. For a game outside the fixed library, run: ./game_catalogue_run "
              "--game-bundle=\"/b\" bind-content g m=<absolute-path>");
    EXPECT_EQ(missingExternalContentBindingMessage("game_catalogue", "g", "m", ""),
              "Game 'g' requires external content mount 'm'. Run: ./game_catalogue_run bind-content g "
              "m=<absolute-path>");
}

} // namespace
} // namespace tovarin::player_core

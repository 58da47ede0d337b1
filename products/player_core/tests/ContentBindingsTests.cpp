// Per-run bindings, the text rules, the declaration digest, and the registry as the service writes
// it and the player reads it back, over real files and the real inter-process lock.

#include "TestBundles.h"
#include "os/InterprocessLock.h"
#include "os/Sha256.h"
#include "tovarin/player_core/ContentBindings.h"

#include <gtest/gtest.h>
#include <map>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sstream>

namespace tovarin::player_core {
namespace {

namespace bt = bundle_loader::testing;
using game_player::ExternalContentBindings;

// The span covers size() characters, so the terminating null is left out of the hash and the
// result matches a digest taken over the file's bytes.
std::string sha256Of(const std::string& text) {
    return os::sha256(std::span(reinterpret_cast<const std::byte*>(text.data()), text.size()));
}

// An unset variable becomes nullptr, while one set to an empty string becomes a pointer to "". The
// cases below rely on that difference: a missing count means no bindings, an empty count is an
// error. The returned pointers refer into env, which outlives the read.
ExternalContentBindings fromMap(const std::map<std::string, std::string>& env) {
    return ExternalContentBindings::fromReader([&env](const char* name) -> const char* {
        const auto found = env.find(name);
        return found == env.end() ? nullptr : found->second.c_str();
    });
}

// Bindings are all or nothing: one bad entry yields an error and size 0, even when its neighbours
// are valid.
TEST(PerRunBindings, AreReadAsAWholeWithTheFirstDefect) {
    const std::string k = "TOVARIN_PLAYER_EXTERNAL_MOUNT_";
    struct Case {
        std::map<std::string, std::string> env;
        std::string error;
        std::size_t size;
    };
    // Builds the three variables of one indexed mount, so index 0 gives the names ending in
    // GAME_0, NAME_0 and PATH_0. The count is left out, so each case states it.
    const auto entry = [&](int i, std::string game, std::string name, std::string path) {
        const std::string n = std::to_string(i);
        return std::map<std::string, std::string>{
            {k + "GAME_" + n, game}, {k + "NAME_" + n, name}, {k + "PATH_" + n, path}};
    };
    // Takes the first map by value so it can be extended and returned. insert keeps an existing
    // key, so the first map would win on a clash.
    const auto with = [](std::map<std::string, std::string> a, const std::map<std::string, std::string>& b) {
        a.insert(b.begin(), b.end());
        return a;
    };
    // An empty error means success. "02" parses as 2, but a sign, a leading space, 65 and a number
    // too large for 64 bits all count as malformed. In the case with three entries only index 1 is
    // bad, and the message carries that index. The last case shows that a game may have one mount
    // in total, even if the mount names differ, whereas two games may share a mount name and a
    // path.
    const Case cases[] = {
        {entry(0, "demo", "music", "/x"), "", 0}, // no count: nothing read
        {{{k + "COUNT", "0"}}, "", 0},
        {with({{k + "COUNT", "02"}},
              with(entry(0, "demo", "music", "/x/../y/"), entry(1, "other", "music", "/x"))),
         "", 2},
        {{{k + "COUNT", "65"}}, "External content mount count is malformed", 0},
        {{{k + "COUNT", "+1"}}, "External content mount count is malformed", 0},
        {{{k + "COUNT", " 1"}}, "External content mount count is malformed", 0},
        {{{k + "COUNT", ""}}, "External content mount count is malformed", 0},
        {{{k + "COUNT", "99999999999999999999999"}}, "External content mount count is malformed", 0},
        {{{k + "COUNT", "1"}, {k + "GAME_0", "demo"}, {k + "NAME_0", "music"}},
         "External content mount 0 is incomplete",
         0},
        {with({{k + "COUNT", "1"}}, entry(0, "demo", "music", "")),
         "External content mount 0 path is not absolute", 0},
        {with({{k + "COUNT", "1"}}, entry(0, "demo", "music", "./x")),
         "External content mount 0 path is not absolute", 0},
        {with({{k + "COUNT", "1"}}, entry(0, "Demo", "music", "/x")),
         "External content mount 0 names an invalid game id", 0},
        {with({{k + "COUNT", "1"}}, entry(0, "demo", "assets", "/x")),
         "External content mount 0 names an invalid mount", 0},
        {with({{k + "COUNT", "1"}}, entry(0, "demo", "-music", "/x")),
         "External content mount 0 names an invalid mount", 0},
        {with({{k + "COUNT", "3"}}, with(entry(0, "demo", "music", "/x"),
                                         with(entry(1, "b", "a/b", "/x"), entry(2, "c", "m", "/x")))),
         "External content mount 1 names an invalid mount", 0},
        {with({{k + "COUNT", "2"}}, with(entry(0, "demo", "music", "/x"), entry(1, "demo", "voices", "/y"))),
         "External content declares more than one mount for game demo", 0},
    };
    for (const Case& c : cases) {
        const ExternalContentBindings bindings = fromMap(c.env);
        EXPECT_EQ(bindings.error(), c.error);
        EXPECT_EQ(bindings.size(), c.size) << c.error;
    }
    // Plus, comma, hyphen, dot and underscore are accepted inside a mount name, although the
    // leading hyphen in "-music" was refused above.
    const auto good = fromMap(with({{k + "COUNT", "1"}}, entry(0, "demo", "a+b,c-d.e_f", "/x/../y/")));
    ASSERT_TRUE(good.forGame("demo").has_value());
    // Path comparison is lexical, so this passes only if the root is kept as given; a root
    // normalised to "/y/" would not compare equal.
    EXPECT_EQ(good.forGame("demo")->root, std::filesystem::path("/x/../y/"));
    EXPECT_FALSE(good.forGame("Demo").has_value());
}

TEST(ContentBindingText, SafeTextRefusesControlsBadUtf8AndInvisibleFormatting) {
    // The multi-byte cases sit on boundaries. U+2065 is accepted although its neighbours U+2064
    // and U+2066 are refused, so the invisible characters cannot be tested as one unbroken range.
    // The last four are invalid UTF-8: an overlong slash, a surrogate, a truncated sequence, and
    // 0x110000, one past the highest code point.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"/home/ä/games", true},
        {"a\tb", false},
        {"a\x7f", false},
        {"\xc2\x85", false},
        {"\xe2\x81\xa5", true},
        {"\xe2\x81\xa4", false},
        {"\xe2\x81\xa6", false},
        {"x\xef\xbb\xbf", false},
        {"\xc0\xaf", false},
        {"\xed\xa0\x80", false},
        {"\xe2\x80", false},
        {"\xf4\x90\x80\x80", false},
    };
    for (const auto& [text, safe] : cases) {
        EXPECT_EQ(internal::isSafeContentBindingText(text), safe) << text;
    }
}

TEST(DeclarationDigest, CanonicalTextHasTheFixedLayout) {
    bundle_loader::ExternalContentDeclaration declaration{"music",
                                                          {{"a\"b/c\x01.ogg", 9, std::string(64, 'f')}}};
    // Keys are in alphabetical order, the indent is two spaces and the text ends with a newline.
    // Any change to this layout changes the digest, and saved bindings would then no longer match
    // their declarations.
    EXPECT_EQ(canonicalExternalContentDeclaration(declaration),
              "{\n  \"files\": [\n    {\n      \"bytes\": 9,\n      \"path\": \"a\\\"b/c\\u0001.ogg\",\n     "
              " \"sha256\": \"" +
                  std::string(64, 'f') + "\"\n    }\n  ],\n  \"mount\": \"music\"\n}\n");
    EXPECT_EQ(canonicalExternalContentDeclaration({"m", {}}), "{\n  \"files\": [],\n  \"mount\": \"m\"\n}\n");
    // The digest is taken over the canonical text including its final newline.
    EXPECT_EQ(externalContentDeclarationSha256({"m", {}}),
              sha256Of("{\n  \"files\": [],\n  \"mount\": \"m\"\n}\n"));
}

class RegistryFixture : public ::testing::Test {
protected:
    // Puts a file on disk that satisfies declaration_. The state directory is not created here, so
    // a test that needs it before a bind must make it.
    void SetUp() override {
        folder_ = scratch_.path() / "music";
        bt::writeFile(folder_ / "one.ogg", "track one");
    }
    std::filesystem::path registry() const {
        return scratch_.path() / "state" / "external-content-bindings.json";
    }
    // Each call builds a new service, so whatever one bind passes to the next goes through the
    // files on disk.
    ContentBindingsService
    service(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const {
        return ContentBindingsService({scratch_.path() / "state", timeout, {}});
    }

    bt::ScratchDirectory scratch_;
    std::filesystem::path folder_;
    // "track one" is 9 bytes long, so both the size and the digest agree with the file written in
    // SetUp.
    bundle_loader::ExternalContentDeclaration declaration_{"music", {{"one.ogg", 9, sha256Of("track one")}}};
};

TEST_F(RegistryFixture, BindWritesTheFixedFormAndThePlayerResolvesIt) {
    // The state directory does not exist yet, so a successful bind also has to create it.
    auto bound = service().bind("demo", declaration_, folder_, {}, {});
    ASSERT_TRUE(bound.has_value()) << bound.error().message;
    EXPECT_TRUE(bound->changed);
    const std::string digest = externalContentDeclarationSha256(declaration_);
    EXPECT_EQ(bt::readFile(registry()),
              "{\n  \"bindings\": {\n    \"demo\": {\n      \"music\": {\n        \"declarationSha256\": \"" +
                  digest + "\",\n        \"path\": \"" + folder_.string() +
                  "\"\n      }\n    }\n  },\n  \"schemaVersion\": 1\n}\n");
    // Repeating the same bind succeeds but reports that nothing changed.
    EXPECT_FALSE(service().bind("demo", declaration_, folder_, {}, {})->changed);

    const auto loaded = ContentBindingsRegistry::load(registry());
    // A reader that finds no variable gives empty per-run bindings, which leaves the saved
    // registry as the only source for the resolution.
    const auto none = ExternalContentBindings::fromReader([](const char*) -> const char* { return nullptr; });
    const auto resolved = resolveExternalContentBinding("demo", declaration_, none, loaded);
    ASSERT_EQ(resolved.kind, ExternalContentResolutionKind::Bound);
    EXPECT_EQ(resolved.binding->root, folder_);
    EXPECT_EQ(resolveExternalContentBinding("other", declaration_, none, loaded).kind,
              ExternalContentResolutionKind::Unbound);
    bundle_loader::ExternalContentDeclaration newer = declaration_;
    // Going from 9 to 10 bytes changes the canonical text and so its digest. The saved entry is
    // still found under game and mount, but it was made for another declaration and is reported as
    // stale.
    newer.files[0].bytes = 10;
    EXPECT_EQ(resolveExternalContentBinding("demo", newer, none, loaded).kind,
              ExternalContentResolutionKind::StaleSavedBinding);
    // Saved entries are looked up by mount name before digests matter, so a renamed mount is
    // unbound, not stale.
    newer.mount = "voices";
    EXPECT_EQ(resolveExternalContentBinding("demo", newer, none, loaded).kind,
              ExternalContentResolutionKind::Unbound);
}

TEST_F(RegistryFixture, FailedBindsWriteNothing) {
    // The replacement text is also 9 bytes long, so the size check cannot catch it and the bind
    // must fail on the digest.
    bt::writeFile(folder_ / "one.ogg", "track 1!!");
    auto mismatch = service().bind("demo", declaration_, folder_, {}, {});
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error().code, ContentBindingsServiceErrorCode::ValidationFailed);
    // The folder still has the wrong content here, so these two codes also show that a bad game id
    // or a relative path is reported ahead of the content mismatch.
    EXPECT_EQ(service().bind("Demo", declaration_, folder_, {}, {}).error().code,
              ContentBindingsServiceErrorCode::InvalidGameId);
    EXPECT_EQ(service().bind("demo", declaration_, "relative", {}, {}).error().code,
              ContentBindingsServiceErrorCode::InvalidPath);
    EXPECT_FALSE(std::filesystem::exists(registry()));

    // The content is made valid again so that the registry is the only thing left to fail on.
    bt::writeFile(folder_ / "one.ogg", "track one");
    std::filesystem::create_directories(registry().parent_path());
    bt::writeFile(registry(), "{\"schemaVersion\":1}");
    auto malformed = service().bind("demo", declaration_, folder_, {}, {});
    ASSERT_FALSE(malformed.has_value());
    EXPECT_EQ(malformed.error().code, ContentBindingsServiceErrorCode::MalformedRegistry);
    // A bind leaves a registry it cannot understand byte for byte as it was, because overwriting
    // it could lose other saved bindings. The player's load differs: it ignores such a file and
    // carries on.
    EXPECT_EQ(bt::readFile(registry()), "{\"schemaVersion\":1}");
}

TEST_F(RegistryFixture, AHeldLockEndsTheBindWithLockFailed) {
    std::filesystem::create_directories(scratch_.path() / "state");
    // The lock stays held until the end of the test, so the bind below must be refused even though
    // it runs in the same process.
    auto held = os::InterprocessLock::acquire(scratch_.path() / "state" / "external-content-bindings.lock",
                                              std::chrono::milliseconds(100));
    ASSERT_TRUE(held.has_value());
    // The short timeout replaces the default of 5000 ms, so the bind gives up quickly.
    auto blocked = service(std::chrono::milliseconds(50)).bind("demo", declaration_, folder_, {}, {});
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().code, ContentBindingsServiceErrorCode::LockFailed);
    EXPECT_FALSE(std::filesystem::exists(registry()));
}

TEST_F(RegistryFixture, ThePlayersReadSkipsWhatIsBrokenAndSaysWhy) {
    std::ostringstream logged;
    // The default logger is global to the process, so it is kept here and put back once the
    // captured loads are done. The sink writes into the local stream, which must therefore outlive
    // its use.
    auto previous = spdlog::default_logger();
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(logged);
    sink->set_pattern("%v");
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
    const std::string digest(64, 'a');
    // Each text has one defect at a deeper level than the last, from broken JSON through the
    // top-level keys down to a single entry. An unknown key rejects the whole file, and 1.0 is not
    // accepted as the integer 1. The last case has a well-formed digest, so only the path "//x"
    // can be the cause.
    const std::pair<std::string, std::string> cases[] = {
        {"{", "Malformed external content bindings registry ignored"},
        {R"({"schemaVersion":1,"bindings":{},"x":1})",
         "Malformed external content bindings registry ignored"},
        {R"({"schemaVersion":1.0,"bindings":{}})",
         "External content bindings registry has a malformed schemaVersion"},
        {R"({"schemaVersion":2,"bindings":{}})",
         "Unsupported external content bindings registry schema ignored"},
        {R"({"schemaVersion":1,"bindings":[]})",
         "External content bindings registry has an invalid bindings table"},
        {R"({"schemaVersion":1,"bindings":{"Bad":{}}})",
         "Skipping external content bindings for invalid game id | game=Bad"},
        {R"({"schemaVersion":1,"bindings":{"demo":{"music":{"path":"/x"}}}})",
         "Skipping malformed external content binding | game=demo mount=music"},
        {R"({"schemaVersion":1,"bindings":{"demo":{"music":{"path":1,"declarationSha256":"a"}}}})",
         "Skipping non-string external content binding | game=demo mount=music"},
        {R"({"schemaVersion":1,"bindings":{"demo":{"music":{"path":"//x","declarationSha256":")" + digest +
             R"("}}}})",
         "Skipping unsafe external content binding | game=demo mount=music"},
    };
    std::filesystem::create_directories(registry().parent_path());
    for (const auto& [text, line] : cases) {
        // Clearing the stream stops a line logged by an earlier case from satisfying this one.
        logged.str({});
        bt::writeFile(registry(), text);
        // The map must be empty, so a game whose only mount was skipped leaves no empty entry
        // behind.
        EXPECT_TRUE(ContentBindingsRegistry::load(registry()).bindings.empty()) << text;
        EXPECT_NE(logged.str().find(line), std::string::npos) << text << "\n" << logged.str();
    }
    // The mount "Bad" has a valid path and digest but an invalid name. Only that entry is dropped,
    // and its sibling "music" survives.
    bt::writeFile(registry(),
                  R"({"schemaVersion":1,"bindings":{"demo":{"music":{"path":"/x","declarationSha256":")" +
                      digest + R"("},"Bad":{"path":"/y","declarationSha256":")" + digest + R"("}}}})");
    const auto kept = ContentBindingsRegistry::load(registry());
    ASSERT_EQ(kept.bindings.size(), 1u);
    EXPECT_EQ(kept.bindings.at("demo").size(), 1u);
    spdlog::set_default_logger(previous);
    // A missing file is a normal state and loads as an empty registry.
    EXPECT_TRUE(ContentBindingsRegistry::load(scratch_.path() / "absent.json").bindings.empty());
}

TEST(MissingBindingMessage, NamesTheCommandsToRun) {
    // The bundle path contains a space, so the command has to quote it to remain a single shell
    // argument.
    EXPECT_EQ(
        missingExternalContentBindingMessage("game_catalogue", "demo", "music", "/opt/b 1"),
        "Game 'demo' requires external content mount 'music'. Run: ./game_catalogue_run bind-content demo "
        "music=<absolute-path>. For a game outside the fixed library, run: ./game_catalogue_run "
        "--game-bundle=\"/opt/b 1\" bind-content demo music=<absolute-path>");
    // The message is meant to be pasted into a shell, so values that fail the checks are replaced
    // by fixed placeholders. A dollar sign would still be expanded inside double quotes, which is
    // why quoting alone does not suffice for "/opt/$b".
    EXPECT_EQ(missingExternalContentBindingMessage("other", "Bad", "music", "/opt/$b"),
              "Game 'invalid-game-id' requires external content mount 'music'. Run: ./game_player_run "
              "--game-bundle=\"unsafe-bundle-path\" bind-content invalid-game-id music=<absolute-path>");
}

} // namespace
} // namespace tovarin::player_core

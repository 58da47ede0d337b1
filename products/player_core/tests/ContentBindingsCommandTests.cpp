// The bind-content command on real bundles, a real store and a real registry: its grammar and
// messages, listing, removal and binding with and without a content set, and its exit codes.

#include "StateFileProcesses.h"
#include "TestBundles.h"
#include "os/Sha256.h"
#include "tovarin/player_core/ContentBindings.h"
#include "tovarin/player_core/ContentBindingsCommand.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tovarin::player_core {
namespace {

namespace bt = bundle_loader::testing;
namespace fs = std::filesystem;

// Calls the bind-content entry point in process and compares its exit code, output text and error
// text with literal strings. The fixture writes two game bundles and a music folder under a
// scratch directory; run() turns a list of words into argv, passes string streams and returns the
// three results as an Outcome. Bindings travel from one run to the next through the registry file
// below state(), so the order of steps inside a test matters: bind, then list, then remove. The
// policy passed to run() decides what happens when no game bundle is named.
constexpr ProductRuntimePolicy kCatalogue{"game_catalogue", "Brevane", "game_catalogue",
                                          kLauncherModeWithContentSet};
// Has no content set mode, so setting a binding under this policy needs --game-bundle. Under
// kCatalogue the same request looks the game up in the content set instead.
constexpr ProductRuntimePolicy kSingleGame{"game_player", "Player", "game_player", 0};
// Used both as the directory name and inside the content set's JSON; the two must agree or the
// staged set points at nothing.
constexpr const char* kGeneration = "gen-0123456789abcdef0123456789abcdef";

// Hashes the characters in place without the terminating null, so "track one" counts as nine
// bytes, the size the manifest declares.
std::string sha256Of(const std::string& text) {
    return os::sha256(std::span(reinterpret_cast<const std::byte*>(text.data()), text.size()));
}

// An empty code means the command declined the arguments as not meant for it, which differs from
// exit code 0. In that case both texts are expected to be empty.
struct Outcome {
    std::optional<int> code;
    std::string out;
    std::string err;
};

class BindContent : public ::testing::Test {
protected:
    // Leaves one game that declares the music mount, one that declares nothing, and a folder whose
    // two files match the declaration byte for byte. No content set and no state directory exist
    // yet; tests that need them make them.
    void SetUp() override {
        fs::create_directories(runtime() / "resources" / "vor-uzaduzov-urezode");
        // Creating a link does not create its parent directories, so the line above has to come
        // first.
        fs::create_directory_symlink(TOVARIN_PLAYER_SCHEMA_DIR,
                                     runtime() / "resources" / "vor-uzaduzov-urezode" / "schemas");
        writeGame(scratch_.path() / "mounted", "mounted-game", true);
        writeGame(scratch_.path() / "plain", "plain-game", false);
        bt::writeFile(folder() / "tracks" / "one.ogg", "track one");
        bt::writeFile(folder() / "tracks" / "two.ogg", "track two");
    }
    // The manifest must be complete before write(), because later changes to the bundle object
    // would not reach the files. With declares false, this helper adds no externalContent member.
    static void writeGame(const fs::path& dir, const std::string& id, bool declares) {
        bt::TestBundle bundle = bt::TestBundle::make(bt::BundleForm::profile3);
        bundle.manifest["id"] = id;
        if (declares) {
            bundle.manifest["externalContent"] = {
                {"mount", "music"},
                {"files",
                 nlohmann::json::array(
                     {{{"path", "tracks/one.ogg"}, {"bytes", 9}, {"sha256", sha256Of("track one")}},
                      {{"path", "tracks/two.ogg"}, {"bytes", 9}, {"sha256", sha256Of("track two")}}})}};
        }
        bundle.write(dir);
    }
    // A launcher content set under the runtime root whose library holds the given games.
    void stageContentSet(const std::vector<std::pair<std::string, fs::path>>& games) {
        // The marker file, the startup bundle, the library and the JSON index below have to
        // describe the same generation directory.
        const fs::path generation = runtime() / "player-content" / kGeneration;
        bt::writeFile(generation / ".tovarin-player-content-generation-v2",
                      "tovarin-player-content-generation-v2\n");
        writeGame(generation / "startup", "tovarin-launcher", false);
        nlohmann::json libraries = nlohmann::json::array();
        // A recursive fs::copy creates the destination directory itself but not its missing
        // parents, so the library directory must exist before the loop.
        fs::create_directories(generation / "library");
        for (const auto& [id, source] : games) {
            fs::copy(source, generation / "library" / id, fs::copy_options::recursive);
            // The listed path is relative to the runtime root and ends in the game id, so
            // mounted-game is both the copied directory's name and the last part of its path.
            libraries.push_back(
                {{"id", id}, {"path", std::string("player-content/") + kGeneration + "/library/" + id}});
        }
        bt::writeFile(runtime() / ".tovarin-player-content-v2.json",
                      nlohmann::json{{"version", 2},
                                     {"mode", "launcher"},
                                     {"generation", kGeneration},
                                     {"startup", std::string("player-content/") + kGeneration + "/startup"},
                                     {"libraries", libraries}}
                          .dump());
    }
    fs::path runtime() const { return scratch_.path() / "runtime"; }
    fs::path state() const { return scratch_.path() / "state"; }
    // The space in the name makes the tests cover a root that reaches the command as one argument
    // and is printed back without quotes.
    fs::path folder() const { return scratch_.path() / "music folder"; }
    fs::path registry() const { return state() / "external-content-bindings.json"; }

    // Takes the arguments by value because argv needs writable character storage that belongs to
    // this call.
    Outcome run(std::vector<std::string> arguments, const ProductRuntimePolicy& policy = kCatalogue) const {
        // Must happen before the pointers are collected: inserting at the front shifts the strings
        // and would leave earlier pointers stale.
        arguments.insert(arguments.begin(), "tovarin-player");
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        std::ostringstream out;
        std::ostringstream err;
        Outcome outcome;
        outcome.code = runContentBindingsCommandIfRequested(argv, policy, runtime(), state(), out, err);
        outcome.out = out.str();
        outcome.err = err.str();
        return outcome;
    }
    // Builds the expected digest without the production code, so a change in key order,
    // indentation or the final newline shows up as a mismatch. Keys are sorted here (bytes, path,
    // sha256; files before mount), whatever order the manifest was written in.
    std::string declarationDigest() const {
        // The declaration's canonical text, laid out by hand.
        const std::string text =
            "{\n  \"files\": [\n    {\n      \"bytes\": 9,\n      \"path\": \"tracks/one.ogg\",\n"
            "      \"sha256\": \"" +
            sha256Of("track one") +
            "\"\n    },\n    {\n      \"bytes\": 9,\n"
            "      \"path\": \"tracks/two.ogg\",\n      \"sha256\": \"" +
            sha256Of("track two") + "\"\n    }\n  ],\n  \"mount\": \"music\"\n}\n";
        return sha256Of(text);
    }

    bt::ScratchDirectory scratch_;
};

TEST_F(BindContent, ArgumentsAreCheckedBeforeAnythingIsRead) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<int> code;
        std::string err;
    };
    const std::string usage = "error: usage: bind-content <game-id> [<mount>=<absolute-path>]\n";
    const std::string assignment = "error: assignment must be <mount>=<absolute-path>\n";
    // The first three rows are declined: no arguments, different letter case, and a longer word.
    // Once the exact word appears in another position the command answers with code 2 instead of
    // declining. In the row with "--game-bundle=/a" and a later empty "--game-bundle=", the
    // repetition is reported rather than the missing path. An assignment needs an equals sign with
    // a mount before it, so "=/x", "mount" and an empty argument share one message.
    const Case cases[] = {
        {{}, std::nullopt, ""},
        {{"Bind-Content", "g"}, std::nullopt, ""},
        {{"bind-contents", "g"}, std::nullopt, ""},
        {{"--game-bundle", "bind-content"}, 2, "error: not-bind-content\n"},
        {{"x", "bind-content", "g"}, 2, "error: not-bind-content\n"},
        {{"bind-content"}, 2, usage},
        {{"bind-content", "g", "a=/x", "b=/y"}, 2, usage},
        {{"bind-content", "g", "a=/x", "--game-bundle"}, 2, "error: --game-bundle requires a path\n"},
        {{"bind-content", "g", "--game-bundle="}, 2, "error: --game-bundle requires a path\n"},
        {{"--game-bundle=/a", "bind-content", "g", "--game-bundle="},
         2,
         "error: --game-bundle may be specified only once\n"},
        {{"--game-bundle", "/a", "bind-content", "--game-bundle", "/b", "g"},
         2,
         "error: --game-bundle may be specified only once\n"},
        {{"bind-content", "g", "=/x"}, 2, assignment},
        {{"bind-content", "g", "mount"}, 2, assignment},
        {{"bind-content", "g", ""}, 2, assignment},
        {{"bind-content", "g", "music=/x"},
         2,
         "error: game_player bind-content set requires --game-bundle=<path>\n"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) {
            // Brackets keep an empty argument visible: the row ending in "" is shown as
            // [bind-content][g][].
            shown += "[" + a + "]";
        }
        SCOPED_TRACE(shown);
        // The expected text selects the policy: the last row alone mentions game_player, and its
        // message appears only when there is no content set to fall back on.
        const Outcome outcome =
            run(c.arguments, c.err.find("game_player") != std::string::npos ? kSingleGame : kCatalogue);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(outcome.out, "");
    }
    // Neither a declined nor a refused command line may leave a state directory behind.
    EXPECT_FALSE(fs::exists(state()));
}

TEST_F(BindContent, BindsListsAndRemovesWithAGameBundle) {
    const std::string bundleArgument = "--game-bundle=" + (scratch_.path() / "mounted").string();
    const Outcome bound =
        run({"bind-content", bundleArgument, "mounted-game", "music=" + folder().string()}, kSingleGame);
    EXPECT_EQ(bound.code, 0);
    // Progress goes to the error stream even on success, which keeps it apart from the result line
    // on standard output.
    EXPECT_EQ(bound.err, "validating 1/2 tracks/one.ogg\nvalidating 2/2 tracks/two.ogg\n");
    EXPECT_NE(bound.out.find("bound mounted-game music=" + folder().string() + "\n"), std::string::npos)
        << bound.out;
    EXPECT_TRUE(bound.out.ends_with("bound mounted-game music=" + folder().string() + "\n"));

    // Listing needs no --game-bundle, even under the policy that demands one for setting, because
    // the registry holds what is printed.
    const Outcome listed = run({"bind-content", "mounted-game"}, kSingleGame);
    EXPECT_EQ(listed.code, 0);
    // The digest covers the declaration in the manifest, not the folder, and ties the binding to
    // the list of files it was checked against.
    EXPECT_EQ(listed.out, "music=" + folder().string() + " declarationSha256=" + declarationDigest() + "\n");
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(run({"bind-content", "other-game"}, kSingleGame).out, "");

    // An empty path after the equals sign means removal. It needs no bundle either, so a binding
    // can be dropped after its game is gone.
    const Outcome removed = run({"bind-content", "mounted-game", "music="}, kSingleGame);
    EXPECT_EQ(removed.code, 0);
    EXPECT_EQ(removed.out, "removed mounted-game music\n");
    // Removing what is not bound is a success with a different message, so scripts can repeat the
    // command.
    const Outcome again = run({"bind-content", "mounted-game", "music="}, kSingleGame);
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(again.out, "not bound mounted-game music\n");
    // Taking away a game's last mount also takes away the game's own object; otherwise an empty
    // "mounted-game" entry would remain here.
    EXPECT_EQ(bt::readFile(registry()), "{\n  \"bindings\": {},\n  \"schemaVersion\": 1\n}\n");
}

TEST_F(BindContent, TheSelectedBundleMustDeclareTheTypedMount) {
    const std::string mounted = "--game-bundle=" + (scratch_.path() / "mounted").string();
    const std::string plain = "--game-bundle=" + (scratch_.path() / "plain").string();
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string err;
    };
    // "music=a=b" is split at the first equals sign, giving mount music and root "a=b", which is
    // then refused as not absolute. A split at the last one would have produced the wrong-mount
    // message instead.
    const Case cases[] = {
        {{plain, "bind-content", "plain-game", "music=/x"},
         2,
         "error: selected game declares no external content\n"},
        {{mounted, "bind-content", "mounted-game", "voices=/x"},
         2,
         "error: selected game declares mount 'music', not 'voices'\n"},
        {{mounted, "bind-content", "other-game", "music=/x"},
         2,
         "error: Selected bundle id does not match other-game\n"},
        {{mounted, "bind-content", "mounted-game", "music=a=b"},
         2,
         "error: External content root must be an absolute local path\n"},
        {{"--game-bundle=" + (scratch_.path() / "nowhere").string(), "bind-content", "mounted-game",
          "music=/x"},
         2,
         "error: Could not validate the selected game bundle: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[2] + " " + c.arguments[3]);
        const Outcome outcome = run(c.arguments, kSingleGame);
        EXPECT_EQ(outcome.code, c.code);
        // Compared as a prefix because the row with the absent bundle ends in a detail that
        // depends on the failure.
        EXPECT_TRUE(outcome.err.starts_with(c.err)) << outcome.err;
    }
    // A folder that does not match: the validation's message and the file it concerns.
    bt::writeFile(folder() / "tracks" / "two.ogg", "track 2!!");
    const Outcome mismatch =
        run({mounted, "bind-content", "mounted-game", "music=" + folder().string()}, kSingleGame);
    EXPECT_EQ(mismatch.code, 2);
    // Searched for rather than expected at the start, since progress lines precede the error on
    // the same stream.
    EXPECT_NE(mismatch.err.find("error: "), std::string::npos);
    EXPECT_NE(mismatch.err.find("(tracks/two.ogg)"), std::string::npos) << mismatch.err;
    EXPECT_FALSE(fs::exists(registry()));
}

TEST_F(BindContent, WithoutAGameBundleTheContentSetNamesTheGame) {
    // Runs before the content set is staged, so the lookup fails on the missing set and not on the
    // game.
    const Outcome unreadable = run({"bind-content", "mounted-game", "music=" + folder().string()});
    EXPECT_EQ(unreadable.code, 2);
    EXPECT_TRUE(unreadable.err.starts_with("error: Could not read the product content set: "))
        << unreadable.err;

    stageContentSet(
        {{"mounted-game", scratch_.path() / "mounted"}, {"plain-game", scratch_.path() / "plain"}});
    const Outcome absent = run({"bind-content", "lost-game", "music=" + folder().string()});
    EXPECT_EQ(absent.code, 2);
    EXPECT_EQ(absent.err, "error: Game is not in the product content set; pass --game-bundle=<path>\n");
    EXPECT_FALSE(fs::exists(registry()));

    const Outcome bound = run({"bind-content", "mounted-game", "music=" + folder().string()});
    EXPECT_EQ(bound.code, 0) << bound.err;
    EXPECT_TRUE(bound.out.ends_with("bound mounted-game music=" + folder().string() + "\n")) << bound.out;
    // Reads the file back through the registry's own loader, which shows that the stored root is
    // the typed folder and not a path inside the content set.
    EXPECT_EQ(ContentBindingsRegistry::load(registry()).bindings.at("mounted-game").at("music").root,
              folder());
}

TEST_F(BindContent, ListingShowsWarningsAndSurvivors) {
    // Mount "a" has a relative path and is therefore refused, while "music" is well formed. Both
    // sit under one game, which shows whether one bad mount spoils its neighbour.
    bt::writeFile(
        registry(),
        R"({"schemaVersion":1,"bindings":{"mounted-game":{"a":{"path":"rel","declarationSha256":")" +
            std::string(64, 'a') + R"("},"music":{"path":"/kept","declarationSha256":")" +
            std::string(64, 'b') + R"("}}}})");
    const Outcome listed = run({"bind-content", "mounted-game"});
    // A skipped entry costs a warning but not the exit code.
    EXPECT_EQ(listed.code, 0);
    EXPECT_EQ(listed.err, "warning: Skipped unsafe external content binding\n");
    EXPECT_EQ(listed.out, "music=/kept declarationSha256=" + std::string(64, 'b') + "\n");
    // Removal reads strictly.
    const Outcome removed = run({"bind-content", "mounted-game", "music="});
    EXPECT_EQ(removed.code, 2);
    EXPECT_EQ(removed.err, "error: Existing external content bindings registry contains unsafe data\n");
    const Outcome invalid = run({"bind-content", "Bad Id"});
    EXPECT_EQ(invalid.code, 2);
    EXPECT_EQ(invalid.err, "error: External content game id is invalid\n");
}

TEST_F(BindContent, ARegistryThatCannotBeLockedOrWrittenExitsWithOne) {
    // The lock file lives in the state directory, which the fixture does not create.
    fs::create_directories(state());
    os::test::LockHeldByChild held(state() / "external-content-bindings.lock");
    ASSERT_TRUE(held.held());
    // The command waits its 5 s for the lock another process holds before it gives up.
    const Outcome locked = run({"bind-content", "mounted-game", "music="});
    // Failing to get the lock gives 1, while the refused input and damaged registry data in the
    // tests above give 2.
    EXPECT_EQ(locked.code, 1);
    EXPECT_TRUE(locked.err.starts_with("error: ")) << locked.err;
    EXPECT_NE(locked.err.find("external-content-bindings.lock"), std::string::npos) << locked.err;
    held.release();

    // A directory in the registry's place cannot be read as a file, yet listing still exits with 0
    // and reports it as a warning.
    fs::create_directories(registry());
    const Outcome listed = run({"bind-content", "mounted-game"});
    EXPECT_EQ(listed.code, 0);
    EXPECT_EQ(listed.err, "warning: External content bindings registry could not be read and was ignored\n");
}

} // namespace
} // namespace tovarin::player_core

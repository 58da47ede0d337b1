// The folder bound with the real player executable's bind-content command is what a game that
// declares external content reads through packaged fetch in a real session (a window under Xvfb on
// lavapipe, a real script realm).

#include "HostTestSupport.h"
#include "RealRealmSession.h"
#include "TestBundles.h"
#include "os/InputSystem.h"
#include "os/Sha256.h"
#include "tovarin/bundle_loader/BundleInstaller.h"
#include "tovarin/bundle_loader/PackagedContentSource.h"
#include "tovarin/game_host/JsRuntimeGuestRealmProvider.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/player_core/ContentBindings.h"
#include "tovarin/player_core/NativeGameSession.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// POSIX leaves this declaration to the program. runPlayer walks the array to hand most of the
// test's own environment on to the child.
extern char** environ;

namespace tovarin::player_core {
namespace {

namespace bt = bundle_loader::testing;
namespace gt = game_host::test;
namespace fs = std::filesystem;

// Hashes the bytes of the text without a terminator, so the result matches a file into which
// writeFile put the same text.
std::string sha256Of(const std::string& text) {
    return os::sha256(std::span(reinterpret_cast<const std::byte*>(text.data()), text.size()));
}

// The log sits on globalThis so that a script evaluated later can read it. Success and failure
// both push one line, so a rejected fetch shows up as text in the comparison and not as a timeout.
// The path is the mount name followed by the declared file path.
constexpr std::string_view kReadingPage = R"JS(
globalThis.log = [];
fetch('music/tracks/one.ogg')
  .then((response) => response.text().then((text) => log.push(response.status + ' ' + text)))
  .catch((error) => log.push('failed ' + error));
)JS";

// The status stays -1 when the player could not be spawned, ran out of time or was ended by a
// signal. In the first two cases both texts stay empty as well, because they are read after a
// finished wait.
struct PlayerRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The player executable with its state under `home`; waits at most 60 s.
PlayerRun runPlayer(const fs::path& home, const std::vector<std::string>& arguments) {
    // Holds the storage behind argv, whose entries are raw pointers into these strings. All
    // strings must be in place before the first pointer is taken, since a later insertion could
    // move them.
    std::vector<std::string> owned = {TOVARIN_PLAYER_PATH};
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : owned) {
        argv.push_back(a.data());
    }
    // posix_spawn finds the end of the argument list by this null entry; the environment list
    // below needs the same.
    argv.push_back(nullptr);
    // These four replace the caller's values, so bindings and settings written by the child land
    // under the test's scratch home and not in the real user's directories.
    std::vector<std::string> environment = {
        "HOME=" + home.string(), "XDG_STATE_HOME=" + (home / "state").string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_CACHE_HOME=" + (home / "cache").string()};
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        // An inherited HOME would stand beside the replacement as a duplicate. The whole XDG_ and
        // TOVARIN_ groups are dropped, also names that get no replacement, so the machine's own
        // settings cannot change the result.
        if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_") && !entry.starts_with("TOVARIN_")) {
            environment.emplace_back(entry);
        }
    }
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const fs::path outPath = home / "stdout.txt";
    const fs::path errPath = home / "stderr.txt";
    // Output goes to files and not to pipes: the parent does nothing but poll for the exit, and a
    // child that filled an unread pipe would block until the deadline.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = -1;
    PlayerRun run;
    // posix_spawn returns an error number, and any value but zero means there is no child to wait
    // for.
    if (posix_spawn(&pid, TOVARIN_PLAYER_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    // With WNOHANG the call returns 0 while the child is still running, which lets the loop check
    // its deadline between polls.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // The killed child still has to be reaped, or it would remain as a zombie. Its status
            // is dropped, so the caller sees the initial -1.
            waitpid(pid, &status, 0);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // WEXITSTATUS has a meaning just for a normal exit. After a signal the status is -1, but the
    // output below is still read and can help to explain the failure.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = bt::readFile(outPath);
    run.err = bt::readFile(errPath);
    return run;
}

// Owns the window, the input system and the session for one test. The session is made in the test
// body, because its configuration needs the installed bundle and the mounted content.
class BindContentPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body but not TearDown, which is why TearDown checks
        // gpu_ before using it.
        ASSERT_TRUE(gt::ensureDisplay()) << "no Xvfb";
        gpu_ = std::make_unique<gt::GpuWindow>(160, 120);
        ASSERT_TRUE(gpu_->device && static_cast<bool>(gpu_->frames));
        input_ = std::make_unique<os::InputSystem>();
    }
    void TearDown() override {
        // The session was configured with the window and the input system, so it goes first. The
        // device then finishes its pending work before the window and its resources are destroyed.
        session_.reset();
        if (gpu_ && gpu_->device) {
            gpu_->device->waitIdle();
        }
        gpu_.reset();
    }

    // Call this after SetUp, since it dereferences gpu_ and input_. It also passes provider_,
    // which nothing else in the fixture sets and which firstLogLine needs to reach the realm.
    NativeGameSessionConfig config(std::shared_ptr<const bundle_loader::InstalledBundle> bundle,
                                   std::shared_ptr<const bundle_loader::PackagedContentSource> content) {
        NativeGameSessionConfig c = test::realRealmSessionConfig(*gpu_, *input_, scratch_.path() / "session",
                                                                 "mounted-game", provider_);
        c.bundle = std::move(bundle);
        c.contentSource = std::move(content);
        return c;
    }
    void advance() {
        game_host::ConsoleFrameRequest request;
        request.presentWanted = true;
        (void)session_->advance(request);
    }
    // Frames until the page logged something, at most 20 s.
    std::string firstLogLine() {
        // The steady clock keeps the limit independent of changes to the system time.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            advance();
            // Asked again after each frame, because the realm may not exist yet during the first
            // ones.
            js_runtime::Realm* realm = provider_ != nullptr ? provider_->realm() : nullptr;
            if (realm != nullptr && session_->host()->state() == game_host::VadiDadiState::Running) {
                const std::string line =
                    realm->toString(realm->evaluate("log.length ? log[0] : ''", "tovarin-test://probe.js"));
                if (!line.empty()) {
                    return line;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // This text differs from any line the page can log, so a timeout fails the caller's
        // comparison with a readable value.
        return "<nothing logged>";
    }

    bt::ScratchDirectory scratch_;
    gt::LogLines log_;
    std::unique_ptr<gt::GpuWindow> gpu_;
    std::unique_ptr<os::InputSystem> input_;
    std::unique_ptr<NativeGameSession> session_;
    // Not owned: a plain pointer that stays null until a session configuration has been built.
    game_host::JsRuntimeGuestRealmProvider* provider_ = nullptr;
};

// Follows one folder through the whole chain: the command binds it, the listing shows it, the
// registry file resolves to it, and the page in a running session gets its bytes. Each stage uses
// the result of the one before, so the order matters.
TEST_F(BindContentPlayer, TheBoundFolderIsWhatTheGameFetches) {
    bt::TestBundle game = bt::TestBundle::make(bt::BundleForm::profile3);
    game.manifest["id"] = "mounted-game";
    game.setFile("main.js", std::string(kReadingPage));
    // The declaration must agree with the file written below: "track one" is 9 bytes long, and the
    // hash is taken from the same text.
    game.manifest["externalContent"] = {
        {"mount", "music"},
        {"files", nlohmann::json::array(
                      {{{"path", "tracks/one.ogg"}, {"bytes", 9}, {"sha256", sha256Of("track one")}}})}};
    const fs::path source = scratch_.path() / "mounted-game";
    game.write(source);
    const fs::path folder = scratch_.path() / "music";
    bt::writeFile(folder / "tracks" / "one.ogg", "track one");
    const fs::path home = scratch_.path() / "home";
    fs::create_directories(home);

    // The first run names the bundle, so the command can check the folder against its declaration.
    // Progress goes to the error stream, which is therefore not empty although the status is 0.
    const PlayerRun bound = runPlayer(
        home, {"--game-bundle", source.string(), "bind-content", "mounted-game", "music=" + folder.string()});
    ASSERT_EQ(bound.status, 0) << bound.err;
    EXPECT_EQ(bound.err, "validating 1/1 tracks/one.ogg\n");
    EXPECT_TRUE(bound.out.ends_with("bound mounted-game music=" + folder.string() + "\n")) << bound.out;

    const PlayerRun listed = runPlayer(home, {"bind-content", "mounted-game"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // The test installs the bundle into a store of its own to get the parsed manifest. The same
    // declaration then serves for the expected hash, the resolution and the mount.
    const bundle_loader::BundleInstaller installer(bt::testInstallerOptions(scratch_.path() / "store"));
    auto installed = installer.install(source, bundle_loader::BundleInstallSource::copy);
    ASSERT_TRUE(installed) << installed.error().message;
    const auto& declaration = *installed->bundle->manifest().externalContent;
    EXPECT_EQ(listed.out, "music=" + folder.string() +
                              " declarationSha256=" + externalContentDeclarationSha256(declaration) + "\n");

    // The player's own reading of its state root, as a session start does.
    const auto registry = ContentBindingsRegistry::load(home / "state" / "tovarin" / "game_catalogue" /
                                                        "game_host" / "external-content-bindings.json");
    // The reader answers null for every name, so it supplies no folder and a Bound result has to
    // come from the registry file written by the command.
    const auto resolved = resolveExternalContentBinding(
        "mounted-game", declaration,
        game_player::ExternalContentBindings::fromReader([](const char*) -> const char* { return nullptr; }),
        registry);
    ASSERT_EQ(resolved.kind, ExternalContentResolutionKind::Bound);
    auto mounted = bundle_loader::prepareExternalContentMount(
        installed->bundle, {resolved.binding->mount, resolved.binding->root});
    ASSERT_TRUE(mounted) << mounted.error().message;

    session_ = std::make_unique<NativeGameSession>(config(installed->bundle, *mounted));
    ASSERT_TRUE(session_->start());
    // The page logs the status and then the body, so this one line proves that the request
    // succeeded and that the bytes came from the bound folder.
    EXPECT_EQ(firstLogLine(), "200 track one");

    // Unbinding with the command: the player no longer resolves a folder.
    const PlayerRun removed = runPlayer(home, {"bind-content", "mounted-game", "music="});
    ASSERT_EQ(removed.status, 0) << removed.err;
    // Compares from the last "removed" on, so anything the command prints before that does not
    // matter.
    EXPECT_EQ(removed.out.substr(removed.out.rfind("removed")), "removed mounted-game music\n");
    // Loaded again from disk, because the registry read earlier still holds the binding.
    EXPECT_EQ(ContentBindingsRegistry::load(home / "state" / "tovarin" / "game_catalogue" / "game_host" /
                                            "external-content-bindings.json")
                  .bindings.size(),
              0u);
}

} // namespace
} // namespace tovarin::player_core

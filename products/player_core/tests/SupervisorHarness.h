#pragma once

#include <functional>

// The player's supervisor over real parts: bundles written to disk and installed by the real
// installer into a temporary store, the native session factory and sessions, real game hosts on
// a real device, swapchain and window under a private Xvfb on lavapipe. The launcher and the
// "painter" game paint solid pages through the scripted provider (a real script realm); every
// other game runs its own entry script in the real script-runtime provider.

#include "HostTestSupport.h"
#include "TestBundles.h"
#include "tovarin/game_host/JsRuntimeGuestRealmProvider.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/player_core/GameSessionSupervisor.h"
#include "tovarin/player_core/NativeSessionFactory.h"
#include "tovarin/player_core/OwnerThreadTaskQueue.h"
#include "tovarin/player_core/PlayerShellApp.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovarin::player_core::test {

namespace gt = game_host::test;
namespace bt = bundle_loader::testing;

inline constexpr std::uint32_t kLauncherGreen = 0x009900;
inline constexpr std::uint32_t kStartingGreen = 0x006600;
inline constexpr std::uint32_t kPainterBlue = 0x0000CC;

// Entry scripts of the games that run in the real provider.
inline const std::map<std::string, std::string>& realGames() {
    static const std::map<std::string, std::string> games{
        {"quitter", "let frames = 0;\n"
                    "function tick() { if (++frames === 3) __tovarinNativeConsole.exitSession(); "
                    "else requestAnimationFrame(tick); }\n"
                    "requestAnimationFrame(tick);\n"
                    "Promise.resolve();\n"},
        {"thrower", "throw new Error('boot exploded in /opt/games/thrower/main.js');\n"},
        {"hanger", "for (;;) {}\n"},
    };
    return games;
}

// Records every start request before the native factory sees it.
class RecordingFactory final : public ISessionFactory {
public:
    struct Started {
        std::string gameId;
        SessionKind kind;
        bool handoff;
        std::optional<ResumeInfo> resume;
    };
    explicit RecordingFactory(std::unique_ptr<NativeSessionFactory> inner) : inner_(std::move(inner)) {}
    NativeSessionFactory& native() { return *inner_; }

    const SessionCatalog& catalog() const override { return inner_->catalog(); }
    std::vector<InstalledGame> installedGames() const override { return inner_->installedGames(); }
    os::Expected<std::unique_ptr<ISession>, SessionStartError> create(SessionStartRequest request) override {
        started.push_back(Started{request.gameId, request.kind, request.handoffLaunch, request.resume});
        return inner_->create(std::move(request));
    }
    os::Expected<void, SessionStartError> prepare(std::string_view id) override { return inner_->prepare(id); }
    Overrides overrides() const override { return inner_->overrides(); }
    bool supportsOffOwnerThreadPreparation() const override { return inner_->supportsOffOwnerThreadPreparation(); }
    bool isPrepared(std::string_view id) const override { return inner_->isPrepared(id); }
    os::Expected<std::shared_ptr<const bundle_loader::InstalledBundle>, SessionStartError>
    installOffOwnerThread(std::string_view id, std::stop_token stop) override {
        return inner_->installOffOwnerThread(id, std::move(stop));
    }
    PreparationAdmission admitPrepared(std::string_view id,
                                       std::shared_ptr<const bundle_loader::InstalledBundle> bundle) override {
        return inner_->admitPrepared(id, std::move(bundle));
    }
    PreparationAdmission preparationFailed(std::string_view id, const SessionStartError& error) override {
        return inner_->preparationFailed(id, error);
    }
    void admitVerifiedOtaResults() override { inner_->admitVerifiedOtaResults(); }

    std::vector<Started> started; // owner thread only

private:
    std::unique_ptr<NativeSessionFactory> inner_;
};

// A launcher without a page of its own: run by the real script-runtime provider with the launcher
// module, it launches "quitter" on its first frames and reports what it is told on its return.
inline constexpr const char* kScriptLauncher =
    "const launcher = globalThis.tovarinLauncherV2;\n"
    "const resume = launcher.consumeResumeInfo();\n"
    "console.log('launcher: library ' + launcher.installedGames().map((g) => g.id).join(','));\n"
    "console.log('launcher: resume ' + (resume ? resume.gameId + ' ' + resume.reason : 'none'));\n"
    "let asked = '';\n"
    "function tick() {\n"
    "  const result = launcher.requestLaunch('quitter');\n"
    "  const answer = result.accepted ? 'accepted' : result.code;\n"
    "  if (answer !== asked) console.log('launcher: launch quitter ' + answer);\n"
    "  asked = answer;\n"
    "  if (!result.accepted) requestAnimationFrame(tick);\n"
    "}\n"
    "if (!resume) requestAnimationFrame(tick);\n"
    "Promise.resolve();\n";

class SupervisorHarness {
public:
    // With `scriptLauncher` the launcher is `launcherScript` (kScriptLauncher when empty) in the
    // real provider; otherwise a scripted green page.
    // `beforeCompose` may add files to the runtime root before the supervisor reads it.
    // `moreGames` adds games of the real provider: each its files by bundle path (main.js at least).
    explicit SupervisorHarness(bool scriptLauncher = false, const std::string& launcherScript = {},
                               const std::function<void(const std::filesystem::path&)>& beforeCompose = {},
                               const std::map<std::string, std::map<std::string, std::string>>& moreGames = {})
        : scriptLauncher_(scriptLauncher) {
        gpu = std::make_unique<gt::GpuWindow>(160, 120);
        launcherPage->pageColour = {0.0, 0.6, 0.0, 1.0};
        painterPage->pageColour = {0.0, 0.0, 0.8, 1.0};

        writeBundle("launcher", !scriptLauncher         ? std::string("globalThis.launcher = true;\n")
                                : launcherScript.empty() ? std::string(kScriptLauncher)
                                                         : launcherScript);
        writeBundle("painter", "globalThis.painter = true;\n");
        std::vector<StagedLibraryEntry> library{{"painter", scratch.path() / "painter"}};
        for (const auto& [id, source] : realGames()) {
            writeBundle(id, source);
            library.push_back({id, scratch.path() / id});
        }
        for (const auto& [id, files] : moreGames) {
            bt::TestBundle bundle = bt::TestBundle::make(bt::BundleForm::profile3);
            bundle.manifest["id"] = id;
            for (const auto& [path, text] : files) {
                bundle.setFile(path, text);
            }
            bundle.write(scratch.path() / id);
            library.push_back({id, scratch.path() / id});
        }

        if (beforeCompose) beforeCompose(scratch.path());
        GameSessionSupervisorContext context;
        context.productDisplayName = "Brevane";
        context.productMode = 1;
        context.playerStateRoot = scratch.path() / "state";
        context.runtimeRoot = scratch.path();
        context.gpuHost = gpu->host.get();
        context.renderDevice = gpu->device.get();
        context.frameController = &gpu->frames;
        context.ownerThreadQueue = &queue;
        context.initialViewport.width = 160;
        context.initialViewport.height = 120;
        context.guestRealmProviderFactory = providerFactory();
        auto native = std::make_unique<NativeSessionFactory>(
            context, StagedPlayerContent{true, scratch.path() / "launcher", library},
            bt::testInstallerOptions(scratch.path() / "store"));
        auto recording = std::make_unique<RecordingFactory>(std::move(native));
        factory = recording.get();
        supervisor = std::make_unique<GameSessionSupervisor>(context, std::move(recording), &factory->native());
    }

    ~SupervisorHarness() {
        if (supervisor) {
            supervisor->shutdown();
        }
        queue.cancel("test over");
        supervisor.reset();
        gpu->device->waitIdle();
        gpu.reset();
    }

    internal::GameSessionSupervisorCore& core() { return *supervisor->core(); }
    internal::SessionLifecycle lifecycle() {
        return core().lifecycle().value_or(internal::SessionLifecycle::ShuttingDown);
    }

    // One shell frame: the supervisor's advance, then the owner-thread queue.
    std::optional<game_host::ConsoleFrameOutcome> frame() {
        game_host::ConsoleFrameRequest request;
        request.presentWanted = true;
        auto outcome = supervisor->advance(request);
        queue.drain();
        return outcome;
    }

    // Frames until `done` holds or the time runs out. The time is this thread's own, as the realms'
    // watchdogs count it: what it waited for a processor on a loaded machine (the games' scripts run
    // on it) moves the end, so a script's limit and the wait for its outcome stay on one clock.
    template <typename Done>
    bool frameUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        ThreadSchedStat schedule;
        const std::optional<ThreadSchedStat::Times> start = schedule.read();
        const auto end = std::chrono::steady_clock::now() + limit;
        const auto queuedSinceStart = [&] {
            const std::optional<ThreadSchedStat::Times> now = start ? schedule.read() : std::nullopt;
            return std::chrono::nanoseconds(now ? now->queued - start->queued : 0);
        };
        while (!done()) {
            if (std::chrono::steady_clock::now() > end + queuedSinceStart()) {
                return false;
            }
            (void)frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // The launcher in front, running, its frame on screen.
    bool launcherShown() {
        return frameUntil([&] {
            return lifecycle() == internal::SessionLifecycle::LauncherActive && !supervisor->gameSessionActive() &&
                   core().sessionsHeld() == 1 && supervisor->activeHost() != nullptr &&
                   supervisor->activeHost()->state() == game_host::VadiDadiState::Running && centreIs(kLauncherGreen);
        });
    }

    // The launcher asks for a game and shows its "Starting" page.
    LaunchRequestResult launch(const std::string& gameId) {
        const LaunchRequestResult result =
            core().requestLaunch(supervisor->activeSessionGeneration().value_or(0), gameId);
        if (result.accepted) {
            launcherPage->pageColour = {0.0, 0.4, 0.0, 1.0};
            ++launcherPage->listRevision;
        }
        return result;
    }

    void restoreLauncherPage() {
        launcherPage->pageColour = {0.0, 0.6, 0.0, 1.0};
        ++launcherPage->listRevision;
    }

    std::optional<std::uint32_t> centre() {
        gpu->device->waitIdle();
        return gpu->pixel(80, 60);
    }

    bool centreIs(std::uint32_t rgb) {
        const auto seen = centre();
        return seen && near(*seen, rgb);
    }

    static bool near(std::uint32_t seen, std::uint32_t rgb) {
        for (const int shift : {16, 8, 0}) {
            if (std::abs(int((seen >> shift) & 0xFF) - int((rgb >> shift) & 0xFF)) > 6) {
                return false;
            }
        }
        return true;
    }

    bt::ScratchDirectory scratch;
    std::unique_ptr<gt::GpuWindow> gpu;
    OwnerThreadTaskQueue queue{std::this_thread::get_id()};
    std::shared_ptr<gt::ScriptState> launcherPage = std::make_shared<gt::ScriptState>();
    std::shared_ptr<gt::ScriptState> painterPage = std::make_shared<gt::ScriptState>();
    RecordingFactory* factory = nullptr;
    std::unique_ptr<GameSessionSupervisor> supervisor;

private:
public:
    void writeBundle(const std::string& id, const std::string& entry) {
        bt::TestBundle bundle = bt::TestBundle::make(bt::BundleForm::profile3);
        bundle.manifest["id"] = id;
        bundle.setFile("main.js", entry);
        bundle.write(scratch.path() / id);
    }

private:
    static game_host::JsRuntimeGuestRealmProviderFactoryOptions realOptions(const std::filesystem::path& cacheRoot) {
        game_host::JsRuntimeGuestRealmProviderFactoryOptions options;
        options.scriptCacheRoot = cacheRoot;
        options.engineBuildIdentity = std::string(js_runtime::JsRuntime::engineBuildIdentity());
        options.scriptCacheProfile = "vor-uzaduzov-urezode-profile-1;guarded-math=1";
        options.bootstrapAbiFingerprint = "abi-test";
        return options;
    }

    bool scriptLauncher_ = false;

    game_host::GuestRealmProviderFactory providerFactory() {
        const std::filesystem::path cacheRoot = scratch.path() / "script-cache";
        game_host::GuestRealmProviderFactory launcher = gt::ScriptedProvider::factory(launcherPage);
        game_host::GuestRealmProviderFactory painter = gt::ScriptedProvider::factory(painterPage);
        // The script-runtime factory builds one provider: each game host gets a factory of its own.
        return [cacheRoot, launcher, painter, real = scriptLauncher_](rhi::GpuHost& host, rhi::RenderDevice& device,
                                         dom_compositor::DomCompositor& compositor,
                                         std::shared_ptr<const bundle_loader::InstalledBundle> bundle,
                                         game_host::GuestRealmProviderOptions guest) {
            const std::string id = bundle->manifest().id;
            if ((id == "launcher" && !real) || id == "painter") {
                return (id == "launcher" ? launcher : painter)(host, device, compositor, std::move(bundle), std::move(guest));
            }
            return game_host::makeJsRuntimeGuestRealmProviderFactory(realOptions(cacheRoot))(host, device, compositor, std::move(bundle),
                                                                             std::move(guest));
        };
    }
};

} // namespace tovarin::player_core::test

#pragma once

// The game host's guest realm provider on the script runtime: the factory the session layer makes
// per host, the provider it builds (host modules registered once, then prepared off the owner
// thread, then one realm at a time created, entered, pumped on the host's clock and torn down),
// and the warm-up store the packaged reads go through.
//
// A game realm carries web events, the DOM core, streams, compression, packaged fetch, crypto,
// WebGPU, WebGL, workers and local storage.

#include "os/Expected.h"
#include "os/StackThread.h"
#include "tovarin/bundle_loader/InstalledBundle.h"
#include "tovarin/game_host/GuestRealmProvider.h"
#include "tovarin/game_host/VadiDadi.h"
#include "tovarin/image_loader/ImageLoader.h"
#include "tovarin/js_runtime/HostModule.h"
#include "tovarin/js_runtime/PreparedScript.h"
#include "tovarin/js_runtime/ScriptCacheOptions.h"
#include "tovarin/js_runtime/ValueHandle.h"
#include "tovarin/worker_host/WorkerRuntimeThread.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::canvas_cmd {
class Executor;
}

namespace tovarin::game_host {

struct ExecutableModuleResourceCount {
    std::string label;
    std::uint64_t count = 0;
};

// A native provider of executable bundle assets (files the script runtime cannot load itself).
class ExecutableModuleProvider {
public:
    virtual ~ExecutableModuleProvider() = default;
    [[nodiscard]] virtual std::string_view identity() const = 0;
    [[nodiscard]] virtual std::shared_ptr<const js_runtime::HostModule> hostModule(std::uint64_t context) = 0;
    [[nodiscard]] virtual bool claims(const bundle_loader::BundleContentDescriptor& descriptor) const = 0;
    // Called on the warm-up thread; an override that returns nothing prepares nothing.
    [[nodiscard]] virtual std::shared_ptr<const void> prepare(const bundle_loader::BundleContentDescriptor&,
                                                              std::span<const std::byte>) {
        return nullptr;
    }
    // Whether `prepare` is overridden: the warm-up skips providers that keep the default.
    [[nodiscard]] virtual bool prepares() const { return false; }
    virtual void setExecutionTimeout(std::chrono::milliseconds) {}
    [[nodiscard]] virtual std::vector<ExecutableModuleMetric> takeMetrics(js_runtime::Realm&) { return {}; }
    [[nodiscard]] virtual std::vector<ExecutableModuleResourceCount>
    resourceCounts(const js_runtime::Realm*) const {
        return {};
    }
};

using SharedBytes = std::shared_ptr<const std::vector<std::byte>>;

// What the warm-up thread read and prepared; shared with the packaged readers, guarded by `mutex`.
struct PreparedAssets {
    enum State : std::uint8_t { Pending = 0, Warming = 1, Ready = 2, Failed = 3 };

    struct ExecutableModule {
        std::uint64_t provider = 0;
        std::shared_ptr<const void> artifact;
    };

    // Cached bytes are bounded: only warm-up paths are kept, and only while the total (file bytes
    // and decoded warm-up pixels) stays within `byteBudget`; every other read goes to the bundle.
    explicit PreparedAssets(std::uint64_t byteBudget = kDefaultByteBudget) : byteBudget(byteBudget) {}
    static constexpr std::uint64_t kDefaultByteBudget = 256ull * 1024 * 1024;

    // Any thread. Answers from the cache, else reads the bundle (and caches a warm-up path).
    [[nodiscard]] os::Expected<SharedBytes, bundle_loader::BundleReadError>
    read(const std::shared_ptr<const bundle_loader::InstalledBundle>& bundle, std::string_view path);

    [[nodiscard]] State state() const;
    [[nodiscard]] std::string failureMessage() const;
    [[nodiscard]] std::uint64_t cachedBytes() const;
    [[nodiscard]] bool cached(std::string_view path) const;
    // The image decoded during warm-up for exactly `path`, or none. Any thread.
    [[nodiscard]] std::shared_ptr<const image_loader::DecodedImage> image(std::string_view path) const;

    mutable std::mutex mutex;
    State stateValue = Pending;
    std::string failure;
    std::unordered_map<std::string, SharedBytes> bytes;
    std::unordered_map<std::string, ExecutableModule> executableModules;
    std::unordered_map<std::string, std::shared_ptr<const image_loader::DecodedImage>> images;
    // Paths the cache may hold (the manifest's warm-up list); empty caches nothing.
    std::unordered_map<std::string, bool> cacheablePaths;
    std::uint64_t byteBudget;
    std::uint64_t bytesHeld = 0;
};

// A declared worker's scripts, as preparation left them.
struct GuestWorkerScripts {
    std::variant<js_runtime::PreparedScript, worker_host::WorkerEntrySource> entry;
    std::vector<js_runtime::PreparedScript> libraries;
};

// The bundle's scripts: prepared during preparation, run into the realm at entry. The bundle
// bootstrap plugs in here; the default evaluates the manifest's entry script.
class GuestBundleBootstrap {
public:
    enum State : std::uint8_t { Idle = 0, Preparing = 1, Ready = 2 };
    virtual ~GuestBundleBootstrap() = default;
    // Errors are the preparation failure's message.
    virtual os::Expected<State, std::string> start() = 0;
    virtual os::Expected<State, std::string> poll() = 0;
    [[nodiscard]] virtual State state() const = 0;
    // Owner thread of `realm`; script errors propagate. Returns the entry's completion value.
    virtual js_runtime::ValueHandle play(js_runtime::Realm& realm) = 0;
    // The scripts of the worker the bundle declares as `id`; none for an undeclared id. Owner thread.
    [[nodiscard]] virtual std::optional<GuestWorkerScripts> findWorker(std::string_view id) const = 0;
};

struct GuestBundleBootstrapContext {
    // The provider's script runtime, which prepares the scripts; outlives the bootstrap.
    js_runtime::JsRuntime* runtime = nullptr;
    std::shared_ptr<const bundle_loader::InstalledBundle> bundle;
    std::shared_ptr<PreparedAssets> preparedAssets;
    std::string bootstrapAbiFingerprint;
    std::array<bool, 2> scriptPreparationFlags{};
};

using GuestBundleBootstrapFactory =
    std::function<std::unique_ptr<GuestBundleBootstrap>(const GuestBundleBootstrapContext&)>;

// Reads the entry and the in-process graph's worker entries through the prepared assets at start,
// and evaluates the entry at play.
[[nodiscard]] std::unique_ptr<GuestBundleBootstrap>
makeEntryScriptBootstrap(const GuestBundleBootstrapContext& context);

// The bundle loader's bootstrap of the in-process graph (initial document, libraries, document
// scripts, entry, load events) with its worker catalog.
[[nodiscard]] std::unique_ptr<GuestBundleBootstrap>
makeBundleLoaderBootstrap(const GuestBundleBootstrapContext& context);

struct JsRuntimeGuestRealmProviderFactoryOptions {
    std::filesystem::path scriptCacheRoot;
    // May be empty: the build's read-only code cache of the player's own scripts, a second tier of
    // the game realm's.
    std::filesystem::path shippedScriptCodeCache;
    std::string engineBuildIdentity;
    std::string scriptCacheProfile;
    js_runtime::CacheMissPolicyFunction cacheMissPolicy;
    std::string bootstrapAbiFingerprint;
    std::array<bool, 2> scriptPreparationFlags{true, false};
    std::vector<std::unique_ptr<ExecutableModuleProvider>> executableModuleProviders;
    std::vector<std::shared_ptr<const js_runtime::HostModule>> realmHostModules;
    std::vector<std::shared_ptr<const js_runtime::HostModule>> workerHostModules;
    // Empty: makeBundleLoaderBootstrap.
    GuestBundleBootstrapFactory bundleBootstrap;
    std::uint64_t warmUpByteBudget = PreparedAssets::kDefaultByteBudget;
    // Stands in for the Canvas 2D GPU service as the maker of the realms' canvas executor, and puts
    // the canvases on it whatever the environment decides (tests: an executor over the CPU back
    // end). Called once, on the realm's owner thread, when the first canvas goes to the executor.
    std::function<std::shared_ptr<canvas_cmd::Executor>()> canvasExecutorFactory;
    // Where WebGL's compiled programs persist across runs; empty keeps none.
    std::filesystem::path webglBlobCacheDirectory;
};

struct JsRuntimeGuestRealmProviderOptions {
    GuestRealmProviderOptions guestOptions;
    JsRuntimeGuestRealmProviderFactoryOptions factoryOptions;
};

struct RealmProfilePlan {
    bool usesStartupPromise = false;
    bool usesConsoleProfileFour = false;
};

namespace detail {
// Sets the store's state for the manifest's warm-up list and, when it is not empty, starts the
// thread that reads it (8 MiB of stack); destroying the result stops it between two paths and
// joins it. `providers` must outlive the thread.
[[nodiscard]] os::StackThread
startWarmUp(std::shared_ptr<const bundle_loader::InstalledBundle> bundle,
            std::shared_ptr<PreparedAssets> assets,
            const std::vector<std::unique_ptr<ExecutableModuleProvider>>& providers,
            std::unordered_map<std::string, std::size_t> executableAssets);
} // namespace detail

namespace detail {
// The packaged-content byte reader over the session's content resolver: the resolver's bytes as
// shared immutable bytes (an empty answer stays a shared empty vector); none without a resolver
// or an answer. Runs on the caller's thread.
[[nodiscard]] std::function<SharedBytes(std::string_view)>
contentBytesReader(std::function<std::optional<std::vector<unsigned char>>(std::string_view)> resolver);

// TOVARIN_FROZEN_CLOCK_ADVANCE_MS as read at entry: the leading decimal number of the text (0 when
// there is none), rounded, when it lies in 0 .. 2147483647; none otherwise or without a text.
[[nodiscard]] std::optional<std::int64_t> frozenClockAdvanceMs(const char* value);

// TOVARIN_DOM_LAYOUT_DUMP_DELAY_MS as read at entry: a finite number above 0 and at most
// 2147483647, rounded up to whole milliseconds; 0 otherwise or without a text.
[[nodiscard]] std::int64_t layoutDumpDelayMs(const char* value);

// The text as a double-quoted script string literal: tab, line feed and carriage return as their
// two-character escapes, quote and backslash escaped, other bytes below 32 as \u00XX, every other
// byte (UTF-8 sequences included) unchanged.
[[nodiscard]] std::string jsStringLiteral(std::string_view text);
} // namespace detail

[[nodiscard]] RealmProfilePlan realmProfilePlanFor(std::string_view profile);
// TOVARIN_DOM_LAYOUT_MEMO: exactly "0" disables the layout memo. Logs the answer.
[[nodiscard]] bool layoutMemoDisabledByEnvironment();
[[nodiscard]] std::string_view jsRuntimeGuestRealmProviderID();
[[nodiscard]] std::string_view jsRuntimeGuestRealmProviderDisplayName();

// Throws std::invalid_argument for options without a cache root or a bootstrap fingerprint.
[[nodiscard]] GuestRealmProviderFactory
makeJsRuntimeGuestRealmProviderFactory(JsRuntimeGuestRealmProviderFactoryOptions options);

class JsRuntimeGuestRealmProvider final : public GuestRealmProvider,
                                          public GuestHostFrameConsumer,
                                          public HostClockedGuestFrameDriver {
public:
    JsRuntimeGuestRealmProvider(rhi::GpuHost& gpuHost, rhi::RenderDevice& device,
                                dom_compositor::DomCompositor& compositor,
                                std::shared_ptr<const bundle_loader::InstalledBundle> bundle,
                                JsRuntimeGuestRealmProviderOptions options);
    ~JsRuntimeGuestRealmProvider() override;
    JsRuntimeGuestRealmProvider(const JsRuntimeGuestRealmProvider&) = delete;
    JsRuntimeGuestRealmProvider& operator=(const JsRuntimeGuestRealmProvider&) = delete;

    void requireOwnerThread() const;
    // Applies the viewport, input-release and pointer-lock changes that arrived while the guest was
    // paused, once it no longer is.
    void flushPendingHostChanges();
    [[nodiscard]] const std::shared_ptr<PreparedAssets>& preparedAssets() const;
    // The live realm, for inspection; null without one.
    [[nodiscard]] js_runtime::Realm* realm() const;

    GuestPreparationStatus startPreparation() override;
    GuestPreparationStatus pollPreparation() override;
    [[nodiscard]] bool prepared() const override;
    void createRealm(const dom_core::ViewportState& viewport) override;
    void evaluateEntry(GuestStartupHooks hooks) override;
    std::optional<VadiDadiFailure> takePendingFailure() override;
    bool takeReloadRequest() override;
    void teardownRealm(GuestTeardownCause cause, std::function<void()> beforeTermination,
                       std::function<void()> completed) override;
    void shutdown() override;
    void collectIdleScriptHeap() override;
    [[nodiscard]] bool realmLive() const override;
    [[nodiscard]] js_runtime::RealmTerminationPort terminationPort() const override;
    [[nodiscard]] std::optional<GuestRealmEpoch> epoch() const override;
    [[nodiscard]] bool supportsSessionPause() const override;
    bool requestSessionPause(bool paused) override;
    os::Expected<void, std::string> setSystemSuspended(bool suspended) override;
    [[nodiscard]] std::uint8_t sessionPauseState() const override;
    GuestFrameModel frameModel() override;
    void runFrameDiagnosticProbe() override;
    // The realm's WebGPU pass timings; none without a realm.
    std::vector<PassGpuTiming> takePassGpuTimings() override;
    void inspectScene(std::string_view request, std::function<void(GuestInspectionResult)> done) override;
    void gameDebug(std::string_view request, std::function<void(GuestInspectionResult)> done) override;
    void evaluateDiagnostic(std::string_view source,
                            std::function<void(GuestDiagnosticEvaluation)> done) override;
    [[nodiscard]] bool supportsExecutionBudgets() const override { return true; }
    void setExecutionTimeout(std::chrono::milliseconds timeout) override;
    void publishViewport(const dom_core::ViewportState& viewport) override;
    void releaseInputOwnership() override;
    void setPointerLocked(bool locked) override;
    void publishDebugUx(bool) override {}
    void setAnimationFrameHold(GuestAnimationFrameHoldControl control) override;
    [[nodiscard]] GuestFrameDemandHints frameDemandHints() const override;
    GuestTelemetrySnapshot telemetrySnapshot() override;
    void sampleWorkerQueueTelemetry(bool resetWindow, std::vector<GuestWorkerQueueTelemetry>& out) override;
    void contributeResources(VadiDadiResourceSnapshot& snapshot) const override;
    [[nodiscard]] GuestRawHover rawHover(int pointerId) const override;
    const NativeInputPortDescriptor* nativeInputPort() override { return nullptr; }
    bool beginSamplingProfile() override;
    void finishSamplingProfile(std::ostream& out) override;
    void updateColliderOverlay(bool enabled) override;
    void describeColliderOverlay(SystemMenuStatus& status, bool showColliders) const override;
    std::vector<ExecutableModuleMetric> takeExecutableModuleMetrics() override;

    GuestFrameServiceResult serviceHostFrame(HostFrameContext context,
                                             std::vector<os::InputEvent>&& events) override;
    GuestFrameCompletions takeGuestFrameCompletions() override;
    std::optional<GuestPresentation>
        takeLatestCompletedGuestPresentation(HostPresentationOpportunity) override;
    std::shared_ptr<const dom_core::DisplayList>
    buildGuestDisplayListForHostPresentation(float& buildMs) override;
    [[nodiscard]] bool hasHostPresentableChange() const override;
    void completeHostPresentation(HostPresentationCompletion) override;
    HostClockedGuestFrameResult runHostClockedGuestFrame(HostClockedGuestFrameRequest request) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace tovarin::game_host

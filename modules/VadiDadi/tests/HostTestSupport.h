#pragma once

// A private X server with one shown window, a real device, swapchain and frame controller, and a
// scripted guest realm provider over a real script realm, for driving a game host end to end.

#include "tovarin/game_host/VadiDadi.h"

#include "os/Window.h"
#include "rhi/FrameController.h"
#include "rhi/GpuHost.h"
#include "rhi/RenderDevice.h"
#include "rhi/Swapchain.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/testing/LogLines.h"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovarin::game_host::test {

// Points DISPLAY at a private Xvfb and opens the window layer; false when none can start.
[[nodiscard]] bool ensureDisplay();

// An installed bundle made from a manifest alone, for hosts that read nothing from disk.
[[nodiscard]] std::shared_ptr<const bundle_loader::InstalledBundle> installedBundle(bundle_loader::GameManifest manifest);
// The private X server's process id (for CPU accounting).
[[nodiscard]] int serverPid();

struct GpuWindow {
    // `pipelineCache` turns on the on-disk pipeline cache the player runs with (off for tests).
    explicit GpuWindow(std::int32_t width = 160, std::int32_t height = 120, bool pipelineCache = false);
    ~GpuWindow();
    // The window's pixel as 0xRRGGBB, read through a connection of its own.
    [[nodiscard]] std::optional<std::uint32_t> pixel(std::int32_t x, std::int32_t y) const;
    // The whole window, row by row, as 0xRRGGBB values.
    [[nodiscard]] std::optional<std::vector<std::uint32_t>> pixels() const;

    std::filesystem::path stateDirectory;
    std::unique_ptr<rhi::GpuHost> host;
    std::unique_ptr<rhi::RenderDevice> device;
    os::Window window;
    rhi::Swapchain swapchain;
    rhi::FrameController frames;
    std::int32_t width;
    std::int32_t height;
};

using LogLines = tovarin::testing::LogLines;

// What the test scripts and reads back.
struct ScriptState {
    int pollsUntilPrepared = 0;
    std::string entrySource = "undefined";
    bool firstPresentableOnFirstFrame = true;
    dom_core::CssColor pageColour{0.0, 0.6, 0.0, 1.0};
    std::uint64_t listRevision = 1;
    bool presentableChange = true;
    std::optional<VadiDadiFailure> pendingFailure;
    std::vector<os::InputEvent> received;
    std::vector<dom_core::ViewportState> published;
    std::uint32_t teardowns = 0;
    std::uint32_t realmsCreated = 0;
    std::uint32_t inputReleases = 0;
    GuestStartupHooks lastHooks;
    std::function<std::vector<ExecutableModuleMetric>()> metrics;
    bool profiling = false;
    std::string profileText = "{\"nodes\":[]}";
    std::uint32_t profilesFinished = 0;
    GuestTelemetrySnapshot telemetry;
    std::vector<GuestDiagnostic> diagnosticsAtEntry;
    std::vector<webgpu::SessionDiagnostic> gpuDiagnosticsAtEntry;
    std::optional<std::string> createRealmError;
    std::uint8_t pauseState = 0;
    js_runtime::Realm* realm = nullptr; // the live realm, for scripting it from a test
    bool reloadRequested = false;
};

class ScriptedProvider final : public GuestRealmProvider, public GuestHostFrameConsumer, public HostClockedGuestFrameDriver {
public:
    ScriptedProvider(std::shared_ptr<ScriptState> state, std::string realmName, GuestRealmProviderOptions options = {});
    ~ScriptedProvider() override;

    // The host factory that builds this provider over `state`.
    static GuestRealmProviderFactory factory(std::shared_ptr<ScriptState> state);

    js_runtime::Realm* realm() { return realm_.get(); }

    GuestPreparationStatus startPreparation() override;
    GuestPreparationStatus pollPreparation() override;
    bool prepared() const override;
    void createRealm(const dom_core::ViewportState& viewport) override;
    void evaluateEntry(GuestStartupHooks hooks) override;
    std::optional<VadiDadiFailure> takePendingFailure() override;
    bool takeReloadRequest() override { return std::exchange(state_->reloadRequested, false); }
    void teardownRealm(GuestTeardownCause cause, std::function<void()> beforeTermination,
                       std::function<void()> completed) override;
    void shutdown() override;
    bool realmLive() const override;
    std::optional<GuestRealmEpoch> epoch() const override;
    GuestFrameModel frameModel() override { return HostClockedFrameModel{*this, *this}; }
    void runFrameDiagnosticProbe() override {}
    std::vector<PassGpuTiming> takePassGpuTimings() override { return {}; }
    void inspectScene(std::string_view, std::function<void(GuestInspectionResult)> done) override { done({}); }
    void gameDebug(std::string_view, std::function<void(GuestInspectionResult)> done) override { done({}); }
    void evaluateDiagnostic(std::string_view, std::function<void(GuestDiagnosticEvaluation)> done) override { done({}); }
    bool supportsExecutionBudgets() const override { return false; }
    void setExecutionTimeout(std::chrono::milliseconds) override {}
    void publishViewport(const dom_core::ViewportState& viewport) override;
    void releaseInputOwnership() override;
    void setPointerLocked(bool) override {}
    void publishDebugUx(bool) override {}
    void setAnimationFrameHold(GuestAnimationFrameHoldControl control) override;
    GuestFrameDemandHints frameDemandHints() const override;
    GuestTelemetrySnapshot telemetrySnapshot() override { return state_->telemetry; }
    bool supportsSessionPause() const override { return true; }
    bool requestSessionPause(bool paused) override {
        state_->pauseState = paused ? 2 : 0;
        return true;
    }
    std::uint8_t sessionPauseState() const override { return state_->pauseState; }
    void contributeResources(VadiDadiResourceSnapshot&) const override {}
    GuestRawHover rawHover(int) const override { return {}; }
    const NativeInputPortDescriptor* nativeInputPort() override { return nullptr; }
    bool beginSamplingProfile() override { return state_->profiling; }
    void finishSamplingProfile(std::ostream& out) override {
        ++state_->profilesFinished;
        out << state_->profileText;
    }
    void updateColliderOverlay(bool) override {}
    void describeColliderOverlay(SystemMenuStatus&, bool) const override {}
    std::vector<ExecutableModuleMetric> takeExecutableModuleMetrics() override;

    GuestFrameServiceResult serviceHostFrame(HostFrameContext context, std::vector<os::InputEvent>&& events) override;
    GuestFrameCompletions takeGuestFrameCompletions() override { return {}; }
    std::optional<GuestPresentation> takeLatestCompletedGuestPresentation(HostPresentationOpportunity) override {
        return std::nullopt;
    }
    std::shared_ptr<const dom_core::DisplayList> buildGuestDisplayListForHostPresentation(float& buildMs) override;
    bool hasHostPresentableChange() const override;
    void completeHostPresentation(HostPresentationCompletion) override {}
    HostClockedGuestFrameResult runHostClockedGuestFrame(HostClockedGuestFrameRequest request) override;

private:
    GuestRealmProviderOptions options_;
    std::shared_ptr<ScriptState> state_;
    std::string realmName_;
    js_runtime::JsRuntime runtime_;
    std::unique_ptr<js_runtime::Realm> realm_;
    GuestStartupHooks hooks_;
    dom_core::ViewportState viewport_;
    int polls_ = 0;
    bool firstPresentableSent_ = false;
    bool animationFramesHeld_ = false;
    std::uint64_t builtRevision_ = 0;
};

} // namespace tovarin::game_host::test

#pragma once

// A game host over the real script-runtime provider on a private X server, for tests that boot
// bundles through it.

#include "BundleFixture.h"
#include "HostTestSupport.h"
#include "tovarin/dom_compositor/DomCompositor.h"
#include "tovarin/game_host/ColliderDebugFrame.h"
#include "tovarin/game_host/ConsoleFramePolicy.h"
#include "tovarin/game_host/JsRuntimeGuestRealmProvider.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/RealmOptions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tovarin::game_host::test {

inline JsRuntimeGuestRealmProviderFactoryOptions factoryOptions(const std::filesystem::path& cacheRoot) {
    JsRuntimeGuestRealmProviderFactoryOptions options;
    options.scriptCacheRoot = cacheRoot;
    options.engineBuildIdentity = std::string(js_runtime::JsRuntime::engineBuildIdentity());
    options.scriptCacheProfile = "vor-uzaduzov-urezode-profile-1;guarded-math=1";
    options.bootstrapAbiFingerprint = "abi-test";
    return options;
}

// Input from the game's window at `timestamp`.
inline os::NativeInputIdentity windowInput(double timestamp) {
    os::NativeInputIdentity identity;
    identity.window = 1;
    identity.source = 1;
    identity.timestamp = timestamp;
    return identity;
}

// A game host over the real provider, on a private X server.
class ProviderHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ensureDisplay()) << "no Xvfb";
        gpu_ = std::make_unique<GpuWindow>(viewportWidth_, viewportHeight_, pipelineCache_);
        ASSERT_TRUE(gpu_->device && static_cast<bool>(gpu_->frames));
        dir_ = fixtureDirectory("provider");
        storage_ = dir_ / "storage";
        std::filesystem::create_directories(storage_);
    }
    void TearDown() override {
        stopHost();
        if (gpu_ && gpu_->device) {
            gpu_->device->waitIdle();
        }
        gpu_.reset();
        std::filesystem::remove_all(dir_);
    }

    GuestRealmProviderFactory factory(JsRuntimeGuestRealmProviderFactoryOptions options) {
        GuestRealmProviderFactory inner = makeJsRuntimeGuestRealmProviderFactory(std::move(options));
        return [this, inner](rhi::GpuHost& host, rhi::RenderDevice& device,
                             dom_compositor::DomCompositor& compositor,
                             std::shared_ptr<const bundle_loader::InstalledBundle> bundle,
                             GuestRealmProviderOptions guest) {
            auto provider = inner(host, device, compositor, std::move(bundle), std::move(guest));
            provider_ = dynamic_cast<JsRuntimeGuestRealmProvider*>(provider.get());
            return provider;
        };
    }

    VadiDadi& startHost(std::shared_ptr<const bundle_loader::InstalledBundle> bundle) {
        VadiDadiOptions options;
        JsRuntimeGuestRealmProviderFactoryOptions providerOptions = factoryOptions(dir_ / "cache");
        providerOptions.realmHostModules = extraModules_;
        providerOptions.canvasExecutorFactory = canvasExecutorFactory_;
        providerOptions.webglBlobCacheDirectory = webglBlobCache_;
        options.providerFactory = factory(std::move(providerOptions));
        options.storageDirectory = storage_;
        options.sessionPauseSupported = sessionPause_;
        options.initialViewport.width = static_cast<std::uint32_t>(viewportWidth_);
        options.initialViewport.height = static_cast<std::uint32_t>(viewportHeight_);
        options.fontDirectories = fontDirectories_;
        options.clipboardRequests = clipboardRequests_;
        options.channelArtworkLookup = artwork_;
        options.decodedImageBudgetBytes = decodedImageBudget_;
        if (scriptTimeLimitMs_ > 0) {
            options.guestSettings[4] = scriptTimeLimitMs_;
        }
        if (heapLimits_) {
            options.guestSettings[5] = static_cast<std::int64_t>(heapLimits_->initialBytes);
            options.guestSettings[6] = static_cast<std::int64_t>(heapLimits_->maximumBytes);
            options.guestSettings[7] = static_cast<std::int64_t>(heapLimits_->tripwireBytes);
        }
        options.packagedContentState = contentSource_;
        options.pointerLockReleased = pointerLockReleased_;
        options.resetCursorSession = resetCursorSession_;
        options.audioBackendFactory = audioBackendFactory_;
        options.colliderDebugSource = colliderSource_;
        host_ = std::make_unique<VadiDadi>(*gpu_->host, *gpu_->device, std::move(bundle), std::move(options));
        policy_ = std::make_unique<ConsoleFramePolicy>(
            *host_, *gpu_->device, gpu_->frames, ConsoleFramePolicy::Config{}, ConsoleFramePolicy::Hooks{});
        host_->start();
        return *host_;
    }

    void stopHost() {
        if (host_) {
            host_->stop(GuestTeardownCause{"Game host stopped", "host-stop", "game-host", 1});
        }
        policy_.reset();
        host_.reset();
        provider_ = nullptr;
    }

    void advance() {
        ConsoleFrameRequest request;
        request.presentWanted = true;
        (void)policy_->advance(request);
    }

    // Host frames until the host runs or fails; preparation finishes off the owner thread.
    void runUntilSettled() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (host_->state() != VadiDadiState::Running && host_->state() != VadiDadiState::Failed &&
               std::chrono::steady_clock::now() < end) {
            advance();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void runUntilRunning() {
        runUntilSettled();
        ASSERT_EQ(host_->state(), VadiDadiState::Running)
            << (host_->failure() ? host_->failure()->message : std::string("no failure"));
    }

    std::string global(std::string_view name) {
        js_runtime::Realm* realm = provider_->realm();
        return realm ? realm->toString(realm->global(name)) : std::string("<no realm>");
    }

    std::string evaluated(std::string_view expression) {
        js_runtime::Realm* realm = provider_->realm();
        return realm ? realm->toString(realm->evaluate(expression, "tovarin-test://probe.js")) : std::string("<no realm>");
    }

    LogLines log_;
    bool pipelineCache_ = false; // set before SetUp for the player's on-disk pipeline cache
    std::int32_t viewportWidth_ = 160; // the window and the game's viewport, set before SetUp (pixels)
    std::int32_t viewportHeight_ = 120;
    std::vector<std::shared_ptr<const js_runtime::HostModule>> extraModules_;
    std::function<std::shared_ptr<canvas_cmd::Executor>()> canvasExecutorFactory_;
    std::filesystem::path webglBlobCache_;
    std::vector<std::filesystem::path> fontDirectories_;
    bool sessionPause_ = false;
    std::function<void(const dom_core::ClipboardRequest&, const dom_core::ClipboardPort&)> clipboardRequests_;
    std::function<std::optional<std::vector<std::byte>>(std::string_view)> artwork_;
    std::uint64_t decodedImageBudget_ = 0;
    std::int64_t scriptTimeLimitMs_ = 0; // the realm's per-task script time limit; 0 keeps the host's
    std::optional<js_runtime::HeapLimits> heapLimits_; // the realm's script heap; none keeps the realm's defaults
    std::shared_ptr<const bundle_loader::PackagedContentSource> contentSource_;
    std::function<void()> pointerLockReleased_;
    std::function<void()> resetCursorSession_;
    web_audio::WebAudioBackendFactory audioBackendFactory_;
    std::function<ColliderDebugFrame()> colliderSource_;
    std::unique_ptr<GpuWindow> gpu_;
    std::filesystem::path dir_;
    std::filesystem::path storage_;
    std::unique_ptr<VadiDadi> host_;
    std::unique_ptr<ConsoleFramePolicy> policy_;
    JsRuntimeGuestRealmProvider* provider_ = nullptr;
};

} // namespace tovarin::game_host::test

// The pieces of the game host that other threads touch: the presentation fence the supervisor holds
// and the display-edge publisher a display-link producer offers through.

#include "tovarin/game_host/ConsoleFrame.h"
#include "tovarin/game_host/DisplayEdges.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tovarin::game_host {
namespace {

TEST(PresentationFence, SuspendCannotSlipBetweenCheckAndPresent) {
    ConsolePresentationFence fence;
    const ConsolePresentationFence::Token token = fence.capture();
    std::atomic<int> presentsAfterSuspend{0};
    std::atomic<bool> suspended{false};
    std::thread presenter([&] {
        for (int i = 0; i < 2000; ++i) {
            (void)fence.performIfCurrent(token, [&] {
                if (suspended.load()) {
                    ++presentsAfterSuspend;
                }
                return true;
            });
        }
    });
    std::this_thread::yield();
    fence.suspend();
    suspended = true;
    presenter.join();
    EXPECT_EQ(presentsAfterSuspend.load(), 0);
    EXPECT_FALSE(fence.performIfCurrent(token, [] { return true; }));
    EXPECT_FALSE(fence.resume(0));
    EXPECT_FALSE(fence.isCurrent(token)); // the generation moved on
}

TEST(DisplayEdges, OffersFromAProducerThreadWhileTheHostDetaches) {
    struct Provider final : GuestRealmProvider {
        std::atomic<int> offers{0};
        GuestPreparationStatus startPreparation() override { return {}; }
        GuestPreparationStatus pollPreparation() override { return {}; }
        bool prepared() const override { return true; }
        void createRealm(const dom_core::ViewportState&) override {}
        void evaluateEntry(GuestStartupHooks) override {}
        void teardownRealm(GuestTeardownCause, std::function<void()>, std::function<void()> completed) override {
            completed();
        }
        void shutdown() override {}
        bool realmLive() const override { return true; }
        std::optional<GuestRealmEpoch> epoch() const override { return GuestRealmEpoch{1, 1}; }
        std::uint8_t hostDisplayEdgeAvailability() const override { return kDisplayEdgesAccepted; }
        std::uint8_t offerHostDisplayEdge(HostDisplayEdge) override { return static_cast<std::uint8_t>(++offers > 0); }
        GuestFrameModel frameModel() override { throw std::logic_error("unused"); }
        void runFrameDiagnosticProbe() override {}
        std::vector<PassGpuTiming> takePassGpuTimings() override { return {}; }
        void inspectScene(std::string_view, std::function<void(GuestInspectionResult)> done) override { done({}); }
        void gameDebug(std::string_view, std::function<void(GuestInspectionResult)> done) override { done({}); }
        void evaluateDiagnostic(std::string_view, std::function<void(GuestDiagnosticEvaluation)> done) override {
            done({});
        }
        bool supportsExecutionBudgets() const override { return false; }
        void setExecutionTimeout(std::chrono::milliseconds) override {}
        void publishViewport(const dom_core::ViewportState&) override {}
        void releaseInputOwnership() override {}
        void setPointerLocked(bool) override {}
        void publishDebugUx(bool) override {}
        void setAnimationFrameHold(GuestAnimationFrameHoldControl) override {}
        GuestFrameDemandHints frameDemandHints() const override { return {}; }
        GuestTelemetrySnapshot telemetrySnapshot() override { return {}; }
        void contributeResources(VadiDadiResourceSnapshot&) const override {}
        GuestRawHover rawHover(int) const override { return {}; }
        const NativeInputPortDescriptor* nativeInputPort() override { return nullptr; }
        bool beginSamplingProfile() override { return false; }
        void finishSamplingProfile(std::ostream&) override {}
        void updateColliderOverlay(bool) override {}
        void describeColliderOverlay(SystemMenuStatus&, bool) const override {}
        std::vector<ExecutableModuleMetric> takeExecutableModuleMetrics() override { return {}; }
    };
    Provider provider;
    auto port = std::make_shared<ProviderDisplayEdgePort>(&provider);
    HostDisplayEdgePublisher publisher(port);
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        for (std::uint64_t sequence = 1; !stop.load(); ++sequence) {
            (void)publisher.offer(HostDisplayEdge{sequence, 1.0 + double(sequence) / 60.0});
        }
    });
    while (provider.offers.load() < 10) {
        std::this_thread::yield();
    }
    port->detach();
    const int atDetach = provider.offers.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    producer.join();
    EXPECT_EQ(provider.offers.load(), atDetach);
    EXPECT_EQ(port->availability(), 0);
}

} // namespace
} // namespace tovarin::game_host

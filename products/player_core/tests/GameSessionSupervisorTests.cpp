/*
 * Exercises a supervisor that has no session, the overlay flag shared between sessions, the boot
 * install record, and the wiring that turns delivery settings and install reports into fetcher
 * options and telemetry. The supervisor tests fill in a context and call the object directly, with
 * no game launched. The install record test works on real files under a temporary directory. The
 * delivery tests keep events in memory and log lines in a string, so both can be compared exactly.
 * The default logger they replace is process-wide, and it is put back once the last log line has
 * been compared.
 */
#include "tovarin/player_core/GameSessionSupervisor.h"
#include "tovarin/player_core/GuestRealmProviderComposition.h"
#include "tovarin/player_core/HostContract.generated.h"
#include "tovarin/player_core/NativeSessionFactory.h"

#include <gtest/gtest.h>

#include <vector>

#include <unistd.h>

namespace tovarin::player_core {
namespace {

TEST(GameSessionSupervisor, WithoutSessionsReportsNoneAndKeepsWhatTheShellTellsIt) {
    GameSessionSupervisorContext context;
    context.initialViewport.width = 1280;
    context.initialViewport.height = 720;
    GameSessionSupervisor supervisor(context);

    EXPECT_EQ(supervisor.activeHost(), nullptr);
    EXPECT_FALSE(supervisor.activeSessionGeneration().has_value());
    EXPECT_FALSE(supervisor.advance(game_host::ConsoleFrameRequest{true, true, 0.0f}).has_value());
    EXPECT_FALSE(supervisor.gameSessionActive());
    EXPECT_FALSE(supervisor.demandsCadence());
    EXPECT_FALSE(supervisor.takeTerminalFailure().has_value());
    // Having no session is no error for device recovery: both steps must still return a value.
    EXPECT_TRUE(supervisor.prepareGraphicsRecovery().has_value());
    EXPECT_TRUE(supervisor.attachGraphicsDevice(2).has_value());
    EXPECT_EQ(supervisor.viewport().width, 1280u);

    // Starts from a copy, so the size stays 1280 by 720 and only the visibility changes; it
    // reaches the supervisor through the same resize call as a new size would.
    dom_core::ViewportState hidden = context.initialViewport;
    hidden.visibility = dom_core::ViewportVisibility::Hidden;
    supervisor.resize(hidden);
    EXPECT_TRUE(supervisor.viewport().hidden());
    // Suspension and system sleep are set by separate calls and read separately. After resume only
    // the end of the suspension is checked, not the sleep state.
    supervisor.suspend();
    supervisor.setSystemSleeping(true);
    EXPECT_TRUE(supervisor.suspended());
    EXPECT_TRUE(supervisor.systemSleeping());
    supervisor.resume();
    EXPECT_FALSE(supervisor.suspended());
    supervisor.shutdown();
    EXPECT_TRUE(supervisor.isShutDown());
}

TEST(NativeSessionFactory, OverlayVisibilityIsSharedByEverySessionAndReachesTheShell) {
    // Declared before the supervisor, and so destroyed after it, because the callback below holds
    // a reference to it.
    std::vector<bool> shellCalls;
    GameSessionSupervisorContext context;
    // The flag starts from this default without a call to the shell: the list compared at the end
    // holds just the three values passed to the callbacks.
    context.perfOverlayByDefault = true;
    context.setPerfOverlayVisible = [&](bool visible) { shellCalls.push_back(visible); };
    GameSessionSupervisor supervisor(context);
    NativeSessionFactory& factory = *supervisor.nativeSessionFactory();
    EXPECT_TRUE(factory.overlayVisible());

    // Two sessions, each with its own callback over the one shared flag.
    auto launcher = factory.overlayVisibilityCallback();
    auto game = factory.overlayVisibilityCallback();
    game(false);
    EXPECT_FALSE(factory.overlayVisible());
    launcher(false); // unchanged value: the shell hears it anyway
    launcher(true);
    EXPECT_TRUE(factory.overlayVisible());
    // In call order: true to false, false again with no change, then back to true. A callback that
    // skipped unchanged values would leave two entries.
    EXPECT_EQ(shellCalls, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(selectedGuestRealmProviderDisplayName(), "V8");
    EXPECT_EQ(selectedGuestRealmProviderID(), "v8");
}

} // namespace
} // namespace tovarin::player_core

#include <fstream>
#include <iterator>

namespace tovarin::player_core {
namespace {

// The outer launcher's install directory is recorded only from a usable bootstrap file.
TEST(BootInstallRecord, IsWrittenOnlyFromAUsableBootstrapFile) {
    // The process id keeps runs side by side out of each other's files, and the removal below
    // clears what an earlier process with the same id may have left.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("boot-install-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    const std::filesystem::path state = root / "state";
    const std::filesystem::path install = root / "opt" / "x";
    std::filesystem::create_directories(state);
    std::filesystem::create_directories(install);
    // A file that cannot be opened gives nullopt, which keeps a missing record apart from an empty
    // one.
    const auto read = [&]() -> std::optional<std::string> {
        std::ifstream in(state / "install-v1.json", std::ios::binary);
        if (!in) return std::nullopt;
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // Each text is paired with whether it may produce a record. The version must be the integer 1,
    // so 1.0 is refused although equal in value, and installId must be a non-empty string that
    // appears once: a repeated key spoils the file rather than the last value winning.
    const std::pair<std::string, bool> bootstraps[] = {
        {R"({"schemaVersion":1,"installId":"abc"})", true},
        {R"({"schemaVersion":2,"installId":"abc"})", false},
        {R"({"schemaVersion":1.0,"installId":"abc"})", false},
        {R"({"schemaVersion":1,"installId":7})", false},
        {R"({"schemaVersion":1,"installId":""})", false},
        {R"({"schemaVersion":1,"installId":"abc","installId":"abd"})", false},
        {"not json", false},
    };
    for (const auto& [text, usable] : bootstraps) {
        // Without this, the record written for the first, usable text would still be there and
        // make the later ones look accepted.
        std::filesystem::remove(state / "install-v1.json");
        // The temporary stream closes at the end of this statement, so the whole text is in the
        // file before it is read.
        std::ofstream(install / "bootstrap-v1.json", std::ios::binary) << text;
        internal::recordBootInstall(state, true, install);
        const auto written = read();
        EXPECT_EQ(written.has_value(), usable) << text;
        if (written) {
            // Compared byte for byte: no spaces, keys in alphabetical order, the directory from
            // the argument and the id from the bootstrap text.
            const std::string expected = "{\"installDir\":\"" + install.string() + "\",\"installId\":\"abc\",\"schemaVersion\":1}";
            EXPECT_EQ(*written, expected);
        }
    }
    // Without the attempt directory, the state root or the install directory nothing is written.
    std::ofstream(install / "bootstrap-v1.json", std::ios::binary) << R"({"schemaVersion":1,"installId":"abc"})";
    std::filesystem::remove(state / "install-v1.json");
    // Each call withholds one of the three inputs while the other two and the bootstrap file are
    // good, so a record here would mean that the missing one was ignored.
    internal::recordBootInstall(state, false, install);
    internal::recordBootInstall(std::nullopt, true, install);
    internal::recordBootInstall(state, true, std::nullopt);
    EXPECT_FALSE(read());
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace tovarin::player_core

#include "tovarin/config/Config.h"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

namespace tovarin::player_core {
namespace {

TEST(DeliveryWiring, InstallReportsBecomeTelemetryEventsExceptCancelledOnes) {
    using ota_delivery::OtaInstallErrorCode;
    struct Case {
        // A plain int, so the table can also hold 7, which must be reported as a failure like 2
        // but with no error text.
        int outcome;
        OtaInstallErrorCode code;
        std::uint64_t bytes;
        std::optional<std::string_view> type; // none: nothing is recorded
        std::string_view errorCode;
    };
    const Case cases[] = {
        {0, OtaInstallErrorCode::NotConfigured, 10, "install_started", ""},
        {1, OtaInstallErrorCode::Network, 10, "install_completed", ""},
        {2, OtaInstallErrorCode::DigestMismatch, 0, "install_failed", "DIGEST_MISMATCH"},
        {2, OtaInstallErrorCode::Cancelled, 10, std::nullopt, ""},
        {7, OtaInstallErrorCode::Network, 10, "install_failed", ""},
    };
    for (const Case& c : cases) {
        ota_delivery::OtaInstallReport report{"comet-run", c.outcome, "1.2.0", "abc", c.bytes, c.code};
        const std::optional<TelemetryEvent> event = internal::installReportEvent(report);
        // Stops the test on a mismatch, since the lines below dereference both the event and the
        // expected type.
        ASSERT_EQ(event.has_value(), c.type.has_value()) << c.outcome;
        if (!event) continue;
        EXPECT_EQ(telemetryEventTypeName(event->type), *c.type);
        EXPECT_EQ(event->errorCode, c.errorCode);
        EXPECT_EQ(event->gameId, "comet-run");
        EXPECT_EQ(event->version, "1.2.0");
        EXPECT_EQ(event->artifactIdentity, "abc");
        // Zero bytes mean that the size is not known: 10 is passed on as 10, but 0 becomes an
        // absent value.
        EXPECT_EQ(event->bytesTotal, c.bytes == 0 ? std::nullopt : std::optional<std::int64_t>(c.bytes));
        EXPECT_TRUE(event->sessionId.empty() && event->reason.empty() && !event->durationMs);
    }
}

// Keeps events in the order they arrive. It has no lock, so recording and reading must happen on
// one thread.
class RecordingTelemetry final : public TelemetryClient {
public:
    void record(TelemetryEvent event) override { events.push_back(std::move(event)); }
    std::vector<TelemetryEvent> events;
};

TEST(DeliveryWiring, TheFetcherRunsOnlyWithASigningKeyAndGetsItsOptions) {
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    // Only the message is written, without time or level, so the expected strings below can be
    // whole lines.
    sink->set_pattern("%v");
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("delivery", sink));

    GameSessionSupervisorContext context;
    context.runtimeRoot = "/opt/runtime";
    context.playerStateRoot = "/var/player";
    auto telemetry = std::make_shared<RecordingTelemetry>();
    auto live = std::make_shared<internal::LiveBundleIdentities>();
    const auto options = [&](const GamesDeliveryConfig& delivery) {
        // Empties the captured text first, so each comparison sees the log of one call only.
        out.str({});
        return internal::bundleFetcherOptions(context, delivery, telemetry,
                                              ota_delivery::OtaLauncherIdentity{"launcher", "ffee", 4}, live, 13);
    };

    // Settings left at their defaults turn delivery off silently; an error in them turns it off
    // with its reason logged.
    GamesDeliveryConfig delivery;
    EXPECT_FALSE(options(delivery));
    EXPECT_EQ(out.str(), "");
    delivery.error = "product-identity.json: cdnBaseUrl must be https";
    EXPECT_FALSE(options(delivery));
    EXPECT_EQ(out.str(), "Over-the-air delivery is off | reason=product-identity.json: cdnBaseUrl must be https\n");
    delivery.error.clear();
    delivery.cdnBaseUrl = "https://cdn.example";
    delivery.releaseChannel = "stable";
    delivery.releaseTrustKeys = "k1:" + std::string(64, 'a');
    // The environment names one bare key; a key list is only a product identity's to declare.
    EXPECT_FALSE(options(delivery));
    EXPECT_EQ(out.str(), "Ignoring an unusable release key from the environment\n"
                         "Over-the-air delivery is off | reason=no release signing key\n");
    // A development build trusts the environment's key under the id its documents name.
    delivery.releaseTrustKeys = std::string(64, 'b');
    const auto fromEnvironment = options(delivery);
    ASSERT_TRUE(fromEnvironment);
    ASSERT_EQ(fromEnvironment->trustedKeys.size(), 1u);
    EXPECT_EQ(fromEnvironment->trustedKeys[0].keyId, ota_delivery::kEnvironmentReleaseKeyId);
    // Two hex digits make one byte, so 64 times 'b' becomes 32 bytes of 0xbb.
    EXPECT_EQ(fromEnvironment->trustedKeys[0].publicKey, std::vector<std::uint8_t>(32, 0xbb));
    delivery.releaseTrustKeys = "k1:" + std::string(64, 'a');

    // The key list refused above is accepted once the settings count as declared by a product
    // identity, and the text before its colon becomes the key id.
    delivery.declaredByProductIdentity = true;
    delivery.deliveryBinding = "https://cdn.example|stable";
    const auto made = options(delivery);
    // The replaced logger writes into a stream local to this test, so it must not stay the default
    // after the test returns.
    spdlog::set_default_logger(previous);
    ASSERT_TRUE(made);
    // The channel name carries the host contract: with a contract of 7, "stable" would become
    // "stable-c7".
    EXPECT_EQ(made->channel, "stable-c" + std::to_string(player_core::kHostContract));
    EXPECT_EQ(made->contract, player_core::kHostContract);
    EXPECT_EQ(made->cdnBaseUrl, "https://cdn.example");
    EXPECT_EQ(made->deliveryBinding, "https://cdn.example|stable");
    ASSERT_EQ(made->trustedKeys.size(), 1u);
    EXPECT_EQ(made->trustedKeys[0].keyId, "k1");
    EXPECT_EQ(made->stateRoot, context.playerStateRoot);
    EXPECT_EQ(made->installerOptions.storeRoot, context.playerStateRoot / "store");
    ASSERT_TRUE(made->launcherIdentity);
    EXPECT_EQ(made->launcherIdentity->artifactIdentity, "ffee");
    // One hour between channel refreshes; below, 256 MiB for card art and 30 seconds for the
    // publication lock.
    EXPECT_EQ(made->channelRefreshIntervalMs, 3'600'000u);
    EXPECT_EQ(made->cardArtCacheBudgetBytes, 268'435'456u);
    EXPECT_EQ(made->publicationLockTimeoutMs, 30'000u);

    // The delivered launcher in use is never collected; the staged one is no delivered identity.
    EXPECT_TRUE(made->liveIdentities().empty());
    {
        // Set after the options were made: the callback must look at the shared state when called,
        // not at a copy taken earlier. The lock ends with this block, before that call.
        std::lock_guard lock(live->mutex);
        live->launcherIdentity = "d1";
    }
    EXPECT_EQ(made->liveIdentities(), std::vector<std::string>{"d1"});

    // The handler applies the same mapping as the test above: the cancelled report is dropped, so
    // only the completed one reaches telemetry.
    made->installReportHandler({"comet-run", 2, "1", "abc", 0, ota_delivery::OtaInstallErrorCode::Cancelled});
    made->installReportHandler({"comet-run", 1, "1", "abc", 5, ota_delivery::OtaInstallErrorCode::NotConfigured});
    ASSERT_EQ(telemetry->events.size(), 1u);
    EXPECT_EQ(telemetry->events[0].type, TelemetryEventType::InstallCompleted);
}

} // namespace
} // namespace tovarin::player_core

#pragma once

// Value types shared by the game host, its guest realm provider and the session layer.

#include "tovarin/webgpu/SessionDiagnostic.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovarin::game_host {

enum class VadiDadiState : std::uint8_t {
    Installed = 0,
    Preparing = 1,
    Booting = 2,
    Running = 3,
    Failed = 4,
    Stopping = 5,
    Stopped = 6,
};

// One realm incarnation: realm id and generation, compared word by word.
struct GuestRealmEpoch {
    std::uint64_t realmId = 0;
    std::uint64_t generation = 0;

    friend bool operator==(const GuestRealmEpoch&, const GuestRealmEpoch&) = default;
};

// What the shell keeps to tell realm incarnations apart.
using VadiDadiGeneration = GuestRealmEpoch;

enum class GuestTeardownIntent : std::uint8_t {
    None = 0,
    ReturnToCatalogue = 1,
    LauncherHandoff = 2,
};

// Why a realm is torn down; kind 1 ordinary, 3 failure.
struct GuestTeardownCause {
    std::string_view message;
    std::string_view code;
    std::string_view origin;
    std::uint8_t kind = 1;
    GuestTeardownIntent intent = GuestTeardownIntent::None;
};

enum class VadiDadiFailureStage : std::uint8_t {
    Preparation = 0,
    WarmUp = 1,
    ModuleInstallation = 2,
    Boot = 3,
    Runtime = 4,
    Presentation = 5,
};

[[nodiscard]] std::string_view failureStageName(VadiDadiFailureStage stage);
// Stages after warm-up restart in place.
[[nodiscard]] bool isRestartableFailureStage(VadiDadiFailureStage stage);

struct VadiDadiFailure {
    VadiDadiFailureStage stage = VadiDadiFailureStage::Runtime;
    std::string message;
    std::optional<std::string> category;
    std::optional<webgpu::SessionDiagnostic> gpuDiagnostic;
    std::optional<GuestRealmEpoch> epoch;
};

// The texts of the failure screen.
struct FailureFrameCopy {
    std::string title;
    std::string message;
    bool restartable = false;
};

[[nodiscard]] FailureFrameCopy failureFrameCopy(const VadiDadiFailure& failure);

// One guest failure report as the host keeps it.
struct GuestDiagnostic {
    std::optional<std::uint64_t> realmId;
    std::optional<GuestRealmEpoch> epoch;
    std::string realmName;
    std::string category;
    std::string source;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> position; // line, column
    std::string message;
    std::string stack;
    std::string cause;
    std::string moduleName;
    std::uint8_t severity = 3; // 0 debug, 1 info, 2 warning, 3 error
    bool continues = false;
};

struct GuestPreparationStatus {
    bool scriptReady = false;
    bool warmUpReady = false;
    std::optional<std::string> bootstrapMode;
    std::string readyMilestone = "script-ready";
    std::string readyMetricKey = "scriptReadyElapsedMs";
    std::optional<VadiDadiFailure> failure;
};

// Fourteen settings of the guest realm; positions 10 to 14 (indices 9 to 13) are the boot policy.
using GuestSettings = std::array<std::int64_t, 14>;

// Timings and counters one frame phase reports; merged by OR (flags), max (open frames) or sum.
struct FramePhaseStats {
    std::array<std::uint8_t, 7> phaseFlags{};
    float pumpMs = 0.0f;
    float composeMs = 0.0f;
    float settleMs = 0.0f;
    float domBuildMs = 0.0f;
    float encodeMs = 0.0f;
    float jsNativeMs = 0.0f;
    float jsNativeGpuMs = 0.0f;
    float jsNativeDomMs = 0.0f;
    float jsNativePhysicsMs = 0.0f;
    float jsNativeUnbucketedMs = 0.0f;
    std::uint32_t jsNativeCalls = 0;
    std::uint32_t jsNativeCallsGpu = 0;
    std::uint32_t jsNativeCallsDom = 0;
    std::uint32_t jsNativeCallsPhysics = 0;
    std::uint32_t jsNativeCallsUnbucketed = 0;
    std::uint32_t jsNativeOpenFrames = 0;
    bool guestSelfClocked = false;

    void merge(const FramePhaseStats& other);
};

enum class VadiDadiFrameStatus : std::uint8_t {
    Idle = 0,
    Ran = 1,
    FirstHostPresentationStaged = 2,
    GuestFrameAdopted = 3,
    GuestFramePresented = 4,
    FirstPresentableFromDom = 5,
    HostContentOnly = 6,
    Failed = 7,
};

struct VadiDadiFrameResult {
    VadiDadiFrameStatus status = VadiDadiFrameStatus::Idle;
    VadiDadiState hostState = VadiDadiState::Installed;
    FramePhaseStats stats;
    std::uint64_t guestServiceCount = 0;
    std::uint64_t adoptedFrame = 0;
    std::uint32_t adoptedSlot = 0;
    bool guestFrameAdopted = false;
    std::uint64_t inputSequence = 0;
    double inputTimestampMs = 0.0;
    bool newGuestFrameComposed = false;
    bool displayListChanged = false;
    std::optional<std::uint64_t> domRevision;
    bool composed = false;
    bool coversViewport = false;
    std::uint64_t graphicsRecoveryGeneration = 0;
    bool graphicsRecoveryFrame = false;
};

enum class GuestSessionPauseState : std::uint8_t {
    Running = 0,
    Pausing = 1,
    Paused = 2,
};

// Window pixels.
struct HostRect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    friend bool operator==(const HostRect&, const HostRect&) = default;
};

} // namespace tovarin::game_host

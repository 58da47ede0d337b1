#pragma once

// The session that runs one installed bundle in a game host: builds the host and its console frame
// policy on start, advances them once per host frame, and stops the host on shutdown with the cause
// of its teardown intent. Owner thread only.

#include "tovarin/bundle_loader/InstalledBundle.h"
#include "tovarin/game_host/ConsoleFramePolicy.h"
#include "tovarin/game_host/VadiDadi.h"
#include "tovarin/player_core/ISession.h"
#include "tovarin/player_core/LauncherIngress.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace os {
class InputSystem;
class Window;
} // namespace os

namespace rhi {
class FrameController;
class GpuHost;
class RenderDevice;
} // namespace rhi

namespace tovarin::player_core {

class ActiveInputState;

struct PlatformSessionTuning {
    std::uint64_t initialHeapBytes = 268'435'456ull;
    std::uint64_t maxHeapBytes = 1'073'741'824ull;
    std::uint64_t heapTripwireBytes = 805'306'368ull;
    std::uint64_t hostHeapCeilingBytes = 8'589'934'592ull;
    std::uint64_t hostDecodedImageCeilingBytes = 1'073'741'824ull;
    std::uint64_t reserved = 2;
};
inline constexpr PlatformSessionTuning kPlatformSessionTuning{};
inline constexpr std::uint64_t kNoHeapTripwire = ~std::uint64_t{0};

// The heap and decoded-image limits a bundle's manifest asks for, within the host's ceilings. Without
// a heap in the manifest the maximum is the heap a browser gives a page on a machine with
// `machineMemoryBytes` of memory (never below the platform's `maxHeapBytes`; that alone when the memory
// is unknown, 0); the one-argument form reads this machine's memory.
struct SessionMemoryLimits {
    std::uint64_t initialHeapBytes = kPlatformSessionTuning.initialHeapBytes;
    std::uint64_t maxHeapBytes = kPlatformSessionTuning.maxHeapBytes;
    std::uint64_t heapTripwireBytes = kPlatformSessionTuning.heapTripwireBytes;
    bool heapClamped = false;
    // 256 MiB without a manifest value: four 4096 x 4096 RGBA atlases, or sixteen of 2048 x 2048.
    std::uint64_t decodedImageBudgetBytes = 268'435'456ull;
    bool decodedImageClamped = false;
};
[[nodiscard]] SessionMemoryLimits sessionMemoryLimits(const bundle_loader::InstalledBundle* bundle);
[[nodiscard]] SessionMemoryLimits sessionMemoryLimits(const bundle_loader::InstalledBundle* bundle,
                                                      std::uint64_t machineMemoryBytes);

// Where one game's web storage lives; `storageRootOverride` is TOVARIN_WEB_STORAGE_ROOT.
[[nodiscard]] std::filesystem::path webStorageDirectory(const std::filesystem::path& stateRoot, std::string_view gameId,
                                                        std::string_view instanceId,
                                                        std::optional<std::string> storageRootOverride);

// Wraps the launcher's mutating callbacks so they refuse while `allowed` is false; empty
// members stay empty and the others are untouched.
void guardLauncherMutations(SessionCallbacks& callbacks, const std::shared_ptr<std::atomic<bool>>& allowed);

// The guest's text-input focus and the window's text input. A request reaches the window only
// while the session owns the window's input (`inputActive`), and the request that stands is applied
// when the session takes the input. The guest's focus and whether the host's text input is on for
// it are told to `noteGuest` and `noteHost`, the host's before a focus and after a blur, so neither
// edge passes for a mismatch. Any thread.
class GuestTextInput {
public:
    GuestTextInput(os::Window* window, std::shared_ptr<std::atomic<bool>> inputActive,
                   std::function<void(bool)> noteGuest, std::function<void(bool)> noteHost);
    void request(bool active, const dom_core::TextInputTraits& traits);
    // After `inputActive` became true.
    void inputTaken();

private:
    std::mutex mutex_;
    os::Window* window_ = nullptr;
    std::shared_ptr<std::atomic<bool>> inputActive_;
    std::function<void(bool)> noteGuest_;
    std::function<void(bool)> noteHost_;
    bool active_ = false;
    dom_core::TextInputTraits traits_{};
};

struct NativeGameSessionConfig {
    // Kept for the session's whole life (the mark that its bundle tree is in use); first, so that
    // it goes last.
    std::shared_ptr<const void> bundleLease;
    std::string label;
    std::filesystem::path stateRoot;
    std::vector<std::filesystem::path> fontDirectories;
    // See game_host::VadiDadiOptions::takeCompositor.
    std::function<std::unique_ptr<dom_compositor::DomCompositor>()> takeCompositor;
    std::filesystem::path guestVesselDirectory;
    rhi::GpuHost* gpuHost = nullptr;
    rhi::RenderDevice* renderDevice = nullptr;
    rhi::FrameController* frameController = nullptr;
    os::Window* window = nullptr; // may be null when the session owns no window input
    os::InputSystem* inputSystem = nullptr; // its held keys are forgotten when the chrome takes input
    std::function<void(const dom_core::ClipboardRequest&, const dom_core::ClipboardPort&)> clipboardRequests;
    std::shared_ptr<const ActiveInputState> activeInputState;
    // Ends the player when a game without catalogue return asks to exit.
    std::function<void()> menuExitFallback;
    // 1: a game session with a way out shows the session menu over a paused game.
    std::uint32_t sessionMenuMode = 0;
    // Whether a game's touch controls show from the start (touch is the player's input), and what
    // they call each time a finger takes one of their keys (may be empty).
    bool touchControlsFlag = false;
    std::function<void()> touchControlsChanged;
    // Asked once a frame and when the touch controls are made; may be empty.
    std::function<bool()> reducedMotion;
    // The button glyphs of Steam Input controllers that games read; may be empty.
    std::shared_ptr<game_host::ButtonGlyphSource> buttonGlyphSource;
    // What the realm presents to the game as the player's input (`tovarinInput.preferredInput`).
    InputPreference inputPreference = InputPreference::pointer;
    // The device has a fine pointer (told to the launcher).
    bool finePointer = true;
    std::shared_ptr<const bundle_loader::InstalledBundle> bundle;
    std::shared_ptr<const bundle_loader::PackagedContentSource> contentSource;
    SessionStartRequest request;
    // Builds the guest realm provider the host runs the bundle in.
    game_host::GuestRealmProviderFactory providerFactory;
    // The process's instance id and TOVARIN_WEB_STORAGE_ROOT (placing the web storage).
    std::string instanceId;
    std::optional<std::string> webStorageRoot;
    std::string guestLocationSearch;
    bool framePolicyFlag = false;
    std::function<void()> framePolicyCallback;
    std::function<void()> sessionEndingCallback;
    game_host::ConsoleFramePolicy::Hooks frameHooks;
    // The performance overlay as the system menu's "Performance HUD" row shows it: whether it is
    // shown now, and what the row calls when the player turns it on or off (may be empty). The row
    // can be toggled only when `frameHooks` draws an overlay.
    bool hostFlag = false;
    std::function<void(bool)> hostBoolCallback;
};

class TouchControls;

class NativeGameSession final : public ISession {
public:
    explicit NativeGameSession(NativeGameSessionConfig config);
    ~NativeGameSession() override;
    NativeGameSession(const NativeGameSession&) = delete;
    NativeGameSession& operator=(const NativeGameSession&) = delete;

    [[nodiscard]] os::Expected<void, SessionStartError> start();

    [[nodiscard]] std::string_view gameId() const override { return gameId_; }
    [[nodiscard]] SessionKind kind() const override { return kind_; }
    [[nodiscard]] game_host::VadiDadi* host() override;
    [[nodiscard]] const game_host::VadiDadi* host() const override;
    std::optional<std::uint64_t> takeActivationDomRevisionBaseline() override;
    std::optional<game_host::ConsoleFrameOutcome> advance(const game_host::ConsoleFrameRequest& request) override;
    bool flushDeferredPresent() override;
    bool discardDeferredPresent() override;
    void resize(dom_core::ViewportState viewport) override;
    bool routeCatalogReturnShortcut(const os::InputEvent& event) override;
    bool routeCatalogReturnControl(const os::InputEvent& event) override;
    [[nodiscard]] bool sessionMenuOpen() const override;
    void beginCatalogReturnProgress() override;
    void cancelCatalogReturnProgress() override;
    [[nodiscard]] bool catalogReturnControlHitTest(double x, double y) const override;
    [[nodiscard]] std::optional<dom_core::CssRect> catalogReturnControlRect() const override;
    bool activateCatalogReturnControl() override;
    // The chrome changed since it was last presented: a frame is due even over a still game.
    [[nodiscard]] bool presentationPending() const override;
    [[nodiscard]] CatalogReturnAccessibilitySnapshot catalogReturnAccessibilitySnapshot() const override;
    bool activateCatalogReturnAccessibility(CatalogReturnAccessibilityAction action) override;
    [[nodiscard]] bool pointerLockActive() const override;
    void releasePointerLock() override;
    void setPlatformOverlayActive(bool active) override;
    void controllerLost() override;
    os::Expected<void, std::string> setSystemSleeping(bool sleeping) override;
    bool handoffReady() noexcept override;
    bool commitHandoffPresentation(const std::function<bool()>& commit) noexcept override;
    void setTeardownIntent(game_host::GuestTeardownIntent intent) noexcept override;
    [[nodiscard]] std::optional<TouchControlSettings> touchControlSettings() const override;
    void setTouchControlSettings(TouchControlSettings settings) override;
    void shutdown() override;

    [[nodiscard]] game_host::GuestTeardownIntent teardownIntent() const;
    // The game's touch controls; null without them.
    [[nodiscard]] const TouchControls* touchControls() const;
    [[nodiscard]] const SessionMemoryLimits& memoryLimits() const;
    // The callbacks as the session hands them on (a launcher's mutating ones guarded).
    [[nodiscard]] const SessionCallbacks& callbacks() const;
    // Whether the session may use the window's input now (false during a handoff launch).
    [[nodiscard]] bool inputActive() const;
    // The viewport the game sees: the window's, less what the chrome covers.
    [[nodiscard]] dom_core::ViewportState guestViewport() const;
    [[nodiscard]] bool systemSleeping() const;
    // Whether the catalogue-return control's exit confirmation or exit progress shows.
    [[nodiscard]] bool catalogReturnConfirmationOpen() const;
    [[nodiscard]] bool catalogReturnProgressActive() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string gameId_;
    SessionKind kind_;
};

} // namespace tovarin::player_core

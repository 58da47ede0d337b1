#pragma once

// Everything the shell hands the game-session supervisor: the render and window objects, paths
// and identity texts, the initial viewport, input-presentation state, and callbacks back into the
// shell. Copyable; the raw pointers are borrowed from the shell, which outlives the supervisor,
// and the callbacks run on the main thread only.

#include "tovarin/dom_core/ViewportState.h"
#include "tovarin/game_host/ConsoleFrame.h"
#include "tovarin/game_host/VadiDadi.h"
#include "tovarin/player_core/ActiveInputState.h"
#include "tovarin/player_core/SteamGamepads.h"
#include "tovarin/steamworks/TextEntry.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace os {
class InputSystem;
class Window;
} // namespace os

namespace rhi {
class CommandBuffer;
class FrameController;
class GpuHost;
class RenderDevice;
class Texture;
} // namespace rhi

namespace tovarin::player_core {

class OwnerThreadTaskQueue;

// The main GPU adapter as device and installation reports describe it; empty where unknown.
struct GpuAdapterFacts {
    std::string vendor;
    std::string device;
    std::string description;
    std::string backend;
};

// The facts of the GPU host's selected adapter.
[[nodiscard]] GpuAdapterFacts captureGpuFacts(const rhi::GpuHost& host);

// What the host knows of its displays; absent members are measured by the reports themselves.
struct DisplayFacts {
    std::optional<std::uint32_t> monitorCount;
    std::optional<std::uint32_t> primaryWidth;
    std::optional<std::uint32_t> primaryHeight;
    std::optional<double> primaryScale;
    std::optional<double> primaryRefreshRate;
};

// What the window system reports of the displays now: the count and the primary one's size in
// device pixels, scale and refresh rate; none without a display.
[[nodiscard]] std::optional<DisplayFacts> captureDisplayFacts();

struct GameSessionSupervisorContext {
    std::function<std::shared_ptr<steamworks::TextEntryLease>()> textEntryLease;
    std::filesystem::path runtimeRoot;
    std::string productDisplayName;
    // 1: the catalogue product with its launcher.
    std::uint32_t productMode = 0;
    std::string productId;
    std::filesystem::path playerStateRoot;
    std::string appVersion; // empty when unknown
    std::optional<std::string> bundleId;
    std::optional<std::filesystem::path> bootInstallDir;
    std::optional<std::string> distribution;
    std::string build;
    std::string osVersion;
    std::string deviceModel;
    std::optional<DisplayFacts> displayFacts;
    bool telemetryHint = false;

    rhi::GpuHost* gpuHost = nullptr;
    rhi::RenderDevice* renderDevice = nullptr;
    rhi::FrameController* frameController = nullptr;
    os::Window* window = nullptr;
    os::InputSystem* inputSystem = nullptr;
    // The game realms' clipboard requests, served against the platform clipboard.
    std::function<void(const dom_core::ClipboardRequest&, const dom_core::ClipboardPort&)> clipboardRequests;
    OwnerThreadTaskQueue* ownerThreadQueue = nullptr;

    dom_core::ViewportState initialViewport;
    std::uint32_t vadiDadiMode = 1;
    std::optional<std::string> vadiDadiText;
    bool finePointer = true;
    bool touchControlsFlag = false;
    std::function<bool()> reducedMotion;
    std::function<void()> touchControlsChanged;
    // 0 keyboard and mouse, 1 touch, 2 gamepad.
    std::uint32_t initialInputMode = 0;
    std::shared_ptr<const ActiveInputState> activeInputState;
    std::shared_ptr<SteamButtonGlyphs> buttonGlyphs;
    std::uint32_t sessionMenuMode = 1;
    bool vadiDadiFlag = true;

    std::function<void()> requestClose;
    // Both empty when the environment fixes the window size.
    std::function<bool()> windowFullscreen;
    std::function<bool(bool)> setWindowFullscreen;
    bool presentDeferEnabled = false;
    // Builds the guest realm provider each session runs its bundle in.
    game_host::GuestRealmProviderFactory guestRealmProviderFactory;
    bool perfOverlayByDefault = false;
    // The compositor the shell made with its device, for the first session that takes it.
    std::function<std::unique_ptr<dom_compositor::DomCompositor>()> takeStartupCompositor;
    std::function<void()> onFramePresented;
    std::function<void()> flushDeferredPresent;
    std::function<void()> beginFrameCapture;
    // true: also fulfil the pending capture requests.
    std::function<void(bool)> endFrameCapture;
    std::function<void(rhi::CommandBuffer&, rhi::Texture&)> drawOverlay;
    std::function<void(const game_host::ConsoleSurfacePresentCall&)> observePresent;
    std::function<void(bool)> setPerfOverlayVisible;
    std::function<void()> vadiDadiCallback;
    std::function<void()> vadiDadiNotification;
};

} // namespace tovarin::player_core

#pragma once

// The settings the base application is constructed with, and the readers of the environment
// variables that shape them (window size overrides, frame pacing).

#include "os/Switches.h"
#include "rhi/FrameController.h"
#include "rhi/Swapchain.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tovarin {
class Config;
}

namespace tovarin::app {

using WindowExtent = std::pair<std::int32_t, std::int32_t>; // (width, height)

// Handed by const reference to the base application's constructor.
struct BaseAppConfig {
    std::string title; // window title and logger name
    std::filesystem::path logFilePath;
    WindowExtent windowExtent{1280, 720};
    std::optional<WindowExtent> windowFrameExtent;   // outer size, decorations included
    std::optional<WindowExtent> windowContentExtent; // client size; wins over the frame size
    rhi::FrameController::Config frameControllerConfig;
    rhi::Swapchain::Format swapchainFormat = rhi::Swapchain::Format::UNorm;
    rhi::VerticalSync verticalSync = rhi::VerticalSync::On;
    bool deferPresent = false; // leave each frame's present pending until the next flush
};

// Parses a "WIDTHxHEIGHT" value (x or X, surrounding blanks allowed, each side 1..2147483647).
// No value for an unset or blank value; throws std::runtime_error naming `name` when malformed.
[[nodiscard]] std::optional<WindowExtent> windowExtentFromText(std::string_view name,
                                                               std::optional<std::string_view> value);
// The same for the environment variable `name`.
[[nodiscard]] std::optional<WindowExtent> windowExtentFromEnv(::os::Switch name);

// Frame pacing: `framesInFlight` pipelined slots when present, else the serial two-slot
// configuration that waits before presenting unless `presentWait` is exactly "0".
[[nodiscard]] rhi::FrameController::Config framePacingConfig(std::optional<std::uint8_t> framesInFlight,
                                                             const char* presentWait);

// TOVARIN_FRAMES_IN_FLIGHT as parsed on the first call in the process; later changes are ignored.
[[nodiscard]] std::optional<std::uint8_t> framesInFlightOverride();

// Fills the settings from the configuration and the environment. `playerStateRoot` is the product's
// state directory below the configuration's state directory; the default log file lives under it.
// Throws std::runtime_error for a malformed window-size variable.
[[nodiscard]] BaseAppConfig makeBaseAppConfig(const Config& config, std::string title,
                                              const std::filesystem::path& playerStateRoot);

} // namespace tovarin::app

#pragma once

// Whether Canvas 2D replays on a dedicated GPU device, and which diagnostic companions run with
// it. Decided once per guest realm provider from the process environment (a .env file does not
// set these) and the operating-system identification file.

#include <cstdint>
#include <filesystem>
#include <string>

namespace tovarin::game_host {

struct Canvas2dGpuEnvironment {
    bool enabled = false;
    bool parity = false;
    bool svgGpu = false;
    std::string traceDirectory;
    std::string traceIdentity;

    friend bool operator==(const Canvas2dGpuEnvironment&, const Canvas2dGpuEnvironment&) = default;
};

// Never fails: a bad value becomes the default and a log line. The capability word is the
// adapter's; the decision does not depend on it.
[[nodiscard]] Canvas2dGpuEnvironment canvas2dGpuEnvironment(std::uint32_t capabilityWord);

namespace detail {
// The evaluation with the identification file named (the product reads "/etc/os-release").
[[nodiscard]] Canvas2dGpuEnvironment canvas2dGpuEnvironment(const std::filesystem::path& osRelease);
// "steamos" when a line of the file's text names that system as its ID, else "linux".
[[nodiscard]] std::string_view canvas2dPlatformWord(std::string_view osRelease);
} // namespace detail

} // namespace tovarin::game_host

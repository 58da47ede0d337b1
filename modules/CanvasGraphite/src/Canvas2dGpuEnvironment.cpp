/*
 * Turns environment variables and an os-release file into one settings value and logs a summary of
 * it. The public function fixes the os-release path, and the detail overload does the work for
 * whichever path it gets. The platform word goes into log messages only and changes no setting.
 * The trace settings build on one another: the identity file is read only once a trace directory
 * has been given and not refused.
 */
#include "tovarin/canvas_graphite/Canvas2dGpuEnvironment.h"

#include "os/Switches.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

namespace tovarin::game_host {
namespace {

// Unset and empty both come back as an empty view; isSet() tells them apart. The view points at
// the characters readSwitch() returned, without a copy.
std::string_view environmentValue(::os::Switch name) {
    const char* value = ::os::readSwitch(name);
    return value != nullptr ? std::string_view(value) : std::string_view();
}

bool isSet(::os::Switch name) {
    return ::os::readSwitch(name) != nullptr;
}

// A file that cannot be opened and one that fails while being read both give an empty string, the
// same as an empty file.
std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return in.bad() ? std::string() : text;
}

} // namespace

// Compares whole lines, so "ID_LIKE=steamos" does not match, while a Windows line ending is
// tolerated. Both results are literals, so the word outlives the text, which the caller passes as
// a temporary.
std::string_view detail::canvas2dPlatformWord(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty()) {
            continue;
        }
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line == "ID=steamos" || line == "ID='steamos'" || line == "ID=\"steamos\"") {
            return "steamos";
        }
    }
    return "linux";
}

Canvas2dGpuEnvironment detail::canvas2dGpuEnvironment(const std::filesystem::path& osRelease) {
    const std::string_view requested = environmentValue("TOVARIN_CANVAS2D_GPU");
    const std::string_view platform = canvas2dPlatformWord(readWhole(osRelease));
    Canvas2dGpuEnvironment result;
    std::string_view source = "default";
    if (requested == "1" || requested == "on" || requested == "true") {
        result.enabled = true;
        source = "env-on";
    } else if (requested == "0" || requested == "off" || requested == "false") {
        source = "env-off";
    } else if (!requested.empty()) {
        // A value outside the list leaves enabled as the struct initialises it; "ON", for example,
        // lands here because the comparison is case-sensitive.
        source = "env-invalid";
        spdlog::warn("canvas2d-gpu | TOVARIN_CANVAS2D_GPU='{}' is not 0/1/on/off/true/false; using the {} default",
                     requested, platform);
    }
    result.parity = environmentValue("TOVARIN_CANVAS2D_GPU_PARITY") == "1";
    result.svgGpu = environmentValue("TOVARIN_SVG_GPU") == "1";
    if (isSet("TOVARIN_CANVAS2D_TRACE_DIR")) {
        result.traceDirectory = std::string(environmentValue("TOVARIN_CANVAS2D_TRACE_DIR"));
        // A performance comparison run never records a trace.
        if (!result.traceDirectory.empty() && environmentValue("TOVARIN_CANVAS2D_PERF_AB") == "1") {
            spdlog::warn("canvas2d-gpu trace | refused: TOVARIN_CANVAS2D_PERF_AB=1 (performance A/B)");
            result.traceDirectory.clear();
        }
        // Tested again because the refusal above may just have cleared the directory.
        if (!result.traceDirectory.empty()) {
            const std::string_view identityFile = environmentValue("TOVARIN_CANVAS2D_TRACE_IDENTITY");
            if (!identityFile.empty()) {
                result.traceIdentity = readWhole(std::filesystem::path(identityFile));
            }
            if (result.traceIdentity.empty()) {
                spdlog::warn("canvas2d-gpu trace | no TOVARIN_CANVAS2D_TRACE_IDENTITY: the trace header carries "
                             "engine fields only and offline comparison will refuse it");
            }
        }
    }
    spdlog::info("canvas2d-gpu | enabled={} source={} platform={} parity={} trace={}", result.enabled, source,
                 platform, result.parity,
                 result.traceDirectory.empty() ? "off" : "on (diagnostic, not valid for performance)");
    return result;
}

Canvas2dGpuEnvironment canvas2dGpuEnvironment(std::uint32_t) {
    return detail::canvas2dGpuEnvironment("/etc/os-release");
}

} // namespace tovarin::game_host

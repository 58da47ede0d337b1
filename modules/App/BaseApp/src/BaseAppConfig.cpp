/*
 * Builds the start-up settings of the app from the loaded configuration, a state directory and
 * named switches. makeBaseAppConfig ties the helpers together: it picks the log path, then takes
 * two window sizes and the frame pacing from them. A size travels from the switch text through
 * trimming and splitting to strict digit parsing. Unset or blank text gives no extent, while
 * malformed text throws with the switch name in the message. The frames-in-flight override is
 * fixed at its first use, whereas the other switches are looked up on each call.
 */
#include "tovarin/app/BaseAppConfig.h"

#include "os/DetachedLaunch.h"
#include "os/Switches.h"
#include "tovarin/config/Config.h"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace tovarin::app {

namespace {

constexpr std::string_view kBlanks = "\t\n\r ";

// Decimal digits only, 1..INT32_MAX; anything else (sign, blank, overflow, zero) fails.
std::optional<std::int32_t> parseDimension(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    // from_chars accepts a leading minus sign, so this check runs first and turns "-5" away.
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone can still fail: 2147483648 sets ec to out of range, and "0" converts but falls
    // below the lower bound.
    if (ec != std::errc{} || end != text.data() + text.size() || value < 1)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<WindowExtent> windowExtentFromText(std::string_view name, std::optional<std::string_view> value) {
    if (!value)
        return std::nullopt;
    std::string_view text = *value;
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return std::nullopt;
    // Both ends are trimmed, so " 1280x720\n" becomes "1280x720", which splits at index 4 into
    // "1280" and "720".
    text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);

    const auto malformed = [name] {
        return std::runtime_error(std::string(name) + " must be WIDTHxHEIGHT with positive integer dimensions");
    };
    const auto separator = text.find_first_of("xX");
    // Exactly one separator with text on both sides gets through: "x720", "1280x" and "1x2x3"
    // throw here. "1280 x 720" passes this test but throws below, because parseDimension refuses
    // inner blanks.
    if (separator == std::string_view::npos || separator == 0 || separator + 1 == text.size() ||
        text.find_first_of("xX", separator + 1) != std::string_view::npos)
        throw malformed();
    const auto width = parseDimension(text.substr(0, separator));
    const auto height = parseDimension(text.substr(separator + 1));
    if (!width || !height)
        throw malformed();
    return WindowExtent{*width, *height};
}

std::optional<WindowExtent> windowExtentFromEnv(::os::Switch name) {
    const char* value = ::os::readSwitch(name);
    return windowExtentFromText(name.name(), value ? std::optional<std::string_view>(value) : std::nullopt);
}

rhi::FrameController::Config framePacingConfig(std::optional<std::uint8_t> framesInFlight, const char* presentWait) {
    // An override selects the pipelined configuration, and presentWait then plays no part.
    if (framesInFlight)
        return rhi::FrameController::pipelined(*framesInFlight);
    rhi::FrameController::Config serial;
    serial.framesInFlight = 2;
    // Only the exact text "0" turns the wait off; null, empty text or "false" leave it on.
    serial.waitBeforePresent = !(presentWait != nullptr && std::string_view(presentWait) == "0");
    serial.pipelined = false;
    serial.retireAfterSubmit = false;
    return serial;
}

std::optional<std::uint8_t> framesInFlightOverride() {
    // Initialised once, on the first call, so a later change of the switch has no effect, even if
    // the first result was nullopt.
    static const std::optional<std::uint8_t> value =
        rhi::FrameController::parseFramesInFlight(::os::readSwitch("TOVARIN_FRAMES_IN_FLIGHT"));
    return value;
}

BaseAppConfig makeBaseAppConfig(const Config& config, std::string title, const std::filesystem::path& playerStateRoot) {
    BaseAppConfig result;
    // A configured path is used as it stands. Otherwise process 4321 gets logs/runtime-4321.log
    // under the player state root.
    if (!config.instanceLogPath.empty()) {
        result.logFilePath = config.instanceLogPath;
    } else {
        // The process id keeps concurrent players from sharing a log file.
        result.logFilePath =
            playerStateRoot / "logs" / ("runtime-" + std::to_string(os::currentProcessId()) + ".log");
    }
    result.title = std::move(title);
    result.windowFrameExtent = windowExtentFromEnv("TOVARIN_WINDOW_FRAME_SIZE");
    result.windowContentExtent = windowExtentFromEnv("TOVARIN_WINDOW_CONTENT_SIZE");
    result.frameControllerConfig =
        framePacingConfig(framesInFlightOverride(), ::os::readSwitch("TOVARIN_PRESENT_WAIT"));
    return result;
}

} // namespace tovarin::app

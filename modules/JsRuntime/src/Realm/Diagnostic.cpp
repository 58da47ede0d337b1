#include "tovarin/js_runtime/Diagnostic.h"

#include <array>
#include <utility>

namespace tovarin::js_runtime {
namespace {

constexpr std::array<std::string_view, 16> kPhaseNames = {
    "compilation",
    "evaluation",
    "native-call",
    "native-completion",
    "timer",
    "animation-frame",
    "microtask",
    "event-loop",
    "watchdog",
    "heap",
    "console",
    "unhandled-rejection",
    "handled-rejection",
    "host-module-installation",
    "realm-termination",
    "watchdog-recovery",
};

constexpr std::array<std::string_view, 4> kSeverityNames = {"debug", "info", "warning", "error"};
constexpr std::array<std::string_view, 2> kDispositionNames = {"terminal", "continue"};

template <typename Enum, std::size_t N>
std::string_view nameOf(const std::array<std::string_view, N>& names, Enum value) noexcept {
    const auto index = static_cast<std::int32_t>(value);
    if (index < 0 || static_cast<std::size_t>(index) >= N) {
        return {};
    }
    return names[static_cast<std::size_t>(index)];
}

} // namespace

std::string_view diagnosticPhaseName(DiagnosticPhase phase) noexcept {
    return nameOf(kPhaseNames, phase);
}

std::optional<DiagnosticPhase> diagnosticPhaseFromName(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kPhaseNames.size(); ++i) {
        if (kPhaseNames[i] == name) {
            return static_cast<DiagnosticPhase>(i);
        }
    }
    return std::nullopt;
}

std::string_view diagnosticSeverityName(DiagnosticSeverity severity) noexcept {
    return nameOf(kSeverityNames, severity);
}

std::string_view diagnosticDispositionName(DiagnosticDisposition disposition) noexcept {
    return nameOf(kDispositionNames, disposition);
}

JsException::JsException(Diagnostic diagnostic)
    : std::runtime_error(diagnostic.message), diagnostic_(std::move(diagnostic)) {}

} // namespace tovarin::js_runtime

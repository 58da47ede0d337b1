#pragma once

// The one record of a script or runtime failure around a realm, and the exceptions that carry
// failures across the boundary between native code and script.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovarin::js_runtime {

// What the realm was doing when the failure happened. Hosts route records by the fixed words of
// diagnosticPhaseName, so the values and words never change.
enum class DiagnosticPhase : std::int32_t {
    Compilation = 0,
    Evaluation = 1,
    NativeCall = 2,
    NativeCompletion = 3,
    Timer = 4,
    AnimationFrame = 5,
    Microtask = 6,
    EventLoop = 7,
    Watchdog = 8,
    Heap = 9,
    Console = 10,
    UnhandledRejection = 11,
    HandledRejection = 12,
    HostModuleInstallation = 13,
    RealmTermination = 14,
    WatchdogRecovery = 15,
};

enum class DiagnosticSeverity : std::int32_t { Debug = 0, Info = 1, Warning = 2, Error = 3 };

// Whether the interrupted work ended or went on.
enum class DiagnosticDisposition : std::int32_t { Terminal = 0, Continue = 1 };

struct SourceLocation {
    std::uint64_t line = 0;
    std::uint64_t column = 0;

    bool operator==(const SourceLocation&) const = default;
};

struct Diagnostic {
    std::optional<std::uint64_t> realmId;
    std::string realmName;
    DiagnosticPhase phase = DiagnosticPhase::Compilation;
    std::string source; // label of the failing operation, or the file of the first stack frame
    std::optional<SourceLocation> position;
    std::string message;
    std::string stack;
    std::string cause; // the error's cause, or a cause word such as "heap-limit"
    std::string moduleName;
    DiagnosticSeverity severity = DiagnosticSeverity::Error;
    DiagnosticDisposition disposition = DiagnosticDisposition::Terminal;
};

// "compilation", "native-call", ...; empty for a value outside the enumeration.
std::string_view diagnosticPhaseName(DiagnosticPhase phase) noexcept;
std::optional<DiagnosticPhase> diagnosticPhaseFromName(std::string_view name) noexcept;
std::string_view diagnosticSeverityName(DiagnosticSeverity severity) noexcept;
std::string_view diagnosticDispositionName(DiagnosticDisposition disposition) noexcept;

// The only exception through which a script failure leaves a realm operation; what() is the
// record's message.
class JsException : public std::runtime_error {
public:
    explicit JsException(Diagnostic diagnostic);
    const Diagnostic& diagnostic() const noexcept { return diagnostic_; }

private:
    Diagnostic diagnostic_;
};

} // namespace tovarin::js_runtime

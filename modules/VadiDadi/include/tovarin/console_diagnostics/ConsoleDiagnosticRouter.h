#pragma once

// Turns realm diagnostics and WebGPU session diagnostics into one greppable log line each, at a
// level from the severity, and copies the ones that count as runtime errors into the process-wide
// runtime error buffer. A GPU error no scope caught is a warning the game goes on after, logged
// once per realm and message (engines repeat theirs every frame). Any thread.

#include "tovarin/js_runtime/Diagnostic.h"
#include "tovarin/webgpu/SessionDiagnostic.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace spdlog {
class logger;
}

namespace tovarin::console_diagnostics {

struct ConsoleRealmIdentity {
    std::uint64_t realmId = 0;
    std::string realmName;
};

class ConsoleDiagnosticRouter {
public:
    // With no logger the process default logger is used.
    explicit ConsoleDiagnosticRouter(std::shared_ptr<spdlog::logger> logger = nullptr);

    void consume(const js_runtime::Diagnostic& diagnostic) const;
    void consumeGpu(const ConsoleRealmIdentity& identity, const webgpu::SessionDiagnostic& diagnostic) const;

    // Distinct GPU error messages logged per router; later ones are counted, not logged.
    static constexpr std::size_t kLoggedGpuErrorLimit = 500;

private:
    // True when this realm's message was not logged before (and there is room to remember it).
    bool firstGpuError(std::uint64_t realmId, const std::string& message) const;

    std::shared_ptr<spdlog::logger> logger_;
    mutable std::mutex gpuErrorsMutex_;
    mutable std::set<std::pair<std::uint64_t, std::string>> gpuErrorsLogged_;
    mutable bool gpuErrorLimitLogged_ = false;
};

} // namespace tovarin::console_diagnostics

#pragma once

// Turns realm diagnostics and WebGPU session diagnostics into one greppable log line each, at a
// level from the severity, and copies the ones that count as runtime errors into the process-wide
// runtime error buffer. Immutable; any thread.

#include "tovarin/js_runtime/Diagnostic.h"
#include "tovarin/webgpu/SessionDiagnostic.h"

#include <cstdint>
#include <memory>
#include <string>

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

private:
    std::shared_ptr<spdlog::logger> logger_;
};

} // namespace tovarin::console_diagnostics

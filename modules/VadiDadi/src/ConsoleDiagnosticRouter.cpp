#include "tovarin/console_diagnostics/ConsoleDiagnosticRouter.h"
#include "tovarin/game_host/GuestDiagnosticRouter.h"
#include "tovarin/runtime_diagnostics/RuntimeErrorBuffer.h"

#include <spdlog/spdlog.h>

#include <array>

namespace tovarin::console_diagnostics {
namespace {

constexpr std::array<std::string_view, 16> kPhaseNames{
    "compilation", "evaluation",          "native-call",        "native-completion",
    "timer",       "animation-frame",     "microtask",          "event-loop",
    "watchdog",    "heap",                "console",            "unhandled-rejection",
    "handled-rejection", "host-module-installation", "realm-termination", "watchdog-recovery"};

struct Fields {
    std::string realm;
    std::string_view phase;
    int severity = 3;
    bool continues = false;
    std::string source;
    std::string_view message;
    std::string_view stack;
    std::string_view cause;
    std::string_view moduleName;
    std::string_view resource;
};

std::string orNone(std::string_view value) { return value.empty() ? std::string("<none>") : std::string(value); }

std::string_view severityName(int severity) {
    switch (severity) {
    case 0:
        return "debug";
    case 1:
        return "info";
    case 2:
        return "warning";
    default:
        return "error";
    }
}

std::string formatRecord(const Fields& f) {
    std::string line = "console diagnostic";
    const auto field = [&](std::string_view key, const std::string& value) {
        line += " | ";
        line += key;
        line += ": ";
        line += value;
    };
    field("realm", f.realm);
    field("phase", orNone(f.phase));
    field("severity", std::string(severityName(f.severity)));
    field("disposition", f.continues ? "continue" : "terminal");
    field("source", f.source);
    field("message", orNone(f.message));
    field("stack", orNone(f.stack));
    field("cause", orNone(f.cause));
    field("moduleName", orNone(f.moduleName));
    if (!f.resource.empty()) {
        field("resource", std::string(f.resource));
    }
    return line;
}

void publish(const std::shared_ptr<spdlog::logger>& logger, const Fields& fields, bool runtimeError) {
    std::string line;
    try {
        line = formatRecord(fields);
    } catch (...) {
        return;
    }
    if (runtimeError) {
        try {
            runtime_diagnostics::processRuntimeErrors().push(line);
        } catch (...) {
        }
    }
    spdlog::logger& out = logger ? *logger : *spdlog::default_logger();
    const spdlog::level::level_enum level = fields.severity <= 0   ? spdlog::level::debug
                                            : fields.severity == 1 ? spdlog::level::info
                                            : fields.severity == 2 ? spdlog::level::warn
                                                                   : spdlog::level::err;
    out.log(level, "{}", line);
}

} // namespace

ConsoleDiagnosticRouter::ConsoleDiagnosticRouter(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger)) {}

void ConsoleDiagnosticRouter::consume(const js_runtime::Diagnostic& d) const {
    Fields f;
    f.realm = orNone(d.realmName);
    if (d.realmId) {
        f.realm += "#" + std::to_string(*d.realmId);
    }
    const auto phase = static_cast<std::size_t>(d.phase);
    f.phase = phase < kPhaseNames.size() ? kPhaseNames[phase] : std::string_view("unknown");
    f.severity = static_cast<int>(d.severity);
    f.continues = d.disposition == js_runtime::DiagnosticDisposition::Continue;
    f.source = orNone(d.source);
    if (d.position) {
        f.source += ":" + std::to_string(d.position->line) + ":" + std::to_string(d.position->column);
    }
    f.message = d.message;
    f.stack = d.stack;
    f.cause = d.cause;
    f.moduleName = d.moduleName;
    const bool console = d.phase == js_runtime::DiagnosticPhase::Console;
    const bool runtimeError = f.severity >= 3 &&
                              (!console || d.cause == "listener-exception" || d.cause == "custom-element-exception");
    publish(logger_, f, runtimeError);
}

bool ConsoleDiagnosticRouter::firstGpuError(std::uint64_t realmId, const std::string& message) const {
    bool limitReached = false;
    {
        const std::lock_guard lock(gpuErrorsMutex_);
        if (gpuErrorsLogged_.size() < kLoggedGpuErrorLimit) {
            return gpuErrorsLogged_.emplace(realmId, message).second;
        }
        if (gpuErrorsLogged_.contains({realmId, message}) || gpuErrorLimitLogged_) {
            return false;
        }
        gpuErrorLimitLogged_ = true;
        limitReached = true;
    }
    if (limitReached) {
        spdlog::logger& out = logger_ ? *logger_ : *spdlog::default_logger();
        out.warn("console diagnostic | WebGPU errors of more than {} distinct messages: no more are logged",
                 kLoggedGpuErrorLimit);
    }
    return false;
}

void ConsoleDiagnosticRouter::consumeGpu(const ConsoleRealmIdentity& identity,
                                         const webgpu::SessionDiagnostic& d) const {
    Fields f;
    f.realm = orNone(identity.realmName) + "#" + std::to_string(identity.realmId);
    f.continues = false;
    f.source = "<none>";
    f.moduleName = "webgpu";
    f.message = d.message;
    f.resource = d.label;
    bool runtimeError = true;
    f.severity = 3;
    switch (d.kind) {
    case webgpu::SessionDiagnosticKind::Validation:
    case webgpu::SessionDiagnosticKind::UncapturedError:
        if (d.kind == webgpu::SessionDiagnosticKind::Validation) {
            f.phase = "webgpu-validation";
            f.cause = "validation";
        } else {
            f.phase = "webgpu-uncaptured-error";
            f.cause = "uncaptured-error";
        }
        // The game goes on: a warning, once per message.
        if (!firstGpuError(identity.realmId, d.message)) {
            return;
        }
        f.severity = 2;
        f.continues = true;
        runtimeError = false;
        break;
    case webgpu::SessionDiagnosticKind::PresentationTransport:
        f.phase = "webgpu-presentation-transport";
        f.cause = "presentation-transport";
        break;
    case webgpu::SessionDiagnosticKind::DeviceLost:
        f.phase = "webgpu-device-lost";
        if (d.lostReason == webgpu::kDeviceLossReasonDestroyed) {
            f.cause = "destroyed";
            f.severity = 1;
            runtimeError = false;
        } else if (d.pageWorkPastDeadline) {
            // The game's own work; the game goes on.
            f.cause = "work-past-deadline";
            f.severity = 2;
            f.continues = true;
            runtimeError = false;
        } else {
            f.cause = "device-lost";
        }
        break;
    case webgpu::SessionDiagnosticKind::Teardown:
        f.phase = "webgpu-teardown";
        f.cause = "teardown";
        f.severity = 0;
        runtimeError = false;
        break;
    default:
        f.phase = "webgpu";
        f.cause = "webgpu";
        break;
    }
    publish(logger_, f, runtimeError);
}

} // namespace tovarin::console_diagnostics

namespace tovarin::game_host {

std::string_view guestDiagnosticCategory(js_runtime::DiagnosticPhase phase) {
    const auto index = static_cast<std::size_t>(phase);
    return index < console_diagnostics::kPhaseNames.size() ? console_diagnostics::kPhaseNames[index]
                                                           : std::string_view("runtime");
}

GuestDiagnostic guestDiagnostic(const js_runtime::Diagnostic& d) {
    GuestDiagnostic g;
    g.realmId = d.realmId;
    g.realmName = d.realmName;
    g.category = std::string(guestDiagnosticCategory(d.phase));
    g.source = d.source;
    if (d.position) {
        g.position = std::make_pair(d.position->line, d.position->column);
    }
    g.message = d.message;
    g.stack = d.stack;
    g.cause = d.cause;
    g.moduleName = d.moduleName;
    const int severity = static_cast<int>(d.severity);
    g.severity = static_cast<std::uint8_t>(severity < 0 || severity > 3 ? 3 : severity);
    g.continues = d.disposition == js_runtime::DiagnosticDisposition::Continue;
    return g;
}

js_runtime::DiagnosticPhase detail::jsDiagnosticPhase(std::string_view category) {
    for (std::size_t i = 0; i < console_diagnostics::kPhaseNames.size(); ++i) {
        if (console_diagnostics::kPhaseNames[i] == category) {
            return static_cast<js_runtime::DiagnosticPhase>(i);
        }
    }
    return js_runtime::DiagnosticPhase::Evaluation;
}

js_runtime::Diagnostic detail::jsDiagnostic(const GuestDiagnostic& g) {
    js_runtime::Diagnostic d;
    d.realmId = g.realmId;
    d.realmName = g.realmName;
    d.phase = jsDiagnosticPhase(g.category);
    d.source = g.source;
    if (g.position) {
        d.position = js_runtime::SourceLocation{g.position->first, g.position->second};
    }
    d.message = g.message;
    d.stack = g.stack;
    d.cause = g.cause;
    d.moduleName = g.moduleName;
    d.severity = static_cast<js_runtime::DiagnosticSeverity>(std::min<int>(g.severity, 3));
    d.disposition = g.continues ? js_runtime::DiagnosticDisposition::Continue : js_runtime::DiagnosticDisposition::Terminal;
    return d;
}

void detail::installDiagnosticRouter(GuestRealmProviderOptions& options) {
    auto router = std::make_shared<const console_diagnostics::ConsoleDiagnosticRouter>();
    const auto wrapGuest = [&router](std::function<void(const GuestDiagnostic&)> previous) {
        return [router, previous = std::move(previous)](const GuestDiagnostic& diagnostic) {
            router->consume(jsDiagnostic(diagnostic));
            if (previous) {
                previous(diagnostic);
            }
        };
    };
    options.onGuestDiagnostic = wrapGuest(std::move(options.onGuestDiagnostic));
    options.onWorkerDiagnostic = wrapGuest(std::move(options.onWorkerDiagnostic));
    options.onGpuSessionDiagnostic = [router, previous = std::move(options.onGpuSessionDiagnostic)](
                                         GuestRealmEpoch epoch, std::string_view realmName,
                                         const webgpu::SessionDiagnostic& diagnostic) {
        router->consumeGpu(console_diagnostics::ConsoleRealmIdentity{epoch.realmId, std::string(realmName)},
                           diagnostic);
        if (previous) {
            previous(epoch, realmName, diagnostic);
        }
    };
}

} // namespace tovarin::game_host

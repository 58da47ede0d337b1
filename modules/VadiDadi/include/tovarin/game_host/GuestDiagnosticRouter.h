#pragma once

// The diagnostic sinks of a guest realm provider's options, wrapped so that every report is first
// logged by one console diagnostic router and then handed to the host's sink; and the conversions
// between the script runtime's diagnostic records and the host's.

#include "tovarin/game_host/GuestRealmProvider.h"
#include "tovarin/js_runtime/Diagnostic.h"

#include <string_view>

namespace tovarin::game_host {

// The category name of a phase; "runtime" outside 0 to 15.
[[nodiscard]] std::string_view guestDiagnosticCategory(js_runtime::DiagnosticPhase phase);
[[nodiscard]] GuestDiagnostic guestDiagnostic(const js_runtime::Diagnostic& diagnostic);

namespace detail {
// Exact, case-sensitive; unknown and empty names give evaluation.
[[nodiscard]] js_runtime::DiagnosticPhase jsDiagnosticPhase(std::string_view category);
[[nodiscard]] js_runtime::Diagnostic jsDiagnostic(const GuestDiagnostic& diagnostic);
// Wraps the three sinks in place; a wrapped sink is never empty.
void installDiagnosticRouter(GuestRealmProviderOptions& options);
} // namespace detail

} // namespace tovarin::game_host

#pragma once

// The one sampling-profile session of the process: a lease held by the state of the realm that
// records it.

#include <atomic>
#include <iosfwd>

namespace tovarin::js_runtime::detail {

struct RealmState;

// Null while no realm records a profile; changed only by compare-and-swap.
extern std::atomic<RealmState*> samplingProfileLease;

// Stops the realm's active session (no thread check) and frees the lease; a null `out` discards
// the profile. Nothing happens without an active session.
void finishSamplingProfile(RealmState& state, std::ostream* out);

} // namespace tovarin::js_runtime::detail

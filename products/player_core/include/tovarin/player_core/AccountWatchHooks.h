#pragma once

// The account watch's hooks that carry its answers to telemetry and device reports, as the
// supervisor wires them. Either service may be absent.

#include "tovarin/player_core/AccountWatch.h"

#include <memory>

namespace tovarin::player_core {

class TelemetryClient;
class DeviceReporter;

namespace internal {

// A validated session is published to both; a session the cloud revoked, or one of another Steam
// account that could not be removed, turns telemetry back to the guest.
void addAccountWatchIdentityHooks(AccountWatch::Options& options, const std::shared_ptr<TelemetryClient>& telemetry,
                                  const std::shared_ptr<DeviceReporter>& reporter);

} // namespace internal
} // namespace tovarin::player_core

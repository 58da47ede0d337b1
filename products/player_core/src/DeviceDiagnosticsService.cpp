/*
 * Keeps the user's choice about device diagnostics and hands out snapshots of it. The choice is
 * loaded from the state root at construction and afterwards changes through setEnabled. Both
 * public methods hold the same mutex while they use the snapshot, and both answer a default
 * snapshot when there are no options.
 */
#include "tovarin/player_core/DeviceReportState.h"
#include "tovarin/player_core/PlayerServices.h"

#include <spdlog/spdlog.h>

namespace tovarin::player_core {

DeviceDiagnosticsService::DeviceDiagnosticsService(Options options) : options_(std::move(options)) {
    const auto saved = savedCollectionEnabled(options_->stateRoot);
    // With no saved choice the setting starts as off, so collection needs an explicit opt-in.
    snapshot_.enabled = saved.value_or(false);
}

DeviceDiagnosticsSnapshot DeviceDiagnosticsService::snapshot() const {
    if (!options_) return {};
    std::lock_guard lock(mutex_);
    DeviceDiagnosticsSnapshot current = snapshot_;
    // Availability is asked for on each call and written only to the copy, so it is never stale in
    // snapshot_. A missing callback counts as unavailable.
    current.available = options_->diagnosticsAvailable && options_->diagnosticsAvailable();
    return current;
}

// Stored first, then applied: an opt-out is on disk before anything could still collect, and an
// opt-in that telemetry refuses is stored back as off.
DeviceDiagnosticsSnapshot DeviceDiagnosticsService::setEnabled(bool enabled) {
    if (!options_) return {};
    std::lock_guard lock(mutex_);
    snapshot_.error.clear();
    if (!(options_->diagnosticsAvailable && options_->diagnosticsAvailable())) {
        snapshot_.error = "Device diagnostics are not available";
    } else if (!storeCollectionPreference(options_->stateRoot, enabled)) {
        snapshot_.error = "The diagnostics choice could not be saved";
    } else if (options_->applyEnabled && !options_->applyEnabled(enabled)) {
        // Only a refused opt-in needs this second write; for a refused opt-out the value off is
        // already on disk.
        if (enabled) (void)storeCollectionPreference(options_->stateRoot, false);
        snapshot_.enabled = false;
        snapshot_.error = "The diagnostics choice could not be applied";
    } else {
        snapshot_.enabled = enabled;
    }
    if (!snapshot_.error.empty()) spdlog::warn("Device diagnostics unchanged | reason={}", snapshot_.error);
    DeviceDiagnosticsSnapshot current = snapshot_;
    current.available = options_->diagnosticsAvailable && options_->diagnosticsAvailable();
    return current;
}

} // namespace tovarin::player_core

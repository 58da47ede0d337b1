#pragma once

// The second half of an update cycle, slot staging and promotion, with access to the updater's
// status. Private to the module.

#include "tovarin/ota_delivery/NativeRuntimeUpdater.h"

#include <stop_token>
#include <string>

namespace tovarin::ota_delivery {

struct NativeCycle {
    // Publishes `ready`, reports a failure, or ends silently (a stop, or an update already applied).
    static void stage(NativeRuntimeUpdater& updater, const OtaNativeReleaseManifest& manifest,
                      const std::string& manifestText, const std::stop_token& stop, const NativeUpdateStatus& base);
    // The staged-app check: empty on success, else its message.
    static std::optional<std::string> stagedAppCheck(const NativeRuntimeUpdaterOptions& options,
                                                     const std::filesystem::path& dir);
    static const NativeRuntimeUpdaterOptions& options(const NativeRuntimeUpdater& updater) { return updater.options_; }
};

} // namespace tovarin::ota_delivery

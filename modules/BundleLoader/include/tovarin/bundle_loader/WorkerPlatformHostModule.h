#pragma once

// The "worker-platform" host module: TextEncoder, TextDecoder, TextEncoderStream, TextDecoderStream,
// Blob and File for a realm without packaged fetch (a worker), from the same scripts the
// packaged-fetch prelude runs in a game's page, so that blobs clone between the two. Register it
// after the streams module: the stream interfaces are built on the realm's TransformStream and
// are left out of a realm that has none.

#include "tovarin/js_runtime/HostModule.h"

#include <memory>
#include <string_view>

namespace tovarin::bundle_loader {

class WorkerPlatformHostModule final : public js_runtime::HostModule {
public:
    [[nodiscard]] std::string_view name() const override { return "worker-platform"; }
    [[nodiscard]] std::unique_ptr<js_runtime::HostModuleState>
    install(js_runtime::Realm& realm) const override;
    void teardown(js_runtime::Realm& realm, js_runtime::HostModuleState& state) const override;
};

} // namespace tovarin::bundle_loader

#pragma once

// The "asset-decoders" host module: installs `__tovarinAssetDecoders` (compressed mesh buffer
// decoding and KTX2 transcoding, on the realm's thread or off it) into every realm. One object
// serves every realm; each realm's state holds its transcode thread.

#include "tovarin/js_runtime/HostModule.h"

#include <memory>
#include <string_view>

namespace tovarin::asset_decoders {

class AssetDecodersHostModule final : public js_runtime::HostModule {
public:
    ~AssetDecodersHostModule() override = default;
    [[nodiscard]] std::string_view name() const override { return "asset-decoders"; }
    [[nodiscard]] std::unique_ptr<js_runtime::HostModuleState> install(js_runtime::Realm& realm) const override;
    void teardown(js_runtime::Realm& realm, js_runtime::HostModuleState& state) const override;
};

} // namespace tovarin::asset_decoders

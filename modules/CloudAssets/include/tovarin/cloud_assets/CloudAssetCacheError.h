#pragma once

#include <cstdint>

namespace tovarin::cloud_assets {

// The asset cache's error codes; an item callback of a batch download returns one of them. Of its
// values the downloader itself only produces the general failure.
enum class CloudAssetCacheErrorCode : std::uint32_t {
    GeneralFailure = 7,
};

} // namespace tovarin::cloud_assets

#pragma once

#include <cstdint>

namespace tovarin::cloud_assets {

// The asset cache's error codes, shared with the byte downloader: an item callback of a batch
// download returns one of them. Each value has two names because the cache's callers use both.
enum class CloudAssetCacheErrorCode : std::uint32_t {
    AuthenticationRequired = 0,
    SignInRequired = 0,
    PermissionDenied = 1,
    NotFound = 2,
    Unavailable = 3,
    VerificationFailed = 4,
    StorageFailed = 5,
    Cancelled = 6,
    Internal = 7,
    Invalid = 7,
    GeneralFailure = 7,
};

} // namespace tovarin::cloud_assets

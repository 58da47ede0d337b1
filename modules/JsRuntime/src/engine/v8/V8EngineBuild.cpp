/*
 * Exposes the digest of the linked V8 build, which the code cache mixes into each entry's identity
 * so that entries made under another build are not found; a malformed digest stops compilation.
 */
#include "tovarin/js_runtime/v8_engine/V8EngineBuild.h"

// The build passes the SHA-256 of the engine library it links.
#ifndef TOVARIN_V8_BUILD_DIGEST
#error "TOVARIN_V8_BUILD_DIGEST must name the digest of the linked V8 build"
#endif

namespace tovarin::js_runtime::v8_engine {
namespace {

constexpr std::string_view kDigest = TOVARIN_V8_BUILD_DIGEST;

constexpr bool isLowerHexDigest(std::string_view text) {
    if (text.size() != 64) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}
static_assert(isLowerHexDigest(kDigest), "the engine build digest must be 64 lowercase hexadecimal digits");

} // namespace

// The view refers to static storage, so callers may keep it.
std::string_view engineBuildDigest() noexcept {
    return kDigest;
}

} // namespace tovarin::js_runtime::v8_engine

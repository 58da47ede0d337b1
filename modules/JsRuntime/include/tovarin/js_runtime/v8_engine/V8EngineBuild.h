#pragma once

// The digest that names the V8 build this program links: 64 lowercase hexadecimal digits, fixed at
// configure time from the engine library itself, so that any other engine build gives other
// digits. It keys the compiled-code cache and follows "v8:" in the engine build identity.

#include <string_view>

namespace tovarin::js_runtime::v8_engine {

[[nodiscard]] std::string_view engineBuildDigest() noexcept;

} // namespace tovarin::js_runtime::v8_engine

#pragma once

// The "web-crypto" host module: `crypto.subtle.digest` with SHA-256, `crypto.getRandomValues` and
// `crypto.randomUUID`. It installs a native bootstrap object and runs an embedded prelude that
// builds the `crypto` global on it and removes the bootstrap again.

#include "tovarin/js_runtime/HostModule.h"

#include <memory>
#include <span>
#include <string_view>

namespace tovarin::game_host {

class WebCryptoRealmState final : public js_runtime::HostModuleState {};

class WebCryptoHostModule final : public js_runtime::HostModule {
public:
    [[nodiscard]] std::string_view name() const override { return "web-crypto"; }
    [[nodiscard]] std::span<const std::string_view> dependencies() const override;
    [[nodiscard]] std::unique_ptr<js_runtime::HostModuleState> install(js_runtime::Realm& realm) const override;
    void teardown(js_runtime::Realm&, js_runtime::HostModuleState&) const override {}
};

namespace detail {
[[nodiscard]] std::string_view webCryptoPrelude();
[[nodiscard]] std::string_view webCryptoPreludeSourceUrl();
// 64 lowercase hexadecimal digits of the embedded text.
[[nodiscard]] std::string_view webCryptoPreludeSourceSha256();
} // namespace detail

} // namespace tovarin::game_host

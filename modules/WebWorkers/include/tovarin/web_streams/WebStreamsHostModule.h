#pragma once

// The "web-streams" host module (ReadableStream, WritableStream, TransformStream, their readers,
// writers and controllers, and the two queuing strategies; no byte streams) and the
// "web-compression" host module (CompressionStream and DecompressionStream over zlib, built on the
// global TransformStream).
//
// Entry points for other modules (owner thread): `webStreamsInternals(realm)` is the frozen
// streams `internals` object that "packaged-fetch" receives as the member "streams":
// isDisturbed(stream), teeForBodyClone(stream), errorReadable(stream, reason), isTerminal(stream)
// and onTerminal(stream, callback).

#include "tovarin/js_runtime/HostModule.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::web_streams {

class WebStreamsHostModule final : public js_runtime::HostModule {
public:
    static constexpr std::string_view ModuleName = "web-streams";

    [[nodiscard]] std::string_view name() const override { return ModuleName; }
    [[nodiscard]] std::span<const std::string_view> dependencies() const override;
    [[nodiscard]] std::unique_ptr<js_runtime::HostModuleState> install(js_runtime::Realm& realm) const override;
    void teardown(js_runtime::Realm& realm, js_runtime::HostModuleState& state) const override;
};

class WebStreamsRealmState final : public js_runtime::HostModuleState {
public:
    explicit WebStreamsRealmState(js_runtime::ValueHandle internals) : internals_(std::move(internals)) {}
    [[nodiscard]] const js_runtime::ValueHandle& internals() const noexcept { return internals_; }

private:
    js_runtime::ValueHandle internals_;
};

// std::invalid_argument "Host module state type does not match registration" without the module.
[[nodiscard]] js_runtime::ValueHandle webStreamsInternals(js_runtime::Realm& realm);

// The outcome of one push or finish of a codec.
struct WebCompressionResult {
    std::vector<std::vector<std::uint8_t>> chunks; // output in order, each 1 to 65,536 bytes
    std::string error;                             // empty when there is none
    bool ended = false;                            // the end of the compressed stream was reached
};

// One zlib stream, on the realm's owner thread.
class WebCompressionCodec {
public:
    // std::invalid_argument for an unknown format, std::runtime_error when zlib cannot start.
    WebCompressionCodec(bool compress, std::string format);
    ~WebCompressionCodec();
    WebCompressionCodec(const WebCompressionCodec&) = delete;
    WebCompressionCodec& operator=(const WebCompressionCodec&) = delete;

    [[nodiscard]] WebCompressionResult push(std::span<const std::uint8_t> bytes);
    [[nodiscard]] WebCompressionResult finish();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

class WebCompressionRealmState final : public js_runtime::HostModuleState {
public:
    // The new id; std::runtime_error "Codec id exhausted" once 4,294,967,295 ids are spent.
    std::uint32_t create(bool compress, std::string format);
    // NativeError TypeError "Compression codec was released" for an unknown id.
    WebCompressionCodec& get(std::uint32_t id);
    void release(std::uint32_t id);
    void releaseAll();
    [[nodiscard]] std::size_t size() const noexcept { return codecs_.size(); }
    // For tests of the exhaustion path.
    void setNextIdForTesting(std::uint32_t id) noexcept { nextId_ = id; }

private:
    std::uint32_t nextId_ = 0;
    std::unordered_map<std::uint32_t, std::unique_ptr<WebCompressionCodec>> codecs_;
};

class WebCompressionHostModule final : public js_runtime::HostModule {
public:
    static constexpr std::string_view ModuleName = "web-compression";

    [[nodiscard]] std::string_view name() const override { return ModuleName; }
    [[nodiscard]] std::span<const std::string_view> dependencies() const override;
    [[nodiscard]] std::unique_ptr<js_runtime::HostModuleState> install(js_runtime::Realm& realm) const override;
    void teardown(js_runtime::Realm& realm, js_runtime::HostModuleState& state) const override;
};

namespace detail {
std::string_view webStreamsPrelude() noexcept;
std::string_view webStreamsPreludeSourceUrl() noexcept;
std::string_view webStreamsPreludeSourceSha256() noexcept;
std::string_view webCompressionPrelude() noexcept;
std::string_view webCompressionPreludeSourceUrl() noexcept;
std::string_view webCompressionPreludeSourceSha256() noexcept;
} // namespace detail

} // namespace tovarin::web_streams

#pragma once

// The "packaged-fetch" host module: per realm, one fetch worker thread that
// answers lookups and body reads from the packaged content source, settling
// the script's promises in order through the realm's completion port, and the
// realm's object URL registry. Installing it runs the prelude that gives the
// realm fetch, Request, Response, Headers, Blob, File, URL, URLSearchParams,
// TextEncoder, TextDecoder and location over those natives.

#include "tovarin/bundle_loader/PackagedContentSource.h"
#include "tovarin/js_runtime/HostModule.h"

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tovarin::image_loader {
struct DecodedImage;
}

namespace tovarin::bundle_loader {

using PreparedContentReader =
    std::function<os::Expected<std::shared_ptr<const std::vector<std::byte>>, BundleReadError>(
        std::string_view)>;

// The image the host already decoded for a logical path, or nothing. Any thread.
using PreparedImageLookup =
    std::function<std::shared_ptr<const image_loader::DecodedImage>(std::string_view path)>;

using ChannelArtworkLookup = std::function<std::shared_ptr<const std::vector<std::byte>>(std::string_view)>;

// What the DOM's image decoding gets for a URL: the bytes, or why there are none.
struct PackagedImageSource {
    std::shared_ptr<const std::vector<std::byte>> bytes;
    // Set when the host decoded the file ahead; the bytes stay the file's.
    std::shared_ptr<const image_loader::DecodedImage> decoded;
    std::string url;
    bool channelArtwork = false;
    // Carried unchanged into the decoded-image cache entry of the URL.
    std::array<std::byte, 48> sourceDetails{};
    std::string mimeType; // the manifest's type of the file; empty when unknown
};
struct PackagedImageSourceError {
    std::string message;
    std::string url;
    std::string reason; // "packaged-image-object-url", "-security", "-not-found", "-integrity", "-io"
    bool readFailure = false;
};
using PackagedImageSourceResolver =
    std::function<os::Expected<PackagedImageSource, PackagedImageSourceError>(std::string_view url)>;

// Jobs that may wait for the worker at once; the one being served is not counted.
inline constexpr std::size_t kPackagedFetchQueueLimit = 1024;

class PackagedFetchRealmState final : public js_runtime::HostModuleState {
public:
    class Impl;
    explicit PackagedFetchRealmState(std::unique_ptr<Impl> impl);
    ~PackagedFetchRealmState() override;
    // Clears the object URLs and stops the worker; queued jobs stay unsettled.
    void close() noexcept;
    [[nodiscard]] std::size_t objectUrlCount() const;
    // Callable from any thread (the DOM's image-decode thread); object URLs are this realm's.
    [[nodiscard]] PackagedImageSourceResolver imageSourceResolver() const;

private:
    std::unique_ptr<Impl> m_impl;
};

class PackagedFetchHostModule final : public js_runtime::HostModule {
public:
    struct Options {
        PreparedContentReader preparedContentReader;
        PreparedImageLookup preparedImageLookup;
        ChannelArtworkLookup channelArtworkLookup;
        std::shared_ptr<const PackagedContentSource> contentSource;
        std::string locationSearch;
        std::function<void()> requestReload;
    };

    PackagedFetchHostModule(std::shared_ptr<const InstalledBundle> bundle, Options options);

    [[nodiscard]] std::string_view name() const override { return "packaged-fetch"; }
    // "web-events" and "web-streams": the prelude builds bodies and abort on them.
    [[nodiscard]] std::span<const std::string_view> dependencies() const override;
    [[nodiscard]] std::unique_ptr<js_runtime::HostModuleState>
    install(js_runtime::Realm& realm) const override;
    void teardown(js_runtime::Realm& realm, js_runtime::HostModuleState& state) const override;

    [[nodiscard]] const std::shared_ptr<const PackagedContentSource>& contentSource() const noexcept {
        return m_options.contentSource;
    }

private:
    std::shared_ptr<const InstalledBundle> m_bundle;
    Options m_options;
};

} // namespace tovarin::bundle_loader

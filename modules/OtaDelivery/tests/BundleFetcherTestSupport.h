#pragma once

// A delivery origin on loopback nginx over HTTPS with a test CA, and releases made from generated
// bundles: objects under cas/sha256/, release manifests and the channel signed with keys that
// openssl made for this run. nginx logs every request with its Range header and bytes sent.

#include "OtaTestSupport.h"
#include "TestBundles.h"
#include "net/NetPeers.h"
#include "tovarin/ota_delivery/BundleFetcher.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tovarin::ota_testing {

inline constexpr const char* kChannel = "stable-c13";

struct PublishedRelease {
    std::string gameId;
    std::string version;
    std::uint64_t counter = 0;
    std::string identity; // computed by the bundle generator, not by the installer
    std::uint64_t totalBytes = 0;
    std::string manifestPath;
    std::uint64_t minimumReleaseCounter = 0; // listed in the channel when not 0
    std::optional<nlohmann::json> card;      // the channel entry's card
    std::map<std::string, std::string> objects; // digest -> bytes
};

struct AccessLine {
    std::string uri;
    std::string range;
    int status = 0;
    std::uint64_t bytes = 0;
};

class DeliveryOrigin {
public:
    // `objectRate`: nginx limit_rate for content objects ("" for none, "2m" ...). Without `tls` the
    // origin speaks plain HTTP (for the thread-sanitizer runs, which cannot see into libcrypto).
    explicit DeliveryOrigin(const std::string& objectRate = "", bool tls = true);
    bool ok() const { return nginx_ && nginx_->running() && signer_->ok() && untrusted_->ok(); }
    std::string problem() const {
        return !certs_->ok() ? certs_->error() : !nginx_ ? "no nginx" : !nginx_->running() ? nginx_->error() : "signer";
    }
    std::string baseUrl() const { return nginx_->url("/"); }
    const std::filesystem::path& root() const { return scratch_.path(); }
    std::filesystem::path stateRoot() const { return scratch_.path() / "state"; }
    std::filesystem::path originRoot() const { return scratch_.path() / "origin"; }
    const OpensslSigner& signer() const { return *signer_; }
    const OpensslSigner& untrusted() const { return *untrusted_; }
    const net_testing::TestCertificates& certs() const { return *certs_; }

    PublishedRelease publish(const bundle_loader::testing::TestBundle& bundle, const std::string& version,
                             std::uint64_t counter, const OpensslSigner* signer = nullptr,
                             std::optional<std::string> claimedIdentity = std::nullopt);
    // A bundle tree already written (game.json, provenance.json and its files) as a release.
    PublishedRelease publishTree(const std::filesystem::path& tree, const std::string& gameId,
                                 const std::string& identity, const std::string& version, std::uint64_t counter,
                                 const OpensslSigner* signer = nullptr);
    void publishChannel(const std::vector<PublishedRelease>& releases, std::uint64_t channelCounter,
                        std::int64_t expiresAt, const OpensslSigner* signer = nullptr);
    std::vector<AccessLine> accessLog() const;

    ota_delivery::BundleFetcherOptions options() const;

private:
    net_testing::ScratchDir scratch_;
    std::unique_ptr<net_testing::TestCertificates> certs_;
    std::unique_ptr<net_testing::NginxServer> nginx_;
    std::unique_ptr<OpensslSigner> signer_;
    std::unique_ptr<OpensslSigner> untrusted_;
};

// A game bundle with `extraBytes` bytes of data in one extra asset, so that releases differ.
bundle_loader::testing::TestBundle gameBundle(std::size_t extraBytes, char fill = 'x');

std::int64_t secondsNow();

// A lossless still WebP of the size, made by libwebp's encoder.
std::string encodeWebP(int width, int height, int seed = 0);

// An animated WebP of `frames` differing lossless frames, made by libwebp's animation encoder.
std::string encodeAnimatedWebP(int width, int height, int frames);

// A catalogue card whose cover lists these art references (`{"role": reference}`); a card is
// accepted only with both a "poster" and a "hero".
nlohmann::json cardWithCover(const nlohmann::json& art);

// The reference of art bytes announced at a size.
nlohmann::json artReference(const std::string& bytes, int width, int height);

// Polls `done` until it holds or 20 s pass.
bool waitUntil(const std::function<bool()>& done);

std::optional<ota_delivery::OtaInstallState> stateOf(const ota_delivery::BundleFetcher& fetcher,
                                                     const std::string& gameId);

// `du -cb` over every regular file under the directories (hard links counted once).
std::uint64_t duBytes(const std::vector<std::filesystem::path>& directories);

} // namespace tovarin::ota_testing

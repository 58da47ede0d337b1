/*
 * Builds a private delivery origin in a scratch directory and the releases, images and probes that
 * fetcher tests need. Publishing writes content objects named by their SHA-256, then a signed
 * release manifest, and finally a signed channel file that points to the manifests, so a release
 * must be published before a channel can list it. nginx serves that tree, and its access log is
 * parsed back into records that tests compare with the bytes they expected. options() ties a
 * fetcher to the same origin, trusted key and state directory. The remaining helpers generate
 * repeatable test data or wait for and measure a fetcher's results.
 */
#include "BundleFetcherTestSupport.h"

#include <fstream>
#include <webp/encode.h>
#include <webp/mux.h>
#include <sstream>
#include <stdlib.h>
#include <thread>

namespace tovarin::ota_testing {

namespace fs = std::filesystem;
using nlohmann::json;

DeliveryOrigin::DeliveryOrigin(const std::string& objectRate, bool tls) {
    fs::create_directories(scratch_.path() / "certs");
    certs_ = std::make_unique<net_testing::TestCertificates>(scratch_.path() / "certs");
    // Applies to the whole process and is inherited by forked children, so it is set before any
    // fetcher connects. A later origin overwrites it with its own CA.
    setenv("SSL_CERT_FILE", certs_->caCert.c_str(), 1);
    signer_ = std::make_unique<OpensslSigner>(scratch_.path() / "keys", "release-1");
    // Has the same key id as signer_ but a key directory of its own, and options() trusts only
    // signer_. An envelope from it therefore differs in the key, not in the id it names.
    untrusted_ = std::make_unique<OpensslSigner>(scratch_.path() / "other-keys", "release-1");
    fs::create_directories(originRoot() / "cas" / "sha256");
    fs::create_directories(originRoot() / "channels");
    fs::create_directories(originRoot() / "releases");
    // accessLog() splits on these bars and relies on this order and on there being four fields.
    const std::string logFormat = "log_format ota '$uri|$http_range|$status|$body_bytes_sent';";
    std::string directives = "    access_log " + (scratch_.path() / "nginx" / "access.log").string() + " ota;\n";
    // Only paths under /cas/ are slowed down; manifests and the channel still arrive at full
    // speed.
    if (!objectRate.empty()) directives += "    location /cas/ { limit_rate " + objectRate + "; }\n";
    // When the certificates fail, nginx_ stays null, which ok() and problem() test before using
    // it.
    if (certs_->ok())
        nginx_ = std::make_unique<net_testing::NginxServer>(scratch_.path() / "nginx", originRoot(), directives,
                                                            tls ? certs_.get() : nullptr, 0, logFormat);
}

PublishedRelease DeliveryOrigin::publish(const bundle_loader::testing::TestBundle& bundle, const std::string& version,
                                         std::uint64_t counter, const OpensslSigner* signer,
                                         std::optional<std::string> claimedIdentity) {
    const std::string gameId = bundle.manifest.at("id").get<std::string>();
    // The counter is part of the directory name, so releases of one game get separate trees. An
    // old tree of the same counter is removed first, because publishTree() lists every file it
    // finds and would include stale ones.
    const fs::path tree = scratch_.path() / "trees" / (gameId + "-" + std::to_string(counter));
    fs::remove_all(tree);
    bundle.write(tree);
    // A claimed identity replaces the computed one in the manifest and the channel while the files
    // stay the same, which lets a test publish a release whose identity does not match its
    // content.
    return publishTree(tree, gameId, claimedIdentity.value_or(bundle.identity()), version, counter, signer);
}

PublishedRelease DeliveryOrigin::publishTree(const fs::path& tree, const std::string& gameId, const std::string& identity,
                                             const std::string& version, std::uint64_t counter,
                                             const OpensslSigner* signer) {
    PublishedRelease release;
    release.gameId = gameId;
    release.version = version;
    release.counter = counter;
    release.identity = identity;
    json files = json::array();
    std::vector<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(tree))
        if (entry.is_regular_file()) paths.push_back(entry.path());
    // Directory iteration has no defined order; sorting gives equal trees the same file list.
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths) {
        const std::string bytes = readFile(path);
        const std::string digest = net_testing::sha256Hex(bytes);
        // Files with equal content share one object, while totalBytes counts each file. Two
        // identical files of 100 bytes give one object of 100 bytes and a totalBytes of 200.
        writeFile(originRoot() / "cas" / "sha256" / digest, bytes);
        release.objects[digest] = bytes;
        release.totalBytes += bytes.size();
        // Paths are relative to the tree and use forward slashes.
        files.push_back({{"path", path.lexically_relative(tree).generic_string()},
                         {"bytes", bytes.size()},
                         {"sha256", digest},
                         {"mime", ""}});
    }
    json payload = {{"schemaVersion", 1},
                    {"kind", "game-release"},
                    {"expiresAt", secondsNow() + 86'400},
                    {"gameId", release.gameId},
                    {"version", version},
                    {"releaseCounter", counter},
                    {"artifactIdentity", release.identity},
                    {"minContract", 13},
                    {"files", files},
                    {"totalBytes", release.totalBytes}};
    // Relative to the origin root, since publishChannel() copies it into the channel entry.
    // Publishing the same game and counter again replaces the manifest.
    release.manifestPath = "releases/" + release.gameId + "-" + std::to_string(counter) + ".json";
    writeFile(originRoot() / release.manifestPath, (signer ? *signer : *signer_).envelope(payload.dump()));
    return release;
}

// Replaces the whole channel file, so a release left out of the list disappears from the channel.
// The counter and the expiry, in seconds since the epoch, are taken as given, so a test can also
// publish an older or expired channel.
void DeliveryOrigin::publishChannel(const std::vector<PublishedRelease>& releases, std::uint64_t channelCounter,
                                    std::int64_t expiresAt, const OpensslSigner* signer) {
    json games = json::array();
    for (const PublishedRelease& release : releases) {
        games.push_back({{"gameId", release.gameId},
                         {"version", release.version},
                         {"releaseCounter", release.counter},
                         {"artifactIdentity", release.identity},
                         {"totalBytes", release.totalBytes},
                         {"minContract", 13},
                         {"releaseManifestPath", release.manifestPath}});
        // The two optional fields are left out entirely when unset, not written as 0 or null.
        if (release.minimumReleaseCounter != 0) games.back()["minimumReleaseCounter"] = release.minimumReleaseCounter;
        if (release.card) games.back()["card"] = *release.card;
    }
    json payload = {{"schemaVersion", 1}, {"kind", "channel"},           {"expiresAt", expiresAt},
                    {"channel", kChannel}, {"channelCounter", channelCounter}, {"games", games}};
    writeFile(originRoot() / "channels" / (std::string(kChannel) + ".json"),
              (signer ? *signer : *signer_).envelope(payload.dump()));
}

// Lines keep the order of the log, so a test can remember the size of the result and later look
// only at what was added. A missing log gives an empty list.
std::vector<AccessLine> DeliveryOrigin::accessLog() const {
    std::vector<AccessLine> lines;
    std::ifstream in(scratch_.path() / "nginx" / "access.log");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> parts;
        std::stringstream fields(line);
        std::string part;
        while (std::getline(fields, part, '|')) parts.push_back(part);
        if (parts.size() != 4) continue;
        // nginx writes "-" for an absent header, which becomes an empty range.
        // "/cas/sha256/ab|bytes=400-|206|600" turns into that URI, range "bytes=400-", status 206
        // and 600 bytes.
        lines.push_back({parts[0], parts[1] == "-" ? "" : parts[1], std::stoi(parts[2]), std::stoull(parts[3])});
    }
    return lines;
}

ota_delivery::BundleFetcherOptions DeliveryOrigin::options() const {
    ota_delivery::BundleFetcherOptions options;
    options.cdnBaseUrl = baseUrl();
    options.channel = kChannel;
    options.trustedKeys = {ota_delivery::OtaTrustedKey{signer_->keyId(), signer_->publicKey()}};
    // The fetcher and its installer must share this directory. Every call returns the same one, so
    // a second fetcher made from options() finds what the first left behind.
    options.stateRoot = stateRoot();
    options.installerOptions = bundle_loader::testing::testInstallerOptions(stateRoot());
    // Equals the minContract written into manifests and channel entries; raising only those would
    // ask for more than this fetcher offers.
    options.contract = 13;
    return options;
}

bundle_loader::testing::TestBundle gameBundle(std::size_t extraBytes, char fill) {
    auto bundle = bundle_loader::testing::TestBundle::make(bundle_loader::testing::BundleForm::profile3);
    std::string bytes(extraBytes, fill);
    // Stamps a letter on every 97th byte: offsets 0, 97 and 194 get a, b and c, and offset 2522
    // starts again at a. The result depends only on the arguments, so equal calls give equal
    // digests.
    for (std::size_t i = 0; i < bytes.size(); i += 97) bytes[i] = static_cast<char>('a' + (i / 97) % 26);
    bundle.addAsset("assets/data.bin", bytes, "application/octet-stream", "data");
    return bundle;
}

std::string encodeWebP(int width, int height, int seed) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    // The byte pattern wraps at 256 and is shifted by the seed, so images of one size differ
    // between seeds yet repeat exactly for the same seed.
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 37 + seed * 11);
    std::uint8_t* out = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &out);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    // The encoder allocated the buffer, so it is copied into the string and released with
    // libwebp's own function.
    WebPFree(out);
    return bytes;
}

// Returns an empty string when any encoder step fails, so callers can test for that.
std::string encodeAnimatedWebP(int width, int height, int frames) {
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options)) return {};
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
    WebPConfig config;
    WebPPicture picture;
    std::string bytes;
    if (encoder != nullptr && WebPConfigInit(&config) && WebPPictureInit(&picture)) {
        config.lossless = 1;
        // Must be set before WebPPictureAlloc(), which then allocates the argb plane that the loop
        // fills.
        picture.use_argb = 1;
        picture.width = width;
        picture.height = height;
        bool added = WebPPictureAlloc(&picture) != 0;
        for (int frame = 0; added && frame < frames; ++frame) {
            // Each frame differs, so that the encoder keeps every one.
            for (int i = 0; i < width * height; ++i)
                picture.argb[i] = 0xff000000u | static_cast<std::uint32_t>((i * 37 + frame * 91) & 0xffffff);
            added = WebPAnimEncoderAdd(encoder, &picture, frame * 100, &config) != 0;
        }
        WebPData data;
        WebPDataInit(&data);
        // The call without a picture ends the animation and gives the last frame its duration.
        // Three frames start at 0, 100 and 200 ms, and this marks the end at 300 ms.
        if (added && WebPAnimEncoderAdd(encoder, nullptr, frames * 100, nullptr) &&
            WebPAnimEncoderAssemble(encoder, &data))
            bytes.assign(reinterpret_cast<const char*>(data.bytes), data.size);
        WebPDataClear(&data);
        WebPPictureFree(&picture);
    }
    WebPAnimEncoderDelete(encoder);
    return bytes;
}

json cardWithCover(const json& art) {
    json cover = {{"hue", 120}, {"chroma", 0.2}};
    // Merged after the defaults, so an entry named "hue" or "chroma" in art would replace the
    // value above.
    for (auto it = art.begin(); it != art.end(); ++it) cover[it.key()] = it.value();
    return {{"cardCounter", 3},
            {"schemaVersion", 1},
            {"title", "Demo"},
            {"tagline", "A demo."},
            {"description", "A demo game."},
            {"feedbackEpoch", 1},
            {"requires", json::array()},
            {"tags", {"puzzle"}},
            {"age", "9+"},
            {"status", "playable"},
            {"controls", {{{"needs", {"pointer"}}}}},
            {"cover", cover}};
}

// Digest and length come from the bytes, but width and height are taken as announced without
// decoding the image, so a test can announce a size the image does not have.
json artReference(const std::string& bytes, int width, int height) {
    return {{"sha256", net_testing::sha256Hex(bytes)}, {"bytes", bytes.size()}, {"mime", "image/webp"},
            {"width", width}, {"height", height}, {"focusX", 50}, {"focusY", 50}};
}

std::int64_t secondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool waitUntil(const std::function<bool()>& done) {
    // The steady clock keeps the limit independent of changes to the system time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last check after the deadline, for a condition that became true during the final sleep.
    return done();
}

std::optional<ota_delivery::OtaInstallState> stateOf(const ota_delivery::BundleFetcher& fetcher,
                                                     const std::string& gameId) {
    for (const auto& state : fetcher.installStates())
        if (state.gameId == gameId) return state;
    return std::nullopt;
}

std::uint64_t duBytes(const std::vector<fs::path>& directories) {
    // The argument after the script becomes $0, so "$@" holds just the directories and their names
    // need no quoting. Feeding all files to a single du lets it recognise hard links across
    // directories too.
    std::vector<std::string> argv{"sh", "-c", "find \"$@\" -type f -print0 2>/dev/null | du -cb --files0-from=- | tail -n 1",
                                  "du"};
    bool any = false;
    for (const fs::path& directory : directories) {
        if (fs::exists(directory)) {
            argv.push_back(directory.string());
            any = true;
        }
    }
    // Without any path, GNU find would search the current directory, so nothing is run when no
    // directory exists.
    if (!any) return 0;
    auto result = net_testing::runCommand(argv);
    // stoull stops at the first character that is not a digit: "4096", a tab and "total" give
    // 4096.
    return std::stoull(result.output);
}

} // namespace tovarin::ota_testing

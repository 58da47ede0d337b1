#pragma once

// The signed documents of the content-delivery origin: the channel manifest with its game cards and
// the release manifest of one game release. Both arrive as a "tovarin-signed/1" envelope whose
// payload is verified against the release trust root before a byte of it is believed. Every reader
// is a pure function of its arguments and may run on any thread.

#include "os/Expected.h"
#include "tovarin/ota_delivery/ReleaseTrustRoot.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::ota_delivery {

enum class OtaManifestErrorCode : std::uint32_t {
    MalformedEnvelope = 0,
    UnsupportedEnvelope = 1,
    UntrustedKey = 2,
    BadSignature = 3,
    MalformedPayload = 4,
    UnsupportedSchema = 5,
    InvalidManifest = 6,
    DuplicateEntry = 7,
    RolledBack = 8,
    UnsupportedContract = 9,
    WrongChannel = 10,
};

struct OtaManifestError {
    OtaManifestErrorCode code = OtaManifestErrorCode::MalformedEnvelope;
    std::string message;
};

// What a signed document is checked against; views only, built by the caller just before a parse.
struct OtaVerificationContext {
    std::span<const OtaTrustedKey> trustedKeys;
    std::uint32_t contract = 0;
    // The lowest counter still accepted; none means no floor.
    std::optional<std::uint64_t> minimumCounter;
    // Seconds since the Unix epoch at which expiry is judged; none reads the system clock.
    std::optional<std::int64_t> now;
    // Only for readers of a stored copy that judge its freshness themselves: a replayed live
    // document must never be taken once its `expiresAt` has passed.
    bool allowExpired = false;
};

inline constexpr std::string_view kEnvelopeFormat = "tovarin-signed/1";
inline constexpr std::string_view kSignatureAlgorithm = "ed25519";
inline constexpr std::string_view kChannelKind = "channel";
inline constexpr std::string_view kReleaseKind = "game-release";

// Standard base64 with "=" padding, nothing else allowed (no blanks, no line breaks, no URL
// alphabet). Empty optional for any breach; the empty text decodes to no bytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

struct OtaArtRef {
    std::string role;
    std::string sha256;
    std::uint64_t bytes = 0;
    std::string mime;
    std::uint32_t width = 0;  // pixels; 0 for a trailer
    std::uint32_t height = 0; // pixels; 0 for a trailer
    bool ready = false;       // set by the offers on their copies, never by the parser

    friend bool operator==(const OtaArtRef&, const OtaArtRef&) = default;
};

struct OtaChannelCard {
    std::uint64_t cardCounter = 0;
    // The card without `cardCounter`, as compact JSON with members in byte order.
    std::string document;
    std::vector<OtaArtRef> art;
};

struct OtaChannelGame {
    std::string gameId;
    std::string version;
    std::uint64_t releaseCounter = 0;
    std::string artifactIdentity;
    std::uint64_t totalBytes = 0;
    std::uint32_t minContract = 0;
    std::string releaseManifestPath;
    std::uint64_t minimumReleaseCounter = 0;
    std::optional<std::uint64_t> listedAt; // seconds
    std::optional<OtaChannelCard> card;
};

struct OtaChannelManifest {
    std::string channel;
    std::uint64_t channelCounter = 0;
    std::vector<OtaChannelGame> games;
};

struct OtaReleaseFile {
    std::string path;
    std::uint64_t bytes = 0;
    std::string sha256;
    std::string mime;
};

struct OtaReleaseManifest {
    std::string gameId;
    std::string version;
    std::uint64_t releaseCounter = 0;
    std::string artifactIdentity;
    std::uint32_t minContract = 0;
    std::uint64_t totalBytes = 0;
    std::vector<OtaReleaseFile> files;
};

inline constexpr std::size_t kMaxChannelGames = 4096;
inline constexpr std::size_t kMaxReleaseFiles = 65536;
// The largest envelope a reader is handed: a release of the most files the contract allows, each
// with a long path, still fits, and the download that fetches one is capped at it.
inline constexpr std::uint64_t kMaxSignedDocumentBytes = 64ull * 1024 * 1024;

[[nodiscard]] os::Expected<OtaChannelManifest, OtaManifestError>
parseOtaChannelManifest(std::string_view envelope, std::string_view expectedChannel,
                        const OtaVerificationContext& context);

[[nodiscard]] os::Expected<OtaReleaseManifest, OtaManifestError>
parseOtaReleaseManifest(std::string_view envelope, const OtaVerificationContext& context);

} // namespace tovarin::ota_delivery

/*
 * Turns signed native feed and release texts into checked structures and picks the release to
 * install. Both parsers first pass their text to `open`, which decodes the envelope, checks
 * signatures against the caller's trusted keys and only then parses the payload as JSON. They then
 * test the payload's fields in stages and stop at the first failure with an error code. The feed
 * parser accepts the multi-signature envelope, the release parser the single-signature one.
 * `chooseNativeRelease` works on a parsed feed and relies on the bridge order established there.
 * No state is kept between calls; the clock, counters and keys come in through the verification
 * context.
 */
#include "tovarin/ota_delivery/NativeFeed.h"

#include "os/Ed25519.h"
#include "os/Sha256.h"
#include "tovarin/bundle_loader/ContentPaths.h"
#include "tovarin/bundle_loader/StrictJson.h"

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <utility>

namespace tovarin::ota_delivery {
namespace {

using Code = OtaManifestErrorCode;
template <typename T>
using Result = os::Expected<T, OtaManifestError>;

os::Unexpected<OtaManifestError> bad(Code code, std::string message) {
    return os::Unexpected(OtaManifestError{code, std::move(message)});
}

// Result of a verified envelope. The hash covers the decoded payload bytes, not the envelope text,
// so re-wrapping or re-signing the same payload leaves it unchanged.
struct Opened {
    nlohmann::json payload;
    std::string keyId;
    std::string payloadSha256;
};

// A missing field, a wrong type and a parent that isn't an object all give nullopt, so callers can
// pass unchecked array elements straight in.
std::optional<std::string> stringField(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Accepts only values the JSON library holds as unsigned integers. A negative number, a fraction
// or a quoted number gives nullopt instead of being converted.
std::optional<std::uint64_t> uintField(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(name);
    if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
    return found->get<std::uint64_t>();
}

// Requires one to eight distinct, non-empty strings and keeps their order. A single bad or
// repeated element discards the whole list rather than being skipped.
std::optional<std::vector<std::string>> keysField(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find("trustsKeyIds");
    if (found == object.end() || !found->is_array() || found->empty() || found->size() > 8) return std::nullopt;
    std::vector<std::string> keys;
    std::set<std::string> seen;
    for (const nlohmann::json& element : *found) {
        if (!element.is_string() || element.get_ref<const std::string&>().empty()) return std::nullopt;
        if (!seen.insert(element.get<std::string>()).second) return std::nullopt;
        keys.push_back(element.get<std::string>());
    }
    return keys;
}

bool validPlatform(std::string_view text) {
    return text == "linux-x86_64" || text == "linux-aarch64" || text == "windows-x86_64" ||
           text == "windows-aarch64" || text == "macos-universal";
}

// Whole seconds since the epoch, taken from the context when it supplies a time, else from the
// system clock. Negative times become 0, because a cast to unsigned would wrap them to a huge
// value and make everything look expired.
std::uint64_t nowSeconds(const OtaVerificationContext& context) {
    if (context.now) return *context.now < 0 ? 0 : static_cast<std::uint64_t>(*context.now);
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 1'000'000'000;
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// Returns a view, not a copy, so the vector must outlive the span.
std::span<const std::byte> bytesOf(const std::vector<std::uint8_t>& bytes) {
    return std::as_bytes(std::span(bytes));
}

// The signature is checked over the decoded payload bytes, not over their base64 text. Text that
// doesn't decode to exactly 64 bytes, the Ed25519 signature size, fails before the verifier is
// called.
bool verifies(const OtaTrustedKey& key, const std::vector<std::uint8_t>& payload, std::string_view signatureText) {
    const auto signature = decodeBase64(signatureText);
    if (!signature || signature->size() != 64) return false;
    return os::ed25519Verify(bytesOf(key.publicKey), bytesOf(payload), bytesOf(*signature)).has_value();
}

// `requiredSigners` matters only for the multi-signature form.
Result<Opened> open(std::string_view text, const OtaVerificationContext& context, bool multi,
                    std::size_t requiredSigners) {
    const std::optional<nlohmann::json> envelope = bundle_loader::parseStrictJson(text);
    if (!envelope || !envelope->is_object()) return bad(Code::MalformedEnvelope, "Invalid native signed envelope.");
    // An absent field is an empty optional, which compares unequal to the expected string, so
    // missing and wrong values are refused alike. The format must also match the form the caller
    // asked for: a single-signature envelope can't stand in for a multi-signature one.
    if (stringField(*envelope, "format") != std::string(multi ? "tovarin-signed-multi/1" : "tovarin-signed/1") ||
        stringField(*envelope, "algorithm") != std::string("ed25519"))
        return bad(Code::MalformedEnvelope, "Invalid native signed envelope.");
    const std::optional<std::string> payloadText = stringField(*envelope, "payload");
    std::optional<std::vector<std::uint8_t>> payload;
    if (payloadText) payload = decodeBase64(*payloadText);
    if (!payload) return bad(Code::MalformedEnvelope, "Invalid native payload encoding.");

    // Both envelope forms are reduced to pairs of key id and signature text, so the verification
    // loop below serves both.
    std::vector<std::pair<std::string, std::string>> candidates;
    if (!multi) {
        const auto keyId = stringField(*envelope, "keyId");
        const auto signature = stringField(*envelope, "signature");
        // Signature encoding is tested here, ahead of verification, so undecodable text is
        // reported as a malformed envelope and not as a bad signature.
        if (!keyId || keyId->empty() || !signature || !decodeBase64(*signature))
            return bad(Code::MalformedEnvelope, "Invalid native manifest signature.");
        candidates.emplace_back(*keyId, *signature);
    } else {
        const auto list = envelope->find("signatures");
        if (list == envelope->end() || !list->is_array() || list->empty() || list->size() > 8)
            return bad(Code::MalformedEnvelope, "Invalid native signature list.");
        std::set<std::string> seen;
        for (const nlohmann::json& element : *list) {
            const auto keyId = stringField(element, "keyId");
            const auto signature = stringField(element, "signature");
            // One malformed or repeated entry rejects the entire envelope, even if the other
            // signatures would have been enough.
            if (!keyId || keyId->empty() || !seen.insert(*keyId).second || !signature || !decodeBase64(*signature))
                return bad(Code::MalformedEnvelope, "Invalid or duplicate native signature.");
            candidates.emplace_back(*keyId, *signature);
        }
    }

    // A signer is a public key: one key listed under two ids signs once.
    std::optional<std::string> verifiedKeyId;
    // Holds key bytes rather than ids. If ids A and B both map to the same public key and both
    // verify, the set has size 1, which falls short when two signers are needed.
    std::set<std::vector<std::uint8_t>> signingKeys;
    // A request for zero signers is raised to one, so an envelope with no verifying signature
    // can't pass.
    const std::size_t needed = multi ? std::max<std::size_t>(requiredSigners, 1) : 1;
    for (const auto& [keyId, signature] : candidates) {
        for (const OtaTrustedKey& key : context.trustedKeys) {
            // Several trusted keys may share an id, so the search goes on past a key that fails.
            // Keys that aren't 32 bytes long are passed over.
            if (key.keyId != keyId || key.publicKey.size() != 32) continue;
            if (verifies(key, *payload, signature)) {
                // The first candidate to verify, in envelope order, supplies the reported key id.
                if (!verifiedKeyId) verifiedKeyId = keyId;
                signingKeys.insert(key.publicKey);
                break;
            }
        }
        // Stops once the threshold is met, so later signatures are not checked. Before that point,
        // an unknown or failing signature is merely not counted.
        if (signingKeys.size() >= needed) break;
    }
    const std::size_t signers = signingKeys.size();
    if (!verifiedKeyId) return bad(Code::BadSignature, "No trusted native signature verifies.");
    if (signers < needed) return bad(Code::BadSignature, "Too few trusted native signatures verify.");

    // The payload is parsed only after enough signatures verify, and from the same bytes that were
    // signed and are hashed below.
    const std::string_view payloadBytes(reinterpret_cast<const char*>(payload->data()), payload->size());
    std::optional<nlohmann::json> document = bundle_loader::parseStrictJson(payloadBytes);
    if (!document || !document->is_object()) return bad(Code::MalformedPayload, "Invalid native payload JSON.");
    return Opened{std::move(*document), *verifiedKeyId, os::sha256(bytesOf(*payload))};
}

// Reads one release entry, used for both the current release and the bridges. Any missing or
// invalid field makes the whole entry nullopt, and the caller chooses the error.
std::optional<OtaNativeFeedEntry> entry(const nlohmann::json& object, std::string_view platform) {
    const auto releaseCounter = uintField(object, "releaseCounter");
    const auto providesContract = uintField(object, "providesContract");
    const auto totalBytes = uintField(object, "totalBytes");
    const auto version = stringField(object, "version");
    const auto signerKeyId = stringField(object, "signerKeyId");
    const auto manifest = stringField(object, "manifest");
    const auto manifestSha256 = stringField(object, "manifestSha256");
    auto trustsKeyIds = keysField(object);
    if (!releaseCounter || !providesContract || !totalBytes || !version || !signerKeyId || !manifest ||
        !manifestSha256 || !trustsKeyIds)
        return std::nullopt;
    // The upper limit on the contract number is the largest 32-bit value, which keeps the
    // narrowing cast below lossless.
    if (*releaseCounter == 0 || *providesContract == 0 || *providesContract > 4294967295ull || version->empty() ||
        signerKeyId->empty() || !os::isLowercaseHex(*manifestSha256, 64))
        return std::nullopt;
    // The manifest path must equal the one derived from platform and counter. For linux-x86_64 and
    // counter 42 that is "native/manifests/linux-x86_64/42.json", so an entry can't point at
    // another release's path.
    if (*manifest != "native/manifests/" + std::string(platform) + "/" + std::to_string(*releaseCounter) + ".json")
        return std::nullopt;
    return OtaNativeFeedEntry{*releaseCounter,
                              *version,
                              *signerKeyId,
                              std::move(*trustsKeyIds),
                              static_cast<std::uint32_t>(*providesContract),
                              *totalBytes,
                              *manifest,
                              *manifestSha256};
}

// Folds A to Z only and ignores the locale. Bytes of non-ASCII characters pass through unchanged,
// so names differing only in the case of such letters still count as different.
char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string folded(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = foldAscii(c);
    return out;
}

bool hex64(const std::optional<std::string>& text) { return text && os::isLowercaseHex(*text, 64); }

} // namespace

namespace native_rules {

// Adds stricter limits to the shared relative-path check: at most 4096 bytes in total, 255 per
// component, no control characters, and no component that uses a reserved name.
bool safePath(std::string_view path) {
    if (path.size() > 4096 || !bundle_loader::isSafeRelativePosixPath(path)) return false;
    // The unsigned type matters: with a signed char, UTF-8 bytes from 0x80 up would be negative
    // and be refused as control characters.
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    std::size_t start = 0;
    // The `<=` gives an empty last component its turn. For "a/", the second pass starts at 2,
    // equal to the size, sees an empty component and refuses the path. For "a/b", start ends at 4,
    // past the size of 3.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(start, end - start);
        // Windows drops trailing dots and spaces from names, so "app." and "app" could land on the
        // same file there. The rule applies on every platform.
        if (component.empty() || component.size() > 255 || component.back() == '.' || component.back() == ' ')
            return false;
        // Reserved names are compared after folding and at every depth, so "data/Boot-V1.json" is
        // refused too.
        const std::string name = folded(component);
        if (name == "boot-v1.json" || name == "pending-v1.json" || name == "owner-v1.json" ||
            name == "manifest-v1.json" || name == "complete-v1")
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace native_rules

// Checks run from envelope to fields and expiry, then channel and platform, rollback, the current
// entry and finally the bridges. The first failure decides the error code, so reordering the steps
// changes what callers see.
os::Expected<OtaNativeFeed, OtaManifestError> parseOtaNativeFeed(std::string_view text, std::string_view channel,
                                                                 std::string_view platform,
                                                                 const OtaVerificationContext& context,
                                                                 std::size_t requiredSigners) {
    auto opened = open(text, context, true, requiredSigners);
    if (!opened) return os::Unexpected(std::move(opened).error());
    const nlohmann::json& payload = opened->payload;
    const auto schemaVersion = uintField(payload, "schemaVersion");
    const auto feedCounter = uintField(payload, "feedCounter");
    const auto expiresAt = uintField(payload, "expiresAt");
    const auto minimumReleaseCounter = uintField(payload, "minimumReleaseCounter");
    const auto kind = stringField(payload, "kind");
    const auto releaseChannel = stringField(payload, "releaseChannel");
    const auto feedPlatform = stringField(payload, "platform");
    const auto fields = [] { return bad(Code::MalformedPayload, "Invalid native feed fields."); };
    if (schemaVersion != 1u || kind != std::string("native-feed") || !releaseChannel || !feedPlatform ||
        !feedCounter || !expiresAt)
        return fields();
    // The expiry second itself is already too late: with `expiresAt` 1000, time 999 passes and
    // 1000 fails. Expiry gives the same error as a bad field.
    if (!(nowSeconds(context) < *expiresAt) || !minimumReleaseCounter) return fields();
    const auto current = payload.find("current");
    const auto bridges = payload.find("bridges");
    if (current == payload.end() || bridges == payload.end() || !bridges->is_array()) return fields();
    if (*releaseChannel != channel || *feedPlatform != platform)
        return bad(Code::WrongChannel, "Native feed channel or platform mismatch.");
    if (!validPlatform(*feedPlatform) || (*releaseChannel != "stable" && *releaseChannel != "dev"))
        return bad(Code::InvalidManifest, "Invalid native feed channel or platform.");
    // An equal counter is accepted, so the same feed can be read again; only a lower one counts as
    // a rollback.
    if (context.minimumCounter && *feedCounter < *context.minimumCounter)
        return bad(Code::RolledBack, "Native feed counter rolled back.");
    auto currentEntry = entry(*current, *feedPlatform);
    // The floor is inclusive: a current release whose counter equals the minimum is accepted.
    if (!currentEntry || currentEntry->releaseCounter < *minimumReleaseCounter || bridges->size() > 64)
        return bad(Code::InvalidManifest, "Invalid current native release or floor.");
    OtaNativeFeed feed{*releaseChannel, *feedPlatform, *feedCounter, *expiresAt, *minimumReleaseCounter,
                       std::move(*currentEntry), {}};
    std::set<std::uint64_t> seen{feed.current.releaseCounter};
    for (const nlohmann::json& element : *bridges) {
        auto bridge = entry(element, *feedPlatform);
        // Bridges must be strictly descending and below the current release. With current 50, the
        // list 40, 30 passes, while 30, 40 or 40, 40 or a leading 50 is refused. The empty test
        // must come before `back()`, which is undefined on an empty vector.
        if (!bridge || bridge->releaseCounter >= feed.current.releaseCounter || seen.contains(bridge->releaseCounter) ||
            (!feed.bridges.empty() && bridge->releaseCounter >= feed.bridges.back().releaseCounter))
            return bad(Code::InvalidManifest, "Invalid native bridge ordering.");
        seen.insert(bridge->releaseCounter);
        feed.bridges.push_back(std::move(*bridge));
    }
    return feed;
}

// Takes a single-signature envelope and returns a manifest only if every listed file passes.
// Nothing partial is returned, as an error discards the manifest being built.
os::Expected<OtaNativeReleaseManifest, OtaManifestError>
parseOtaNativeReleaseManifest(std::string_view text, const OtaVerificationContext& context) {
    auto opened = open(text, context, false, 1);
    if (!opened) return os::Unexpected(std::move(opened).error());
    const nlohmann::json& payload = opened->payload;
    const auto schemaVersion = uintField(payload, "schemaVersion");
    const auto releaseCounter = uintField(payload, "releaseCounter");
    const auto providesContract = uintField(payload, "providesContract");
    const auto totalBytes = uintField(payload, "totalBytes");
    const auto expiresAt = uintField(payload, "expiresAt");
    const auto kind = stringField(payload, "kind");
    const auto platform = stringField(payload, "platform");
    const auto version = stringField(payload, "version");
    const auto entryPath = stringField(payload, "entry");
    auto trustsKeyIds = keysField(payload);
    const auto files = payload.find("files");
    // Order matters within this condition: each optional is tested for presence before it is
    // dereferenced, and `files` is compared with `end()` before it is used.
    if (schemaVersion != 1u || kind != std::string("native-release") || !platform || !validPlatform(*platform) ||
        !releaseCounter || *releaseCounter == 0 || !version || version->empty() || !providesContract ||
        *providesContract == 0 || *providesContract > 4294967295ull || !entryPath ||
        !native_rules::safePath(*entryPath) || !totalBytes || !expiresAt || !(nowSeconds(context) < *expiresAt) ||
        !trustsKeyIds || files == payload.end() || !files->is_array() || files->empty() || files->size() > 32768)
        return bad(Code::MalformedPayload, "Invalid native release fields.");
    if (context.minimumCounter && *releaseCounter < *context.minimumCounter)
        return bad(Code::RolledBack, "Native release counter rolled back.");

    // Windows and macOS file systems ignore case by default, so "Lib/a" and "lib/a" would
    // overwrite each other there. They are refused as duplicates on those platforms and allowed on
    // Linux.
    const bool foldCase = platform->starts_with("windows-") || platform->starts_with("macos-");
    const std::string fixedEntry = platform->starts_with("windows-") ? "entry-v1.exe" : "entry-v1";
    OtaNativeReleaseManifest manifest;
    // Keeps the exact spelling for the entry lookups after the loop; the folded set serves only to
    // detect collisions.
    std::set<std::string, std::less<>> seen;
    std::set<std::string, std::less<>> foldedSeen;
    std::uint64_t total = 0;
    for (const nlohmann::json& element : *files) {
        const auto path = stringField(element, "path");
        const auto bytes = uintField(element, "bytes");
        const auto sha256 = stringField(element, "sha256");
        const auto mode = uintField(element, "mode");
        const auto badFile = [] { return bad(Code::InvalidManifest, "Invalid native release file."); };
        if (!path || !native_rules::safePath(*path)) return badFile();
        if (!seen.insert(*path).second || !foldedSeen.insert(foldCase ? folded(*path) : *path).second) return badFile();
        // Modes are plain decimal numbers in the JSON: 420 is octal 0644 and 493 is octal 0755. No
        // other mode is accepted.
        if (!bytes || !hex64(sha256) || !mode || (*mode != 420 && *mode != 493)) return badFile();
        // Tested before the addition, since an unsigned sum would wrap silently and could then
        // match a small declared total.
        if (total > UINT64_MAX - *bytes) return badFile();
        total += *bytes;
        manifest.files.push_back(OtaNativeReleaseFile{*path, *bytes, *sha256, static_cast<std::uint32_t>(*mode)});
    }
    // The declared total must equal the sum exactly: files of 100 and 250 bytes need 350. Both the
    // declared entry and the platform's fixed entry name must be listed, with exact case; they may
    // be the same file.
    if (total != *totalBytes || !seen.contains(*entryPath) || !seen.contains(fixedEntry))
        return bad(Code::InvalidManifest, "Native release total or entry is invalid.");
    for (const OtaNativeReleaseFile& file : manifest.files) {
        if ((file.path == *entryPath || file.path == fixedEntry) && file.mode != 493)
            return bad(Code::InvalidManifest, "Native entry must be executable.");
    }
    // The package is optional, but once the key is present it must be fully valid. A null or
    // non-object value yields no fields and so fails. The package key is derived from platform and
    // counter, like the manifest path in a feed entry.
    if (const auto package = payload.find("package"); package != payload.end()) {
        const auto key = stringField(*package, "key");
        const auto sha256 = stringField(*package, "sha256");
        const auto bytes = uintField(*package, "bytes");
        if (key != "native/packages/" + *platform + "/" + std::to_string(*releaseCounter) + ".zip" || !hex64(sha256) ||
            !bytes)
            return bad(Code::InvalidManifest, "Invalid native package.");
        manifest.package = OtaNativePackage{*key, *sha256, *bytes};
    }
    manifest.platform = *platform;
    manifest.releaseCounter = *releaseCounter;
    manifest.version = *version;
    manifest.providesContract = static_cast<std::uint32_t>(*providesContract);
    manifest.trustsKeyIds = std::move(*trustsKeyIds);
    manifest.entry = *entryPath;
    manifest.totalBytes = *totalBytes;
    manifest.expiresAt = *expiresAt;
    // The signer comes from the envelope signature that verified, not from a field in the payload.
    manifest.signerKeyId = opened->keyId;
    manifest.payloadSha256 = opened->payloadSha256;
    return manifest;
}

// Picks the highest release that is newer than the running one and signed by a trusted key.
// Running 10 and trusting only K1, with current 50 signed by K2 and bridges 40 and 30 signed by
// K1, the choice is 40. Returns nullopt if nothing qualifies.
std::optional<OtaNativeFeedEntry> chooseNativeRelease(const OtaNativeFeed& feed,
                                                      const std::set<std::string>& trustedSignerKeyIds,
                                                      std::uint64_t runningReleaseCounter) {
    std::optional<OtaNativeFeedEntry> choice;
    const auto qualifies = [&](const OtaNativeFeedEntry& candidate) {
        return trustedSignerKeyIds.contains(candidate.signerKeyId) && runningReleaseCounter < candidate.releaseCounter;
    };
    if (qualifies(feed.current)) choice = feed.current;
    for (const OtaNativeFeedEntry& bridge : feed.bridges) {
        // In a parsed feed every bridge is below the current release, so a qualifying current
        // release is not displaced here.
        if (qualifies(bridge) && (!choice || bridge.releaseCounter > choice->releaseCounter)) choice = bridge;
    }
    return choice;
}

} // namespace tovarin::ota_delivery

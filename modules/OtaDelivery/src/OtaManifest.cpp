/*
 * Turns a signed text envelope into a checked channel or release manifest, or into an error with a
 * code and message. Both parsers start with openPayload, which checks the envelope fields,
 * verifies the Ed25519 signature over the decoded payload bytes, and then parses those bytes and
 * checks schema, kind and expiry. The parsers then read the payload field by field and return at
 * the first error. Channel games are looser in part: an unusable id drops that game, and a bad
 * card or listedAt drops just that part. Two collections live for one channel parse and link its
 * games: the ids seen so far and the art digests of accepted cards.
 */
#include "tovarin/ota_delivery/OtaManifest.h"

#include "OtaManifestRules.h"
#include "StateFileText.h"

#include "os/Ed25519.h"
#include "os/Sha256.h"
#include "tovarin/bundle_loader/ContentPaths.h"
#include "tovarin/bundle_loader/StrictJson.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <spdlog/spdlog.h>

namespace tovarin::ota_delivery {

using manifest_rules::fail;
using manifest_rules::Result;
using Code = OtaManifestErrorCode;

namespace manifest_rules {

// Returns the bare Unexpected, not a Result, so one call can be returned from functions whose
// success types differ.
os::Unexpected<OtaManifestError> fail(OtaManifestErrorCode code, std::string message) {
    return os::Unexpected(OtaManifestError{code, std::move(message)});
}

// The pointer refers into the object passed in, so it is valid only while that document lives and
// is not changed. A value that is not an object gives the same error as an absent field.
Result<const nlohmann::json*> requireMember(const nlohmann::json& object, std::string_view name,
                                            OtaManifestErrorCode code) {
    if (object.is_object()) {
        const auto found = object.find(name);
        if (found != object.end()) return &*found;
    }
    return fail(code, "Manifest field is missing: " + std::string(name));
}

// Copies the text out, so the result does not depend on the JSON document. An empty string passes;
// callers that need content test for it themselves.
Result<std::string> requireString(const nlohmann::json& object, std::string_view name, OtaManifestErrorCode code) {
    auto member = requireMember(object, name, code);
    if (!member) return os::Unexpected(std::move(member).error());
    if (!(*member)->is_string()) return fail(code, "Manifest field is not a string: " + std::string(name));
    return (*member)->get<std::string>();
}

// Accepts what the JSON library stores as an unsigned integer: 7 passes, while -7, 7.0 and "7" are
// refused.
Result<std::uint64_t> requireUnsigned(const nlohmann::json& object, std::string_view name,
                                      OtaManifestErrorCode code) {
    auto member = requireMember(object, name, code);
    if (!member) return os::Unexpected(std::move(member).error());
    if (!(*member)->is_number_unsigned())
        return fail(code, "Manifest field is not a non-negative integer: " + std::string(name));
    return (*member)->get<std::uint64_t>();
}

// Checks for unknown names, not for absent ones: an empty object passes, and a value that is not
// an object fails. Required fields need their own test.
bool keysWithin(const nlohmann::json& value, const NameSet& allowed) {
    if (!value.is_object()) return false;
    for (const auto& item : value.items()) {
        if (!allowed.contains(item.key())) return false;
    }
    return true;
}

// True for a string of 1 to maximum characters; a value of another type gives false, so callers
// may use the text as a string after it succeeds.
bool textLength(const nlohmann::json& value, std::uint64_t maximum) {
    if (!value.is_string()) return false;
    std::uint64_t characters = 0;
    for (unsigned char c : value.get_ref<const std::string&>()) {
        // UTF-8 continuation bytes lie in 0x80 to 0xBF and are skipped, so code points are
        // counted, not bytes. An accented letter stored as C3 A9 adds 1: C3 counts and A9 does
        // not.
        if (c < 0x80 || c > 0xBF) ++characters;
    }
    return characters >= 1 && characters <= maximum;
}

// Refuses a document older than the one already accepted. An equal counter passes, so the same
// document can be read again: with a minimum of 7, 6 is refused and 7 is accepted. Without a
// minimum there is no limit.
Result<void> checkCounter(std::uint64_t counter, const OtaVerificationContext& context) {
    if (context.minimumCounter && counter < *context.minimumCounter) {
        return fail(Code::RolledBack, "Manifest counter " + std::to_string(counter) + " is older than the accepted " +
                                          std::to_string(*context.minimumCounter) + ".");
    }
    return {};
}

namespace {

std::int64_t systemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Exact ids only: an entry whose id is empty names no key and matches nothing.
const OtaTrustedKey* findKey(std::span<const OtaTrustedKey> keys, std::string_view keyId) {
    for (const OtaTrustedKey& key : keys) {
        // A key that is not 32 bytes long is passed over and the search goes on, so a later entry
        // with the same id can still match.
        if (!key.keyId.empty() && key.keyId == keyId && key.publicKey.size() == 32) return &key;
    }
    return nullptr;
}

// A view without a copy; the vector must outlive the span.
std::span<const std::byte> bytesOf(const std::vector<std::uint8_t>& bytes) {
    return std::as_bytes(std::span<const std::uint8_t>(bytes));
}

} // namespace

// Shared first stage of both manifest parsers. The order matters: the payload's JSON is not parsed
// until the signature over its bytes has been verified, so errors about payload content arise only
// for correctly signed text. The envelope's own fields are read before that and serve to choose
// the key and the bytes to verify.
Result<nlohmann::json> openPayload(std::string_view envelopeText, std::string_view expectedKind,
                                   const OtaVerificationContext& context) {
    const std::optional<nlohmann::json> envelope = bundle_loader::parseStrictJson(envelopeText);
    if (!envelope || !envelope->is_object()) return fail(Code::MalformedEnvelope, "Signed envelope is not a JSON object.");
    auto format = requireString(*envelope, "format", Code::MalformedEnvelope);
    if (!format) return os::Unexpected(std::move(format).error());
    // Format and algorithm are settled before anything is decoded, so an envelope of another kind
    // is reported as unsupported and not as bad base64 or a bad signature.
    if (*format != kEnvelopeFormat) return fail(Code::UnsupportedEnvelope, "Unsupported signed-envelope format: " + *format);
    auto algorithm = requireString(*envelope, "algorithm", Code::MalformedEnvelope);
    if (!algorithm) return os::Unexpected(std::move(algorithm).error());
    if (*algorithm != kSignatureAlgorithm)
        return fail(Code::UnsupportedEnvelope, "Unsupported signature algorithm: " + *algorithm);
    auto keyId = requireString(*envelope, "keyId", Code::MalformedEnvelope);
    if (!keyId) return os::Unexpected(std::move(keyId).error());
    // requireString accepts an empty string, so an empty key id is caught here and reported as a
    // malformed envelope, not as an unknown key.
    if (keyId->empty()) return fail(Code::MalformedEnvelope, "Signed envelope names no signing key.");
    auto payloadText = requireString(*envelope, "payload", Code::MalformedEnvelope);
    if (!payloadText) return os::Unexpected(std::move(payloadText).error());
    auto signatureText = requireString(*envelope, "signature", Code::MalformedEnvelope);
    if (!signatureText) return os::Unexpected(std::move(signatureText).error());
    const std::optional<std::vector<std::uint8_t>> payloadBytes = decodeBase64(*payloadText);
    if (!payloadBytes) return fail(Code::MalformedEnvelope, "Signed payload is not valid base64.");
    const std::optional<std::vector<std::uint8_t>> signature = decodeBase64(*signatureText);
    if (!signature) return fail(Code::MalformedEnvelope, "Signature is not valid base64.");

    // The envelope supplies just the id of a key. The key bytes come from the context, so an id
    // that is not listed there ends the check.
    const OtaTrustedKey* key = findKey(context.trustedKeys, *keyId);
    if (key == nullptr) return fail(Code::UntrustedKey, "Signed by a key this build does not accept: " + *keyId);
    auto verified = os::ed25519Verify(bytesOf(key->publicKey), bytesOf(*payloadBytes), bytesOf(*signature));
    if (!verified) return fail(Code::BadSignature, verified.error().message);

    // Parses the same bytes that were verified, without a copy or re-encoding. The view points
    // into payloadBytes, which must stay alive during the parse.
    const std::string_view payloadView(reinterpret_cast<const char*>(payloadBytes->data()), payloadBytes->size());
    std::optional<nlohmann::json> payload = bundle_loader::parseStrictJson(payloadView);
    if (!payload || !payload->is_object()) return fail(Code::MalformedPayload, "Signed payload is not a JSON object.");
    auto schema = requireUnsigned(*payload, "schemaVersion", Code::MalformedPayload);
    if (!schema) return os::Unexpected(std::move(schema).error());
    if (*schema != 1) return fail(Code::UnsupportedSchema, "Unsupported manifest schema version: " + std::to_string(*schema));
    auto kind = requireString(*payload, "kind", Code::MalformedPayload);
    if (!kind) return os::Unexpected(std::move(kind).error());
    // Channel and release documents pass through the same signature check, so kind is what keeps a
    // validly signed document of one type from being read as the other.
    if (*kind != expectedKind) {
        return fail(Code::MalformedPayload,
                    "Signed payload is a '" + *kind + "' where '" + std::string(expectedKind) + "' was requested.");
    }
    auto expires = requireMember(*payload, "expiresAt", Code::MalformedPayload);
    if (!expires) return os::Unexpected(std::move(expires).error());
    const nlohmann::json& expiresAt = **expires;
    // Signed and unsigned integers both pass here; 1.5 and "100" do not. The check runs even when
    // allowExpired is set, so the field must be present and well typed in either case.
    if (!expiresAt.is_number_integer()) return fail(Code::MalformedPayload, "Manifest field is not an integer: expiresAt");
    if (!context.allowExpired) {
        // A mirror must not be able to replay an old document for ever: once expired it is refused.
        const std::int64_t now = context.now.value_or(systemSeconds());
        // The JSON value may be held as unsigned or signed, and each is compared in its own type.
        // The now >= 0 test comes before the cast because a negative clock value would turn into a
        // huge unsigned number and look expired. Expiry is inclusive: with expiresAt 100, a now of
        // 99 passes and 100 is refused.
        const bool expired = expiresAt.is_number_unsigned()
                                 ? now >= 0 && static_cast<std::uint64_t>(now) >= expiresAt.get<std::uint64_t>()
                                 : now >= expiresAt.get<std::int64_t>();
        if (expired) return fail(Code::MalformedPayload, "Manifest has expired: " + expiresAt.dump());
    }
    // The explicit move hands over the JSON tree; returning *payload by itself would copy it.
    return std::move(*payload);
}

} // namespace manifest_rules

// Strict decoder: the length must be a multiple of 4, whitespace and other characters outside the
// alphabet are refused, and padding may stand only at the very end. Empty text gives an empty
// vector, which is a success and differs from nullopt.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // Built once, on first use. Maps a byte to its 6-bit value, or to -1 when it is not in the
    // alphabet; '=' is also -1 and is handled separately below.
    static const std::array<std::int8_t, 256> table = [] {
        std::array<std::int8_t, 256> t{};
        // Zero cannot mark an invalid byte because it is the value of 'A', so the table is filled
        // with -1 first.
        t.fill(-1);
        constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
        return t;
    }();
    std::vector<std::uint8_t> out;
    // Three bytes per group of four is the most that can come out; padding makes the result up to
    // two bytes shorter.
    out.reserve(text.size() / 4 * 3);
    for (std::size_t group = 0; group < text.size(); group += 4) {
        const bool last = group + 4 == text.size();
        // The cast to unsigned char keeps bytes above 0x7F from becoming a negative index.
        const auto value = [&](std::size_t i) { return table[static_cast<unsigned char>(text[group + i])]; };
        if (value(0) < 0 || value(1) < 0) return std::nullopt;
        std::size_t padding = 0;
        // One '=' means the group carries two bytes, two mean one byte. A '=' in the third place
        // without one in the fourth, as in "QQ=Q", falls to the other branch and is refused
        // because '=' maps to -1.
        if (text[group + 3] == '=') {
            if (!last) return std::nullopt;
            padding = 1;
            if (text[group + 2] == '=') padding = 2;
            else if (value(2) < 0) return std::nullopt;
        } else if (value(3) < 0 || value(2) < 0) {
            return std::nullopt;
        }
        // Padded places must count as zero: their table value of -1 would become all ones when
        // cast and overwrite the bits of the other characters.
        const std::uint32_t c3 = padding >= 2 ? 0 : static_cast<std::uint32_t>(value(2));
        const std::uint32_t c4 = padding >= 1 ? 0 : static_cast<std::uint32_t>(value(3));
        // Packs four 6-bit values into 24 bits, first character highest. For "QQ==", Q is 16, so
        // bits is 16 << 18 plus 16 << 12, which is 0x410000; the top byte 0x41 is the single byte
        // written.
        const std::uint32_t bits = static_cast<std::uint32_t>(value(0)) << 18 | static_cast<std::uint32_t>(value(1)) << 12 |
                                   c3 << 6 | c4;
        out.push_back(static_cast<std::uint8_t>(bits >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(bits));
    }
    return out;
}

namespace {

using manifest_rules::checkCounter;
using manifest_rules::keysWithin;
using manifest_rules::NameSet;
using manifest_rules::openPayload;
using manifest_rules::requireMember;
using manifest_rules::requireString;
using manifest_rules::requireUnsigned;
using manifest_rules::textLength;

// Up to this value a double holds each integer exactly, so a reader that keeps JSON numbers as
// doubles sees the same number.
constexpr std::uint64_t kMaxSafeInteger = 9007199254740991ull; // 2^53 - 1
constexpr std::size_t kMaxCardBytes = 8256;

bool lowerHex64(std::string_view text) { return os::isLowercaseHex(text, 64); }

// The type test comes first, so negative numbers, fractions and other types give false and the
// value is read only when it is unsigned.
bool unsignedAtMost(const nlohmann::json& value, std::uint64_t maximum) {
    return value.is_number_unsigned() && value.get<std::uint64_t>() <= maximum;
}

using state_file::member;

// One line without extra spaces. Invalid UTF-8 is written as the replacement character, where the
// library's default handling would throw.
std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Includes cardCounter because parseCard tests the whole card against this list before it removes
// that field.
const NameSet& allowedCard() {
    static const NameSet names{"cardCounter", "schemaVersion", "title",         "tagline",  "description",
                               "author",      "tags",          "age",           "status",   "feedbackEpoch",
                               "requires",    "controls",      "cover",         "web"};
    return names;
}

const NameSet& allowedCover() {
    static const NameSet names{"hue", "chroma", "accent", "poster", "hero", "logo", "backdrop", "screenshots", "trailer"};
    return names;
}

// Lowercase letters, digits and single inner hyphens: "co-op" passes, while "Co-op", "-coop" and
// "co--op" fail. The word "all" is refused as a tag.
bool validTag(const nlohmann::json& tag) {
    if (!tag.is_string()) return false;
    const std::string& text = tag.get_ref<const std::string&>();
    if (text.empty() || text == "all" || text.front() == '-' || text.back() == '-' || text.find("--") != std::string::npos)
        return false;
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}

// The reason the card's document breaks a rule, or nothing.
std::optional<std::string_view> invalidCardDocument(const nlohmann::json& card) {
    // Stands in for an absent field. Null fails the type tests below, so a missing required field
    // is refused by the same condition as a wrong one. It must outlive the references that get
    // returns.
    const nlohmann::json none;
    const auto get = [&](std::string_view name) -> const nlohmann::json& {
        const nlohmann::json* found = member(card, name);
        return found ? *found : none;
    };
    if (!textLength(get("title"), 80) || !textLength(get("tagline"), 140) || !textLength(get("description"), 2000))
        return "title, tagline, or description length";
    if (!unsignedAtMost(get("feedbackEpoch"), kMaxSafeInteger)) return "feedbackEpoch";
    // The list must be present even when nothing is needed: an empty array passes, and so does one
    // entry of "webgpu".
    const nlohmann::json& required = get("requires");
    if (!required.is_array() || required.size() > 1) return "requires";
    for (const nlohmann::json& entry : required) {
        if (entry != "webgpu") return "requires";
    }
    const nlohmann::json& tags = get("tags");
    if (!tags.is_array() || tags.empty() || tags.size() > 8) return "tags";
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (!validTag(tags[i])) return "tag";
        // Compares each tag with those before it, so a repeat is found at its second place. With
        // at most 8 tags that is no more than 28 comparisons.
        for (std::size_t j = 0; j < i; ++j) {
            if (tags[j] == tags[i]) return "tag";
        }
    }
    static const NameSet ages{"4+", "9+", "13+", "16+", "18+"};
    const nlohmann::json& age = get("age");
    if (!age.is_string() || !ages.contains(age.get_ref<const std::string&>())) return "age or status";
    const nlohmann::json& status = get("status");
    // Comparing a JSON value with a text of another type is simply unequal, so a missing or
    // numeric status is refused here without a separate type test.
    if (status != "playable" && status != "wip") return "age or status";
    // The author may be left out, but when present it needs at least one of its two names; an
    // empty object is refused.
    if (const nlohmann::json* author = member(card, "author")) {
        static const NameSet authorNames{"name", "x"};
        if (!keysWithin(*author, authorNames) || author->empty()) return "author";
        const nlohmann::json* name = member(*author, "name");
        const nlohmann::json* x = member(*author, "x");
        if ((name && !textLength(*name, 32)) || (x && !textLength(*x, 15))) return "author";
        // textLength has already shown that x is a string, which the get_ref below relies on.
        if (x) {
            std::string lower;
            for (char c : x->get_ref<const std::string&>()) {
                if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
                    return "author.x";
                // Folds A to Z by hand, without the locale, so that "Home" and "HOME" both match
                // the reserved word "home".
                lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
            }
            static const NameSet reserved{"home",  "explore", "notifications", "messages", "settings", "search",
                                          "i",     "intent",  "compose",       "login",    "signup"};
            if (reserved.contains(lower)) return "author.x reserved route";
        }
    }
    const nlohmann::json& controls = get("controls");
    if (!controls.is_array() || controls.empty() || controls.size() > 8) return "controls";
    static const NameSet controlNames{"needs", "limited"};
    for (const nlohmann::json& control : controls) {
        const nlohmann::json* needs = member(control, "needs");
        const nlohmann::json* limited = member(control, "limited");
        // limited is optional text of 1 to 120 characters; needs is required and holds one or two
        // entries.
        if (!keysWithin(control, controlNames) || !needs || !needs->is_array() || needs->empty() || needs->size() > 2 ||
            (limited && !textLength(*limited, 120)))
            return "controls entry";
        for (std::size_t i = 0; i < needs->size(); ++i) {
            const nlohmann::json& need = (*needs)[i];
            // There are at most two entries, so comparing the second with the first is enough to
            // find a repeat: ["touch", "touch"] is refused.
            if ((need != "pointer" && need != "touch") || (i == 1 && (*needs)[0] == need)) return "controls.needs";
        }
    }
    const nlohmann::json& cover = get("cover");
    const nlohmann::json* hue = member(cover, "hue");
    const nlohmann::json* chroma = member(cover, "chroma");
    // Hue is a half-open range, so 359.9 passes and 360 does not; chroma includes both ends, 0 and
    // 0.4.
    if (!cover.is_object() || !hue || !hue->is_number() || !chroma || !chroma->is_number() ||
        !(hue->get<double>() >= 0 && hue->get<double>() < 360) ||
        !(chroma->get<double>() >= 0 && chroma->get<double>() <= 0.4))
        return "cover hue or chroma";
    if (const nlohmann::json* accent = member(cover, "accent")) {
        if (!accent->is_string()) return "cover.accent";
        const std::string& text = accent->get_ref<const std::string&>();
        // The length test must come first: it guarantees that there is a character to drop and
        // that six remain. "#1a2b3c" passes and "#1A2B3C" does not.
        if (text.size() != 7 || text[0] != '#' || !os::isLowercaseHex(std::string_view(text).substr(1), 6))
            return "cover.accent";
    }
    if (const nlohmann::json* web = member(card, "web")) {
        static const NameSet webNames{"url", "launchMode"};
        const nlohmann::json* url = member(*web, "url");
        const nlohmann::json* mode = member(*web, "launchMode");
        if (!keysWithin(*web, webNames) || !url || !url->is_string() || !mode || !mode->is_string() ||
            (*mode != "iframe" && *mode != "navigate"))
            return "web";
        const std::string& text = url->get_ref<const std::string&>();
        const bool absolute = text.starts_with("https://");
        // A rooted path needs something after the slash, so "/" fails and "/play" passes. Two
        // leading slashes are refused because a browser reads what follows them as a host name,
        // not as a path.
        const bool rooted = text.starts_with("/") && text.size() > 1 && !text.starts_with("//");
        if (!absolute && !rooted) return "web.url";
    }
    return std::nullopt;
}

using ArtMap = std::map<std::string, OtaArtRef, std::less<>>;

// Compares the facts that must agree for one digest. The role is left out on purpose of the
// comparison, so one image may serve as both poster and hero.
bool sameFile(const OtaArtRef& a, const OtaArtRef& b) {
    return a.bytes == b.bytes && a.mime == b.mime && a.width == b.width && a.height == b.height;
}

// Checks one art reference and, on success, records it in cardArt and appends it to art. On
// failure neither is touched by this call, and channelArt is read but not written, so the caller
// can drop the card without undoing anything there.
bool readArtRef(const nlohmann::json& value, std::string_view role, ArtMap& cardArt, const ArtMap& channelArt,
                std::vector<OtaArtRef>& art) {
    const bool trailer = role == "trailer";
    static const NameSet imageNames{"sha256", "bytes", "mime", "width", "height", "focusX", "focusY"};
    static const NameSet trailerNames{"sha256", "bytes", "mime"};
    // The name list depends on the role, so a trailer that carries a width or a focus point is
    // refused, not ignored.
    if (!keysWithin(value, trailer ? trailerNames : imageNames)) return false;
    const nlohmann::json* sha = member(value, "sha256");
    const nlohmann::json* bytes = member(value, "bytes");
    const nlohmann::json* mime = member(value, "mime");
    if (!sha || !sha->is_string() || !lowerHex64(sha->get_ref<const std::string&>())) return false;
    // The limit is 64 MiB for a trailer and 2 MiB for an image; a size of zero is refused for
    // both.
    if (!bytes || !unsignedAtMost(*bytes, trailer ? 67108864ull : 2097152ull) || bytes->get<std::uint64_t>() == 0)
        return false;
    if (!mime || *mime != (trailer ? "video/webm" : "image/webp")) return false;
    OtaArtRef ref{std::string(role), sha->get<std::string>(), bytes->get<std::uint64_t>(), mime->get<std::string>(), 0, 0,
                  false};
    if (!trailer) {
        const nlohmann::json* width = member(value, "width");
        const nlohmann::json* height = member(value, "height");
        const nlohmann::json* focusX = member(value, "focusX");
        const nlohmann::json* focusY = member(value, "focusY");
        if (!width || !unsignedAtMost(*width, 4096) || !height || !unsignedAtMost(*height, 4096)) return false;
        const std::uint64_t w = width->get<std::uint64_t>();
        const std::uint64_t h = height->get<std::uint64_t>();
        // Limits the area as well as the sides: 4000 by 4000 is exactly 16000000 and passes, while
        // 4096 by 4096 is 16777216 and fails. Sides of at most 4096 keep the product far from
        // overflow.
        if (w == 0 || h == 0 || w * h > 16000000ull) return false;
        // Focus values are range-checked from 0 to 100 but not copied into ref; they remain in the
        // card's stored document.
        if (!focusX || !unsignedAtMost(*focusX, 100) || !focusY || !unsignedAtMost(*focusY, 100)) return false;
        ref.width = static_cast<std::uint32_t>(w);
        ref.height = static_cast<std::uint32_t>(h);
    }
    // One digest must describe one file. If this card or an earlier accepted card gave the same
    // digest with another size, type or dimension, the reference is refused; an identical
    // description may repeat.
    for (const ArtMap* map : std::initializer_list<const ArtMap*>{&cardArt, &channelArt}) {
        const auto found = map->find(ref.sha256);
        if (found != map->end() && !sameFile(found->second, ref)) return false;
    }
    // The copy into the map must come before the move into art, which empties ref.
    cardArt[ref.sha256] = ref;
    art.push_back(std::move(ref));
    return true;
}

// Returns nullopt for a card that breaks a rule, and the caller then keeps the game without its
// card. The card's art joins channelArt only at the end, after all checks have passed.
std::optional<OtaChannelCard> parseCard(const nlohmann::json& card, ArtMap& channelArt) {
    // First pass: the card's shape, silently.
    if (!card.is_object()) return std::nullopt;
    // The counter is required and unsigned. The schema version is compared as a number, so both 1
    // and 1.0 pass here, unlike the payload's own schemaVersion, which must be an unsigned
    // integer.
    const nlohmann::json* counter = member(card, "cardCounter");
    const nlohmann::json* schema = member(card, "schemaVersion");
    if (!counter || !counter->is_number_unsigned() || !schema || !schema->is_number() || schema->get<double>() != 1.0)
        return std::nullopt;
    // The size is measured on the compact form, cardCounter included, so spacing in the received
    // text does not count against the limit.
    if (compact(card).size() > kMaxCardBytes || !keysWithin(card, allowedCard())) return std::nullopt;
    // The counter is returned as its own field, so it is taken out of the copy that is checked and
    // stored as the card's document.
    nlohmann::json copy = card;
    copy.erase("cardCounter");
    if (const std::optional<std::string_view> reason = invalidCardDocument(copy)) {
        SPDLOG_WARN("Dropped channel card | reason={}", *reason);
        return std::nullopt;
    }
    OtaChannelCard accepted{counter->get<std::uint64_t>(), compact(copy), {}};
    // Art pass, silently.
    const nlohmann::json& cover = copy["cover"];
    if (!keysWithin(cover, allowedCover())) return std::nullopt;
    ArtMap cardArt;
    // Screenshots are missing from this list because they form an array and are read below. The
    // order here is also the order of the entries in accepted.art.
    for (std::string_view role : {"poster", "hero", "logo", "backdrop", "trailer"}) {
        if (const nlohmann::json* ref = member(cover, role)) {
            if (!readArtRef(*ref, role, cardArt, channelArt, accepted.art)) return std::nullopt;
        }
    }
    // Poster and hero come as a pair or not at all. A logo or backdrop needs that pair, and a
    // trailer needs a web entry.
    const bool poster = cover.contains("poster");
    const bool hero = cover.contains("hero");
    if (poster != hero) return std::nullopt;
    if ((cover.contains("logo") || cover.contains("backdrop")) && !hero) return std::nullopt;
    if (cover.contains("trailer") && !copy.contains("web")) return std::nullopt;
    // Screenshots may be absent, but a list that is present must hold 1 to 8 entries.
    if (const nlohmann::json* shots = member(cover, "screenshots")) {
        if (!shots->is_array() || shots->empty() || shots->size() > 8) return std::nullopt;
        for (const nlohmann::json& shot : *shots) {
            if (!readArtRef(shot, "screenshot", cardArt, channelArt, accepted.art)) return std::nullopt;
        }
    }
    // Published last, so a card dropped halfway leaves no digests behind that could clash with a
    // later card. emplace keeps an existing entry, which readArtRef has already found to describe
    // the same file.
    for (auto& [digest, ref] : cardArt) channelArt.emplace(digest, ref);
    return accepted;
}

// An error returned here makes the caller give up the whole channel manifest. That applies to the
// required fields and to minimumReleaseCounter; a bad listedAt or card is logged and left unset,
// and the game is kept.
Result<OtaChannelGame> parseChannelGame(const nlohmann::json& entry, NameSet& seen, ArtMap& channelArt) {
    if (!entry.is_object()) return fail(Code::InvalidManifest, "Channel manifest game entry is not an object.");
    OtaChannelGame game;
    auto id = requireString(entry, "gameId", Code::InvalidManifest);
    if (!id) return os::Unexpected(std::move(id).error());
    if (!bundle_loader::isStableBundleId(*id)) return fail(Code::InvalidManifest, "Channel manifest names an unusable game id: " + *id);
    // insert both tests and records the id. It stores a copy, so the id can still be moved into
    // the game afterwards.
    if (!seen.insert(*id).second) return fail(Code::DuplicateEntry, "Channel manifest lists a game twice: " + *id);
    game.gameId = std::move(*id);
    auto version = requireString(entry, "version", Code::InvalidManifest);
    if (!version) return os::Unexpected(std::move(version).error());
    game.version = std::move(*version);
    auto counter = requireUnsigned(entry, "releaseCounter", Code::InvalidManifest);
    if (!counter) return os::Unexpected(std::move(counter).error());
    game.releaseCounter = *counter;
    auto identity = requireString(entry, "artifactIdentity", Code::InvalidManifest);
    if (!identity) return os::Unexpected(std::move(identity).error());
    if (!lowerHex64(*identity))
        return fail(Code::InvalidManifest, "Channel manifest declares a malformed artifact identity for " + game.gameId);
    game.artifactIdentity = std::move(*identity);
    auto total = requireUnsigned(entry, "totalBytes", Code::InvalidManifest);
    if (!total) return os::Unexpected(std::move(total).error());
    game.totalBytes = *total;
    auto minContract = requireUnsigned(entry, "minContract", Code::InvalidManifest);
    if (!minContract) return os::Unexpected(std::move(minContract).error());
    game.minContract = static_cast<std::uint32_t>(*minContract);
    auto path = requireString(entry, "releaseManifestPath", Code::InvalidManifest);
    if (!path) return os::Unexpected(std::move(path).error());
    if (!bundle_loader::isSafeRelativePosixPath(*path))
        return fail(Code::InvalidManifest, "Channel manifest names an unsafe manifest path for " + game.gameId);
    game.releaseManifestPath = std::move(*path);
    // The field may be absent, but a present one must be valid, so null is an error. It may equal
    // the release counter: with a counter of 5, a minimum of 5 passes and 6 is refused, since the
    // listed release would fall below its own minimum.
    if (entry.contains("minimumReleaseCounter")) {
        auto minimum = requireUnsigned(entry, "minimumReleaseCounter", Code::InvalidManifest);
        if (!minimum) return os::Unexpected(std::move(minimum).error());
        if (*minimum > game.releaseCounter)
            return fail(Code::InvalidManifest, "Channel manifest declares a minimum above the release counter for " + game.gameId);
        game.minimumReleaseCounter = *minimum;
    }
    if (const nlohmann::json* listedAt = member(entry, "listedAt")) {
        if (unsignedAtMost(*listedAt, kMaxSafeInteger)) {
            game.listedAt = listedAt->get<std::uint64_t>();
        } else {
            SPDLOG_WARN("Dropped channel listedAt | game={} reason=invalid or unsafe seconds", game.gameId);
        }
    }
    if (const nlohmann::json* card = member(entry, "card")) {
        game.card = parseCard(*card, channelArt);
        if (!game.card) SPDLOG_WARN("Dropped channel card | game={} reason=invalid shape or art reference", game.gameId);
    }
    return game;
}

} // namespace

// Reads the channel document for expectedChannel. The context's minimum is compared with
// channelCounter here, while the release parser compares it with releaseCounter, so each call
// needs the minimum that belongs to its document.
os::Expected<OtaChannelManifest, OtaManifestError> parseOtaChannelManifest(std::string_view envelope,
                                                                            std::string_view expectedChannel,
                                                                            const OtaVerificationContext& context) {
    auto payload = openPayload(envelope, kChannelKind, context);
    if (!payload) return os::Unexpected(std::move(payload).error());
    OtaChannelManifest manifest;
    auto channel = requireString(*payload, "channel", Code::InvalidManifest);
    if (!channel) return os::Unexpected(std::move(channel).error());
    if (!bundle_loader::isStableBundleId(*channel))
        return fail(Code::InvalidManifest, "Channel manifest names an unusable channel: " + *channel);
    // A valid signature does not show that this is the channel asked for; a correctly signed
    // document of another channel is refused here.
    if (*channel != expectedChannel) {
        return fail(Code::WrongChannel,
                    "Channel manifest is for " + *channel + " but " + std::string(expectedChannel) + " was requested.");
    }
    manifest.channel = std::move(*channel);
    auto counter = requireUnsigned(*payload, "channelCounter", Code::InvalidManifest);
    if (!counter) return os::Unexpected(std::move(counter).error());
    if (auto checked = checkCounter(*counter, context); !checked) return os::Unexpected(std::move(checked).error());
    manifest.channelCounter = *counter;
    auto games = requireMember(*payload, "games", Code::InvalidManifest);
    if (!games) return os::Unexpected(std::move(games).error());
    if (!(*games)->is_array()) return fail(Code::InvalidManifest, "Channel manifest games is not an array.");
    // Tested before reserve, so the allocation below is bounded by the contract's limit and not by
    // the document.
    if ((*games)->size() > kMaxChannelGames)
        return fail(Code::InvalidManifest, "Channel manifest lists more games than the contract allows.");
    // Both live across the loop, so repeated ids and conflicting art digests are found between
    // games, not just within one.
    NameSet seen;
    ArtMap channelArt;
    manifest.games.reserve((*games)->size());
    for (const nlohmann::json& entry : **games) {
        // A game no player can name is left out alone: the channel's other games still show.
        if (const nlohmann::json* id = entry.is_object() ? member(entry, "gameId") : nullptr;
            id && id->is_string() && !bundle_loader::isStableBundleId(id->get_ref<const std::string&>())) {
            // compact writes the id as a JSON string, so a line break in it reaches the log in
            // escaped form. An id that is missing or not a string does not come here;
            // parseChannelGame turns it into an error for the whole manifest.
            SPDLOG_WARN("Dropped channel game | reason=unusable game id | id={}", compact(*id));
            continue;
        }
        auto game = parseChannelGame(entry, seen, channelArt);
        if (!game) return os::Unexpected(std::move(game).error());
        manifest.games.push_back(std::move(*game));
    }
    return manifest;
}

// Reads the document for one release. Nothing is dropped quietly here: a single bad file entry
// fails the whole manifest, because the byte total must cover the complete list.
os::Expected<OtaReleaseManifest, OtaManifestError> parseOtaReleaseManifest(std::string_view envelope,
                                                                            const OtaVerificationContext& context) {
    auto payload = openPayload(envelope, kReleaseKind, context);
    if (!payload) return os::Unexpected(std::move(payload).error());
    OtaReleaseManifest manifest;
    auto id = requireString(*payload, "gameId", Code::InvalidManifest);
    if (!id) return os::Unexpected(std::move(id).error());
    if (!bundle_loader::isStableBundleId(*id))
        return fail(Code::InvalidManifest, "Release manifest names an unusable game id: " + *id);
    manifest.gameId = std::move(*id);
    auto version = requireString(*payload, "version", Code::InvalidManifest);
    if (!version) return os::Unexpected(std::move(version).error());
    if (version->empty()) return fail(Code::InvalidManifest, "Release manifest declares an empty version.");
    manifest.version = std::move(*version);
    auto counter = requireUnsigned(*payload, "releaseCounter", Code::InvalidManifest);
    if (!counter) return os::Unexpected(std::move(counter).error());
    if (auto checked = checkCounter(*counter, context); !checked) return os::Unexpected(std::move(checked).error());
    manifest.releaseCounter = *counter;
    auto identity = requireString(*payload, "artifactIdentity", Code::InvalidManifest);
    if (!identity) return os::Unexpected(std::move(identity).error());
    if (!lowerHex64(*identity)) return fail(Code::InvalidManifest, "Release manifest declares a malformed artifact identity.");
    manifest.artifactIdentity = std::move(*identity);
    auto minContract = requireUnsigned(*payload, "minContract", Code::InvalidManifest);
    if (!minContract) return os::Unexpected(std::move(minContract).error());
    // Checked before the file list is read, so a manifest meant for a newer launcher is reported
    // as unsupported and not as malformed. Equal numbers pass: contract 3 accepts a minimum of 3
    // and refuses 4.
    if (context.contract < *minContract) {
        return fail(Code::UnsupportedContract, "Manifest requires launcher contract " + std::to_string(*minContract) +
                                                   "; this build speaks " + std::to_string(context.contract) + ".");
    }
    manifest.minContract = static_cast<std::uint32_t>(*minContract);
    auto total = requireUnsigned(*payload, "totalBytes", Code::InvalidManifest);
    if (!total) return os::Unexpected(std::move(total).error());
    manifest.totalBytes = *total;
    auto files = requireMember(*payload, "files", Code::InvalidManifest);
    if (!files) return os::Unexpected(std::move(files).error());
    // An empty list is an error too; a release has at least one file.
    if (!(*files)->is_array() || (*files)->empty()) return fail(Code::InvalidManifest, "Release manifest lists no files.");
    if ((*files)->size() > kMaxReleaseFiles)
        return fail(Code::InvalidManifest, "Release manifest lists more files than the contract allows.");
    NameSet paths;
    std::uint64_t sum = 0;
    manifest.files.reserve((*files)->size());
    for (const nlohmann::json& entry : **files) {
        if (!entry.is_object()) return fail(Code::InvalidManifest, "Release manifest file entry is not an object.");
        OtaReleaseFile file;
        auto path = requireString(entry, "path", Code::InvalidManifest);
        if (!path) return os::Unexpected(std::move(path).error());
        if (!bundle_loader::isSafeRelativePosixPath(*path))
            return fail(Code::InvalidManifest, "Release manifest names an unsafe path: " + *path);
        // The set keeps a copy of each path, so a repeat is found anywhere in the list, and the
        // original can then be moved into the file record.
        if (!paths.insert(*path).second) return fail(Code::DuplicateEntry, "Release manifest lists a path twice: " + *path);
        file.path = std::move(*path);
        auto bytes = requireUnsigned(entry, "bytes", Code::InvalidManifest);
        if (!bytes) return os::Unexpected(std::move(bytes).error());
        file.bytes = *bytes;
        auto sha = requireString(entry, "sha256", Code::InvalidManifest);
        if (!sha) return os::Unexpected(std::move(sha).error());
        if (!lowerHex64(*sha)) return fail(Code::InvalidManifest, "Release manifest declares a malformed digest for " + file.path);
        file.sha256 = std::move(*sha);
        auto mime = requireString(entry, "mime", Code::InvalidManifest);
        if (!mime) return os::Unexpected(std::move(mime).error());
        file.mime = std::move(*mime);
        // Written as a subtraction because sum + bytes could itself wrap around and hide the
        // overflow. With sum at UINT64_MAX - 1, a file of 1 byte still fits and one of 2 bytes is
        // refused.
        if (sum > UINT64_MAX - file.bytes) return fail(Code::InvalidManifest, "Release manifest byte counts overflow.");
        sum += file.bytes;
        manifest.files.push_back(std::move(file));
    }
    // The declared total must match exactly: files of 100 and 20 bytes need a totalBytes of 120.
    // The overflow test above makes this comparison meaningful, since a wrapped sum could match by
    // chance.
    if (sum != manifest.totalBytes)
        return fail(Code::InvalidManifest, "Release manifest totalBytes disagrees with the sum of its files.");
    return manifest;
}

} // namespace tovarin::ota_delivery

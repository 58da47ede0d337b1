/*
 * Turns a CSS family list and a run's style into plain values that can be compared or looked up.
 * Parsing yields a stack of families in list order. The families are then serialised to bytes and
 * hashed into one 64-bit identity. A fallback key takes such an identity beside the cluster text,
 * the style numbers as raw bits and a generation number. The functions here hold no shared state.
 */
#include "ui_web/text/FamilyResolution.h"

#include "Utf8.h"
#include "ui_web/web_fonts/FaceDescriptor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace ui_web::text {

uint32_t floatBits(float value) {
    return std::bit_cast<uint32_t>(value);
}
uint64_t doubleBits(double value) {
    return std::bit_cast<uint64_t>(value);
}

namespace family_resolution {

namespace {

constexpr std::string_view kPrivatePrefix = "__ui_web_system_";

uint64_t rotl(uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

void sipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

// The family count comes first as eight bytes, lowest first, then a 1 and the generic's byte, or a
// 0, the name and 0xFF. UTF-8 text never contains 0xFF, so a name cannot run into the next entry.
// A single family "A" gives 11 bytes: the count, then 00 41 FF.
std::string identityBytes(const std::vector<FamilySpec>& families) {
    std::string bytes;
    uint64_t count = families.size();
    for (int i = 0; i < 8; ++i)
        bytes += char((count >> (8 * i)) & 0xFF);
    for (const auto& f : families) {
        if (f.isGeneric()) {
            bytes += char(1);
            bytes += char(uint8_t(f.generic()));
        } else {
            bytes += char(0);
            bytes += f.name();
            bytes += char(0xFF);
        }
    }
    return bytes;
}

} // namespace

uint64_t sipHash13(std::string_view data) {
    uint64_t k0 = 0, k1 = 0;
    uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1;
    uint64_t v2 = 0x6c7967656e657261ULL ^ k0, v3 = 0x7465646279746573ULL ^ k1;
    size_t length = data.size();
    size_t whole = length - (length % 8);
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    // Words are put together byte by byte, lowest first, so the hash does not depend on the
    // machine's byte order or on the alignment of the data.
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t m = 0;
        for (int b = 0; b < 8; ++b)
            m |= uint64_t(p[i + b]) << (8 * b);
        v3 ^= m;
        sipRound(v0, v1, v2, v3);
        v0 ^= m;
    }
    // The last word holds the low byte of the length on top and up to seven leftover bytes below.
    // For 11 bytes of input, one whole word is mixed in the loop, and this one carries 0x0B on top
    // of three tail bytes.
    uint64_t last = uint64_t(length & 0xFF) << 56;
    for (size_t b = 0; b < length % 8; ++b)
        last |= uint64_t(p[whole + b]) << (8 * b);
    v3 ^= last;
    sipRound(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xFF;
    for (int i = 0; i < 3; ++i)
        sipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

FaceQuery FaceQuery::fromRunStyle(const RunStyle& s) {
    FaceQuery q;
    // An unknown style number counts as 0, and an angle survives only for style 2, so a leftover
    // angle cannot influence another style.
    q.style = (s.style == 1 || s.style == 2) ? s.style : 0;
    q.obliqueAngle = q.style == 2 ? s.obliqueAngle : 0;
    // NaN is passed on instead of being turned into a bound; a weight of 1200 becomes 1000 and 0
    // becomes 1.
    q.weight = std::isnan(s.weight) ? s.weight : std::clamp(s.weight, 1.0f, 1000.0f);
    q.stretch = s.stretch;
    q.opticalSize = s.opticalSize;
    return q;
}

ResolvedStack ResolvedStack::fromCss(std::string_view text) {
    ResolvedStack stack;
    auto [scope, list] = web_fonts::splitFamily(text);
    (void)scope;
    // A list that does not parse gives an empty stack, and primaryFamily then keeps its initial
    // value.
    auto families = font_families::parseFamilyList(list).value_or(std::vector<FamilySpec>{});
    for (auto& f : families) {
        if (!f.isGeneric() && detail::asciiStartsWithNoCase(f.name(), kPrivatePrefix))
            continue;
        stack.entries.push_back({EntryShape{}, std::move(f)});
    }
    // Taken after the filter, so a dropped family is never the primary one.
    if (!stack.entries.empty())
        stack.primaryFamily = stack.entries.front().family.text();
    return stack;
}

uint64_t ResolvedStack::identity(const std::vector<FamilySpec>& families) {
    return sipHash13(identityBytes(families));
}

// Only the families count here: two stacks that differ just in their entry shapes get the same
// identity.
uint64_t ResolvedStack::identity(const std::vector<StackEntry>& entries) {
    std::vector<FamilySpec> families;
    for (const auto& e : entries)
        families.push_back(e.family);
    return identity(families);
}

std::vector<FamilySpec> ResolvedStack::propertyWithEmoji(const std::vector<StackEntry>& entries,
                                                         const std::vector<FamilySpec>& extra) {
    std::vector<FamilySpec> out;
    for (const auto& e : entries)
        out.push_back(e.family);
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

} // namespace family_resolution

FallbackKey FallbackKey::make(std::string_view clusterText, uint8_t kind, std::string_view primaryFamily,
                              uint64_t stackIdentity, const RunStyle& style, uint64_t generation,
                              double extra) {
    FallbackKey key;
    key.clusterText = clusterText;
    key.kind = kind;
    key.primaryFamily = primaryFamily;
    key.stackIdentity = stackIdentity;
    // Raw bits let integer comparison treat a NaN as equal to the same NaN, while 0.0 and -0.0
    // stay different.
    key.stretchBits = doubleBits(double(style.stretch));
    key.obliqueAngleBits = doubleBits(double(style.obliqueAngle));
    key.extraBits = doubleBits(extra);
    key.generation = generation;
    double rounded = std::round(double(style.weight)); // half away from zero
    // NaN must be replaced before the cast, as converting it to an integer is undefined. A weight
    // of 450.5 gives class 451, and 1000 gives 999 while weightBits still holds 1000.
    if (std::isnan(rounded))
        rounded = 1;
    key.weightClass = uint32_t(std::clamp(rounded, 1.0, 999.0));
    float w = std::isnan(style.weight) ? style.weight : std::clamp(style.weight, 1.0f, 1000.0f);
    key.weightBits = floatBits(w);
    key.style = style.style;
    return key;
}

float FallbackKey::weight() const {
    return std::bit_cast<float>(weightBits);
}

} // namespace ui_web::text

// Resolved family stacks and the keys of font lookups. A stack is immutable once published and
// shared by reference; holders that expand one work on their own copy.
#pragma once

#include "ui_web/font_families/FamilyList.h"
#include "ui_web/platform_fonts/FontReader.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui_web::text {

// A monotonic instant of the engine's clock (nanoseconds since the clock's epoch).
using Instant = std::chrono::nanoseconds;

using font_families::CssGeneric;
using font_families::FamilySpec;
using platform_fonts::Variation;

// The run-style fields the font code reads.
struct RunStyle {
    float size = 16;
    float weight = 400;
    uint32_t style = 0;     // 0 normal, 1 italic, 2 oblique
    float stretch = 100;    // percent
    float obliqueAngle = 0; // degrees
    float opticalSize = 16;
};

namespace family_resolution {

// The matching request derived from a run style.
struct FaceQuery {
    uint32_t style = 0;
    float obliqueAngle = 0;
    float weight = 400;
    float stretch = 100;
    float opticalSize = 16;
    static FaceQuery fromRunStyle(const RunStyle& style);
};

struct EntryShape {
    std::vector<Variation> variations;
    std::optional<std::pair<float, float>> adjusted; // (weight, stretch)
    bool operator==(const EntryShape&) const = default;
};

struct StackEntry {
    EntryShape shape;
    FamilySpec family; // a registered or private family name, or a generic
};

struct ResolvedStack {
    std::vector<StackEntry> entries;
    std::vector<FamilySpec> pending;
    std::string primaryFamily;
    std::optional<Instant> deadline;
    bool primaryIsSystemUi = false;
    // Whether the default family has been added after the list ran out, as a browser tries its
    // standard font before asking the system for a face with the character.
    bool defaultAppended = false;

    // One entry per usable family of the list (private names left out), nothing pending.
    static ResolvedStack fromCss(std::string_view text);
    // SipHash-1-3 (zero keys) over the entry families: equal lists give equal identities in every
    // process.
    static uint64_t identity(const std::vector<StackEntry>& entries);
    static uint64_t identity(const std::vector<FamilySpec>& families);
    // The explicit family list handed to the text layout engine: the entries, then the extras.
    static std::vector<FamilySpec> propertyWithEmoji(const std::vector<StackEntry>& entries,
                                                     const std::vector<FamilySpec>& extra);
};
using SharedStack = std::shared_ptr<const ResolvedStack>;

// The stack cache key; floats compare by their bit patterns.
struct StackKey {
    std::string familyText;
    std::optional<std::string> systemUiFamily;
    uint64_t resolutionGeneration = 0;
    uint32_t weight = 0;
    uint32_t stretch = 0;
    uint32_t style = 0;
    uint32_t obliqueAngle = 0;
    uint32_t size = 0;
    uint8_t monospaceAnswer = 2;
    auto operator<=>(const StackKey&) const = default;
};

uint64_t sipHash13(std::string_view bytes);

} // namespace family_resolution

// The key of a per-cluster font lookup, compared field by field (floats by bit pattern).
struct FallbackKey {
    std::string clusterText;
    uint8_t kind = 0; // presentation: text 1, emoji 0
    std::string primaryFamily;
    uint64_t stackIdentity = 0;
    uint64_t stretchBits = 0;
    uint64_t obliqueAngleBits = 0;
    uint64_t extraBits = 0; // the optical size for measuring caches, else 0
    uint64_t generation = 0;
    uint32_t weightClass = 0;
    uint32_t weightBits = 0;
    uint32_t style = 0;
    uint8_t extraFlag = 0;

    static FallbackKey make(std::string_view clusterText, uint8_t kind, std::string_view primaryFamily,
                            uint64_t stackIdentity, const RunStyle& style, uint64_t generation,
                            double extra = 0);
    float weight() const;
    auto operator<=>(const FallbackKey&) const = default;
};

uint32_t floatBits(float value);
uint64_t doubleBits(double value);

} // namespace ui_web::text

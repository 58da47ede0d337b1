#include "ResolverTestHooks.h"
#include "Utf8.h"
#include "ui_web/platform_fonts/Resolver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

namespace ui_web::platform_fonts {

using font_families::CssGeneric;

std::vector<std::string> systemGenericFamilies(CssGeneric generic) {
    switch (generic) {
    case CssGeneric::Serif:
        return {"Times New Roman", "serif"};
    case CssGeneric::SansSerif:
        return {"Arial", "sans-serif"};
    case CssGeneric::Monospace:
        return {"Monospace"};
    case CssGeneric::Cursive:
        return {"Comic Sans MS"};
    case CssGeneric::Fantasy:
        return {"Impact"};
    case CssGeneric::Math:
        return {"Latin Modern Math"};
    case CssGeneric::Emoji:
        return {"emoji"};
    default:
        return {};
    }
}

std::vector<std::string> NullResolver::genericFamilies(CssGeneric generic, bool) const {
    return systemGenericFamilies(generic);
}

bool inSameAliasClass(std::string_view requested, std::string_view found) {
    static const std::vector<std::vector<std::string_view>> kClasses = {
        {"Arial", "Arimo", "Liberation Sans"},
        {"Times New Roman", "Tinos", "Liberation Serif"},
        {"Courier New", "Cousine", "Liberation Mono"},
        {"Symbol", "Symbol Neu"},
        {"MS PGothic", "ＭＳ Ｐゴシック", "Noto Sans CJK JP", "IPAPGothic", "MotoyaG04Gothic"},
        {"MS Gothic", "ＭＳ ゴシック", "Noto Sans Mono CJK JP", "IPAGothic", "MotoyaG04GothicMono"},
        {"MS PMincho", "ＭＳ Ｐ明朝", "Noto Serif CJK JP", "IPAPMincho", "MotoyaG04Mincho"},
        {"MS Mincho", "ＭＳ 明朝", "Noto Serif CJK JP", "IPAMincho", "MotoyaG04MinchoMono"},
        {"Simsun", "宋体", "Noto Serif CJK SC", "MSung GB18030", "Song ASC"},
        {"NSimsun", "新宋体", "Noto Serif CJK SC", "MSung GB18030", "N Song ASC"},
        {"Simhei", "黑体", "Noto Sans CJK SC", "MYingHeiGB18030", "MYingHeiB5HK"},
        {"PMingLiU", "新細明體", "Noto Serif CJK TC", "MSung B5HK"},
        {"MingLiU", "細明體", "Noto Serif CJK TC", "MSung B5HK"},
        {"PMingLiU_HKSCS", "新細明體_HKSCS", "Noto Serif CJK TC", "MSung B5HK"},
        {"MingLiU_HKSCS", "細明體_HKSCS", "Noto Serif CJK TC", "MSung B5HK"},
        {"Cambria", "Caladea"},
        {"Calibri", "Carlito"},
    };
    for (const auto& members : kClasses) {
        bool hasRequested = false, hasFound = false;
        for (auto m : members) {
            hasRequested = hasRequested || familyNamesEqual(m, requested);
            hasFound = hasFound || familyNamesEqual(m, found);
        }
        if (hasRequested && hasFound)
            return true;
    }
    return false;
}

std::optional<std::string_view> alternateFamilyName(std::string_view family) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kPairs = {{
        {"Courier", "Courier New"},
        {"Times", "Times New Roman"},
        {"Arial", "Helvetica"},
    }};
    auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return (x >= 'A' && x <= 'Z' ? char(x + 32) : x) ==
                          (y >= 'A' && y <= 'Z' ? char(y + 32) : y);
               });
    };
    for (auto const& [one, other] : kPairs) {
        if (same(family, one))
            return other;
        if (same(family, other))
            return one;
    }
    return std::nullopt;
}

namespace linux {

namespace {

// The fontconfig functions the resolver uses, in table order.
struct Api {
    void* handle = nullptr;
    decltype(&FcPatternCreate) patternCreate;
    decltype(&FcPatternDestroy) patternDestroy;
    decltype(&FcPatternAddString) patternAddString;
    decltype(&FcPatternAddInteger) patternAddInteger;
    decltype(&FcPatternAddBool) patternAddBool;
    decltype(&FcPatternAddCharSet) patternAddCharSet;
    decltype(&FcPatternGetString) patternGetString;
    decltype(&FcPatternGetInteger) patternGetInteger;
    decltype(&FcPatternGetBool) patternGetBool;
    decltype(&FcPatternGetCharSet) patternGetCharSet;
    decltype(&FcCharSetCreate) charSetCreate;
    decltype(&FcCharSetDestroy) charSetDestroy;
    decltype(&FcCharSetAddChar) charSetAddChar;
    decltype(&FcCharSetHasChar) charSetHasChar;
    decltype(&FcConfigSubstitute) configSubstitute;
    decltype(&FcDefaultSubstitute) defaultSubstitute;
    decltype(&FcFontSort) fontSort;
    decltype(&FcFontSetDestroy) fontSetDestroy;
    decltype(&FcWeightFromOpenTypeDouble) weightFromOpenTypeDouble;
    decltype(&FcFontMatch) fontMatch;
    decltype(&FcFontList) fontList;
    decltype(&FcObjectSetCreate) objectSetCreate;
    decltype(&FcObjectSetAdd) objectSetAdd;
    decltype(&FcObjectSetDestroy) objectSetDestroy;
    decltype(&FcWeightToOpenType) weightToOpenType;
    decltype(&FcInit) init;
};

std::atomic<const Api*> storedApi{nullptr};
std::mutex libraryNameMutex;
std::string libraryName = "libfontconfig.so.1";

// Every fontconfig call of the process happens under this lock.
std::mutex& fontconfigLock() {
    static std::mutex lock;
    return lock;
}

const Api* api() {
    if (const auto* a = storedApi.load(std::memory_order_acquire))
        return a;
    std::string name;
    {
        std::lock_guard lock(libraryNameMutex);
        name = libraryName;
    }
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    auto table = std::make_unique<Api>();
    table->handle = handle;
    bool complete = true;
    auto bind = [&](auto& slot, const char* symbol) {
        void* address = dlsym(handle, symbol);
        if (!address)
            complete = false;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
    };
    bind(table->patternCreate, "FcPatternCreate");
    bind(table->patternDestroy, "FcPatternDestroy");
    bind(table->patternAddString, "FcPatternAddString");
    bind(table->patternAddInteger, "FcPatternAddInteger");
    bind(table->patternAddBool, "FcPatternAddBool");
    bind(table->patternAddCharSet, "FcPatternAddCharSet");
    bind(table->patternGetString, "FcPatternGetString");
    bind(table->patternGetInteger, "FcPatternGetInteger");
    bind(table->patternGetBool, "FcPatternGetBool");
    bind(table->patternGetCharSet, "FcPatternGetCharSet");
    bind(table->charSetCreate, "FcCharSetCreate");
    bind(table->charSetDestroy, "FcCharSetDestroy");
    bind(table->charSetAddChar, "FcCharSetAddChar");
    bind(table->charSetHasChar, "FcCharSetHasChar");
    bind(table->configSubstitute, "FcConfigSubstitute");
    bind(table->defaultSubstitute, "FcDefaultSubstitute");
    bind(table->fontSort, "FcFontSort");
    bind(table->fontSetDestroy, "FcFontSetDestroy");
    bind(table->weightFromOpenTypeDouble, "FcWeightFromOpenTypeDouble");
    bind(table->fontMatch, "FcFontMatch");
    bind(table->fontList, "FcFontList");
    bind(table->objectSetCreate, "FcObjectSetCreate");
    bind(table->objectSetAdd, "FcObjectSetAdd");
    bind(table->objectSetDestroy, "FcObjectSetDestroy");
    bind(table->weightToOpenType, "FcWeightToOpenType");
    bind(table->init, "FcInit");
    if (!complete) {
        dlclose(handle);
        return nullptr;
    }
    const Api* expected = nullptr;
    Api* fresh = table.release();
    if (!storedApi.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
        // Another thread stored its table first; the library handle stays open (refcounted).
        delete fresh;
        return expected;
    }
    return fresh;
}

std::string decodeLossy(const char* text) {
    std::string_view view(text);
    std::string out;
    for (size_t at = 0; at < view.size();) {
        size_t start = at;
        if (detail::nextCodePoint(view, at))
            out.append(view.substr(start, at - start));
        else
            detail::appendUtf8(out, 0xFFFD);
    }
    return out;
}

std::vector<std::string> names(const Api& a, FcPattern* pattern) {
    std::vector<std::string> out;
    for (int i = 0; i < 255; ++i) {
        FcChar8* value = nullptr;
        if (a.patternGetString(pattern, FC_FAMILY, i, &value) != FcResultMatch || !value)
            break;
        out.push_back(decodeLossy(reinterpret_cast<const char*>(value)));
    }
    return out;
}

struct PatternLocation {
    std::string path;
    uint32_t faceIndex;
    std::optional<uint16_t> namedInstance;
};

std::optional<PatternLocation> patternFont(const Api& a, FcPattern* pattern) {
    FcChar8* file = nullptr;
    int index = 0;
    if (a.patternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch || !file)
        return std::nullopt;
    if (a.patternGetInteger(pattern, FC_INDEX, 0, &index) != FcResultMatch)
        return std::nullopt;
    PatternLocation location{reinterpret_cast<const char*>(file), uint32_t(index) & 0xFFFF, std::nullopt};
    uint32_t high = uint32_t(index) >> 16;
    if ((high & 0x7FFF) != 0) {
        if (index < 0)
            return std::nullopt;
        location.namedInstance = uint16_t(high);
    }
    return location;
}

int32_t saturate(double value) {
    if (std::isnan(value))
        return 0;
    double rounded = std::round(value);
    if (rounded >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (rounded <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return int32_t(rounded);
}

bool skippedCharacter(char32_t c) {
    return detail::isCoverageExempt(c);
}

ResolverResult<FamilyFaces> listFamily(std::string_view requested) {
    const Api* a = api();
    if (!a)
        return {};
    if (requested.find('\0') != std::string_view::npos)
        return {FamilyFaces{}};
    std::string name = requested.empty() ? std::string("sans-serif") : std::string(requested);
    struct Listed {
        ListedFace face;
        std::vector<std::string> names;
        FaceSlant slant;
        FloatRange weight, width;
    };
    std::vector<Listed> listed;
    {
        std::lock_guard lock(fontconfigLock());
        FcPattern* pattern = a->patternCreate();
        if (!pattern)
            return {};
        bool ok = a->patternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str())) &&
                  a->patternAddBool(pattern, FC_SCALABLE, FcTrue) &&
                  a->configSubstitute(nullptr, pattern, FcMatchPattern);
        if (!ok) {
            a->patternDestroy(pattern);
            return {};
        }
        a->defaultSubstitute(pattern);
        auto substitutedNames = names(*a, pattern);
        std::optional<std::string> firstSubstituted;
        if (!substitutedNames.empty())
            firstSubstituted = substitutedNames[0];
        FcResult result = FcResultNoMatch;
        FcPattern* matched = a->fontMatch(nullptr, pattern, &result);
        a->patternDestroy(pattern);
        if (!matched)
            return {};
        auto matchedNames = names(*a, matched);
        a->patternDestroy(matched);

        // As Chromium's font manager: an empty request (a generic's own, asked for as
        // "sans-serif"), "sans", "serif" and "monospace" take whatever fontconfig finds; any other
        // name, a page's quoted "sans-serif" among them, must be what fontconfig substituted first.
        bool acceptable = requested.empty();
        for (auto generic : {"sans", "serif", "monospace"})
            acceptable = acceptable || familyNamesEqual(requested, generic);
        if (!acceptable) {
            for (const auto& n : matchedNames) {
                if (familyNamesEqual(n, requested) ||
                    (firstSubstituted && familyNamesEqual(n, *firstSubstituted)) ||
                    inSameAliasClass(requested, n)) {
                    acceptable = true;
                    break;
                }
            }
        }
        if (!acceptable || matchedNames.empty())
            return {FamilyFaces{}};
        const std::string& listName = matchedNames[0];
        if (listName.find('\0') != std::string::npos)
            return {FamilyFaces{}};

        FcPattern* listPattern = a->patternCreate();
        FcObjectSet* objects = a->objectSetCreate();
        auto cleanup = [&] {
            if (listPattern)
                a->patternDestroy(listPattern);
            if (objects)
                a->objectSetDestroy(objects);
        };
        if (!listPattern || !objects) {
            cleanup();
            return {};
        }
        ok =
            a->objectSetAdd(objects, FC_FAMILY) && a->objectSetAdd(objects, FC_FILE) &&
            a->objectSetAdd(objects, FC_INDEX) && a->objectSetAdd(objects, FC_WEIGHT) &&
            a->objectSetAdd(objects, FC_WIDTH) && a->objectSetAdd(objects, FC_SLANT) &&
            a->objectSetAdd(objects, FC_OUTLINE) && a->objectSetAdd(objects, FC_COLOR) &&
            a->patternAddString(listPattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(listName.c_str())) &&
            a->patternAddBool(listPattern, FC_SCALABLE, FcTrue);
        if (!ok) {
            cleanup();
            return {};
        }
        FcFontSet* set = a->fontList(nullptr, listPattern, objects);
        if (!set) {
            cleanup();
            return {};
        }
        std::string lowerListName = unicodeLower(listName);
        for (int i = 0; i < std::min(set->nfont, 256); ++i) {
            FcPattern* font = set->fonts[i];
            auto fontNames = names(*a, font);
            bool named = false;
            for (const auto& n : fontNames)
                if (unicodeLower(n) == lowerListName) {
                    named = true;
                    break;
                }
            if (!named)
                continue;
            // Outline faces, and colour faces of scalable bitmaps (a colour emoji font), as browsers
            // take them by name.
            FcBool outline = FcFalse, color = FcFalse;
            a->patternGetBool(font, FC_OUTLINE, 0, &outline);
            a->patternGetBool(font, FC_COLOR, 0, &color);
            if (!outline && !color)
                continue;
            auto location = patternFont(*a, font);
            if (!location)
                continue;
            int weight = 80, width = 100, slant = 0;
            a->patternGetInteger(font, FC_WEIGHT, 0, &weight);
            a->patternGetInteger(font, FC_WIDTH, 0, &width);
            a->patternGetInteger(font, FC_SLANT, 0, &slant);
            float w = float(a->weightToOpenType(weight));
            Listed entry;
            entry.face = {listName, location->path, location->faceIndex, location->namedInstance};
            entry.names = std::move(fontNames);
            entry.weight = {w, w};
            entry.width = {float(width), float(width)};
            if (slant == FC_SLANT_ITALIC)
                entry.slant.style = 1;
            else if (slant == FC_SLANT_OBLIQUE) {
                entry.slant.style = 2;
                entry.slant.obliqueAngle = {14, 14};
            }
            listed.push_back(std::move(entry));
        }
        a->fontSetDestroy(set);
        cleanup();
    }
    // File reads happen outside the fontconfig lock.
    FamilyFaces out;
    for (auto& entry : listed)
        out.faces.push_back(
            describeFace(entry.face, std::move(entry.names), entry.slant, entry.weight, entry.width));
    return {std::move(out)};
}

// Set once fontconfig's configuration has been loaded by a warm-up; later warm-ups start no thread.
std::atomic<bool> configurationLoaded{false};

} // namespace

FontconfigWarmup::FontconfigWarmup() {
    if (configurationLoaded.load(std::memory_order_acquire))
        return;
    auto load = [cancelled = cancelled_, loaded = loaded_] {
        if (cancelled->load(std::memory_order_acquire))
            return;
        const Api* a = api();
        if (!a)
            return;
        // The same load the first query's implicit initialisation does (the current configuration,
        // its font list and cache files); a failure leaves it to that first query, as without this.
        std::lock_guard lock(fontconfigLock());
        if (cancelled->load(std::memory_order_acquire))
            return;
        if (a->init() == FcTrue) {
            loaded->store(true, std::memory_order_release);
            configurationLoaded.store(true, std::memory_order_release);
        }
    };
    try {
        thread_ = std::thread(std::move(load));
    } catch (const std::system_error&) {
        // No thread to be had: the first query loads the configuration itself.
    }
}

FontconfigWarmup::~FontconfigWarmup() {
    cancelled_->store(true, std::memory_order_release);
    if (thread_.joinable())
        thread_.join();
}

bool FontconfigWarmup::wait() {
    if (thread_.joinable())
        thread_.join();
    return loaded_->load(std::memory_order_acquire);
}

void setLibraryNameForTesting(std::string name) {
    std::lock_guard lock(libraryNameMutex);
    libraryName = std::move(name);
}

int32_t mappedStretch(float stretch) {
    if (std::isnan(stretch))
        return 200;
    double s = std::clamp(double(stretch), 50.0, 200.0);
    static constexpr std::array<std::pair<double, double>, 9> kPoints = {{{50, 50},
                                                                          {62.5, 63},
                                                                          {75, 75},
                                                                          {87.5, 87},
                                                                          {100, 100},
                                                                          {112.5, 113},
                                                                          {125, 125},
                                                                          {150, 150},
                                                                          {200, 200}}};
    double mapped = 200;
    for (size_t i = 0; i + 1 < kPoints.size(); ++i) {
        auto [x0, y0] = kPoints[i];
        auto [x1, y1] = kPoints[i + 1];
        if (s <= x1) {
            mapped = y0 + (s - x0) * (y1 - y0) / (x1 - x0);
            break;
        }
    }
    return saturate(mapped);
}

int32_t mappedWeight(float weight) {
    const Api* a = api();
    double w = weight;
    if (std::isnan(w))
        return 0;
    if (w <= 0)
        w = 1;
    if (w > 1000)
        w = 1000;
    if (!a)
        return saturate(w);
    return saturate(a->weightFromOpenTypeDouble(w));
}

// The configuration's hinting for text in the default face, as fontconfig gives it to a renderer
// (its pattern rules, its defaults, then its font rules on the match); asked once a process.
bool LinuxResolver::hintedAdvances() const {
    static const bool hinted = [] {
        const Api* a = api();
        if (!a)
            return true;
        std::lock_guard lock(fontconfigLock());
        FcPattern* pattern = a->patternCreate();
        if (!pattern)
            return true;
        if (!a->configSubstitute(nullptr, pattern, FcMatchPattern)) {
            a->patternDestroy(pattern);
            return true;
        }
        a->defaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* matched = a->fontMatch(nullptr, pattern, &result);
        const FcPattern* answer = matched ? matched : pattern;
        FcBool hinting = FcTrue;
        int style = FC_HINT_FULL;
        if (a->patternGetBool(answer, FC_HINTING, 0, &hinting) != FcResultMatch)
            hinting = FcTrue;
        if (a->patternGetInteger(answer, FC_HINT_STYLE, 0, &style) != FcResultMatch)
            style = FC_HINT_FULL;
        if (matched)
            a->patternDestroy(matched);
        a->patternDestroy(pattern);
        return hinting != FcFalse && style >= FC_HINT_MEDIUM;
    }();
    return hinted;
}

int32_t mappedSlant(uint32_t style, float obliqueAngle) {
    if (style == 1 || (style == 2 && std::fabs(obliqueAngle) >= 11))
        return FC_SLANT_ITALIC;
    return FC_SLANT_ROMAN;
}

ResolverResult<std::vector<SystemFaceCandidate>>
LinuxResolver::candidatesResult(const CandidateQuery& query) const {
    const Api* a = api();
    if (!a)
        return {};
    if (query.family.find('\0') != std::string::npos)
        return {std::vector<SystemFaceCandidate>{}};
    auto characters = detail::codePoints(query.text);
    std::erase_if(characters, skippedCharacter);
    std::lock_guard lock(fontconfigLock());
    FcPattern* pattern = a->patternCreate();
    if (!pattern)
        return {};
    FcCharSet* charset = a->charSetCreate();
    if (!charset) {
        a->patternDestroy(pattern);
        return {};
    }
    bool ok = true;
    for (char32_t c : characters)
        ok = ok && a->charSetAddChar(charset, FcChar32(c));
    if (!ok) {
        a->charSetDestroy(charset);
        a->patternDestroy(pattern);
        return {};
    }
    if (characters.empty()) {
        a->charSetDestroy(charset);
        a->patternDestroy(pattern);
        return {std::vector<SystemFaceCandidate>{}};
    }
    ok = a->patternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(query.family.c_str())) &&
         a->patternAddCharSet(pattern, FC_CHARSET, charset) &&
         a->patternAddBool(pattern, FC_SCALABLE, FcTrue) &&
         a->patternAddInteger(pattern, FC_SLANT, mappedSlant(query.style, query.obliqueAngle)) &&
         a->patternAddInteger(pattern, FC_WIDTH, mappedStretch(query.stretch)) &&
         a->patternAddInteger(pattern, FC_WEIGHT, mappedWeight(float(query.weight))) &&
         (query.acceptsFacesWithoutColor || a->patternAddBool(pattern, FC_COLOR, FcTrue));
    a->charSetDestroy(charset);
    if (!ok || !a->configSubstitute(nullptr, pattern, FcMatchPattern)) {
        a->patternDestroy(pattern);
        return {};
    }
    a->defaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* set = a->fontSort(nullptr, pattern, FcFalse, nullptr, &result);
    if (!set) {
        a->patternDestroy(pattern);
        return {};
    }
    std::vector<SystemFaceCandidate> out;
    for (int i = 0; i < set->nfont; ++i) {
        FcPattern* font = set->fonts[i];
        FcChar8* format = nullptr;
        if (a->patternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch || !format)
            continue;
        std::string_view formatText(reinterpret_cast<const char*>(format));
        if (formatText != "CFF" && formatText != "TrueType")
            continue;
        FcCharSet* fontCharset = nullptr;
        if (a->patternGetCharSet(font, FC_CHARSET, 0, &fontCharset) != FcResultMatch || !fontCharset)
            continue;
        bool covers = true;
        for (char32_t c : characters)
            covers = covers && a->charSetHasChar(fontCharset, FcChar32(c));
        if (!covers)
            continue;
        if (!query.acceptsFacesWithoutColor) {
            FcBool color = FcFalse;
            if (a->patternGetBool(font, FC_COLOR, 0, &color) != FcResultMatch || !color)
                continue;
        }
        auto location = patternFont(*a, font);
        if (!location)
            continue;
        FcChar8* family = nullptr;
        if (a->patternGetString(font, FC_FAMILY, 0, &family) != FcResultMatch || !family)
            continue;
        out.push_back({decodeLossy(reinterpret_cast<const char*>(family)), location->path,
                       location->faceIndex, location->namedInstance});
    }
    a->fontSetDestroy(set);
    a->patternDestroy(pattern);
    return {std::move(out)};
}

std::optional<SystemFaceCandidate> LinuxResolver::resolve(const CandidateQuery& query) const {
    auto result = candidatesResult(query);
    if (!result.value || result.value->empty())
        return std::nullopt;
    return result.value->front();
}

std::vector<SystemFaceCandidate> LinuxResolver::candidates(const CandidateQuery& query) const {
    return candidatesResult(query).value.value_or(std::vector<SystemFaceCandidate>{});
}

ResolverResult<FamilyFaces> LinuxResolver::familyFacesWithAdjustmentResult(std::string_view family) const {
    return listFamily(family);
}

FamilyFaces LinuxResolver::familyFacesWithAdjustment(std::string_view family) const {
    return familyFacesWithAdjustmentResult(family).value.value_or(FamilyFaces{});
}

std::vector<SystemFace> LinuxResolver::familyFaces(std::string_view family) const {
    return familyFacesWithAdjustment(family).faces;
}

std::optional<font_families::MatchedFace>
LinuxResolver::systemUiFace(const font_families::FaceQuery& query) const {
    auto family = systemUiFamily();
    if (!family)
        return std::nullopt;
    auto faces = familyFaces(*family);
    return font_families::matchFace(faces, query);
}

std::optional<font_families::MatchedFace>
LinuxResolver::systemUiFaceResult(const font_families::FaceQuery& query) const {
    return systemUiFace(query);
}

std::vector<std::string> LinuxResolver::genericFamilies(CssGeneric generic, bool) const {
    return systemGenericFamilies(generic);
}

} // namespace linux
} // namespace ui_web::platform_fonts

// The platform font resolver: what the text engine asks of the system's fonts. LinuxResolver
// answers from fontconfig, loaded at run time; NullResolver answers nothing. Both are stateless
// and safe to call from any thread.
#pragma once

#include "ui_web/font_families/FamilyList.h"
#include "ui_web/font_families/FontMatching.h"
#include "ui_web/platform_fonts/SystemFace.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ui_web::platform_fonts {

struct CandidateQuery {
    std::string text;   // characters a candidate must draw
    std::string family; // family to sort the system's fonts against
    uint32_t weight = 400;
    float stretch = 100;
    uint32_t style = 0;
    float obliqueAngle = 0;
    bool acceptsFacesWithoutColor = true;
};

struct SystemFaceCandidate {
    std::string family;
    std::string path;
    uint32_t faceIndex = 0;
    std::optional<uint16_t> namedInstance;
    bool operator==(const SystemFaceCandidate&) const = default;
};

struct FamilyFaces {
    std::vector<SystemFace> faces;
    float stretchAdjustment = 0;
    float weightAdjustment = 0;
};

// A resolver query that could not run (fontconfig missing, or a step refused); distinct from an
// answer that found nothing.
struct ResolverFailure {};

template <typename T> struct ResolverResult {
    std::optional<T> value; // none on failure
    bool failed() const { return !value.has_value(); }
};

class Resolver {
public:
    virtual ~Resolver() = default;
    virtual std::optional<SystemFaceCandidate> resolve(const CandidateQuery& query) const = 0;
    virtual bool supportsFamilies() const = 0;
    virtual std::vector<SystemFaceCandidate> candidates(const CandidateQuery& query) const = 0;
    virtual ResolverResult<std::vector<SystemFaceCandidate>>
    candidatesResult(const CandidateQuery& query) const = 0;
    virtual std::vector<SystemFace> familyFaces(std::string_view family) const = 0;
    virtual FamilyFaces familyFacesWithAdjustment(std::string_view family) const = 0;
    virtual ResolverResult<FamilyFaces> familyFacesWithAdjustmentResult(std::string_view family) const = 0;
    virtual std::optional<font_families::MatchedFace>
    systemUiFace(const font_families::FaceQuery& query) const = 0;
    virtual std::optional<font_families::MatchedFace>
    systemUiFaceResult(const font_families::FaceQuery& query) const = 0;
    virtual std::optional<std::string> systemUiFamily() const = 0;
    virtual std::vector<std::string> genericFamilies(font_families::CssGeneric generic,
                                                     bool monospacePreference) const = 0;
    virtual bool monospacePreference() const = 0;
    // Whether text is laid out at hinted whole-pixel advances: the platform's font configuration
    // hints outlines medium or full. Where it hints slightly or not at all, browsers here place
    // glyphs at their linear advances. Without a configuration, fontconfig's own default (full).
    virtual bool hintedAdvances() const { return true; }
};

class NullResolver : public Resolver {
public:
    std::optional<SystemFaceCandidate> resolve(const CandidateQuery&) const override { return std::nullopt; }
    bool supportsFamilies() const override { return false; }
    std::vector<SystemFaceCandidate> candidates(const CandidateQuery&) const override { return {}; }
    ResolverResult<std::vector<SystemFaceCandidate>> candidatesResult(const CandidateQuery&) const override {
        return {std::vector<SystemFaceCandidate>{}};
    }
    std::vector<SystemFace> familyFaces(std::string_view) const override { return {}; }
    FamilyFaces familyFacesWithAdjustment(std::string_view) const override { return {}; }
    ResolverResult<FamilyFaces> familyFacesWithAdjustmentResult(std::string_view) const override {
        return {FamilyFaces{}};
    }
    std::optional<font_families::MatchedFace> systemUiFace(const font_families::FaceQuery&) const override {
        return std::nullopt;
    }
    std::optional<font_families::MatchedFace>
    systemUiFaceResult(const font_families::FaceQuery&) const override {
        return std::nullopt;
    }
    std::optional<std::string> systemUiFamily() const override { return std::nullopt; }
    std::vector<std::string> genericFamilies(font_families::CssGeneric generic, bool) const override;
    bool monospacePreference() const override { return true; }
};

namespace linux {

class LinuxResolver : public Resolver {
public:
    std::optional<SystemFaceCandidate> resolve(const CandidateQuery& query) const override;
    bool supportsFamilies() const override { return true; }
    std::vector<SystemFaceCandidate> candidates(const CandidateQuery& query) const override;
    ResolverResult<std::vector<SystemFaceCandidate>>
    candidatesResult(const CandidateQuery& query) const override;
    std::vector<SystemFace> familyFaces(std::string_view family) const override;
    FamilyFaces familyFacesWithAdjustment(std::string_view family) const override;
    ResolverResult<FamilyFaces> familyFacesWithAdjustmentResult(std::string_view family) const override;
    std::optional<font_families::MatchedFace>
    systemUiFace(const font_families::FaceQuery& query) const override;
    std::optional<font_families::MatchedFace>
    systemUiFaceResult(const font_families::FaceQuery& query) const override;
    std::optional<std::string> systemUiFamily() const override { return "sans-serif"; }
    std::vector<std::string> genericFamilies(font_families::CssGeneric generic, bool) const override;
    bool monospacePreference() const override { return true; }
    bool hintedAdvances() const override;
};

// Loads fontconfig's configuration and font list on a thread of its own, under the lock every
// fontconfig call takes, so that the first query does not pay for it on the caller's thread.
// Destruction skips a load not yet begun and joins the thread; no thread is started once a load
// has succeeded in the process.
class FontconfigWarmup {
public:
    FontconfigWarmup();
    ~FontconfigWarmup();
    FontconfigWarmup(const FontconfigWarmup&) = delete;
    FontconfigWarmup& operator=(const FontconfigWarmup&) = delete;
    // Joins the thread; true when this warm-up loaded the configuration.
    bool wait();

private:
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> loaded_ = std::make_shared<std::atomic<bool>>(false);
    std::thread thread_;
};

// fontconfig's width for a CSS stretch, and its weight for a CSS weight (exposed for tests).
int32_t mappedStretch(float stretch);
int32_t mappedWeight(float weight);
// The slant sent for a query (0 roman, 100 italic).
int32_t mappedSlant(uint32_t style, float obliqueAngle);

} // namespace linux

// The platform's names for a generic family, in order (empty for the generics without one).
std::vector<std::string> systemGenericFamilies(font_families::CssGeneric generic);
// The requested and found families are metric-compatible aliases.
bool inSameAliasClass(std::string_view requested, std::string_view found);
// The other name a browser asks the platform for when a family is missing (Courier and Courier
// New, Times and Times New Roman, Arial and Helvetica), without regard to ASCII case.
std::optional<std::string_view> alternateFamilyName(std::string_view family);

} // namespace ui_web::platform_fonts

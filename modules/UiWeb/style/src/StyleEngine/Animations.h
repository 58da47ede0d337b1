// Animation and transition state of one client: CSS animations and transitions per element
// identity, advanced on each call's timestamp (seconds), behind their own reader-writer lock.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "CSS/Cascade/StyleResolver.h"

namespace ui_web::style_engine {

enum class PlayState : uint8_t { Pending, Running, Finished, Canceled };

struct CssAnimation {
    std::string name;
    PlayState state = PlayState::Pending;
    bool infinite = false;
    double current = 0, maximum = 1; // iterations
    double start = 0, duration = 0;  // seconds
    std::string direction = "normal", fill = "none", easing = "ease";
    bool reversed = false;
    bool created = true;
    const css::CssRule* keyframes = nullptr;
    double originalStart = 0;
    // Paused by animation-play-state: the timeline time it holds at (NaN while playing).
    double pausedAt = std::numeric_limits<double>::quiet_NaN();
    bool paused() const { return !std::isnan(pausedAt); }
    // The timeline time the animation sees at t: a paused one holds its time.
    double timeAt(double t) const { return paused() ? pausedAt : t; }
};

struct CssTransition {
    css::PropertyId property;
    PlayState state = PlayState::Pending;
    double start = 0, duration = 0;
    std::string from, to, easing = "ease";
    // Transform function lists as text (empty for none): pool ids are not kept past a request.
    std::string fromFunctions, toFunctions;
};

struct ElementAnimationSet {
    std::vector<CssAnimation> animations;
    std::vector<CssTransition> transitions;
    bool dirty = false;
};

class AnimationState {
public:
    // Exclusive: advance everything to t; returns the identities to restyle.
    std::set<uint64_t> advance_animations(double t);
    // Shared: some displayed element still needs ticks.
    bool needs_wake_up(double t, const std::set<uint64_t>& undisplayed) const;
    // Exclusive: cancel undisplayed elements' animations, drop empty sets, note who animates.
    void finish_animations(double t, const std::set<uint64_t>& undisplayed);
    // Exclusive: visit the animations created since the last call once; returns the identities
    // whose animations are finished, which must be styled again so those no longer apply.
    std::set<uint64_t> settle_created(double t);
    // Exclusive: keeps the sets of the identities `keep` answers true for.
    void retainOnly(const std::function<bool(uint64_t)>& keep);
    bool hasAnimations(uint64_t identity) const;

    // Start, update or cancel an element's animations and transitions for its new base style,
    // then return the style with animated values applied (the base style when nothing applies).
    css::StylePtr apply(uint64_t identity, const css::StylePtr& base, const css::ComputedStyle* before,
                        double t, const css::CascadeData* keyframeSource, const css::Device& device,
                        const css::ComputedStyle* root, const css::ComputedStyle* parent = nullptr);

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<uint64_t, ElementAnimationSet> sets_;
    std::unordered_map<uint64_t, bool> animating_;
};

} // namespace ui_web::style_engine

/*
 * Plays CSS animations and transitions per element identity and writes their current values into a
 * copy of the element's style. apply matches the stored sets with a new base style, starting or
 * dropping entries, and then samples them at t. advance_animations moves play states on and names
 * the elements to restyle, needs_wake_up says whether another tick is due, and finish_animations
 * removes what is over and records in animating_ who still moves, which the next
 * advance_animations reads. Times are seconds on one timeline, and states move forward only, so t
 * should not run backwards between calls.
 */
#include "StyleEngine/Animations.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include "CSS/Animations/Interpolation.h"
#include "CSS/Values/ComputedValues.h"

namespace ui_web::style_engine {

using css::PropertyId;
using P = css::PropertyId;

namespace {

// strtod stops where the number ends, so the unit is ignored and the text must already be in
// seconds: "300ms" would read as 300. Text without a leading number gives 0.
double seconds(const std::string& s) {
    return std::strtod(s.c_str(), nullptr);
} // "0.3s"

// Whether the set can still change its look after t without a new style. An animation that fills
// forwards stays Running past its end, so the state alone does not answer this and the time is
// checked as well.
bool needsTicks(const ElementAnimationSet& set, double t) {
    for (const CssAnimation& a : set.animations) {
        if (a.paused())
            continue;
        if (a.state == PlayState::Pending)
            return true;
        if (a.state == PlayState::Running) {
            if (a.infinite || a.maximum - a.current > 1)
                return true;
            // One iteration or less is left here. With maximum 2.5 and current 2, remaining is
            // 0.5, so ticks stop once half a duration has passed since start, which advance has
            // moved to the beginning of this iteration.
            double remaining = std::min(1.0, a.maximum - a.current);
            double progress = a.duration > 0 ? (t - a.start) / a.duration : 1;
            if (progress < remaining)
                return true;
        }
    }
    for (const CssTransition& tr : set.transitions)
        if (tr.state == PlayState::Pending || tr.state == PlayState::Running)
            return true;
    return false;
}

// Books the whole iterations passed since the last call: current grows by their number and start
// moves on by as many durations, so calls may lie far apart. animationProgress does not read these
// two fields; they serve needsTicks and the change to Finished.
void advance(CssAnimation& a, double t) {
    if (a.state == PlayState::Pending && t >= a.start)
        a.state = PlayState::Running;
    if (a.state == PlayState::Running && a.duration > 0) {
        double elapsed = std::floor((t - a.start) / a.duration);
        // The last iteration, perhaps a partial one, is left unbooked so that its remainder can
        // still be measured. With maximum 2.5 and current 0, allowed is ceil(2.5) - 1 = 2, and 0.5
        // stays over however late t is.
        double allowed = a.infinite ? INFINITY : std::ceil(a.maximum - a.current) - 1;
        double step = std::isnan(std::min(elapsed, allowed)) ? elapsed : std::min(elapsed, allowed);
        if (step >= 1) {
            a.current = a.infinite ? a.current + step : std::min(a.maximum, a.current + step);
            a.start += a.duration * step;
            // An even number of crossed iterations ends in the direction it began with, so just an
            // odd step flips it.
            bool alternate = a.direction == "alternate" || a.direction == "alternate-reverse";
            if (alternate && std::fmod(step, 2) == 1)
                a.reversed = !a.reversed;
        }
        // Finished is for animations whose effect stops with them. One that fills forwards or both
        // stays Running, and needsTicks ends its ticks by time instead.
        if ((a.fill == "none" || a.fill == "backwards") && !a.infinite && a.maximum - a.current <= 1 &&
            (t - a.start) / a.duration >= std::min(1.0, a.maximum - a.current))
            a.state = PlayState::Finished;
    } else if (a.state == PlayState::Running && a.duration <= 0 && !a.infinite &&
               (a.fill == "none" || a.fill == "backwards")) {
        // Without a duration the animation is over as soon as it has started; the branch above
        // would divide by zero.
        a.state = PlayState::Finished;
    }
}

// The tests run in this order so that one late call can take a transition from Pending to
// Finished: start 1, duration 0.3 and t = 2 passes both. The end time itself already counts as
// finished.
void advance(CssTransition& tr, double t) {
    if (tr.state == PlayState::Pending && t >= tr.start)
        tr.state = PlayState::Running;
    if (tr.state == PlayState::Running && tr.start + tr.duration <= t)
        tr.state = PlayState::Finished;
}

// Overall iteration progress of an animation at t, or nothing when it has no effect.
std::optional<double> animationProgress(const CssAnimation& a, double t) {
    // Everything is derived from originalStart, which advance leaves alone, so the result does not
    // depend on how often or how late advance ran.
    double iterations = a.infinite ? INFINITY : a.maximum;
    double activeDuration = a.duration * iterations;
    double local = t - a.originalStart;
    bool backwards = a.fill == "backwards" || a.fill == "both";
    bool forwards = a.fill == "forwards" || a.fill == "both";
    double overall;
    if (local < 0) {
        if (!backwards)
            return std::nullopt;
        // During the delay a backwards fill shows the start of iteration 0; the direction test
        // below turns that into the end keyframe for reverse and alternate-reverse.
        overall = 0;
    } else if (local >= activeDuration) {
        if (!forwards)
            return std::nullopt;
        overall = iterations;
    } else {
        overall = a.duration > 0 ? local / a.duration : iterations;
    }
    double iteration = std::floor(overall);
    double progress = overall - iteration;
    // The end of the last iteration is also the start of the next and must read as the end. With 2
    // alternate iterations and a forwards fill, overall 2 gives iteration 2 and progress 0, which
    // become iteration 1 and progress 1; iteration 1 runs backwards, so 0 is returned. Zero
    // iterations keep progress 0.
    if (progress == 0 && overall > 0 && overall >= iterations)
        progress = 1, iteration -= 1;
    bool reverse = a.direction == "reverse" || (a.direction == "alternate" && std::fmod(iteration, 2) == 1) ||
                   (a.direction == "alternate-reverse" && std::fmod(iteration, 2) == 0);
    return reverse ? 1 - progress : progress;
}

// Keyframe lengths resolve against the style passed in. apply passes the base style, so em does
// not follow a font size that is itself being animated. Without a root style the root font size is
// 16 px.
css::ComputeContext contextFor(const css::ComputedStyle& style, const css::Device& device,
                               const css::ComputedStyle* root) {
    css::ComputeContext c;
    c.fontSize = c.parentFontSize = style.fontSize;
    c.rootFontSize = root ? root->fontSize : 16;
    c.lineHeight = style.lineHeightPx;
    c.viewportWidth = device.viewportWidth;
    c.viewportHeight = device.viewportHeight;
    c.currentColor = style.color;
    return c;
}

// A computed "matrix(...)" text as one matrix function.
std::optional<std::vector<css::TransformFunction>> matrixFunction(const std::string& text) {
    // Text such as "none" or "matrix3d(...)" gives nothing, as does a list that breaks off before
    // six numbers. The 7 below is the length of "matrix(".
    if (text.rfind("matrix(", 0) != 0)
        return std::nullopt;
    css::TransformFunction f{css::TransformFunction::Kind::Matrix, {}};
    const char* at = text.c_str() + 7;
    for (int i = 0; i < 6; ++i) {
        char* end = nullptr;
        f.args.push_back(std::strtod(at, &end));
        if (end == at)
            return std::nullopt;
        at = end;
        while (*at == ',' || *at == ' ')
            ++at;
    }
    return std::vector<css::TransformFunction>{f};
}

// A style's transform function list by its pool id, else its computed matrix as one function.
std::optional<std::vector<css::TransformFunction>> functionsOf(const std::string& functions,
                                                               const std::string& text) {
    // The list is preferred because it keeps what a matrix loses, such as the difference between
    // no turn and a full one. A list that does not parse falls through to the matrix.
    if (!functions.empty())
        if (auto list = css::parseTransformFunctions(functions))
            return list;
    return matrixFunction(text);
}

// An animated or transitioned value; descendants inherit the size and colour (and compute em
// against the size) through the style's numeric fields, so those follow it.
void setAnimated(css::ComputedStyle& style, P id, const std::string& value) {
    style.values[static_cast<size_t>(id)] = css::ValuePool::intern(value);
    if (id == P::FontSize) {
        // The value must be a px length, since the unit is dropped. The size no longer comes from
        // a keyword, so that flag is cleared with it.
        style.fontSize = std::strtod(value.c_str(), nullptr);
        style.fontSizeFromKeyword = false;
    }
    // Text that does not parse as a colour leaves the numeric colour as it was.
    if (id == P::Color)
        if (auto rgba = css::parseSerializedColor(value))
            style.color = *rgba;
}

std::string functionsText(const css::ComputedStyle& style) {
    // UINT32_MAX is the id of a style without a function list, and must not reach the pool.
    return style.transformFunctions == UINT32_MAX ? std::string()
                                                  : css::ValuePool::text(style.transformFunctions);
}

} // namespace

std::set<uint64_t> AnimationState::advance_animations(double t) {
    std::unique_lock lock(mutex_);
    std::set<uint64_t> out;
    for (auto& [id, set] : sets_) {
        bool active = false;
        for (auto& a : set.animations) {
            // A paused animation is advanced to the time it holds at, so it books no iterations
            // however long it is held.
            advance(a, a.timeAt(t));
            active |= a.state == PlayState::Pending || a.state == PlayState::Running || a.paused();
        }
        for (auto& tr : set.transitions) {
            advance(tr, t);
            active |= tr.state == PlayState::Pending || tr.state == PlayState::Running;
        }
        // Paused animations count as active here, though needsTicks below does not ask for ticks
        // on their account.
        set.dirty = active;
        if (needsTicks(set, t))
            out.insert(id);
    }
    // An element that still moved at the last finish_animations is returned even if it has just
    // reached its end. Without this last restyle it would stay at an in-between value.
    for (auto& [id, was] : animating_)
        if (was)
            out.insert(id);
    return out;
}

// Reads the states and starts as the last exclusive call left them and changes nothing, so a
// shared lock is enough.
bool AnimationState::needs_wake_up(double t, const std::set<uint64_t>& undisplayed) const {
    std::shared_lock lock(mutex_);
    for (const auto& [id, set] : sets_)
        if (!undisplayed.count(id) && needsTicks(set, t))
            return true;
    return false;
}

void AnimationState::finish_animations(double t, const std::set<uint64_t>& undisplayed) {
    std::unique_lock lock(mutex_);
    // Rebuilt from nothing, so that afterwards it holds entries just for the sets that survive
    // this call.
    animating_.clear();
    for (auto it = sets_.begin(); it != sets_.end();) {
        ElementAnimationSet& set = it->second;
        if (undisplayed.count(it->first)) {
            for (auto& a : set.animations)
                a.state = PlayState::Canceled;
            for (auto& tr : set.transitions)
                tr.state = PlayState::Canceled;
        }
        set.dirty = false;
        // Finished animations stay while finished transitions go: apply looks an animation up by
        // name, and without its entry the next style would start it from the beginning again.
        std::erase_if(set.animations, [](const CssAnimation& a) { return a.state == PlayState::Canceled; });
        std::erase_if(set.transitions, [](const CssTransition& tr) {
            return tr.state == PlayState::Canceled || tr.state == PlayState::Finished;
        });
        if (set.animations.empty() && set.transitions.empty()) {
            // erase returns the following entry, so the loop must not step on again.
            it = sets_.erase(it);
            continue;
        }
        animating_[it->first] = needsTicks(set, t);
        ++it;
    }
}

std::set<uint64_t> AnimationState::settle_created(double t) {
    std::unique_lock lock(mutex_);
    std::set<uint64_t> ended;
    for (auto& [id, set] : sets_)
        for (CssAnimation& a : set.animations) {
            if (!a.created)
                continue;
            // Cleared whatever the outcome, so an animation that goes on running is not visited
            // here a second time.
            a.created = false;
            advance(a, a.timeAt(t));
            // Over at its first visit, for example with a zero duration, or with a negative delay
            // longer than the whole run, and no forwards fill.
            if (a.state == PlayState::Finished) {
                set.dirty = true;
                ended.insert(id);
            }
        }
    return ended;
}

// keep is called with the exclusive lock held, so it must not call back into this object: the
// mutex is not recursive.
void AnimationState::retainOnly(const std::function<bool(uint64_t)>& keep) {
    std::unique_lock lock(mutex_);
    std::erase_if(sets_, [&](const auto& entry) { return !keep(entry.first); });
}

// Also true for a set with just transitions or finished animations, and for an empty set that
// apply made and finish_animations has not dropped yet.
bool AnimationState::hasAnimations(uint64_t identity) const {
    std::shared_lock lock(mutex_);
    return sets_.count(identity) > 0;
}

css::StylePtr AnimationState::apply(uint64_t identity, const css::StylePtr& base,
                                    const css::ComputedStyle* before, double t,
                                    const css::CascadeData* keyframeSource, const css::Device& device,
                                    const css::ComputedStyle* root, const css::ComputedStyle* parent) {
    const std::string& names = base->text(P::AnimationName);
    bool wantsAnimations = names != "none";
    // Without a previous style there is no old value to start from, so a first styling starts no
    // transitions.
    bool wantsTransitions = before && base->text(P::TransitionDuration) != "0s";
    // Held to the end, sampling included, because the loops below read the set in place.
    std::unique_lock lock(mutex_);
    auto found = sets_.find(identity);
    // An element that has a set goes on even when it wants nothing now: its unlisted animations
    // must be dropped, and transitions already under way still have to be sampled.
    if (!wantsAnimations && !wantsTransitions && found == sets_.end())
        return base;
    ElementAnimationSet& set = sets_[identity];
    // 1. CSS animations: one per listed name that has keyframes.
    std::vector<CssAnimation> next;
    if (wantsAnimations && keyframeSource) {
        size_t count = css::listLength(names);
        for (size_t i = 0; i < count; ++i) {
            std::string name = css::listItem(names, i);
            if (name == "none")
                continue;
            // A name written as a string is stored with its quotes, but keyframes are looked up
            // without them: "spin" in quotes finds the rule spin.
            std::string lookup =
                name.size() >= 2 && name.front() == '"' ? name.substr(1, name.size() - 2) : name;
            auto kf = keyframeSource->keyframes.find(lookup);
            if (kf == keyframeSource->keyframes.end())
                continue;
            auto existing = std::find_if(set.animations.begin(), set.animations.end(),
                                         [&](const CssAnimation& a) { return a.name == name; });
            bool paused = css::listItem(base->text(P::AnimationPlayState), i) == "paused";
            if (existing != set.animations.end()) {
                // The pointer is raw and owns nothing, so it is refreshed for the current keyframe
                // source. Apart from the pause state, an existing animation keeps the timing it
                // was created with, even if the base style now lists other values.
                existing->keyframes = kf->second;
                if (paused && !existing->paused()) {
                    existing->pausedAt = t;
                } else if (!paused && existing->paused()) {
                    // Resuming continues from the held time.
                    double held = t - existing->pausedAt;
                    // Both starts move by the held time, so the elapsed time is unchanged: paused
                    // at 5 and resumed at 8, an animation begun at 4 now counts from 7 and is
                    // still 1 second in.
                    existing->start += held;
                    existing->originalStart += held;
                    existing->pausedAt = std::numeric_limits<double>::quiet_NaN();
                }
                next.push_back(*existing);
                continue;
            }
            CssAnimation a;
            a.name = name;
            a.keyframes = kf->second;
            a.duration = seconds(css::listItem(base->text(P::AnimationDuration), i));
            // A negative delay puts the start in the past, so the animation begins partway
            // through.
            a.start = a.originalStart = t + seconds(css::listItem(base->text(P::AnimationDelay), i));
            std::string count = css::listItem(base->text(P::AnimationIterationCount), i);
            a.infinite = count == "infinite";
            a.maximum = a.infinite ? 1 : std::strtod(count.c_str(), nullptr);
            a.direction = css::listItem(base->text(P::AnimationDirection), i);
            a.fill = css::listItem(base->text(P::AnimationFillMode), i);
            a.easing = css::listItem(base->text(P::AnimationTimingFunction), i);
            a.reversed = a.direction == "reverse" || a.direction == "alternate-reverse";
            if (paused)
                a.pausedAt = t;
            // Without a delay this makes it Running at once instead of leaving it Pending until
            // the next tick.
            advance(a, t);
            next.push_back(std::move(a));
        }
    }
    // next was filled in the order of the name list, so animations whose name is gone, or has no
    // keyframes now, are dropped by not being copied.
    set.animations = std::move(next);
    // 2. Transitions: a changed value of a listed property starts one from the old value.
    if (wantsTransitions) {
        const std::string& props = base->text(P::TransitionProperty);
        size_t count = css::listLength(props);
        for (uint16_t c = 0; c < css::generated::kRowColumnCount; ++c) {
            PropertyId id = css::generated::kRowColumns[c];
            const std::string& oldValue = before->text(id);
            const std::string& newValue = base->text(id);
            // rotate(0deg) and rotate(360deg) compute to one matrix yet transition.
            bool sameFunctions = id != P::Transform || before->transformFunctions == base->transformFunctions;
            if (oldValue == newValue && sameFunctions)
                continue;
            std::string name(css::generated::kProperties[static_cast<size_t>(id)].name);
            for (size_t i = 0; i < count; ++i) {
                std::string p = css::listItem(props, i);
                if (p != "all" && p != name)
                    continue;
                double duration = seconds(css::listItem(base->text(P::TransitionDuration), i));
                double delay = seconds(css::listItem(base->text(P::TransitionDelay), i));
                // Nothing would be seen: a duration of 0.2 with a delay of -0.5 is over before it
                // starts.
                if (duration + delay <= 0)
                    break;
                // A transition already heading for this value is left to run, as restarting it at
                // each restyle would keep it from arriving. With another target the entry is
                // replaced in place, so a property has one transition at most.
                auto running = std::find_if(set.transitions.begin(), set.transitions.end(),
                                            [&](const CssTransition& tr) { return tr.property == id; });
                if (running != set.transitions.end() && running->to == newValue &&
                    (id != P::Transform || running->toFunctions == functionsText(*base)))
                    break;
                CssTransition tr;
                tr.property = id;
                tr.from = oldValue;
                tr.to = newValue;
                if (id == P::Transform)
                    tr.fromFunctions = functionsText(*before), tr.toFunctions = functionsText(*base);
                tr.start = t + delay;
                tr.duration = duration;
                tr.easing = css::listItem(base->text(P::TransitionTimingFunction), i);
                advance(tr, t);
                if (running != set.transitions.end())
                    *running = tr;
                else
                    set.transitions.push_back(tr);
                break;
            }
        }
    }
    if (set.animations.empty() && set.transitions.empty())
        return base;
    // 3. Effective values.
    auto style = std::make_shared<css::ComputedStyle>(*base);
    css::ComputeContext ctx = contextFor(*base, device, root);
    for (const CssTransition& tr : set.transitions) {
        if (tr.state != PlayState::Running && tr.state != PlayState::Pending)
            continue;
        // During the delay the old value is held; base already has the new one and would show it
        // too early.
        if (t < tr.start) {
            setAnimated(*style, tr.property, tr.from);
            continue;
        }
        double p = tr.duration > 0 ? std::clamp((t - tr.start) / tr.duration, 0.0, 1.0) : 1;
        double eased = css::applyTimingFunction(tr.easing, p);
        std::string value =
            tr.property == P::Transform
                ? css::interpolateTransform({tr.from, functionsOf(tr.fromFunctions, tr.from)},
                                            {tr.to, functionsOf(tr.toFunctions, tr.to)}, eased)
                : css::interpolateValue(tr.property, tr.from, tr.to, eased);
        setAnimated(*style, tr.property, value);
    }
    // Animations are applied in list order, so where two set the same property the later one
    // overwrites the earlier.
    for (const CssAnimation& a : set.animations) {
        if (a.state == PlayState::Canceled)
            continue;
        auto progress = animationProgress(a, a.timeAt(t));
        if (!progress)
            continue;
        // Keyframe values per property, by offset; transform lists keep their functions. A keyframe's
        // own animation-timing-function eases the segment that starts at it.
        struct Frame {
            double offset;
            css::TransformKeyframe value;
            std::string easing;
        };
        std::map<PropertyId, std::vector<Frame>> frames;
        for (const css::Keyframe& frame : a.keyframes->keyframes) {
            std::string easing = a.easing;
            // var() in a keyframe takes the animated element's custom properties.
            auto valueOf = [&](const css::PropertyDeclaration& decl) -> std::optional<css::ComponentValues> {
                if (!decl.hasVar)
                    return decl.value;
                return css::substitutedValue(decl, base->custom.get());
            };
            // A pass of its own, because the timing function may stand after the declarations it
            // has to ease.
            for (const auto& decl : frame.block->declarations)
                if (!decl.custom && decl.id == P::AnimationTimingFunction &&
                    decl.wide == css::CssWideKeyword::None)
                    if (auto v = valueOf(decl))
                        if (auto text = css::computeValue(decl.id, *v, ctx))
                            easing = css::listItem(*text, 0);
            for (const auto& decl : frame.block->declarations) {
                if (decl.custom || decl.wide != css::CssWideKeyword::None ||
                    decl.id == P::AnimationTimingFunction)
                    continue;
                auto specified = valueOf(decl);
                std::optional<std::string> text;
                if (!specified) {
                    // Invalid at computed-value time: the keyframe holds the unset value.
                    const auto& info = css::generated::kProperties[static_cast<size_t>(decl.id)];
                    // Unset means the parent's value for an inherited property and the initial
                    // value otherwise; without a parent the initial value serves for both.
                    if (info.inherited && parent) {
                        text = parent->text(decl.id);
                    } else {
                        specified = css::parseAListOfComponentValues(info.initial);
                        text = css::computeValue(decl.id, *specified, ctx);
                    }
                } else {
                    text = css::computeValue(decl.id, *specified, ctx);
                }
                if (!text)
                    continue;
                css::TransformKeyframe value{*text, std::nullopt};
                if (decl.id == P::Transform && specified)
                    value.functions = css::computeTransformFunctions(*specified, ctx);
                // One keyframe block can name several offsets, and its value is entered at each of
                // them.
                for (double offset : frame.offsets)
                    frames[decl.id].push_back({offset, value, easing});
            }
        }
        for (auto& [id, list] : frames) {
            // Important declarations come after animations in the cascade.
            if (base->important.test(static_cast<size_t>(id)))
                continue;
            // The stable sort keeps source order among equal offsets, so the search below settles
            // on the later one.
            std::stable_sort(list.begin(), list.end(),
                             [](const Frame& x, const Frame& y) { return x.offset < y.offset; });
            css::TransformKeyframe baseValue{base->text(id), std::nullopt};
            if (id == P::Transform)
                baseValue.functions = functionsOf(functionsText(*base), baseValue.text);
            // Missing ends are filled with the base value. This also makes sure of two entries,
            // which the reads of list[k + 1] need.
            if (list.front().offset > 0)
                list.insert(list.begin(), {0.0, baseValue, a.easing});
            if (list.back().offset < 1)
                list.push_back({1.0, baseValue, a.easing});
            size_t k = 0;
            // Finds the segment that holds the progress. Offsets 0, 0.4 and 1 at progress 0.7 give
            // k = 1 and local (0.7 - 0.4) / 0.6 = 0.5. The bound keeps k + 1 inside the list at
            // progress 1.
            while (k + 2 < list.size() && list[k + 1].offset <= *progress)
                ++k;
            double span = list[k + 1].offset - list[k].offset;
            // Two keyframes at the same offset leave no span to divide by; the later one then
            // applies in full.
            double local = span > 0 ? (*progress - list[k].offset) / span : 1;
            double eased = css::applyTimingFunction(list[k].easing, std::clamp(local, 0.0, 1.0));
            std::string value =
                id == P::Transform
                    ? css::interpolateTransform(list[k].value, list[k + 1].value, eased)
                    : css::interpolateValue(id, list[k].value.text, list[k + 1].value.text, eased);
            setAnimated(*style, id, value);
        }
    }
    return style;
}

} // namespace ui_web::style_engine

/*
 * Turns parsed declarations into the longhand entries that a declaration block holds. Text enters
 * through parseDeclarationBlock, and declarationBlockFrom sends each declaration through
 * expandDeclaration, which tells custom properties, longhands, the all property and shorthands
 * apart. A shorthand is taken apart by expandShorthand into a list of longhand and value pairs,
 * and a failure there drops the declaration with nothing added to the block. Where a shorthand
 * holds var() or env(), its longhands are entered with the whole value and the shorthand's name,
 * and longhandFromShorthand can split a value later. The lookup tables are built once and only
 * read afterwards.
 */
#include <algorithm>
#include "CSS/Properties/Declaration.h"

#include <unordered_map>

#include "CSS/Values/Color.h"
#include "CSS/Values/ComputedValues.h"

namespace ui_web::css {

namespace {

using generated::kProperties;
using generated::kPropertyCount;
using P = PropertyId;
using Longhands = std::vector<std::pair<PropertyId, ComponentValues>>;

// Maps a property name to its id, with flow-relative and prefixed names leading straight to the id
// they stand for. Code after the lookup therefore sees only that id: margin-inline-start and
// margin-left both give P::MarginLeft. Keys are compared exactly, so a name has to come in lower
// case to be found.
const std::unordered_map<std::string, PropertyId>& propertyMap() {
    // The map is built on the first call, which C++ guards against several threads arriving at
    // once. It is allocated and not deleted, so it stays usable while other static objects are
    // being destroyed at exit.
    static const auto* map = [] {
        auto* m = new std::unordered_map<std::string, PropertyId>;
        // Ids are taken to be the indexes of kProperties, so entry i of the table must describe
        // the property whose id is i. The aliases are written after this loop and would replace a
        // table entry of the same name.
        for (uint16_t i = 0; i < kPropertyCount; ++i)
            (*m)[std::string(kProperties[i].name)] = static_cast<PropertyId>(i);
        // Aliases.
        (*m)["word-wrap"] = P::OverflowWrap;
        // AD-HOC: flow-relative properties map to physical ones for horizontal, left-to-right text
        // (the only writing mode the engine computes).
        (*m)["margin-block-start"] = P::MarginTop;
        (*m)["margin-block-end"] = P::MarginBottom;
        (*m)["margin-inline-start"] = P::MarginLeft;
        (*m)["margin-inline-end"] = P::MarginRight;
        (*m)["padding-block-start"] = P::PaddingTop;
        (*m)["padding-block-end"] = P::PaddingBottom;
        (*m)["padding-inline-start"] = P::PaddingLeft;
        (*m)["padding-inline-end"] = P::PaddingRight;
        (*m)["inset-block-start"] = P::Top;
        (*m)["inset-block-end"] = P::Bottom;
        (*m)["inset-inline-start"] = P::Left;
        (*m)["inset-inline-end"] = P::Right;
        (*m)["inline-size"] = P::Width;
        (*m)["block-size"] = P::Height;
        (*m)["min-inline-size"] = P::MinWidth;
        (*m)["min-block-size"] = P::MinHeight;
        (*m)["max-inline-size"] = P::MaxWidth;
        (*m)["max-block-size"] = P::MaxHeight;
        (*m)["border-block-start-width"] = P::BorderTopWidth;
        (*m)["border-block-end-width"] = P::BorderBottomWidth;
        (*m)["border-inline-start-width"] = P::BorderLeftWidth;
        (*m)["border-inline-end-width"] = P::BorderRightWidth;
        (*m)["border-block-start-style"] = P::BorderTopStyle;
        (*m)["border-block-end-style"] = P::BorderBottomStyle;
        (*m)["border-inline-start-style"] = P::BorderLeftStyle;
        (*m)["border-inline-end-style"] = P::BorderRightStyle;
        (*m)["border-block-start-color"] = P::BorderTopColor;
        (*m)["border-block-end-color"] = P::BorderBottomColor;
        (*m)["border-inline-start-color"] = P::BorderLeftColor;
        (*m)["border-inline-end-color"] = P::BorderRightColor;
        (*m)["border-start-start-radius"] = P::BorderTopLeftRadius;
        (*m)["border-start-end-radius"] = P::BorderTopRightRadius;
        (*m)["border-end-start-radius"] = P::BorderBottomLeftRadius;
        (*m)["border-end-end-radius"] = P::BorderBottomRightRadius;
        (*m)["-webkit-appearance"] = P::Appearance;
        (*m)["-webkit-user-select"] = P::UserSelect;
        (*m)["-webkit-mask-image"] = P::MaskImage;
        (*m)["-webkit-box-shadow"] = P::BoxShadow;
        (*m)["-webkit-transform"] = P::Transform;
        (*m)["-webkit-transform-origin"] = P::TransformOrigin;
        (*m)["-webkit-filter"] = P::Filter;
        (*m)["-webkit-backdrop-filter"] = P::BackdropFilter;
        (*m)["-webkit-text-size-adjust"] = P::TextSizeAdjust;
        (*m)["-webkit-box-sizing"] = P::BoxSizing;
        (*m)["-webkit-animation-name"] = P::AnimationName;
        (*m)["-webkit-transition-property"] = P::TransitionProperty;
        (*m)["-webkit-transition-duration"] = P::TransitionDuration;
        return m;
    }();
    return *map;
}

// Splits a value at its top-level whitespace into lists of exactly one component value. A function
// counts as one item whatever it holds, so calc(1px + 2px) 3px gives two items. No item is empty,
// which is why callers read item[0] without a check; the outer list is empty for a blank value.
std::vector<ComponentValues> spaceItems(const ComponentValues& v) {
    std::vector<ComponentValues> out;
    for (const auto& cv : v)
        if (!cv.isWhitespace())
            out.push_back(ComponentValues{cv});
    return out;
}

bool valid(PropertyId id, const ComponentValues& v) {
    return isValidValue(id, v);
}
// The parts of a value before and after its top-level '/'; false when it has more than one.
bool splitAtSlash(const ComponentValues& v, ComponentValues& before, ComponentValues& after, bool& slash) {
    // Both output lists are appended to and not cleared, so callers pass in empty ones. Whitespace
    // around the slash is kept: 10px / 5px gives a trailing space in the first part and a leading
    // one in the second, which callers trim or skip with spaceItems.
    slash = false;
    for (const auto& cv : v) {
        // Only the top level is searched. A slash inside calc() sits among that function's
        // children and doesn't split the value.
        if (cv.kind == ComponentValue::Kind::Token && cv.token.isDelim('/')) {
            if (slash)
                return false;
            slash = true;
            continue;
        }
        (slash ? after : before).push_back(cv);
    }
    return true;
}
// Parses any short piece of CSS text, not just one identifier. Callers also pass numbers and
// percentages such as 0%, and several words at once.
ComponentValues ident(std::string_view s) {
    return parseAListOfComponentValues(s);
}

// Spreads one to four values over the ids, which must be given as top, right, bottom, left. When a
// side fails its check, the sides before it have already been added to out, so a caller must throw
// the list away on false.
bool fourSides(const ComponentValues& v, const PropertyId (&ids)[4], Longhands& out) {
    auto parts = spaceItems(v);
    if (parts.empty() || parts.size() > 4)
        return false;
    // A missing right copies the top, a missing bottom copies the top, and a missing left copies
    // the right. So 1px 2px gives 1px, 2px, 1px, 2px, and 1px 2px 3px gives 1px, 2px, 3px, 2px.
    ComponentValues t = parts[0];
    ComponentValues r = parts.size() > 1 ? parts[1] : t;
    ComponentValues b = parts.size() > 2 ? parts[2] : t;
    ComponentValues l = parts.size() > 3 ? parts[3] : r;
    const ComponentValues* sides[4] = {&t, &r, &b, &l};
    for (int i = 0; i < 4; ++i) {
        if (!valid(ids[i], *sides[i]))
            return false;
        out.emplace_back(ids[i], *sides[i]);
    }
    return true;
}

// width || style || color
bool borderSide(const ComponentValues& v, PropertyId width, PropertyId style, PropertyId color,
                Longhands& out) {
    // The parts may come in any order: each item goes to the first slot that is still free and
    // accepts it. A second item of the same sort finds its slot taken and fails the whole value.
    // For solid 2px the result is width 2px, style solid and colour currentcolor.
    std::optional<ComponentValues> w, s, c;
    for (auto& item : spaceItems(v)) {
        if (!w && valid(width, item))
            w = item;
        else if (!s && valid(style, item))
            s = item;
        else if (!c && valid(color, item))
            c = item;
        else
            return false;
    }
    // A blank value has no items and so passes the loop untouched; it is rejected here rather than
    // read as a full reset.
    if (!w && !s && !c)
        return false;
    // Parts left out are reset to their initial values, not skipped. The order width, style,
    // colour is relied on by the border, border-block and border-inline branches, which read the
    // entries back as one[0], one[1] and one[2].
    out.emplace_back(width, w ? *w : ident("medium"));
    out.emplace_back(style, s ? *s : ident("none"));
    out.emplace_back(color, c ? *c : ident("currentcolor"));
    return true;
}

// Asks both longhands because CSS allows a negative delay but not a negative duration, so a time
// may be valid for only one of them.
bool isTime(const ComponentValues& v) {
    return valid(P::TransitionDuration, v) || valid(P::TransitionDelay, v);
}

// Builds five parallel lists with one entry per comma-separated layer, so that position k in each
// list belongs to the same transition. For opacity 1s, color 2s 1s the durations are 1s, 2s and
// the delays 0s, 1s.
bool transitionShorthand(const ComponentValues& v, Longhands& out) {
    std::vector<std::string> props, durations, easings, delays, behaviors;
    ComputeContext ctx;
    for (const ComponentValues& layer : splitByComma(v)) {
        std::optional<ComponentValues> prop, dur, ease, delay, behavior;
        for (auto& item : spaceItems(layer)) {
            // The order of the tests settles ambiguous words. Easing is tried first and the
            // property name last, because the name test takes any identifier and would swallow
            // ease or a behaviour keyword. The first time that is a valid duration becomes the
            // duration; another time goes to the delay, and a third matches nothing and fails the
            // value.
            if (!ease && valid(P::TransitionTimingFunction, item))
                ease = item;
            else if (isTime(item) && !dur && valid(P::TransitionDuration, item))
                dur = item;
            else if (isTime(item) && !delay)
                delay = item;
            else if (!behavior && valid(P::TransitionBehavior, item))
                behavior = item;
            else if (!prop && item[0].isToken(TokenType::Ident))
                prop = item;
            else
                return false;
        }
        // Each layer adds an entry to all five lists, with the default for a missing part.
        // Skipping one would shift the later layers' values onto the wrong transition.
        props.push_back(prop ? serializeComponentValues(*prop) : "all");
        durations.push_back(dur ? serializeComponentValues(*dur) : "0s");
        easings.push_back(ease ? serializeComponentValues(*ease) : "ease");
        delays.push_back(delay ? serializeComponentValues(*delay) : "0s");
        behaviors.push_back(behavior ? serializeComponentValues(*behavior) : "normal");
    }
    // Joins the layers as text and parses the result again, which puts real comma tokens between
    // them as a written list would have.
    auto join = [](const std::vector<std::string>& v) {
        std::string s;
        for (size_t i = 0; i < v.size(); ++i)
            s += (i ? ", " : "") + v[i];
        return parseAListOfComponentValues(s);
    };
    out.emplace_back(P::TransitionProperty, join(props));
    out.emplace_back(P::TransitionDuration, join(durations));
    out.emplace_back(P::TransitionTimingFunction, join(easings));
    out.emplace_back(P::TransitionDelay, join(delays));
    out.emplace_back(P::TransitionBehavior, join(behaviors));
    return true;
}

// Works like transitionShorthand, but with numbered slots: index i means the same longhand in
// cols, kDefaults, kIds and got. The three tables must be reordered together, and the slot numbers
// in the tests below with them.
bool animationShorthand(const ComponentValues& v, Longhands& out) {
    std::vector<std::string> cols[8];
    static const char* const kDefaults[8] = {"none", "0s", "ease", "0s", "1", "normal", "none", "running"};
    static const PropertyId kIds[8] = {
        P::AnimationName,           P::AnimationDuration,  P::AnimationTimingFunction, P::AnimationDelay,
        P::AnimationIterationCount, P::AnimationDirection, P::AnimationFillMode,       P::AnimationPlayState};
    for (const ComponentValues& layer : splitByComma(v)) {
        std::optional<ComponentValues> got[8];
        for (auto& item : spaceItems(layer)) {
            int slot = -1;
            // The name is tried last because its test would also accept words that mean something
            // to the other longhands. A word whose slot is taken moves on to the next test that
            // fits, so in none none the first sets the fill mode and the second the name. In 3s
            // slide 1s the first time is the duration and the second the delay.
            if (!got[2] && valid(P::AnimationTimingFunction, item))
                slot = 2;
            else if (isTime(item) && !got[1])
                slot = 1;
            else if (isTime(item) && !got[3])
                slot = 3;
            else if (!got[4] && valid(P::AnimationIterationCount, item))
                slot = 4;
            else if (!got[5] && valid(P::AnimationDirection, item))
                slot = 5;
            else if (!got[6] && valid(P::AnimationFillMode, item))
                slot = 6;
            else if (!got[7] && valid(P::AnimationPlayState, item))
                slot = 7;
            else if (!got[0] && valid(P::AnimationName, item))
                slot = 0;
            // An item that fits no free slot fails the whole shorthand, including the layers
            // already read.
            if (slot < 0)
                return false;
            got[slot] = item;
        }
        // Missing slots get their default text, so all eight columns end up with one entry per
        // layer.
        for (int i = 0; i < 8; ++i)
            cols[i].push_back(got[i] ? serializeComponentValues(*got[i]) : kDefaults[i]);
    }
    for (int i = 0; i < 8; ++i) {
        std::string s;
        for (size_t k = 0; k < cols[i].size(); ++k)
            s += (k ? ", " : "") + cols[i][k];
        out.emplace_back(kIds[i], parseAListOfComponentValues(s));
    }
    return true;
}

// The five keywords of either axis. It includes center, which the isX and isY tests in
// splitPosition leave out because center can stand on either axis.
bool isPositionWord(const ComponentValue& cv) {
    return cv.isToken(TokenType::Ident) &&
           (cv.token.isIdent("left") || cv.token.isIdent("right") || cv.token.isIdent("top") ||
            cv.token.isIdent("bottom") || cv.token.isIdent("center"));
}

// <position>: split into x and y component values.
bool splitPosition(const std::vector<ComponentValue>& items, ComponentValues& x, ComponentValues& y) {
    // A bare number counts as a length only when it is zero, the one length CSS lets stand without
    // a unit. A function is accepted by its kind alone; what it computes isn't looked at here.
    auto isLen = [](const ComponentValue& cv) {
        return cv.isToken(TokenType::Dimension) || cv.isToken(TokenType::Percentage) ||
               (cv.isToken(TokenType::Number) && cv.token.number == 0) ||
               cv.kind == ComponentValue::Kind::Function;
    };
    auto isY = [](const ComponentValue& cv) { return cv.token.isIdent("top") || cv.token.isIdent("bottom"); };
    auto isX = [](const ComponentValue& cv) { return cv.token.isIdent("left") || cv.token.isIdent("right"); };
    Token ws{TokenType::Whitespace};
    // Goes between a keyword and its offset, so that an axis value such as right 10px keeps its
    // two parts apart when it is serialized.
    ComponentValue space;
    space.token = ws;
    // With a single value the other axis becomes center. Only top and bottom belong to y: top
    // gives center and top, while 20px gives 20px and center.
    if (items.size() == 1) {
        if (isY(items[0]))
            return x = ident("center"), y = {items[0]}, true;
        x = {items[0]};
        y = ident("center");
        return true;
    }
    // Two values are x then y unless the keywords show the reverse order. For top left or center
    // left the first is taken as y and the second as x.
    if (items.size() == 2) {
        const auto &a = items[0], &b = items[1];
        if (isY(a) || isX(b)) {
            // Two keywords of the same axis, such as top bottom, leave the other axis unset and
            // are refused.
            if ((isY(a) && isY(b)) || (isX(a) && isX(b)))
                return false;
            // The reversed order is allowed for keywords only. In top 10px the length would have
            // to be x, but a length in second place means y, so the value fails; 10px top is
            // already in order and passes.
            if (isLen(a) || isLen(b))
                return false;
            return x = {b}, y = {a}, true;
        }
        return x = {a}, y = {b}, true;
    }
    // In the four-value form each keyword is followed by its own offset. For bottom 10px right
    // 20px the pairs are swapped, giving x as right 20px and y as bottom 10px.
    if (items.size() == 4 && isPositionWord(items[0]) && isPositionWord(items[2])) {
        ComponentValues first{items[0], space, items[1]}, second{items[2], space, items[3]};
        if (isY(items[0]))
            std::swap(first, second);
        return x = first, y = second, true;
    }
    if (items.size() == 3) {
        // keyword offset keyword | keyword keyword offset
        if (isPositionWord(items[0]) && isLen(items[1])) {
            // The offset belongs to the keyword before it, so left 10px top gives x as left 10px
            // and y as top. The pairs are swapped when the first keyword is vertical or the last
            // one horizontal, as in top 10px left.
            ComponentValues first{items[0], space, items[1]}, second{items[2]};
            if (isY(items[0]) || isX(items[2]))
                std::swap(first, second);
            return x = first, y = second, true;
        }
        if (isPositionWord(items[0]) && isPositionWord(items[1]) && isLen(items[2])) {
            // Here the offset belongs to the second keyword. For center left 10px the second
            // keyword is horizontal, so the swap gives x as left 10px and y as center.
            ComponentValues first{items[0]}, second{items[1], space, items[2]};
            if (isY(items[0]) || isX(items[1]))
                std::swap(first, second);
            return x = first, y = second, true;
        }
    }
    return false;
}

// Reads background and mask values, whose layers are written much alike; mask turns off the colour
// and the attachment and picks other longhands and defaults. Each layer adds one entry to each
// list. For url(a.png) center / cover no-repeat, red the images are the url and none, the sizes
// cover and auto, and the colour is red.
bool backgroundShorthand(const ComponentValues& v, Longhands& out, bool mask) {
    std::vector<std::string> images, xs, ys, sizes, repeats, attachments, origins, clips;
    std::optional<ComponentValues> color;
    auto layers = splitByComma(v);
    for (size_t li = 0; li < layers.size(); ++li) {
        // State for one layer, declared inside the loop so that nothing carries over from the
        // layer before. Only the colour lives outside, since the whole value has just one.
        std::optional<std::string> image, size, repeat, attachment, origin, clip;
        ComponentValues px, py;
        std::vector<ComponentValue> pos;
        bool afterSlash = false;
        std::vector<ComponentValue> sizeItems;
        std::vector<std::string> repeatWords;
        for (const auto& cv : layers[li]) {
            if (cv.isWhitespace())
                continue;
            // After a slash up to two values are taken as the size. An identifier other than auto,
            // cover or contain ends the size, and so does a third value; in both cases the item
            // isn't consumed but goes on to the tests below. That is how no-repeat in center /
            // cover no-repeat still reaches the repeat words.
            if (afterSlash) {
                if (cv.isToken(TokenType::Ident) &&
                    !(cv.token.isIdent("auto") || cv.token.isIdent("cover") || cv.token.isIdent("contain"))) {
                    afterSlash = false;
                } else if (sizeItems.size() < 2) {
                    sizeItems.push_back(cv);
                    continue;
                } else {
                    afterSlash = false;
                }
            }
            if (cv.kind == ComponentValue::Kind::Token && cv.token.isDelim('/')) {
                // A size may only follow a position, so a slash before any position value is an
                // error.
                if (pos.empty())
                    return false;
                afterSlash = true;
                continue;
            }
            ComponentValues one{cv};
            // The image is tried ahead of the keywords, so a none in a layer is taken as its
            // image.
            if (!image && valid(P::BackgroundImage, one)) {
                image = serializeComponentValues(one);
                continue;
            }
            if (cv.isToken(TokenType::Ident)) {
                std::string k = asciiLowercase(cv.token.value);
                // Repeat words are only collected here, since one or two of them make up a single
                // value. They are put together when the layer ends.
                if (k == "repeat" || k == "repeat-x" || k == "repeat-y" || k == "no-repeat" || k == "space" ||
                    k == "round") {
                    repeatWords.push_back(k);
                    continue;
                }
                if (!mask && (k == "scroll" || k == "fixed" || k == "local") && !attachment) {
                    attachment = k;
                    continue;
                }
                if (k == "border-box" || k == "padding-box" || k == "content-box" || k == "text") {
                    // The first box keyword is the origin and the second the clip. The word text
                    // is valid only as a clip, so it skips the origin even when it comes first;
                    // text content-box gives clip text and origin content-box.
                    if (!origin && k != "text")
                        origin = k;
                    else if (!clip)
                        clip = k;
                    else
                        return false;
                    continue;
                }
            }
            // Position parts are gathered in the order written and split into axes once the layer
            // is complete, as their meaning depends on how many there are.
            if (isPositionWord(cv) || cv.isToken(TokenType::Dimension) || cv.isToken(TokenType::Percentage) ||
                (cv.isToken(TokenType::Number) && cv.token.number == 0) || cv.isFunction("calc")) {
                pos.push_back(cv);
                continue;
            }
            // CSS allows a colour in the last layer only, so the same word in an earlier layer
            // falls through and fails the value.
            if (!mask && li + 1 == layers.size() && !color && parseColor(cv)) {
                color = one;
                continue;
            }
            return false;
        }
        if (!pos.empty() && !splitPosition(pos, px, py))
            return false;
        // A single box keyword sets both areas: content-box alone gives origin and clip
        // content-box. With text alone the origin is unset, so this doesn't apply and the origin
        // gets its default below.
        if (origin && !clip)
            clip = origin;
        if (!sizeItems.empty()) {
            std::string s;
            for (size_t i = 0; i < sizeItems.size(); ++i)
                s += (i ? " " : "") + serializeComponentValues({sizeItems[i]});
            size = s;
        }
        if (!repeatWords.empty()) {
            std::string r;
            for (size_t i = 0; i < repeatWords.size(); ++i)
                r += (i ? " " : "") + repeatWords[i];
            repeat = r;
        }
        ComputeContext ctx;
        // Each layer adds to all the lists, defaults included, to keep them the same length and in
        // step.
        images.push_back(image.value_or("none"));
        xs.push_back(px.empty() ? "0%" : serializeComponentValues(px));
        ys.push_back(py.empty() ? "0%" : serializeComponentValues(py));
        sizes.push_back(size.value_or("auto"));
        repeats.push_back(repeat.value_or("repeat"));
        attachments.push_back(attachment.value_or("scroll"));
        // The default origin differs between the two shorthands: border-box for a mask,
        // padding-box for a background.
        origins.push_back(origin.value_or(mask ? "border-box" : "padding-box"));
        clips.push_back(clip.value_or("border-box"));
    }
    auto join = [](const std::vector<std::string>& v) {
        std::string s;
        for (size_t i = 0; i < v.size(); ++i)
            s += (i ? ", " : "") + v[i];
        return parseAListOfComponentValues(s);
    };
    if (mask) {
        out.emplace_back(P::MaskImage, join(images));
        out.emplace_back(P::MaskPositionX, join(xs));
        out.emplace_back(P::MaskPositionY, join(ys));
        out.emplace_back(P::MaskSize, join(sizes));
        out.emplace_back(P::MaskRepeat, join(repeats));
        out.emplace_back(P::MaskOrigin, join(origins));
        out.emplace_back(P::MaskClip, join(clips));
        return true;
    }
    // The colour isn't a list: one value covers all the layers, and transparent resets it when
    // none was written.
    out.emplace_back(P::BackgroundColor, color ? *color : ident("transparent"));
    out.emplace_back(P::BackgroundImage, join(images));
    out.emplace_back(P::BackgroundPositionX, join(xs));
    out.emplace_back(P::BackgroundPositionY, join(ys));
    out.emplace_back(P::BackgroundSize, join(sizes));
    out.emplace_back(P::BackgroundRepeat, join(repeats));
    out.emplace_back(P::BackgroundAttachment, join(attachments));
    out.emplace_back(P::BackgroundOrigin, join(origins));
    out.emplace_back(P::BackgroundClip, join(clips));
    // The layer loop only sorts items by their look. The joined lists are checked as a whole here,
    // which is what judges the collected repeat words and sizes. The loop goes over everything in
    // out, which works because out starts empty for a shorthand.
    for (auto& [id, value] : out)
        if (!valid(id, value))
            return false;
    return true;
}

// Reads the optional settings in any order, then the size with an optional line height, then the
// family. The list holds pointers into v, and their addresses are used later to find the same
// place in v with its whitespace, so v must not change meanwhile.
bool fontShorthand(const ComponentValues& v, Longhands& out) {
    std::vector<const ComponentValue*> list;
    for (const auto& cv : v)
        if (!cv.isWhitespace())
            list.push_back(&cv);
    std::optional<ComponentValues> style, weight, stretch, size, lineHeight, caps;
    size_t i = 0;
    // Runs until the first item that is none of the optional settings. That item has to be the
    // size, so i is left pointing at it.
    for (; i < list.size(); ++i) {
        ComponentValues one{*list[i]};
        // The word normal fits several of the settings and says nothing about which one is meant.
        // It can be skipped because each setting left out becomes normal at the end.
        if (list[i]->isToken(TokenType::Ident) && list[i]->token.isIdent("normal"))
            continue;
        if (!style && list[i]->isToken(TokenType::Ident) && list[i]->token.isIdent("oblique") &&
            i + 1 < list.size() && list[i + 1]->isToken(TokenType::Dimension)) {
            // `oblique <angle>`: the two values as written, the space between them kept.
            ComponentValues angled;
            // Copies from the word oblique up to the angle out of v instead of the list, because
            // the list has lost the whitespace between them.
            bool within = false;
            for (const auto& cv : v) {
                within = within || &cv == list[i];
                if (within)
                    angled.push_back(cv);
                if (&cv == list[i + 1])
                    break;
            }
            // If the pair isn't a valid style, the word alone is tried by the next test and the
            // dimension stays in the list. In oblique 14px serif the 14px is not an angle, so the
            // style is oblique and 14px becomes the size.
            if (valid(P::FontStyle, angled)) {
                style = angled;
                ++i;
                continue;
            }
        }
        if (!style && valid(P::FontStyle, one)) {
            style = one;
            continue;
        }
        if (!caps && list[i]->isToken(TokenType::Ident) && list[i]->token.isIdent("small-caps")) {
            caps = one;
            continue;
        }
        if (!weight && (list[i]->isToken(TokenType::Number) || list[i]->isToken(TokenType::Ident)) &&
            valid(P::FontWeight, one)) {
            weight = one;
            continue;
        }
        if (!stretch && list[i]->isToken(TokenType::Ident) && valid(P::FontStretch, one)) {
            stretch = one;
            continue;
        }
        break;
    }
    // The size is required. The value may also have run out during the loop, as in bold italic,
    // which the first test catches before the list is read.
    if (i >= list.size() || !valid(P::FontSize, ComponentValues{*list[i]}))
        return false;
    size = ComponentValues{*list[i]};
    ++i;
    // A slash must be followed by a line height. For 12px/1.5 serif the size is 12px, the line
    // height 1.5, and i moves past both the slash and the number to the family.
    if (i < list.size() && list[i]->kind == ComponentValue::Kind::Token && list[i]->token.isDelim('/')) {
        if (i + 1 >= list.size() || !valid(P::LineHeight, ComponentValues{*list[i + 1]}))
            return false;
        lineHeight = ComponentValues{*list[i + 1]};
        i += 2;
    }
    // The family is required too, so 12px alone isn't a font value.
    if (i >= list.size())
        return false;
    // The family is the rest of the value, as written.
    const ComponentValue* first = list[i];
    ComponentValues family;
    bool started = false;
    for (const auto& cv : v) {
        if (&cv == first)
            started = true;
        if (started)
            family.push_back(cv);
    }
    if (!valid(P::FontFamily, family))
        return false;
    // Settings that weren't written are reset, so font: 12px serif also undoes an earlier bold or
    // italic.
    out.emplace_back(P::FontStyle, style ? *style : ident("normal"));
    out.emplace_back(P::FontWeight, weight ? *weight : ident("normal"));
    out.emplace_back(P::FontStretch, stretch ? *stretch : ident("normal"));
    out.emplace_back(P::FontSize, *size);
    out.emplace_back(P::LineHeight, lineHeight ? *lineHeight : ident("normal"));
    out.emplace_back(P::FontFamily, family);
    out.emplace_back(P::FontVariantCaps, caps ? *caps : ident("normal"));
    // The shorthand resets the font's other settings too.
    out.emplace_back(P::FontKerning, ident("auto"));
    out.emplace_back(P::FontVariantLigatures, ident("normal"));
    out.emplace_back(P::FontVariantNumeric, ident("normal"));
    out.emplace_back(P::FontFeatureSettings, ident("normal"));
    out.emplace_back(P::FontOpticalSizing, ident("auto"));
    return true;
}

// font-variant: normal, none (no ligatures), or each group's value at most once. The engine keeps
// the ligature, caps and numeric longhands, each in its canonical order; the other groups are
// checked and reset nothing here.
bool fontVariantShorthand(const ComponentValues& v, Longhands& out) {
    // One set of words that exclude each other, with the longhand they belong to. The longhand
    // numbers 0 to 2 also index the texts array below.
    struct Group {
        std::initializer_list<std::string_view> words;
        int longhand; // 0 ligatures, 1 caps, 2 numeric, 3 none the engine keeps
    };
    // The order carries meaning twice. Longhand values are written out in table order, whatever
    // the order in the source, and the last six groups are the ones written as functions, which
    // the matching loop finds by their position. A new plain group therefore has to go before
    // stylistic.
    static const Group kGroups[] = {
        {{"common-ligatures", "no-common-ligatures"}, 0},
        {{"discretionary-ligatures", "no-discretionary-ligatures"}, 0},
        {{"historical-ligatures", "no-historical-ligatures"}, 0},
        {{"contextual", "no-contextual"}, 0},
        {{"small-caps", "all-small-caps", "petite-caps", "all-petite-caps", "unicase", "titling-caps"}, 1},
        {{"lining-nums", "oldstyle-nums"}, 2},
        {{"proportional-nums", "tabular-nums"}, 2},
        {{"diagonal-fractions", "stacked-fractions"}, 2},
        {{"ordinal"}, 2},
        {{"slashed-zero"}, 2},
        {{"jis78", "jis83", "jis90", "jis04", "simplified", "traditional"}, 3},
        {{"full-width", "proportional-width"}, 3},
        {{"ruby"}, 3},
        {{"sub", "super"}, 3},
        {{"text", "emoji", "unicode"}, 3},
        {{"historical-forms"}, 3},
        {{"stylistic"}, 3},
        {{"styleset"}, 3},
        {{"character-variant"}, 3},
        {{"swash"}, 3},
        {{"ornaments"}, 3},
        {{"annotation"}, 3},
    };
    constexpr size_t kCount = sizeof kGroups / sizeof kGroups[0];
    // Holds the word found for each group, with an empty view for a group not used. The views
    // point at the table's own literals, so they outlast the value being read.
    std::array<std::string_view, kCount> chosen{};
    std::vector<const ComponentValue*> list;
    for (const auto& cv : v)
        if (!cv.isWhitespace())
            list.push_back(&cv);
    if (list.empty())
        return false;
    bool none = false;
    // The words normal and none are accepted only when they stand alone. Next to another word they
    // reach the loop below, where no group contains them, and the value fails.
    if (list.size() == 1 && list[0]->isToken(TokenType::Ident) &&
        (list[0]->token.isIdent("normal") || list[0]->token.isIdent("none"))) {
        none = list[0]->token.isIdent("none");
    } else {
        for (const ComponentValue* cv : list) {
            bool function = cv->kind == ComponentValue::Kind::Function;
            if (!function && !cv->isToken(TokenType::Ident))
                return false;
            bool found = false;
            for (size_t g = 0; g < kCount && !found; ++g) {
                // The alternates' functions are the groups of one name that take arguments.
                bool takesArguments = g >= kCount - 6;
                // A function is compared only with the function groups and a plain word only with
                // the others, so swash without arguments or ruby() matches nothing.
                if (function != takesArguments)
                    continue;
                for (std::string_view word : kGroups[g].words) {
                    if (!equalsIgnoringAsciiCase(cv->token.value, word))
                        continue;
                    // A second word from a group already used fails the value, both for a repeat
                    // and for a contradiction such as lining-nums oldstyle-nums.
                    if (!chosen[g].empty())
                        return false;
                    chosen[g] = word;
                    found = true;
                    break;
                }
            }
            if (!found)
                return false;
        }
    }
    // Builds the three longhand values by walking the groups in table order, so tabular-nums
    // lining-nums comes out as lining-nums tabular-nums.
    std::string texts[3];
    for (size_t g = 0; g < kCount; ++g) {
        int longhand = kGroups[g].longhand;
        if (chosen[g].empty() || longhand == 3)
            continue;
        if (!texts[longhand].empty())
            texts[longhand] += ' ';
        texts[longhand] += chosen[g];
    }
    // Only the ligatures take none; caps and numeric go back to normal in that case because no
    // group was chosen.
    out.emplace_back(P::FontVariantLigatures, ident(none ? "none" : texts[0].empty() ? "normal" : texts[0]));
    out.emplace_back(P::FontVariantCaps, ident(texts[1].empty() ? "normal" : texts[1]));
    out.emplace_back(P::FontVariantNumeric, ident(texts[2].empty() ? "normal" : texts[2]));
    return true;
}

// These three tables run top, right, bottom, left, so one index 0 to 3 names the same side in
// each. The side numbers in expandShorthand depend on that order.
const PropertyId kWidthIds[4] = {P::BorderTopWidth, P::BorderRightWidth, P::BorderBottomWidth,
                                 P::BorderLeftWidth};
const PropertyId kStyleIds[4] = {P::BorderTopStyle, P::BorderRightStyle, P::BorderBottomStyle,
                                 P::BorderLeftStyle};
const PropertyId kColorIds[4] = {P::BorderTopColor, P::BorderRightColor, P::BorderBottomColor,
                                 P::BorderLeftColor};

// The areas form of grid-template: rows of [names]? "string" size? [names]?, then / columns.
// Every string must name the same number of columns; a missing row size is auto.
bool gridTemplateAreasForm(const ComponentValues& a, std::optional<ComponentValues> columns, Longhands& out) {
    // Rows and areas are built up as text and parsed once at the end. For the strings a a and b c
    // with 40px after the first, rows becomes 40px auto and areas holds both strings.
    std::string rows, areas;
    size_t width = 0;
    // Remembers what was last read in the current row. AfterString means that the row still has no
    // size, so auto is owed as soon as something other than a size follows.
    enum class At { Start, AfterString, AfterSize } at = At::Start;
    auto space = [](std::string& s) {
        if (!s.empty())
            s += ' ';
    };
    for (const ComponentValue& cv : a) {
        if (cv.isWhitespace())
            continue;
        // A string starts a new row, so an owed auto for the row before is written first; without
        // it the later sizes would move up a row.
        if (cv.isToken(TokenType::String)) {
            if (at == At::AfterString)
                rows += " auto";
            // Cells are runs of name characters or of dots, apart from whitespace.
            std::vector<std::string> cells;
            const std::string& text = cv.token.value;
            for (size_t i = 0; i < text.size();) {
                unsigned char c = static_cast<unsigned char>(text[i]);
                if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
                    ++i;
                    continue;
                }
                size_t j = i;
                // A run of dots is a single empty cell and is stored as one dot, so three dots in
                // a row count as one column. A dot also ends a name: a..b is the three cells a,
                // dot and b.
                if (c == '.') {
                    while (j < text.size() && text[j] == '.')
                        ++j;
                    cells.push_back(".");
                } else {
                    while (j < text.size() && text[j] != '.' && text[j] != ' ' && text[j] != '\t' &&
                           text[j] != '\n' && text[j] != '\r' && text[j] != '\f')
                        ++j;
                    cells.push_back(text.substr(i, j - i));
                }
                i = j;
            }
            // A width of 0 means that no row has been read yet, so the first string sets the
            // column count and the later ones must match it. A string with no cells is refused
            // even as the first.
            if (cells.empty() || (width && cells.size() != width))
                return false;
            width = cells.size();
            // The cells are joined again with single spaces, so strings that differ only in their
            // spacing or in the length of their dot runs give the same value.
            std::string joined;
            for (const auto& cell : cells)
                joined += (joined.empty() ? "" : " ") + cell;
            space(areas);
            areas += serializeString(joined);
            at = At::AfterString;
            continue;
        }
        if (cv.kind == ComponentValue::Kind::Block) {
            // After this a size is no longer accepted for the row: the string a followed by [x]
            // 40px fails, since line names close the row.
            if (at == At::AfterString)
                rows += " auto", at = At::AfterSize; // names after a row without a size
            space(rows);
            serializeComponentValue(cv, rows);
            continue;
        }
        if (at != At::AfterString)
            return false; // a size belongs after its string, once
        space(rows);
        serializeComponentValue(cv, rows);
        at = At::AfterSize;
    }
    // The last row has no string after it to settle an owed auto, so that is done here.
    if (at == At::AfterString)
        rows += " auto";
    if (areas.empty())
        return false;
    out.emplace_back(P::GridTemplateRows, parseAListOfComponentValues(rows));
    out.emplace_back(P::GridTemplateColumns, columns ? *columns : ident("none"));
    out.emplace_back(P::GridTemplateAreas, parseAListOfComponentValues(areas));
    return true;
}

// Splits a shorthand into its longhands, adding them to out. It returns false for an unknown name
// or a value that doesn't fit, and out may then hold part of the result, so callers use a list of
// their own. Names are compared exactly and v should come trimmed. A new shorthand also needs an
// entry in isKnownShorthand, which guards the way here, and in the samples used for var().
bool expandShorthand(std::string_view name, const ComponentValues& v, Longhands& out) {
    static const PropertyId kMargin[4] = {P::MarginTop, P::MarginRight, P::MarginBottom, P::MarginLeft};
    static const PropertyId kPadding[4] = {P::PaddingTop, P::PaddingRight, P::PaddingBottom, P::PaddingLeft};
    static const PropertyId kInset[4] = {P::Top, P::Right, P::Bottom, P::Left};
    static const PropertyId kWidth[4] = {P::BorderTopWidth, P::BorderRightWidth, P::BorderBottomWidth,
                                         P::BorderLeftWidth};
    static const PropertyId kStyle[4] = {P::BorderTopStyle, P::BorderRightStyle, P::BorderBottomStyle,
                                         P::BorderLeftStyle};
    static const PropertyId kColor[4] = {P::BorderTopColor, P::BorderRightColor, P::BorderBottomColor,
                                         P::BorderLeftColor};
    if (name == "margin")
        return fourSides(v, kMargin, out);
    {
        // Flow-relative pairs: one or two values, start then end.
        struct Pair {
            const char* name;
            PropertyId start, end;
        };
        static const Pair kPairs[] = {{"margin-block", P::MarginTop, P::MarginBottom},
                                      {"margin-inline", P::MarginLeft, P::MarginRight},
                                      {"padding-block", P::PaddingTop, P::PaddingBottom},
                                      {"padding-inline", P::PaddingLeft, P::PaddingRight},
                                      {"inset-block", P::Top, P::Bottom},
                                      {"inset-inline", P::Left, P::Right},
                                      {"border-block-width", P::BorderTopWidth, P::BorderBottomWidth},
                                      {"border-inline-width", P::BorderLeftWidth, P::BorderRightWidth},
                                      {"border-block-style", P::BorderTopStyle, P::BorderBottomStyle},
                                      {"border-inline-style", P::BorderLeftStyle, P::BorderRightStyle},
                                      {"border-block-color", P::BorderTopColor, P::BorderBottomColor},
                                      {"border-inline-color", P::BorderLeftColor, P::BorderRightColor}};
        // A single value serves both ends: margin-inline: 1px 2px gives left 1px and right 2px,
        // and margin-inline: 1px gives 1px to both. Both ends are checked before either is added.
        for (const Pair& pair : kPairs) {
            if (name != pair.name)
                continue;
            auto parts = spaceItems(v);
            if (parts.empty() || parts.size() > 2)
                return false;
            ComponentValues end = parts.size() > 1 ? parts[1] : parts[0];
            if (!valid(pair.start, parts[0]) || !valid(pair.end, end))
                return false;
            out.emplace_back(pair.start, parts[0]);
            out.emplace_back(pair.end, end);
            return true;
        }
        struct Side {
            const char* name;
            int side;
        };
        // The side numbers index kWidthIds, kStyleIds and kColorIds: 0 is top, 1 right, 2 bottom
        // and 3 left.
        static const Side kSides[] = {{"border-block-start", 0},
                                      {"border-inline-end", 1},
                                      {"border-block-end", 2},
                                      {"border-inline-start", 3}};
        for (const Side& side : kSides)
            if (name == side.name)
                return borderSide(v, kWidthIds[side.side], kStyleIds[side.side], kColorIds[side.side], out);
        if (name == "border-block" || name == "border-inline") {
            // The value is parsed once against the top side and the result copied to both sides,
            // as the grammar doesn't differ from side to side.
            Longhands one;
            if (!borderSide(v, P::BorderTopWidth, P::BorderTopStyle, P::BorderTopColor, one))
                return false;
            // Picks top and bottom (0 and 2) for border-block, and left and right (3 and 1) for
            // border-inline.
            int a = name == "border-block" ? 0 : 3, b = name == "border-block" ? 2 : 1;
            for (int s : {a, b}) {
                out.emplace_back(kWidthIds[s], one[0].second);
                out.emplace_back(kStyleIds[s], one[1].second);
                out.emplace_back(kColorIds[s], one[2].second);
            }
            return true;
        }
    }
    if (name == "padding")
        return fourSides(v, kPadding, out);
    if (name == "inset")
        return fourSides(v, kInset, out);
    if (name == "border-width")
        return fourSides(v, kWidth, out);
    if (name == "border-style")
        return fourSides(v, kStyle, out);
    if (name == "border-color")
        return fourSides(v, kColor, out);
    if (name == "border") {
        // As with border-block, the value is read once with the top side's ids and then copied,
        // here to all four sides.
        Longhands one;
        if (!borderSide(v, P::BorderTopWidth, P::BorderTopStyle, P::BorderTopColor, one))
            return false;
        for (int i = 0; i < 4; ++i) {
            out.emplace_back(kWidth[i], one[0].second);
            out.emplace_back(kStyle[i], one[1].second);
            out.emplace_back(kColor[i], one[2].second);
        }
        return true;
    }
    static const char* const kSides[4] = {"border-top", "border-right", "border-bottom", "border-left"};
    for (int i = 0; i < 4; ++i)
        if (name == kSides[i])
            return borderSide(v, kWidth[i], kStyle[i], kColor[i], out);
    if (name == "outline")
        return borderSide(v, P::OutlineWidth, P::OutlineStyle, P::OutlineColor, out);
    if (name == "column-rule")
        return borderSide(v, P::ColumnRuleWidth, P::ColumnRuleStyle, P::ColumnRuleColor, out);
    if (name == "columns") {
        // column-width || column-count, either order; auto fills whichever is left.
        auto parts = spaceItems(v);
        if (parts.empty() || parts.size() > 2)
            return false;
        std::optional<ComponentValues> width, count;
        // An auto fits both longhands, so it is counted instead of being given to one of them. For
        // auto 3 the count takes 3 and the width is filled with auto afterwards, the same as for 3
        // auto.
        int autos = 0;
        for (auto& item : parts) {
            if (item.size() == 1 && item[0].isToken(TokenType::Ident) &&
                asciiLowercase(item[0].token.value) == "auto")
                ++autos;
            else if (!count && item.size() == 1 && item[0].isToken(TokenType::Number) &&
                     valid(P::ColumnCount, item))
                count = item;
            else if (!width && valid(P::ColumnWidth, item))
                width = item;
            else
                return false;
        }
        if (autos > 2 - (width ? 1 : 0) - (count ? 1 : 0))
            return false;
        out.emplace_back(P::ColumnWidth, width ? *width : ident("auto"));
        out.emplace_back(P::ColumnCount, count ? *count : ident("auto"));
        return true;
    }
    if (name == "border-radius") {
        ComponentValues h, vv;
        bool slash = false;
        if (!splitAtSlash(v, h, vv, slash))
            return false;
        auto hs = spaceItems(h), vs = spaceItems(vv);
        // One to four horizontal radii are needed, and as many vertical ones are allowed. Vertical
        // radii are required once there is a slash, so 10px / fails.
        if (hs.empty() || hs.size() > 4 || (slash && (vs.empty() || vs.size() > 4)))
            return false;
        auto side = [](const std::vector<ComponentValues>& p, int i) -> ComponentValues {
            // Row n-1 serves a list of n values and gives the value's index for each corner, from
            // top left clockwise. With two values, 1px 2px, the row is 0, 1, 0, 1, so top left and
            // bottom right get 1px and the other two get 2px.
            static const int kMap[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
            return p[static_cast<size_t>(kMap[p.size() - 1][i])];
        };
        static const PropertyId kCorners[4] = {P::BorderTopLeftRadius, P::BorderTopRightRadius,
                                               P::BorderBottomRightRadius, P::BorderBottomLeftRadius};
        for (int i = 0; i < 4; ++i) {
            ComponentValues value = side(hs, i);
            // With a slash each corner's value is its horizontal and vertical radius with a space
            // between, so 10px / 5px gives 10px 5px to each corner. Without one the single radius
            // is stored alone.
            if (slash) {
                ComponentValue space;
                space.token.type = TokenType::Whitespace;
                value.push_back(space);
                for (auto& cv : side(vs, i))
                    value.push_back(cv);
            }
            if (!valid(kCorners[i], value))
                return false;
            out.emplace_back(kCorners[i], value);
        }
        return true;
    }
    if (name == "overflow") {
        auto parts = spaceItems(v);
        if (parts.empty() || parts.size() > 2)
            return false;
        // One value covers both axes; with two, the first is x and the second y.
        ComponentValues y = parts.size() > 1 ? parts[1] : parts[0];
        if (!valid(P::OverflowX, parts[0]) || !valid(P::OverflowY, y))
            return false;
        out.emplace_back(P::OverflowX, parts[0]);
        out.emplace_back(P::OverflowY, y);
        return true;
    }
    if (name == "gap" || name == "grid-gap") {
        auto parts = spaceItems(v);
        if (parts.empty() || parts.size() > 2)
            return false;
        // The row gap comes first. A single value is used for the column gap too.
        ComponentValues c = parts.size() > 1 ? parts[1] : parts[0];
        if (!valid(P::RowGap, parts[0]) || !valid(P::ColumnGap, c))
            return false;
        out.emplace_back(P::RowGap, parts[0]);
        out.emplace_back(P::ColumnGap, c);
        return true;
    }
    // The comma expression adds the entry and yields true, and it runs only when the value is
    // valid.
    if (name == "grid-row-gap")
        return valid(P::RowGap, v) && (out.emplace_back(P::RowGap, v), true);
    if (name == "grid-column-gap")
        return valid(P::ColumnGap, v) && (out.emplace_back(P::ColumnGap, v), true);
    if (name == "flex") {
        auto parts = spaceItems(v);
        // The words none and auto stand for all three longhands and are recognized only on their
        // own: none is 0 0 auto and auto is 1 1 auto.
        if (parts.size() == 1 && parts[0][0].token.isIdent("none")) {
            out.emplace_back(P::FlexGrow, ident("0"));
            out.emplace_back(P::FlexShrink, ident("0"));
            out.emplace_back(P::FlexBasis, ident("auto"));
            return true;
        }
        if (parts.size() == 1 && parts[0][0].token.isIdent("auto")) {
            out.emplace_back(P::FlexGrow, ident("1"));
            out.emplace_back(P::FlexShrink, ident("1"));
            out.emplace_back(P::FlexBasis, ident("auto"));
            return true;
        }
        std::optional<ComponentValues> grow, shrink, basis;
        // Numbers are taken as grow first and shrink second. A value of 2 3 gives grow 2 and
        // shrink 3, while 1 200px gives grow 1, basis 200px and the default shrink of 1.
        for (auto& p : parts) {
            if (p[0].isToken(TokenType::Number) && !grow)
                grow = p;
            else if (p[0].isToken(TokenType::Number) && grow && !shrink && !basis)
                shrink = p;
            else if (!basis && valid(P::FlexBasis, p))
                basis = p;
            else
                return false;
        }
        if (!grow && !shrink && !basis)
            return false;
        // The loop only looked at whether the token was a number. Its range is checked here, so
        // that one out of range fails the declaration.
        if (grow && !valid(P::FlexGrow, *grow))
            return false;
        if (shrink && !valid(P::FlexShrink, *shrink))
            return false;
        // A grow or basis left out gets a value other than the property's own initial one: flex: 1
        // becomes 1 1 0%, not 1 1 auto.
        out.emplace_back(P::FlexGrow, grow ? *grow : ident("1"));
        out.emplace_back(P::FlexShrink, shrink ? *shrink : ident("1"));
        out.emplace_back(P::FlexBasis, basis ? *basis : ident("0%"));
        return true;
    }
    if (name == "flex-flow") {
        std::optional<ComponentValues> dir, wrap;
        // The two parts have no words in common, so either order works, and a second word for the
        // same part fails.
        for (auto& p : spaceItems(v)) {
            if (!dir && valid(P::FlexDirection, p))
                dir = p;
            else if (!wrap && valid(P::FlexWrap, p))
                wrap = p;
            else
                return false;
        }
        if (!dir && !wrap)
            return false;
        out.emplace_back(P::FlexDirection, dir ? *dir : ident("row"));
        out.emplace_back(P::FlexWrap, wrap ? *wrap : ident("nowrap"));
        return true;
    }
    if (name == "place-items" || name == "place-content" || name == "place-self") {
        // The align property takes the first value and the justify property the second. A single
        // value goes to both and so has to be valid for both.
        PropertyId a = name == "place-items"     ? P::AlignItems
                       : name == "place-content" ? P::AlignContent
                                                 : P::AlignSelf;
        PropertyId j = name == "place-items"     ? P::JustifyItems
                       : name == "place-content" ? P::JustifyContent
                                                 : P::JustifySelf;
        auto parts = spaceItems(v);
        if (parts.empty() || parts.size() > 2)
            return false;
        ComponentValues second = parts.size() > 1 ? parts[1] : parts[0];
        if (!valid(a, parts[0]) || !valid(j, second))
            return false;
        out.emplace_back(a, parts[0]);
        out.emplace_back(j, second);
        return true;
    }
    if (name == "white-space") {
        auto parts = spaceItems(v);
        if (parts.size() != 1 || !parts[0][0].isToken(TokenType::Ident))
            return false;
        std::string k = asciiLowercase(parts[0][0].token.value);
        // Each keyword becomes a pair of how white space collapses and whether lines wrap. For
        // pre-line that is preserve-breaks and wrap, and for pre it is preserve and nowrap.
        std::pair<const char*, const char*> m;
        if (k == "normal")
            m = {"collapse", "wrap"};
        else if (k == "pre")
            m = {"preserve", "nowrap"};
        else if (k == "pre-wrap")
            m = {"preserve", "wrap"};
        else if (k == "pre-line")
            m = {"preserve-breaks", "wrap"};
        else if (k == "nowrap")
            m = {"collapse", "nowrap"};
        else if (k == "break-spaces")
            m = {"break-spaces", "wrap"};
        else
            return false;
        out.emplace_back(P::WhiteSpaceCollapse, ident(m.first));
        out.emplace_back(P::TextWrapMode, ident(m.second));
        return true;
    }
    if (name == "text-wrap") {
        auto parts = spaceItems(v);
        // The first item that is a wrap mode becomes the longhand. A value without one still
        // succeeds but adds nothing, so a true result doesn't mean that out has grown.
        for (auto& p : parts)
            if (valid(P::TextWrapMode, p))
                return out.emplace_back(P::TextWrapMode, p), true;
        return !parts.empty();
    }
    if (name == "text-decoration") {
        std::optional<ComponentValues> line, style, color, thickness;
        ComponentValues lines;
        for (auto& p : spaceItems(v)) {
            // Line keywords can be combined, so they are collected in one list while the other
            // parts take one item each. The word none is collected only as the first, as it can't
            // extend a list.
            if (p[0].isToken(TokenType::Ident) &&
                (p[0].token.isIdent("underline") || p[0].token.isIdent("overline") ||
                 p[0].token.isIdent("line-through") || p[0].token.isIdent("blink") ||
                 (p[0].token.isIdent("none") && lines.empty()))) {
                if (!lines.empty()) {
                    ComponentValue space;
                    space.token.type = TokenType::Whitespace;
                    lines.push_back(space);
                }
                lines.push_back(p[0]);
            } else if (!style && valid(P::TextDecorationStyle, p))
                style = p;
            else if (!color && valid(P::TextDecorationColor, p))
                color = p;
            else if (!thickness && valid(P::TextDecorationThickness, p))
                thickness = p;
            else
                return false;
        }
        // The collected lines are checked together, since each word on its own was already known.
        // This is where a mix such as none underline is judged.
        if (!lines.empty() && !valid(P::TextDecorationLine, lines))
            return false;
        out.emplace_back(P::TextDecorationLine, lines.empty() ? ident("none") : lines);
        out.emplace_back(P::TextDecorationStyle, style ? *style : ident("solid"));
        out.emplace_back(P::TextDecorationColor, color ? *color : ident("currentcolor"));
        out.emplace_back(P::TextDecorationThickness, thickness ? *thickness : ident("auto"));
        return true;
    }
    if (name == "grid-row" || name == "grid-column") {
        PropertyId s = name == "grid-row" ? P::GridRowStart : P::GridColumnStart;
        PropertyId e = name == "grid-row" ? P::GridRowEnd : P::GridColumnEnd;
        ComponentValues a, b;
        bool slash = false;
        for (const auto& cv : v) {
            if (cv.kind == ComponentValue::Kind::Token && cv.token.isDelim('/')) {
                slash = true;
                continue;
            }
            (slash ? b : a).push_back(cv);
        }
        a = trimWhitespace(a);
        b = trimWhitespace(b);
        if (a.empty() || (slash && b.empty()))
            return false;
        // Without a slash the end repeats the start only if that is a single identifier, as for a
        // named area: main gives main and main. A number or span 2 leaves the end at auto.
        if (!slash)
            b = (a.size() == 1 && a[0].isToken(TokenType::Ident)) ? a : ident("auto");
        out.emplace_back(s, a);
        out.emplace_back(e, b);
        return true;
    }
    if (name == "grid-area") {
        // Starts with one empty part so that back() is valid from the first item on. Each slash
        // opens another part, and a part left blank is refused below.
        std::vector<ComponentValues> parts(1);
        for (const auto& cv : v) {
            if (cv.kind == ComponentValue::Kind::Token && cv.token.isDelim('/'))
                parts.emplace_back();
            else
                parts.back().push_back(cv);
        }
        for (auto& p : parts)
            p = trimWhitespace(p);
        if (parts.size() > 4)
            return false;
        for (auto& p : parts)
            if (p.empty())
                return false;
        // Gives part i, or else derives it from an earlier part: a lone identifier is repeated and
        // anything else becomes auto. So main fills all four lines, while 1 / 2 gives row start 1,
        // column start 2 and auto for both ends.
        auto fallback = [&](size_t i, size_t from) -> ComponentValues {
            if (i < parts.size())
                return parts[i];
            if (parts[from].size() == 1 && parts[from][0].isToken(TokenType::Ident))
                return parts[from];
            return ident("auto");
        };
        out.emplace_back(P::GridRowStart, parts[0]);
        out.emplace_back(P::GridColumnStart, fallback(1, 0));
        out.emplace_back(P::GridRowEnd, fallback(2, 0));
        // The column end derives from the column start when that was written, and from the row
        // start otherwise, because the column start would itself have been derived from it.
        out.emplace_back(P::GridColumnEnd, fallback(3, parts.size() > 1 ? 1 : 0));
        return true;
    }
    if (name == "grid-template") {
        ComponentValues a, b;
        bool slash = false;
        if (!splitAtSlash(v, a, b, slash))
            return false;
        bool hasStrings = false;
        for (const auto& cv : a)
            hasStrings = hasStrings || cv.isToken(TokenType::String);
        // A string anywhere before the slash marks the areas form. Missing columns are passed as
        // an empty optional, which that form turns into none.
        if (hasStrings)
            return gridTemplateAreasForm(trimWhitespace(a),
                                         slash ? std::optional(trimWhitespace(b)) : std::nullopt, out);
        if (!slash) {
            // Without strings or a slash only none is allowed. Reading a[0] depends on the value
            // having been trimmed by the caller; leading whitespace would otherwise be the first
            // item.
            if (trimWhitespace(a).size() == 1 && a[0].token.isIdent("none")) {
                out.emplace_back(P::GridTemplateRows, ident("none"));
                out.emplace_back(P::GridTemplateColumns, ident("none"));
                out.emplace_back(P::GridTemplateAreas, ident("none"));
                return true;
            }
            return false;
        }
        // The plain rows / columns form also resets the areas, so that names from an earlier
        // declaration don't remain.
        out.emplace_back(P::GridTemplateRows, trimWhitespace(a));
        out.emplace_back(P::GridTemplateColumns, trimWhitespace(b));
        out.emplace_back(P::GridTemplateAreas, ident("none"));
        return true;
    }
    if (name == "background")
        return backgroundShorthand(v, out, false);
    if (name == "mask" || name == "-webkit-mask")
        return backgroundShorthand(v, out, true);
    if (name == "background-position" || name == "mask-position" || name == "-webkit-mask-position") {
        bool mask = name != "background-position";
        // Each layer's position is split and the halves go to separate comma lists: left top, 10px
        // 20px gives x as left, 10px and y as top, 20px.
        std::string xs, ys;
        for (const ComponentValues& layer : splitByComma(v)) {
            std::vector<ComponentValue> list;
            for (auto& cv : layer)
                if (!cv.isWhitespace())
                    list.push_back(cv);
            ComponentValues x, y;
            if (list.empty() || !splitPosition(list, x, y))
                return false;
            xs += (xs.empty() ? "" : ", ") + serializeComponentValues(x);
            ys += (ys.empty() ? "" : ", ") + serializeComponentValues(y);
        }
        PropertyId px = mask ? P::MaskPositionX : P::BackgroundPositionX,
                   py = mask ? P::MaskPositionY : P::BackgroundPositionY;
        // The split only sorted the parts by axis, so each finished list is checked against its
        // longhand before either is added.
        auto xv = parseAListOfComponentValues(xs), yv = parseAListOfComponentValues(ys);
        if (!valid(px, xv) || !valid(py, yv))
            return false;
        out.emplace_back(px, xv);
        out.emplace_back(py, yv);
        return true;
    }
    if (name == "font")
        return fontShorthand(v, out);
    if (name == "font-variant")
        return fontVariantShorthand(v, out);
    if (name == "container") {
        // <name> [ / <type> ]
        ComponentValues names, type;
        bool slash = false;
        if (!splitAtSlash(v, names, type, slash))
            return false;
        names = trimWhitespace(names);
        type = trimWhitespace(type);
        // The name is required, and so is a type once there is a slash. A name alone resets the
        // type to normal.
        if (names.empty() || (slash && type.empty()))
            return false;
        if (!valid(P::ContainerName, names) || (slash && !valid(P::ContainerType, type)))
            return false;
        out.emplace_back(P::ContainerName, names);
        out.emplace_back(P::ContainerType, slash ? type : ident("normal"));
        return true;
    }
    if (name == "transition")
        return transitionShorthand(v, out);
    if (name == "animation")
        return animationShorthand(v, out);
    if (name == "list-style") {
        std::optional<ComponentValues> type, position, image;
        for (auto& p : spaceItems(v)) {
            // The type takes whatever is left and so has to come last, or it would claim inside or
            // a url. A lone none ends up as the type, and the image is none by default as well.
            if (!position && valid(P::ListStylePosition, p))
                position = p;
            else if (!image && (p[0].isToken(TokenType::Url) || p[0].isFunction("url")))
                image = p;
            else if (!type)
                type = p;
            else
                return false;
        }
        out.emplace_back(P::ListStyleType, type ? *type : ident("disc"));
        out.emplace_back(P::ListStylePosition, position ? *position : ident("outside"));
        out.emplace_back(P::ListStyleImage, image ? *image : ident("none"));
        return true;
    }
    return false;
}

// Guards the shorthand path in expandDeclarationPhysical and also answers isShorthand. A name
// handled by expandShorthand but missing from this list is rejected before it gets there.
bool isKnownShorthand(std::string_view name) {
    static const char* const kNames[] = {"margin",
                                         "padding",
                                         "inset",
                                         "border-width",
                                         "border-style",
                                         "border-color",
                                         "border",
                                         "border-top",
                                         "border-right",
                                         "border-bottom",
                                         "border-left",
                                         "outline",
                                         "column-rule",
                                         "columns",
                                         "border-radius",
                                         "overflow",
                                         "gap",
                                         "grid-gap",
                                         "grid-row-gap",
                                         "grid-column-gap",
                                         "flex",
                                         "flex-flow",
                                         "place-items",
                                         "place-content",
                                         "place-self",
                                         "white-space",
                                         "text-wrap",
                                         "text-decoration",
                                         "grid-row",
                                         "grid-column",
                                         "grid-area",
                                         "grid-template",
                                         "background",
                                         "mask",
                                         "-webkit-mask",
                                         "background-position",
                                         "mask-position",
                                         "-webkit-mask-position",
                                         "font",
                                         "font-variant",
                                         "container",
                                         "transition",
                                         "animation",
                                         "list-style",
                                         "margin-block",
                                         "margin-inline",
                                         "padding-block",
                                         "padding-inline",
                                         "inset-block",
                                         "inset-inline",
                                         "border-block-width",
                                         "border-inline-width",
                                         "border-block-style",
                                         "border-inline-style",
                                         "border-block-color",
                                         "border-inline-color",
                                         "border-block-start",
                                         "border-block-end",
                                         "border-inline-start",
                                         "border-inline-end",
                                         "border-block",
                                         "border-inline"};
    for (const char* n : kNames)
        if (name == n)
            return true;
    return false;
}

// Looks through functions and blocks at any place in the value for var() or env(). A value with
// either isn't validated at parse time, because its final text isn't known yet.
bool containsVarImpl(const ComponentValues& values, int depth) {
    // Limits the recursion, so that deeply nested input can't use up the call stack. Anything
    // below that depth is reported as having no reference.
    if (depth > 64)
        return false;
    for (const auto& cv : values) {
        if (cv.kind == ComponentValue::Kind::Function) {
            if (cv.isFunction("var") || cv.isFunction("env"))
                return true;
            if (containsVarImpl(cv.children, depth + 1))
                return true;
        } else if (cv.kind == ComponentValue::Kind::Block && containsVarImpl(cv.children, depth + 1)) {
            return true;
        }
    }
    return false;
}

} // namespace

// The name must match exactly, in lower case. An alias gives the id of the property it stands for,
// and a custom property's name or an unknown one gives nullopt.
std::optional<PropertyId> propertyIdByName(std::string_view name) {
    auto it = propertyMap().find(std::string(name));
    if (it == propertyMap().end())
        return std::nullopt;
    return it->second;
}

bool isShorthand(std::string_view name) {
    return isKnownShorthand(name);
}

bool containsVar(const ComponentValues& values) {
    return containsVarImpl(values, 0);
}

// Adds the names that var() refers to, without repeating any already in out, including those from
// before the call. The order follows the stack rather than the source: lists at one level are read
// before what is nested in them. Names used by env() are not collected.
void collectVarNames(const ComponentValues& values, std::vector<std::string>& out) {
    // An explicit stack: values nest as deep as their blocks and functions.
    std::vector<const ComponentValues*> stack{&values};
    while (!stack.empty()) {
        const ComponentValues* list = stack.back();
        stack.pop_back();
        for (const auto& cv : *list) {
            if (cv.kind == ComponentValue::Kind::Function && cv.isFunction("var")) {
                // Only the first argument that isn't whitespace can be the name, and the loop
                // stops after it. Identifiers in the fallback are therefore not mistaken for
                // names.
                for (const auto& arg : cv.children) {
                    if (arg.isWhitespace())
                        continue;
                    if (arg.isToken(TokenType::Ident) &&
                        std::find(out.begin(), out.end(), arg.token.value) == out.end())
                        out.push_back(arg.token.value);
                    break;
                }
            }
            // The children of var() itself are visited too, so a reference in a fallback is found:
            // var(--a, var(--b)) gives both names. The stacked pointers stay valid because nothing
            // here changes the value.
            if (cv.kind == ComponentValue::Kind::Function || cv.kind == ComponentValue::Kind::Block)
                stack.push_back(&cv.children);
        }
    }
}

// Swaps the left and right forms of margins, padding, insets and border sides. Any other property
// comes back unchanged, corner radii included, which expandDeclaration uses as its test for
// whether an id has a horizontal side.
PropertyId mirroredSide(PropertyId id) {
    switch (id) {
    case P::MarginLeft:
        return P::MarginRight;
    case P::MarginRight:
        return P::MarginLeft;
    case P::PaddingLeft:
        return P::PaddingRight;
    case P::PaddingRight:
        return P::PaddingLeft;
    case P::Left:
        return P::Right;
    case P::Right:
        return P::Left;
    case P::BorderLeftWidth:
        return P::BorderRightWidth;
    case P::BorderRightWidth:
        return P::BorderLeftWidth;
    case P::BorderLeftStyle:
        return P::BorderRightStyle;
    case P::BorderRightStyle:
        return P::BorderLeftStyle;
    case P::BorderLeftColor:
        return P::BorderRightColor;
    case P::BorderRightColor:
        return P::BorderLeftColor;
    default:
        return id;
    }
}

// A keyword counts only if it is the entire value apart from outer whitespace, so inherit 1px
// gives None and is left to the ordinary checks.
CssWideKeyword cssWideKeyword(const ComponentValues& values) {
    ComponentValues v = trimWhitespace(values);
    if (v.size() != 1 || !v[0].isToken(TokenType::Ident))
        return CssWideKeyword::None;
    const Token& t = v[0].token;
    if (t.isIdent("initial"))
        return CssWideKeyword::Initial;
    if (t.isIdent("inherit"))
        return CssWideKeyword::Inherit;
    if (t.isIdent("unset"))
        return CssWideKeyword::Unset;
    if (t.isIdent("revert"))
        return CssWideKeyword::Revert;
    if (t.isIdent("revert-layer"))
        return CssWideKeyword::RevertLayer;
    return CssWideKeyword::None;
}

// Expands the whole shorthand and picks one longhand from it. A fault in any part therefore leaves
// none of its longhands with a value: margin: 1px red gives nothing even for the top. The result
// is also nullopt when the longhand isn't one this shorthand sets.
std::optional<ComponentValues> longhandFromShorthand(std::string_view shorthand, const ComponentValues& value,
                                                     PropertyId longhand) {
    Longhands out;
    if (!expandShorthand(shorthand, trimWhitespace(value), out))
        return std::nullopt;
    for (auto& [id, v] : out)
        if (id == longhand)
            return v;
    return std::nullopt;
}

bool expandDeclaration(const Declaration& d, std::vector<PropertyDeclaration>& out) {
    // The copy is a temporary, so this call picks the rvalue overload below, and the caller's
    // declaration stays intact.
    return expandDeclaration(Declaration(d), out);
}

namespace {
// Declared ahead for the function below. The two unnamed namespaces are one and the same within a
// source file, so the later definition matches.
bool expandDeclarationPhysical(Declaration&& d, std::vector<PropertyDeclaration>& out);
} // namespace

bool expandDeclaration(Declaration&& d, std::vector<PropertyDeclaration>& out) {
    // The list usually holds entries from earlier declarations already; only those from this index
    // on belong to the current one.
    size_t first = out.size();
    // The name has to be examined before the call, because the declaration is handed over there
    // and its name may be moved away.
    bool inlineName = d.name.find("inline") != std::string::npos;
    if (!expandDeclarationPhysical(std::move(d), out))
        return false;
    // Marks left and right entries that came from a flow-relative name. With margin-inline both
    // sides are marked, with margin-left neither. The name test alone is too broad: inline-size
    // contains the word but maps to the width, which has no mirrored side, and a custom property
    // may be called anything.
    if (inlineName)
        for (size_t i = first; i < out.size(); ++i)
            out[i].inlineSide = !out[i].custom && mirroredSide(out[i].id) != out[i].id;
    return true;
}

namespace {

// Sorts a declaration into one of four cases, tried in this order: custom property, longhand, all,
// shorthand. Entries reach out only after the checks of that case have passed, so on false the
// list is unchanged. Parts of the declaration may be moved from, so it shouldn't be read after the
// call.
bool expandDeclarationPhysical(Declaration&& d, std::vector<PropertyDeclaration>& out) {
    // Custom properties come before the test for an empty value, because they may be empty. Their
    // values aren't validated either, since CSS lets them hold nearly anything.
    if (d.name.size() >= 2 && d.name[0] == '-' && d.name[1] == '-') {
        PropertyDeclaration p;
        p.custom = true;
        p.important = d.important;
        // The keyword, the var() flag and the names are read from the value while it is still
        // there; it is moved into the entry a few lines below.
        p.wide = cssWideKeyword(d.value);
        p.hasVar = containsVar(d.value);
        if (p.hasVar)
            collectVarNames(d.value, p.varNames);
        p.customName = std::move(d.name);
        p.rawText = std::move(d.rawValue);
        p.value = std::move(d.value);
        out.push_back(std::move(p));
        return true;
    }
    if (d.value.empty())
        return false;
    // Both are worked out before the longhand branch moves the value away, and the shorthand
    // branch uses them as well.
    CssWideKeyword wide = cssWideKeyword(d.value);
    bool hasVar = containsVar(d.value);
    if (auto id = propertyIdByName(d.name)) {
        PropertyDeclaration p;
        p.id = *id;
        p.value = std::move(d.value);
        p.important = d.important;
        p.wide = wide;
        p.hasVar = hasVar;
        if (hasVar)
            collectVarNames(p.value, p.varNames);
        // Validity is checked only for a plain value. A CSS-wide keyword fits any property, and a
        // value with var() or env() can't be judged until the reference is replaced.
        if (wide == CssWideKeyword::None && !hasVar && !isValidValue(*id, p.value))
            return false;
        out.push_back(std::move(p));
        return true;
    }
    if (equalsIgnoringAsciiCase(d.name, "all")) {
        // all takes only the CSS-wide keywords and leaves direction and unicode-bidi alone.
        if (wide == CssWideKeyword::None)
            return false;
        // Writes one entry for each property in the table apart from the two exceptions. The value
        // is copied rather than moved, as each entry needs its own.
        for (uint16_t i = 0; i < kPropertyCount; ++i) {
            auto id = static_cast<PropertyId>(i);
            if (id == P::Direction || id == P::UnicodeBidi)
                continue;
            PropertyDeclaration p;
            p.id = id;
            p.important = d.important;
            p.wide = wide;
            p.value = d.value;
            out.push_back(std::move(p));
        }
        return true;
    }
    if (!isKnownShorthand(d.name))
        return false;
    Longhands longhands;
    // Such a value can't be divided among the longhands, yet the cascade needs an entry for each
    // of them. For margin: var(--m) this makes four entries, top to left, each holding var(--m)
    // and naming margin as the pending shorthand.
    if (wide != CssWideKeyword::None || hasVar) {
        // Learn the longhands from a valid sample expansion of the same shorthand.
        static const std::unordered_map<std::string, std::string> kSamples = {
            {"margin", "0"},
            {"padding", "0"},
            {"inset", "0"},
            {"border-width", "0"},
            {"border-style", "none"},
            {"border-color", "red"},
            {"border", "none"},
            {"border-top", "none"},
            {"border-right", "none"},
            {"border-bottom", "none"},
            {"border-left", "none"},
            {"outline", "none"},
            {"column-rule", "none"},
            {"columns", "auto"},
            {"border-radius", "0"},
            {"overflow", "visible"},
            {"gap", "0"},
            {"grid-gap", "0"},
            {"grid-row-gap", "0"},
            {"grid-column-gap", "0"},
            {"flex", "none"},
            {"flex-flow", "row"},
            {"place-items", "normal"},
            {"place-content", "normal"},
            {"place-self", "auto"},
            {"white-space", "normal"},
            {"text-wrap", "wrap"},
            {"text-decoration", "none"},
            {"grid-row", "auto"},
            {"grid-column", "auto"},
            {"grid-area", "auto"},
            {"grid-template", "none"},
            {"background", "none"},
            {"mask", "none"},
            {"-webkit-mask", "none"},
            {"background-position", "0 0"},
            {"mask-position", "0 0"},
            {"-webkit-mask-position", "0 0"},
            {"font", "16px serif"},
            {"font-variant", "normal"},
            {"container", "none"},
            {"transition", "all"},
            {"animation", "none"},
            {"list-style", "none"},
            {"margin-block", "0"},
            {"margin-inline", "0"},
            {"padding-block", "0"},
            {"padding-inline", "0"},
            {"inset-block", "0"},
            {"inset-inline", "0"},
            {"border-block-width", "0"},
            {"border-inline-width", "0"},
            {"border-block-style", "none"},
            {"border-inline-style", "none"},
            {"border-block-color", "red"},
            {"border-inline-color", "red"},
            {"border-block-start", "none"},
            {"border-block-end", "none"},
            {"border-inline-start", "none"},
            {"border-inline-end", "none"},
            {"border-block", "none"},
            {"border-inline", "none"}};
        // A shorthand without a sample is dropped here even if expandShorthand knows it. The
        // sample must also produce all the longhands, because one that it leaves out gets no
        // entry; text-wrap uses wrap for that reason.
        auto it = kSamples.find(d.name);
        if (it == kSamples.end() ||
            !expandShorthand(d.name, parseAListOfComponentValues(it->second), longhands))
            return false;
        // Only the ids of the sample expansion are used; its values are placeholders and are left
        // behind.
        for (auto& [id, v] : longhands) {
            PropertyDeclaration p;
            p.id = id;
            p.important = d.important;
            p.wide = wide;
            // With a CSS-wide keyword the entry's value stays empty and p.wide alone tells what to
            // do. With var() the whole shorthand value is stored along with the names it depends
            // on.
            if (hasVar) {
                p.value = d.value;
                p.hasVar = true;
                collectVarNames(p.value, p.varNames);
                p.pendingShorthand = d.name;
            }
            out.push_back(std::move(p));
        }
        return true;
    }
    // The value is trimmed here because several branches of expandShorthand look at its first item
    // or check it whole.
    if (!expandShorthand(d.name, trimWhitespace(d.value), longhands))
        return false;
    for (auto& [id, v] : longhands) {
        PropertyDeclaration p;
        p.id = id;
        p.value = std::move(v);
        p.important = d.important;
        out.push_back(std::move(p));
    }
    return true;
}

} // namespace

// Takes the declarations by value so that their names and values can be moved into the block
// instead of copied. The entries keep the source order, with a shorthand's longhands standing
// where it stood.
std::shared_ptr<DeclarationBlock> declarationBlockFrom(std::vector<Declaration> declarations,
                                                       std::string_view baseUrl) {
    auto block = std::make_shared<DeclarationBlock>();
    block->baseUrl = baseUrl;
    // Only a starting size: a shorthand adds several entries and an invalid declaration none.
    block->declarations.reserve(declarations.size());
    // The result is ignored on purpose of the grammar: CSS drops an invalid declaration by itself
    // and keeps the ones around it.
    for (auto& d : declarations)
        expandDeclaration(std::move(d), block->declarations);
    // Records which kinds of entry the block holds. Both flags can end up set, and a block whose
    // declarations were all dropped has neither set here.
    for (const auto& p : block->declarations)
        (p.important ? block->hasImportant : block->hasNormal) = true;
    return block;
}

std::shared_ptr<DeclarationBlock> parseDeclarationBlock(std::string_view text, std::string_view baseUrl) {
    return declarationBlockFrom(parseAListOfDeclarations(text), baseUrl);
}

} // namespace ui_web::css

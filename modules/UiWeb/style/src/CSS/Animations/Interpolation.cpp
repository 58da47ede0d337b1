/*
 * Eases the progress of an animation and mixes two computed value texts at a given progress into a
 * new text. The general path splits each end into numbers and the text around them, mixes the
 * numbers when those texts match, and otherwise switches ends at the midpoint. Individual
 * transforms, modern colours and matrices are tried first by mixers of their own. Transform lists
 * mix pair by pair until two kinds differ, and the rest goes through matrix decomposition. Colours
 * are premultiplied before mixing and divided back after, so the two steps must stay paired.
 */
#include "CSS/Animations/Interpolation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "CSS/Syntax/Parser.h"
#include "CSS/Values/Color.h"
#include "CSS/Values/ComputedValues.h"

namespace ui_web::css {

namespace {

double cubicBezier(double x1, double y1, double x2, double y2, double x) {
    if (x <= 0)
        return x1 > 0 ? y1 / x1 * x : (x2 > 0 ? y2 / x2 * x : 0);
    if (x >= 1)
        return 1 + (x2 < 1 ? (y2 - 1) / (x2 - 1) * (x - 1) : 0);
    // Solve x(t) = x by Newton's method with bisection as the fallback.
    auto bx = [&](double t) { return 3 * (1 - t) * (1 - t) * t * x1 + 3 * (1 - t) * t * t * x2 + t * t * t; };
    auto by = [&](double t) { return 3 * (1 - t) * (1 - t) * t * y1 + 3 * (1 - t) * t * t * y2 + t * t * t; };
    // Starts from the guess t = x and halves the bracket lo to hi each round. This needs bx to
    // rise with t, which holds while x1 and x2 lie in 0 to 1.
    double lo = 0, hi = 1, t = x;
    for (int i = 0; i < 60; ++i) {
        double v = bx(t);
        if (std::fabs(v - x) < 1e-9)
            break;
        if (v < x)
            lo = t;
        else
            hi = t;
        t = (lo + hi) / 2;
    }
    return by(t);
}

// Numbers and the text around them.
struct Pieces {
    std::vector<std::string> text; // text.size() == numbers.size() + 1
    std::vector<double> numbers;
};

// "10px solid 2px" gives the numbers 10 and 2 and the texts "", "px solid " and "px". Each number
// opens a new text, which keeps texts one longer than numbers.
Pieces piecesOf(const std::string& s) {
    Pieces p;
    p.text.emplace_back();
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        // A digit right after a letter or hyphen stays text, as in x1. A minus or dot counts only
        // when a digit or dot follows it.
        bool startsNumber =
            (std::isdigit(static_cast<unsigned char>(c)) ||
             ((c == '-' || c == '.') && i + 1 < s.size() &&
              (std::isdigit(static_cast<unsigned char>(s[i + 1])) || s[i + 1] == '.'))) &&
            (i == 0 || !(std::isalpha(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '-'));
        if (startsNumber) {
            char* end = nullptr;
            // The e of a unit is no exponent without digits after it, so 2em reads as 2 and leaves
            // em. Text such as "-.." converts nothing, and its first character is then kept as
            // text so that the loop still advances.
            double v = std::strtod(s.c_str() + i, &end);
            size_t n = static_cast<size_t>(end - (s.c_str() + i));
            if (n > 0) {
                p.numbers.push_back(v);
                p.text.emplace_back();
                i += n;
                continue;
            }
        }
        p.text.back() += c;
        ++i;
    }
    return p;
}

// Drops the four leading characters and the closing bracket: rgb(1, 2, 3) becomes rgba(1, 2, 3,
// 1). Without this an opaque and a translucent end would differ in their surrounding text and not
// mix.
std::string normalizeColorForm(const std::string& s) {
    // rgb(r, g, b) and rgba(...) interpolate as rgba.
    if (s.rfind("rgb(", 0) == 0)
        return "rgba(" + s.substr(4, s.size() - 5) + ", 1)";
    return s;
}

// Rewrite every rgba(...) of a text with f applied to its channels.
template <typename F> std::string mapColors(const std::string& s, F&& f) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        size_t at = s.find("rgba(", i);
        // Both a missing rgba( and a missing bracket give npos, and the rest of the text is then
        // copied as it stands.
        size_t end = at == std::string::npos ? at : s.find(')', at);
        if (end == std::string::npos) {
            out += s.substr(i);
            break;
        }
        out += s.substr(i, at - i);
        auto color = parseSerializedColor(s.substr(at, end + 1 - at));
        if (color) {
            Rgba c = f(*color);
            out += "rgba(" + formatNumber(c.r) + ", " + formatNumber(c.g) + ", " + formatNumber(c.b) + ", " +
                   formatNumber(c.a) + ")";
        } else {
            out += s.substr(at, end + 1 - at);
        }
        i = end + 1;
    }
    return out;
}

// Colours interpolate with premultiplied alpha, so a transparent end adds no colour of its own.
std::string premultiplyColors(const std::string& s) {
    return mapColors(s, [](Rgba c) { return Rgba{c.r * c.a, c.g * c.a, c.b * c.a, c.a}; });
}

// Halfway from opaque red to rgba(0, 0, 0, 0) the premultiplied red is 127.5 at alpha 0.5, and
// dividing gives 255 again, so the colour stays red while it fades. Zero alpha has no colour to
// recover and becomes transparent black.
std::string unpremultiplyColors(const std::string& s) {
    return mapColors(s, [](Rgba c) {
        if (c.a <= 0)
            return Rgba{0, 0, 0, 0};
        return Rgba{c.r / c.a, c.g / c.a, c.b / c.a, c.a};
    });
}

std::string fixColors(const std::string& s) {
    // Re-serialise every rgba(...) so channels round and opaque colours print as rgb().
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        size_t at = s.find("rgba(", i);
        if (at == std::string::npos) {
            out += s.substr(i);
            break;
        }
        size_t end = s.find(')', at);
        if (end == std::string::npos) {
            out += s.substr(i);
            break;
        }
        out += s.substr(i, at - i);
        auto color = parseSerializedColor(s.substr(at, end + 1 - at));
        out += color ? serializeColor(*color) : s.substr(at, end + 1 - at);
        i = end + 1;
    }
    return out;
}

// An empty result means there is no identity to use; the caller then keeps "none", which shares no
// numbers with the other end and flips at the midpoint.
std::string identityFor(generated::PropertyId id, const std::string& other) {
    using P = generated::PropertyId;
    if (id == P::Transform && other.rfind("matrix(", 0) == 0)
        return "matrix(1, 0, 0, 1, 0, 0)";
    return std::string();
}

// skew is a shear factor, not an angle, and recompose multiplies it in as such.
struct Decomposed {
    double tx, ty, sx, sy, skew, angle; // angle in radians
};

// Normalises the first axis for sx, projects the second axis on it for the shear, and takes the
// length of what remains for sy. matrix(2, 0, 0, 3, 5, 7) gives scales 2 and 3, translation 5 and
// 7, and no shear or angle.
Decomposed decompose(const double m[6]) {
    Decomposed d{m[4], m[5], 0, 0, 0, 0};
    double r0x = m[0], r0y = m[1], r1x = m[2], r1y = m[3];
    d.sx = std::sqrt(r0x * r0x + r0y * r0y);
    // A collapsed axis has length zero and is left undivided, which keeps NaN out of the result.
    if (d.sx != 0)
        r0x /= d.sx, r0y /= d.sx;
    d.skew = r0x * r1x + r0y * r1y;
    r1x -= r0x * d.skew;
    r1y -= r0y * d.skew;
    d.sy = std::sqrt(r1x * r1x + r1y * r1y);
    if (d.sy != 0)
        r1x /= d.sy, r1y /= d.sy, d.skew /= d.sy;
    if (m[0] * m[3] - m[1] * m[2] < 0)
        d.sx = -d.sx, r0x = -r0x, r0y = -r0y;
    d.angle = std::atan2(r0y, r0x);
    return d;
}

std::array<double, 6> recompose(const Decomposed& d) {
    double c = std::cos(d.angle), s = std::sin(d.angle);
    // translate * rotate * skewX(skew) * scale
    return {c * d.sx, s * d.sx, (c * d.skew - s) * d.sy, (s * d.skew + c) * d.sy, d.tx, d.ty};
}

// 2D matrices interpolate by decomposition.
std::array<double, 6> interpolateMatrices(const double ma[6], const double mb[6], double p) {
    Decomposed a = decompose(ma), b = decompose(mb);
    if ((a.sx < 0 && b.sy < 0) || (a.sy < 0 && b.sx < 0))
        a.sx = -a.sx, a.sy = -a.sy, a.angle += a.angle < 0 ? M_PI : -M_PI;
    if (a.angle == 0)
        a.angle = 0;
    // Takes the shorter way round. For 170 and -170 degrees the larger becomes -190, so the turn
    // covers 20 degrees instead of 340.
    if (std::fabs(a.angle - b.angle) > M_PI)
        (a.angle > b.angle ? a.angle : b.angle) -= 2 * M_PI;
    auto mix = [p](double x, double y) { return x + (y - x) * p; };
    return recompose(Decomposed{mix(a.tx, b.tx), mix(a.ty, b.ty), mix(a.sx, b.sx), mix(a.sy, b.sy),
                                mix(a.skew, b.skew), mix(a.angle, b.angle)});
}

// Keeps the kind of f, so a padded pair in interpolateTransform mixes by arguments instead of
// falling back to matrices.
TransformFunction identityLike(const TransformFunction& f) {
    using K = TransformFunction::Kind;
    switch (f.kind) {
    case K::Translate:
        return {K::Translate, {0, 0}};
    case K::Scale:
        return {K::Scale, {1, 1}};
    case K::Rotate:
        return {K::Rotate, {0}};
    case K::Skew:
        return {K::Skew, {0, 0}};
    case K::SkewX:
        return {K::SkewX, {0}};
    case K::SkewY:
        return {K::SkewY, {0}};
    case K::Matrix:
        break;
    }
    return {K::Matrix, {1, 0, 0, 1, 0, 0}};
}

// Starting at the end of the list multiplies nothing and gives the identity.
std::array<double, 6> productOf(const std::vector<TransformFunction>& list, size_t from) {
    std::array<double, 6> m{1, 0, 0, 1, 0, 0};
    for (size_t i = from; i < list.size(); ++i)
        m = multiplyTransforms(m, transformFunctionMatrix(list[i]));
    return m;
}

// Leaves m untouched unless the text is a matrix() of exactly six parts. The bracket in the prefix
// keeps matrix3d() out.
bool parseMatrix(const std::string& s, double m[6]) {
    if (s.rfind("matrix(", 0) != 0)
        return false;
    auto parts = splitTopLevelList(s.substr(7, s.size() - 8));
    if (parts.size() != 6)
        return false;
    for (size_t i = 0; i < 6; ++i)
        m[i] = std::strtod(parts[i].c_str(), nullptr);
    return true;
}

} // namespace

// A name that none of the branches knows is treated as linear.
double applyTimingFunction(std::string_view easing, double p, bool beforeFlag) {
    if (easing == "linear")
        return p;
    if (easing == "ease")
        return cubicBezier(0.25, 0.1, 0.25, 1, p);
    if (easing == "ease-in")
        return cubicBezier(0.42, 0, 1, 1, p);
    if (easing == "ease-out")
        return cubicBezier(0, 0, 0.58, 1, p);
    if (easing == "ease-in-out")
        return cubicBezier(0.42, 0, 0.58, 1, p);
    if (easing.rfind("cubic-bezier(", 0) == 0) {
        // Arguments that are absent keep these defaults, which describe a straight line.
        double v[4] = {0, 0, 1, 1};
        std::string args(easing.substr(13, easing.size() - 14));
        auto parts = splitTopLevelList(args);
        for (size_t i = 0; i < 4 && i < parts.size(); ++i)
            v[i] = std::strtod(parts[i].c_str(), nullptr);
        return cubicBezier(v[0], v[1], v[2], v[3], p);
    }
    if (easing.rfind("steps(", 0) == 0) {
        auto parts = splitTopLevelList(std::string(easing.substr(6, easing.size() - 7)));
        // A count below 1 is raised to 1. With steps(4) at p = 0.6 the floor of 2.4 gives step 2
        // and an output of 0.5, while start adds one step and gives 0.75.
        double steps = std::max(1.0, std::strtod(parts[0].c_str(), nullptr));
        std::string pos = parts.size() > 1 ? parts[1] : "end";
        double current = std::floor(p * steps);
        if (pos == "start" || pos == "jump-both")
            current += 1;
        // Exactly on a step boundary the before flag keeps the previous step: steps(4, start) at p
        // = 0 gives 0 with it and 0.25 without.
        if (beforeFlag && std::floor(p * steps) == p * steps)
            current -= 1;
        // The limits apply just while p itself is in range, so a p above 1 may still give an
        // output above 1.
        if (p >= 0 && current < 0)
            current = 0;
        // jump-none with one step has no jumps, and the last line then returns 0 instead of
        // dividing by zero.
        double jumps = pos == "jump-both" ? steps + 1 : pos == "jump-none" ? steps - 1 : steps;
        if (p <= 1 && current > jumps)
            current = jumps;
        return jumps > 0 ? current / jumps : 0;
    }
    return p;
}

// Index 3 of a two-item list wraps to item 1. The split must yield at least one item for the
// modulo to be defined.
std::string listItem(const std::string& list, size_t i) {
    auto parts = splitTopLevelList(list);
    return parts[i % parts.size()];
}

size_t listLength(const std::string& list) {
    return splitTopLevelList(list).size();
}

// translate, rotate and scale: both ends in one shape (none is the identity of the other's
// shape), mixed part by part, and written back in their computed form. Rotations about
// different axes flip at the midpoint.
std::optional<std::string> interpolateIndividualTransform(generated::PropertyId id, const std::string& from,
                                                          const std::string& to, double p) {
    using P = generated::PropertyId;
    // Splits at spaces outside brackets, so calc(1px + 2px) stays one part. The loop runs one past
    // the end and sees a space there, which flushes the last part.
    auto parts = [](const std::string& text) {
        std::vector<std::string> out;
        int depth = 0;
        size_t start = 0;
        for (size_t i = 0; i <= text.size(); ++i) {
            char c = i < text.size() ? text[i] : ' ';
            if (c == '(')
                ++depth;
            else if (c == ')')
                --depth;
            else if (c == ' ' && depth == 0) {
                if (i > start)
                    out.push_back(text.substr(start, i - start));
                start = i + 1;
            }
        }
        return out;
    };
    // Runs the mixed text through the property's own computation to get its computed form. An
    // empty result sends interpolateValue on to its general path.
    auto canonical = [&](const std::string& text) -> std::optional<std::string> {
        return computeValue(id, parseAListOfComponentValues(text), ComputeContext{});
    };
    auto join = [](const std::vector<std::string>& v) {
        std::string out;
        for (const auto& x : v)
            out += (out.empty() ? "" : " ") + x;
        return out;
    };
    std::vector<std::string> a = from == "none" ? std::vector<std::string>{} : parts(from);
    std::vector<std::string> b = to == "none" ? std::vector<std::string>{} : parts(to);
    if (id == P::Translate || id == P::Scale) {
        const char* identity = id == P::Translate ? "0px" : "1";
        // Fills both ends to three parts so they pair up. A single scale number covers x and y, so
        // "2" becomes 2, 2 and 1, while "10px" of translate becomes 10px, 0px and 0px.
        auto shape = [&](std::vector<std::string>& v) {
            if (id == P::Scale && v.size() == 1)
                v.push_back(v[0]);
            while (v.size() < 3)
                v.push_back(identity);
        };
        shape(a);
        shape(b);
        std::vector<std::string> mixed;
        // Width and Opacity stand in as ids for one length or one number; neither leads back into
        // this function, so the recursion ends.
        for (size_t i = 0; i < 3; ++i)
            mixed.push_back(id == P::Translate ? interpolateValue(P::Width, a[i], b[i], p)
                                               : interpolateValue(P::Opacity, a[i], b[i], p));
        return canonical(join(mixed));
    }
    // rotate: an angle with its axis (none on one side takes the other's axis).
    if (a.empty() && b.empty())
        return std::string("none");
    // The angle is the last part and what precedes it is the axis, z if nothing does. The list
    // must not be empty, which the callers check.
    auto axisOf = [](const std::vector<std::string>& v) {
        std::vector<std::string> axis(v.begin(), v.end() - 1);
        return axis.empty() ? std::vector<std::string>{"z"} : axis;
    };
    auto angleOf = [](const std::vector<std::string>& v) {
        return v.empty() ? std::string("0deg") : v.back();
    };
    std::vector<std::string> axis = a.empty() ? axisOf(b) : axisOf(a);
    if (!a.empty() && !b.empty() && axisOf(a) != axisOf(b))
        return p < 0.5 ? from : to;
    std::vector<std::string> mixed = axis;
    mixed.push_back(interpolateValue(P::Width, angleOf(a), angleOf(b), p));
    // The z axis is the default, so "z 45deg" is written as "45deg".
    if (mixed.front() == "z" && mixed.size() == 2)
        mixed.erase(mixed.begin());
    return canonical(join(mixed));
}

std::string interpolateValue(generated::PropertyId id, const std::string& fromIn, const std::string& toIn,
                             double p) {
    if (fromIn == toIn)
        return fromIn;
    if (id == generated::PropertyId::Translate || id == generated::PropertyId::Rotate ||
        id == generated::PropertyId::Scale)
        if (auto mixed = interpolateIndividualTransform(id, fromIn, toIn, p))
            return *mixed;
    if (generated::kProperties[static_cast<size_t>(id)].kind == generated::ValueKind::Color)
        if (auto mixed = interpolateModernColors(fromIn, toIn, p))
            return *mixed;
    std::string from = fromIn, to = toIn;
    if (from == "none")
        if (auto i = identityFor(id, to); !i.empty())
            from = i;
    if (to == "none")
        if (auto i = identityFor(id, from); !i.empty())
            to = i;
    // Colours anywhere in the text interpolate channel by channel.
    auto expand = [](const std::string& s) {
        std::string out;
        size_t i = 0;
        for (;;) {
            size_t at = s.find("rgb(", i);
            size_t end = at == std::string::npos ? at : s.find(')', at);
            if (end == std::string::npos) {
                out += s.substr(i);
                return out;
            }
            out += s.substr(i, at - i) + normalizeColorForm(s.substr(at, end + 1 - at));
            i = end + 1;
        }
    };
    double ma[6], mb[6];
    // Tried before the general path, which would mix the six entries one by one and make a
    // rotation shrink on its way.
    if (parseMatrix(from, ma) && parseMatrix(to, mb))
        return serializeMatrix(interpolateMatrices(ma, mb, p));
    // expand must come first, because premultiplyColors finds just the rgba( form.
    from = premultiplyColors(expand(from));
    to = premultiplyColors(expand(to));
    Pieces a = piecesOf(from), b = piecesOf(to);
    // Equal texts also mean equally many numbers, so the loop can index both. "10px" and "20px" at
    // 0.25 give "12.5px"; "10px" and "50%" differ in text and flip.
    if (a.text == b.text && !a.numbers.empty()) {
        std::string out = a.text[0];
        for (size_t k = 0; k < a.numbers.size(); ++k) {
            double v = a.numbers[k] + (b.numbers[k] - a.numbers[k]) * p;
            out += formatNumber(v) + a.text[k + 1];
        }
        return fixColors(unpremultiplyColors(out));
    }
    return p < 0.5 ? fromIn : toIn;
}

std::string interpolateTransform(const TransformKeyframe& fromIn, const TransformKeyframe& toIn, double p) {
    if (fromIn.text == "none" && toIn.text == "none")
        return "none";
    std::vector<TransformFunction> from, to;
    if (fromIn.functions)
        from = *fromIn.functions;
    if (toIn.functions)
        to = *toIn.functions;
    // "none" stands for the identity functions of the other list.
    bool fromListed = fromIn.functions || fromIn.text == "none",
         toListed = toIn.functions || toIn.text == "none";
    // A side without functions that is not "none" cannot be paired function by function, so the
    // texts are mixed instead.
    if (!fromListed || !toListed || (fromIn.text == "none" && !toIn.functions) ||
        (toIn.text == "none" && !fromIn.functions))
        return interpolateValue(generated::PropertyId::Transform, fromIn.text, toIn.text, p);
    // The shorter list is padded with identity functions matching the longer one's.
    while (from.size() < to.size())
        from.push_back(identityLike(to[from.size()]));
    while (to.size() < from.size())
        to.push_back(identityLike(from[to.size()]));
    std::vector<TransformFunction> out;
    auto mix = [p](double x, double y) { return x + (y - x) * p; };
    for (size_t i = 0; i < from.size(); ++i) {
        if (from[i].kind != to[i].kind) {
            // From the first pair whose primitives differ on, the rest interpolate as matrices.
            auto a = productOf(from, i), b = productOf(to, i);
            // Each product covers the rest of its list, so this one matrix replaces the later
            // pairs too and the loop ends.
            auto m = interpolateMatrices(a.data(), b.data(), p);
            out.push_back({TransformFunction::Kind::Matrix, std::vector<double>(m.begin(), m.end())});
            break;
        }
        if (from[i].kind == TransformFunction::Kind::Matrix) {
            auto m = interpolateMatrices(from[i].args.data(), to[i].args.data(), p);
            out.push_back({TransformFunction::Kind::Matrix, std::vector<double>(m.begin(), m.end())});
            continue;
        }
        TransformFunction f{from[i].kind, {}};
        // Reads both argument lists by the length of the first, so two functions of one kind must
        // carry equally many arguments.
        for (size_t k = 0; k < from[i].args.size(); ++k)
            f.args.push_back(mix(from[i].args[k], to[i].args[k]));
        out.push_back(std::move(f));
    }
    return serializeTransformMatrix(out);
}

} // namespace ui_web::css

/*
 * Turns the parsed component values of a CSS property into the text of its computed value, or
 * nullopt when the value does not fit the property. computeValue looks up the property's kind in
 * kProperties and passes the trimmed value to the reader for that kind. Lengths and math go
 * through evaluateLength and MathParser, which resolve units against the ComputeContext, and come
 * back as text through serializeLength. isValidValue runs the same path with a made-up context and
 * keeps only the verdict. Transform lists pass through TransformFunction records, which are either
 * folded into one matrix() or written out and read back function by function.
 */
#include "CSS/Values/ComputedValues.h"

#include <algorithm>
#include <array>
#include <functional>
#include <cmath>
#include <cstdio>
#include <vector>

#include "CSS/Syntax/Parser.h"

namespace ui_web::css {

namespace {

using generated::kProperties;

// The pointer aims into v, so it is good only while v is alive and unchanged. Whitespace counts as
// a component: a value with a stray space around its one token gives null, as an empty value does.
const ComponentValue* single(const ComponentValues& v) {
    return v.size() == 1 ? &v[0] : nullptr;
}

// Compares whole words of a comma-separated list, so "normal" is not found inside "zero-normal".
// With "percent,nonneg" and "nonneg", the first round takes characters 0 to 6 and fails, the
// second starts at 8, finds no further comma, runs to the end at 14 and matches.
bool optionHas(std::string_view options, std::string_view word) {
    size_t i = 0;
    // The bound includes options.size() itself, where substr still works and gives an empty word.
    // The loop ends because i moves one past the end after the last word.
    while (i <= options.size()) {
        size_t j = options.find(',', i);
        if (j == std::string_view::npos)
            j = options.size();
        if (options.substr(i, j - i) == word)
            return true;
        i = j + 1;
    }
    return false;
}

// Converts one dimension to CSS pixels: 2em with a 16px font gives 32. Unit names match in any
// case. A unit that is no length gives nullopt, and callers rely on that to tell lengths from
// times and other dimensions, so a new unit here also changes what counts as a length there.
std::optional<double> lengthUnitToPx(std::string_view unitIn, double v, const ComputeContext& c) {
    std::string unit = asciiLowercase(unitIn);
    if (unit == "px")
        return v;
    if (unit == "em")
        return v * c.fontSize;
    if (unit == "rem")
        return v * c.rootFontSize;
    // Units tied to glyph sizes are fixed fractions of the font size, with no font measured: at
    // 16px, 1ex is 8px, 1ch is 9.6px and 1cap is 11.2px. The root variants rex and rch further
    // down repeat the same fractions and have to stay in step.
    if (unit == "ex")
        return v * c.fontSize * 0.5;
    if (unit == "ch")
        return v * c.fontSize * 0.6;
    if (unit == "cap")
        return v * c.fontSize * 0.7;
    if (unit == "ic")
        return v * c.fontSize;
    if (unit == "lh")
        return v * c.lineHeight;
    if (unit == "rlh")
        return v * c.rootLineHeight;
    if (unit == "rex")
        return v * c.rootFontSize * 0.5;
    if (unit == "rch")
        return v * c.rootFontSize * 0.6;
    // The small, large and dynamic viewport variants all resolve against the one viewport size of
    // the context. The inline unit vi follows the width and the block unit vb the height, whatever
    // the writing mode.
    if (unit == "vw" || unit == "svw" || unit == "lvw" || unit == "dvw" || unit == "vi")
        return v * c.viewportWidth / 100;
    if (unit == "vh" || unit == "svh" || unit == "lvh" || unit == "dvh" || unit == "vb")
        return v * c.viewportHeight / 100;
    if (unit == "vmin" || unit == "svmin" || unit == "lvmin" || unit == "dvmin")
        return v * std::min(c.viewportWidth, c.viewportHeight) / 100;
    if (unit == "vmax" || unit == "svmax" || unit == "lvmax" || unit == "dvmax")
        return v * std::max(c.viewportWidth, c.viewportHeight) / 100;
    // Container units fall back to the viewport on each axis whose container size is negative, the
    // sign that there is no container. With a 400px wide container, 50cqw is 200px. A cq unit that
    // matches none of the names below ends here as unknown.
    if (unit.size() >= 3 && unit[0] == 'c' && unit[1] == 'q') {
        double w = c.containerWidth >= 0 ? c.containerWidth : c.viewportWidth;
        double h = c.containerHeight >= 0 ? c.containerHeight : c.viewportHeight;
        if (unit == "cqw" || unit == "cqi")
            return v * w / 100;
        if (unit == "cqh" || unit == "cqb")
            return v * h / 100;
        if (unit == "cqmin")
            return v * std::min(w, h) / 100;
        if (unit == "cqmax")
            return v * std::max(w, h) / 100;
        return std::nullopt;
    }
    // Absolute units all derive from 96px to the inch: 2.54cm, 25.4mm, 101.6q and 72pt are each
    // 96px, and a pica is a sixth of that, 16px.
    if (unit == "cm")
        return v * 96 / 2.54;
    if (unit == "mm")
        return v * 96 / 25.4;
    if (unit == "q")
        return v * 96 / 101.6;
    if (unit == "in")
        return v * 96;
    if (unit == "pt")
        return v * 96 / 72;
    if (unit == "pc")
        return v * 16;
    return std::nullopt;
}

// calc() arithmetic over (px, percent, number) triples.
struct Term {
    // Amounts of the kinds a term can hold. A length and a percentage may sit side by side, so
    // calc(10px + 5%) is px 10 and pct 5 in one term; numbers and angles stand alone.
    double px = 0, pct = 0, num = 0, deg = 0;
    // The type is carried by these flags and not by the amounts, so a zero keeps its kind: 0px
    // still has length set and cannot be added to a plain 0.
    bool length = false, percent = false, number = false, angle = false;
    bool unresolved = false; // min()/max()/clamp() mixing percentages with lengths
    // Filled only together with unresolved. The amounts then stay at zero, and this finished text
    // is what gets printed.
    std::string text;
};

// Declared early because the parser and this function call each other: MathParser::unit asks it
// about dimensions, and its body builds a MathParser for angle functions.
std::optional<double> angleDegrees(const ComponentValue& cv);

// Recursive descent over component values: function() reads the arguments with sum(), sum() joins
// product()s, product() joins unit()s, and unit() goes back to function() or sum() for nested
// math. That layering gives * and / precedence over + and -. Types are checked at each step, and a
// nullopt from any level is passed straight up, so a bad operand makes the whole expression
// invalid.
class MathParser {
public:
    MathParser(const ComputeContext& c) : c_(c) {}

    // Entry point for outside callers, who pass depth 0. The component has to be a function, whose
    // name is in token.value. calc() is just its inner sum, min(), max() and clamp() are settled
    // here, and all other names go to steppedFunction, which answers nullopt for names it does not
    // know.
    std::optional<Term> function(const ComponentValue& f, int depth) {
        // Functions nested more than 32 levels deep are treated as invalid, which bounds the
        // recursion for such input.
        if (depth > 32)
            return std::nullopt;
        std::string name = asciiLowercase(f.token.value);
        if (name == "calc" || name == "-webkit-calc")
            return sum(trimWhitespace(f.children), depth);
        if (name == "min" || name == "max" || name == "clamp") {
            std::vector<Term> args;
            for (const ComponentValues& part : splitByComma(f.children)) {
                auto t = sum(part, depth);
                if (!t)
                    return std::nullopt;
                args.push_back(*t);
            }
            if (args.empty() || (name == "clamp" && args.size() != 3))
                return std::nullopt;
            bool anyPercent = false, anyLength = false, anyNumber = false, anyAngle = false;
            for (auto& a : args)
                anyPercent |= a.percent, anyLength |= a.length, anyNumber |= a.number, anyAngle |= a.angle;
            // Arguments that are compared with each other need a common type. Numbers stand apart
            // from lengths and percentages, and angles from everything else: min(1, 2px) is
            // invalid, while min(1px, 5%) goes on.
            if (anyNumber && (anyLength || anyPercent))
                return std::nullopt;
            if (anyAngle && (anyNumber || anyLength || anyPercent))
                return std::nullopt;
            // What a percentage refers to is not known at this stage, so the comparison cannot be
            // made and the function is kept as text with its arguments already resolved: min(50%,
            // 2em) with a 16px font becomes "min(50%, 32px)". This holds even when all arguments
            // are percentages.
            if (anyPercent) {
                Term t;
                // Marks the term as something that can only be handed on whole. sum() and
                // product() refuse to calculate with it, but calc(min(50%, 10px)) still works,
                // since a single operand is returned untouched.
                t.unresolved = true;
                t.length = anyLength;
                t.percent = true;
                t.text = name + "(";
                for (size_t i = 0; i < args.size(); ++i) {
                    if (i)
                        t.text += ", ";
                    t.text += termText(args[i]);
                }
                t.text += ")";
                return t;
            }
            // After the checks above all arguments share one kind, and none is a percentage, so
            // each term can pick its own amount without looking at the others.
            auto value = [](const Term& t) { return t.number ? t.num : t.angle ? t.deg : t.px; };
            double r = value(args[0]);
            if (name == "min")
                for (auto& a : args)
                    r = std::min(r, value(a));
            if (name == "max")
                for (auto& a : args)
                    r = std::max(r, value(a));
            // The lower bound is applied last and so wins when the bounds cross: clamp(10px, 5px,
            // 3px) takes min(5, 3) = 3, then max(10, 3) = 10px.
            if (name == "clamp")
                r = std::max(value(args[0]), std::min(value(args[1]), value(args[2])));
            // Starting from the first argument keeps its type flags; only the amount is replaced
            // by the result.
            Term t = args[0];
            (t.number ? t.num : t.angle ? t.deg : t.px) = r;
            return t;
        }
        return steppedFunction(name, f, depth);
    }

    // One value of a term that is a number, a length or a percentage alone.
    static std::optional<double> scalarOf(const Term& t) {
        // A term with both a length and a percentage has two amounts and no single value, and an
        // unresolved one has only text, so neither can feed the functions below.
        if (t.unresolved || (t.length && t.percent))
            return std::nullopt;
        return t.number ? t.num : t.angle ? t.deg : t.percent ? t.pct : t.px;
    }
    // Compares types only. It lets mod(7px, 2em) through, because both are lengths by now, and
    // stops mod(7px, 2).
    static bool sameKind(const Term& a, const Term& b) {
        return a.number == b.number && a.percent == b.percent && a.length == b.length && a.angle == b.angle;
    }
    // The reverse of scalarOf: it picks the field in the same order, so a value that was read from
    // a term goes back into the same place. A new kind of term has to be added to both. The term
    // is passed by value, which leaves the caller's copy as it was.
    static Term withScalar(Term t, double v) {
        (t.number ? t.num : t.angle ? t.deg : t.percent ? t.pct : t.px) = v;
        return t;
    }
    // An angle in degrees, as angles compute; a NaN one reads as zero.
    static Term angleTerm(double radians) {
        // Takes radians, as the C++ library returns them, and stores degrees: pi / 2 becomes 90.
        // An input outside the function's domain, as in asin(2), arrives as NaN and gives 0deg.
        Term t;
        t.angle = true;
        t.deg = std::isnan(radians) ? 0 : radians * 180 / M_PI;
        return t;
    }
    static Term numberTerm(double v) {
        Term t;
        t.number = true;
        t.num = v;
        return t;
    }

    // The stepped-value, sign and exponential functions: round(), mod(), rem(), abs(), sign(),
    // pow(), sqrt(), hypot(), log(), exp(), the trigonometric sin(), cos() and tan(), and the
    // inverse ones asin(), acos(), atan() and atan2(), which give angles.
    std::optional<Term> steppedFunction(const std::string& name, const ComponentValue& f, int depth) {
        // Works in stages: a rounding strategy is taken off first, the functions that want radians
        // are answered next, then all remaining arguments are reduced to one scalar each, and the
        // name decides which types and counts are allowed.
        std::vector<ComponentValues> parts = splitByComma(f.children);
        std::string strategy = "nearest";
        // Only the four strategy words are removed from the arguments. Any other identifier stays,
        // so round(pi, 1) still reads pi as its value and gives 3.
        if (name == "round" && !parts.empty()) {
            ComponentValues first = trimWhitespace(parts[0]);
            if (first.size() == 1 && first[0].isToken(TokenType::Ident)) {
                std::string k = asciiLowercase(first[0].token.value);
                if (k == "nearest" || k == "up" || k == "down" || k == "to-zero") {
                    strategy = k;
                    parts.erase(parts.begin());
                }
            }
        }
        // Handled ahead of the common argument loop because the argument has to end up in radians:
        // an angle is converted, and a plain number is taken as radians already.
        if (name == "sin" || name == "cos" || name == "tan") {
            if (parts.size() != 1)
                return std::nullopt;
            auto angle = angleArgument(trimWhitespace(parts[0]), depth);
            if (!angle)
                return std::nullopt;
            double v = name == "sin" ? std::sin(*angle) : name == "cos" ? std::cos(*angle) : std::tan(*angle);
            // Pi is not exact in a double, so sin(180deg) comes out near 1.2e-16. Results that
            // small are set to zero, which keeps such noise out of the computed text and out of
            // later products.
            return numberTerm(std::fabs(v) < 1e-15 ? 0 : v);
        }
        std::vector<Term> args;
        for (const ComponentValues& part : parts) {
            auto t = sum(trimWhitespace(part), depth);
            if (!t)
                return std::nullopt;
            args.push_back(*t);
        }
        // Holds the bare amounts at the same index as args, which still has the types. An argument
        // without a single value, such as 10px + 5%, makes the function invalid.
        std::vector<double> v;
        for (const Term& t : args) {
            auto x = scalarOf(t);
            if (!x)
                return std::nullopt;
            v.push_back(*x);
        }
        auto allNumbers = [&] {
            for (const Term& t : args)
                if (!t.number)
                    return false;
            return true;
        };
        if (name == "round" || name == "mod" || name == "rem") {
            // round() may leave out its step, while mod() and rem() need both arguments.
            if (args.empty() || args.size() > 2 || (name != "round" && args.size() != 2))
                return std::nullopt;
            // The default step of 1 has no unit, so it suits plain numbers only: round(2.4) is 2,
            // but round(2.4px) is invalid without a step.
            if (args.size() == 1 && !args[0].number)
                return std::nullopt;
            if (args.size() == 2 && !sameKind(args[0], args[1]))
                return std::nullopt;
            double a = v[0], b = args.size() == 2 ? v[1] : 1;
            // Checked before dividing, because an infinite or NaN operand would give a result that
            // means nothing as a length or number.
            if (!std::isfinite(a) || !std::isfinite(b))
                return std::nullopt;
            // mod() and rem() differ in the sign of the result. mod(-7, 3) floors -2.33 to -3 and
            // gives -7 + 9 = 2, with the sign of the step; rem(-7, 3) truncates to -2 and gives -7
            // + 6 = -1, with the sign of the value.
            double r;
            // A step of zero makes no value, which reads as zero.
            if (b == 0)
                r = 0;
            else if (name == "mod")
                r = a - b * std::floor(a / b);
            else if (name == "rem")
                r = a - b * std::trunc(a / b);
            else {
                // The sign of the step is dropped so that a negative step does not turn up into
                // down. For 7px in steps of 5px the quotient is 1.4: up gives 10px, while down,
                // to-zero and nearest give 5px. A value halfway between two steps goes to the
                // upper one, so round(-2.5) is -2.
                b = std::fabs(b);
                double q = a / b;
                if (strategy == "up")
                    r = std::ceil(q) * b;
                else if (strategy == "down")
                    r = std::floor(q) * b;
                else if (strategy == "to-zero")
                    r = std::trunc(q) * b;
                else
                    r = std::floor(q + 0.5) * b;
            }
            // The result takes the type of the first argument, so rounding lengths gives a length.
            return withScalar(args[0], r);
        }
        if (name == "abs" || name == "sign") {
            if (args.size() != 1)
                return std::nullopt;
            if (name == "abs")
                return withScalar(args[0], std::fabs(v[0]));
            // The sign is a plain number whatever the argument's type: sign(-3px) is -1. Zero
            // gives 0.
            return numberTerm(v[0] > 0 ? 1 : v[0] < 0 ? -1 : 0);
        }
        // Takes one or more arguments of one type and keeps that type: hypot(3px, 4px) sums 9 + 16
        // and gives 5px.
        if (name == "hypot") {
            if (args.empty())
                return std::nullopt;
            double total = 0;
            for (size_t i = 0; i < args.size(); ++i) {
                if (!sameKind(args[0], args[i]))
                    return std::nullopt;
                total += v[i] * v[i];
            }
            return withScalar(args[0], std::sqrt(total));
        }
        // The vertical argument comes first. Both may be lengths or any other single type, since
        // only their ratio matters: atan2(1px, 1px) is 45deg.
        if (name == "atan2") {
            if (args.size() != 2 || !sameKind(args[0], args[1]))
                return std::nullopt;
            return angleTerm(std::atan2(v[0], v[1]));
        }
        // From here on the functions are defined for plain numbers only, so sqrt(4px) or pow(2px,
        // 2) stops here.
        if (!allNumbers())
            return std::nullopt;
        if ((name == "asin" || name == "acos" || name == "atan") && args.size() == 1)
            return angleTerm(name == "asin"   ? std::asin(v[0])
                             : name == "acos" ? std::acos(v[0])
                                              : std::atan(v[0]));
        if (name == "pow" && args.size() == 2)
            return numberTerm(std::pow(v[0], v[1]));
        // Zero is allowed but a negative number has no real root. Like a wrong argument count or
        // an unknown name, it matches no branch and reaches the final nullopt.
        if (name == "sqrt" && args.size() == 1 && v[0] >= 0)
            return numberTerm(std::sqrt(v[0]));
        if (name == "exp" && args.size() == 1)
            return numberTerm(std::exp(v[0]));
        if (name == "log" && (args.size() == 1 || args.size() == 2) && v[0] > 0) {
            if (args.size() == 1)
                return numberTerm(std::log(v[0]));
            // A base of 1 has a logarithm of 0 and would divide by zero, and a base of 0 or less
            // has no logarithm. With two arguments, log(8, 2) is ln 8 / ln 2 = 3.
            if (v[1] <= 0 || v[1] == 1)
                return std::nullopt;
            return numberTerm(std::log(v[0]) / std::log(v[1]));
        }
        return std::nullopt;
    }

    // An angle in radians: an angle dimension, a number (radians) or a calc() of either.
    std::optional<double> angleArgument(const ComponentValues& v, int depth) {
        // A bare angle is converted here directly, which spares rad values the trip through
        // degrees and back. A dimension with any other unit is no angle and fails at once.
        if (v.size() == 1 && v[0].isToken(TokenType::Dimension)) {
            std::string u = asciiLowercase(v[0].token.value);
            double n = v[0].token.number;
            if (u == "deg")
                return n * M_PI / 180;
            if (u == "rad")
                return n;
            if (u == "grad")
                return n * M_PI / 200;
            if (u == "turn")
                return n * 2 * M_PI;
            return std::nullopt;
        }
        // Everything else is evaluated as math: calc(45deg * 2) comes back as 90 degrees and is
        // turned into radians, and a plain number is used as it is. Lengths and percentages are
        // refused.
        auto t = sum(v, depth);
        if (!t || t->unresolved)
            return std::nullopt;
        if (t->angle)
            return t->deg * M_PI / 180;
        if (!t->number)
            return std::nullopt;
        return t->num;
    }

    // Writes one argument of a min(), max() or clamp() that has to stay text. A mixed term prints
    // the percentage first and moves the sign of the length into the operator: 50% with -10px
    // reads "calc(50% - 10px)". serializeLength uses the same form.
    static std::string termText(const Term& t) {
        if (t.unresolved)
            return t.text;
        if (t.number)
            return formatNumber(t.num);
        if (t.percent && !t.length)
            return formatNumber(t.pct) + "%";
        if (!t.percent)
            return formatNumber(t.px) + "px";
        std::string s = "calc(" + formatNumber(t.pct) + "% ";
        s += t.px < 0 ? "- " + formatNumber(-t.px) + "px)" : "+ " + formatNumber(t.px) + "px)";
        return s;
    }

    // Reads all of v as a chain of products joined by + and -, from left to right. There is no way
    // to stop early: whatever is left over after a product has to be an operator, or the
    // expression is invalid. Leading and trailing spaces are allowed.
    std::optional<Term> sum(const ComponentValues& v, int depth) {
        size_t i = 0;
        auto skipWs = [&] {
            while (i < v.size() && v[i].isWhitespace())
                ++i;
        };
        skipWs();
        auto first = product(v, i, depth);
        if (!first)
            return std::nullopt;
        Term acc = *first;
        for (;;) {
            // Notes whether there was a space before it is skipped, because + and - need one on
            // both sides. This works only because product() puts its index back in front of the
            // space when it finds no * or / after it.
            bool ws = i < v.size() && v[i].isWhitespace();
            skipWs();
            if (i >= v.size())
                break;
            const ComponentValue& op = v[i];
            // Catches two operands with no operator between them, as in calc(1px 2px), and an
            // operator without a space in front.
            if (!ws || op.kind != ComponentValue::Kind::Token ||
                !(op.token.isDelim('+') || op.token.isDelim('-')))
                return std::nullopt;
            bool minus = op.token.isDelim('-');
            ++i;
            if (i >= v.size() || !v[i].isWhitespace())
                return std::nullopt;
            skipWs();
            auto rhs = product(v, i, depth);
            if (!rhs)
                return std::nullopt;
            // Text cannot be added to, so an unresolved term may only be the sole operand.
            if (acc.unresolved || rhs->unresolved)
                return std::nullopt;
            // Numbers add only to numbers and angles only to angles. Lengths and percentages may
            // mix, because both have these two flags clear.
            if (acc.number != rhs->number || acc.angle != rhs->angle)
                return std::nullopt;
            // All four amounts are combined without asking for the type; those that do not belong
            // to it are zero on both sides. The length and percent flags are merged afterwards, so
            // 10px + 5% ends up with both set.
            double s = minus ? -1 : 1;
            acc.px += s * rhs->px;
            acc.pct += s * rhs->pct;
            acc.num += s * rhs->num;
            acc.deg += s * rhs->deg;
            acc.length |= rhs->length;
            acc.percent |= rhs->percent;
        }
        return acc;
    }

    // Reads one operand and any * or / after it, moving the caller's index past what it has used.
    // Unlike + and -, these operators need no spaces around them.
    std::optional<Term> product(const ComponentValues& v, size_t& i, int depth) {
        auto skipWs = [&] {
            while (i < v.size() && v[i].isWhitespace())
                ++i;
        };
        auto lhs = unit(v, i, depth);
        if (!lhs)
            return std::nullopt;
        for (;;) {
            // Remembers the place before the spaces. When the next component is not * or /, the
            // index goes back here, so that sum() can see the space it needs in front of + or -.
            size_t save = i;
            skipWs();
            if (i >= v.size())
                break;
            const ComponentValue& op = v[i];
            bool mul = op.kind == ComponentValue::Kind::Token && op.token.isDelim('*');
            bool div = op.kind == ComponentValue::Kind::Token && op.token.isDelim('/');
            if (!mul && !div) {
                i = save;
                break;
            }
            ++i;
            skipWs();
            auto rhs = unit(v, i, depth);
            if (!rhs || lhs->unresolved || rhs->unresolved)
                return std::nullopt;
            if (div) {
                // Only a number other than zero can divide, so 10px / 4 is 2.5px, while 10px / 2px
                // and 1 / 0 are invalid.
                if (!rhs->number || rhs->num == 0)
                    return std::nullopt;
                scale(*lhs, 1 / rhs->num);
            } else if (rhs->number) {
                scale(*lhs, rhs->num);
            } else if (lhs->number) {
                // With the number on the left, the result takes the type of the right side: for 2
                // * 10px the factor 2 is saved, the term becomes 10px and is scaled to 20px. The
                // factor has to be copied before the term is overwritten.
                double f = lhs->num;
                *lhs = *rhs;
                scale(*lhs, f);
            } else {
                // Neither side is a number, and a product such as px times px has no type that a
                // property could take.
                return std::nullopt;
            }
        }
        return lhs;
    }

    // Scales every amount, so that a mixed sum keeps its proportions: (10px + 5%) * 2 is 20px +
    // 10%.
    static void scale(Term& t, double f) {
        t.px *= f;
        t.pct *= f;
        t.num *= f;
        t.deg *= f;
    }

    // Reads exactly one operand: nested math, a parenthesised sum, a number, a percentage, a
    // dimension or a named constant. The index moves on before the operand is judged, which does
    // no harm because the callers give up on nullopt.
    std::optional<Term> unit(const ComponentValues& v, size_t& i, int depth) {
        if (i >= v.size())
            return std::nullopt;
        const ComponentValue& cv = v[i++];
        Term t;
        if (cv.kind == ComponentValue::Kind::Function)
            return function(cv, depth + 1);
        if (cv.kind == ComponentValue::Kind::Block) {
            // Only round parentheses group; a [ ] or { } block is not part of math.
            if (cv.token.type != TokenType::LeftParen)
                return std::nullopt;
            return sum(trimWhitespace(cv.children), depth + 1);
        }
        const Token& tok = cv.token;
        if (tok.type == TokenType::Number) {
            t.number = true;
            t.num = tok.number;
            return t;
        }
        if (tok.type == TokenType::Percentage) {
            t.percent = true;
            t.pct = tok.number;
            return t;
        }
        if (tok.type == TokenType::Dimension) {
            // Angle units are tried first and give nullopt for anything else, after which the
            // length units get their turn. No unit name is in both tables, and one that is in
            // neither, such as s, makes the expression invalid.
            if (auto degrees = angleDegrees(cv)) {
                t.angle = true;
                t.deg = *degrees;
                return t;
            }
            auto px = lengthUnitToPx(tok.value, tok.number, c_);
            if (!px)
                return std::nullopt;
            t.length = true;
            t.px = *px;
            return t;
        }
        // Named constants. The infinities are large finite numbers, so arithmetic on them stays
        // defined: infinity - infinity is 0 and not NaN. An unknown name leaves through the
        // nullopt below, and the half-filled term is dropped.
        if (tok.type == TokenType::Ident) {
            std::string n = asciiLowercase(tok.value);
            t.number = true;
            if (n == "pi")
                return t.num = M_PI, t;
            if (n == "e")
                return t.num = M_E, t;
            if (n == "infinity")
                return t.num = 3.4e38, t;
            if (n == "-infinity")
                return t.num = -3.4e38, t;
        }
        return std::nullopt;
    }

private:
    // Held by reference, so the context has to outlive the parser. Callers use a parameter of
    // theirs or a local declared before the parser.
    const ComputeContext& c_;
};

std::string px(double v) {
    return formatNumber(v) + "px";
}

// Accepts null and answers false, so the result of single() can be passed in without a check.
bool isKeyword(const ComponentValue* cv, std::string_view name) {
    return cv && cv->isToken(TokenType::Ident) && cv->token.isIdent(name);
}

// Takes a single identifier that is one of the words in options and returns it in lower case.
// Several components, or a word that is not listed, are invalid.
std::optional<std::string> keywordFrom(const ComponentValues& v, std::string_view options) {
    const ComponentValue* cv = single(v);
    if (!cv || !cv->isToken(TokenType::Ident))
        return std::nullopt;
    std::string k = asciiLowercase(cv->token.value);
    if (!optionHas(options, k))
        return std::nullopt;
    return k;
}

// A length-percentage with the kind's keywords; nullopt when invalid.
std::optional<std::string> lengthFrom(const ComponentValues& v, std::string_view options,
                                      const ComputeContext& c) {
    // The options mix two things: keywords that the property accepts, and rules for its lengths.
    // "percent" allows percentages, "nonneg" forbids negative results, "zero-normal" turns normal
    // into 0px, and "valign" adds the vertical alignment words.
    const ComponentValue* cv = single(v);
    if (!cv)
        return std::nullopt;
    if (cv->isToken(TokenType::Ident)) {
        std::string k = asciiLowercase(cv->token.value);
        // A keyword has to be in this table as well as in the options. Otherwise the name of a
        // rule, such as percent, would pass as a value.
        static const char* const kAllowed[] = {"auto", "none", "normal", "content", "from-font"};
        for (const char* a : kAllowed)
            if (k == a && optionHas(options, a))
                return k;
        // Reached only when "normal" itself is not an option, since the loop above would have
        // returned it unchanged.
        if (k == "normal" && optionHas(options, "zero-normal"))
            return std::string("0px");
        if (optionHas(options, "valign")) {
            static const char* const kV[] = {"baseline", "sub",    "super",  "top",
                                             "text-top", "middle", "bottom", "text-bottom"};
            for (const char* a : kV)
                if (k == a)
                    return k;
        }
        return std::nullopt;
    }
    auto len = evaluateLength(*cv, c, false);
    if (!len)
        return std::nullopt;
    if (len->hasPercent && !optionHas(options, "percent"))
        return std::nullopt;
    // A negative literal makes the value invalid, while a negative math result is clamped further
    // down: -5px is refused, but calc(2px - 7px) becomes 0px.
    if (optionHas(options, "nonneg") && cv->kind == ComponentValue::Kind::Token &&
        (len->px < 0 || len->percent < 0))
        return std::nullopt;
    if (optionHas(options, "nonneg") && cv->kind != ComponentValue::Kind::Token &&
        !(len->hasPercent && len->hasLength)) {
        // Math functions clamp to the property's range; mixed percentages clamp at used-value time.
        len->px = std::max(len->px, 0.0);
        len->percent = std::max(len->percent, 0.0);
    }
    return serializeLength(*len);
}

// Reads a time in seconds: 250ms is 0.25. Beside plain dimensions it takes a calc() around a
// single time and general math over times. A number without a unit, zero included, is not a time.
std::optional<double> timeSeconds(const ComponentValue& cv) {
    if (cv.isToken(TokenType::Dimension)) {
        std::string u = asciiLowercase(cv.token.value);
        if (u == "s")
            return cv.token.number;
        if (u == "ms")
            return cv.token.number / 1000;
    }
    if (cv.kind == ComponentValue::Kind::Function && cv.isFunction("calc")) {
        ComponentValues inner = trimWhitespace(cv.children);
        if (inner.size() == 1)
            return timeSeconds(inner[0]);
    }
    if (cv.kind == ComponentValue::Kind::Function) {
        // Math over times: each time becomes a length of one px per second, so the length arithmetic
        // (products with numbers, trigonometric factors) applies; a real length or percentage in it
        // makes no time.
        bool foreign = false;
        // Both flags are filled by convert on its way through the tree and are read only after it
        // has finished.
        bool anyTime = false;
        // A std::function and not a plain lambda, because it calls itself for the children. It
        // rewrites units in place: calc(1s + 500ms) becomes calc(1px + 0.5px), which evaluates to
        // 1.5 and so means 1.5 seconds.
        std::function<void(ComponentValue&)> convert = [&](ComponentValue& v) {
            if (v.isToken(TokenType::Percentage))
                foreign = true;
            if (v.isToken(TokenType::Dimension)) {
                std::string u = asciiLowercase(v.token.value);
                if (u == "s" || u == "ms") {
                    v.token.number = u == "ms" ? v.token.number / 1000 : v.token.number;
                    v.token.value = "px";
                    anyTime = true;
                } else if (lengthUnitToPx(u, 1, ComputeContext{})) {
                    // A real length has to be noticed now, because after the rewriting it could
                    // not be told from a time. The default context is enough for this question, as
                    // it affects only the amount and not whether the unit is known. Angles are
                    // left alone, so they can still feed sin() and the like.
                    foreign = true;
                }
            }
            for (ComponentValue& child : v.children)
                convert(child);
        };
        // The rewriting works on a copy, since the caller's value is const and is still to be
        // printed or read elsewhere.
        ComponentValue copy = cv;
        convert(copy);
        if (foreign || !anyTime)
            return std::nullopt;
        // A default context will do here: the only lengths left in the copy are px, which need
        // nothing from it.
        ComputeContext context;
        MathParser parser(context);
        auto t = parser.function(copy, 0);
        // Only a pure length stands for a time. sign(-1s), for instance, evaluates to a plain
        // number and is refused.
        if (!t || !t->length || t->percent || t->unresolved || t->number || t->angle || !std::isfinite(t->px))
            return std::nullopt;
        return t->px;
    }
    return std::nullopt;
}

// Splits at the commas, runs item on each part and joins the results with a comma and a space. One
// part that is empty or refused makes the whole list invalid, so nothing is ever returned for half
// a list.
std::optional<std::string>
listOf(const ComponentValues& v,
       const std::function<std::optional<std::string>(const ComponentValues&)>& item) {
    std::string out;
    // The separator depends on this flag and not on out being empty, so an item that yields empty
    // text would still get its comma.
    bool first = true;
    for (const ComponentValues& part : splitByComma(v)) {
        if (part.empty())
            return std::nullopt;
        auto s = item(part);
        if (!s)
            return std::nullopt;
        if (!first)
            out += ", ";
        out += *s;
        first = false;
    }
    return out;
}

} // namespace

// Splits computed text at commas outside parentheses: "a(1, 2), b" gives "a(1, 2)" and "b". Spaces
// right after a splitting comma are dropped. Text without such a comma comes back as one part, and
// empty text as one empty part, so the result has at least one entry.
std::vector<std::string> splitTopLevelList(const std::string& text) {
    std::vector<std::string> parts;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '(')
            ++depth;
        else if (text[i] == ')')
            --depth;
        else if (text[i] == ',' && depth == 0) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
            while (start < text.size() && text[start] == ' ')
                ++start;
        }
    }
    parts.push_back(text.substr(start));
    return parts;
}

// Resolves url against base by its form, and the order of the checks matters: empty stays empty,
// an address with a scheme is returned as it is, and a base without a scheme leaves url alone.
// After that, "//" has to be tested before "/", because the second would match both.
std::string resolveUrl(std::string_view url, std::string_view base) {
    // Looks at the text before the first colon, which has to start with a letter and hold only
    // letters, digits, +, - and the dot. A slash before the colon therefore means a path that
    // happens to contain a colon, not a scheme.
    auto hasScheme = [](std::string_view u) {
        size_t colon = u.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return false;
        for (size_t i = 0; i < colon; ++i) {
            char ch = u[i];
            if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '-' || ch == '.'))
                return false;
        }
        return std::isalpha(static_cast<unsigned char>(u[0])) != 0;
    };
    if (url.empty())
        return std::string();
    if (hasScheme(url))
        return std::string(url);
    if (!hasScheme(base))
        return std::string(url);
    std::string b(base);
    size_t schemeEnd = b.find(':');
    // Such an address brings its own host and takes only the scheme, colon included, from the
    // base.
    if (url.substr(0, 2) == "//")
        return b.substr(0, schemeEnd + 1) + std::string(url);
    // Becomes the index at which the path of the base begins. With "//" after the scheme it is the
    // next slash, searched from behind those two, or the end of the text when there is no path;
    // without "//" the path starts right after the colon.
    size_t authorityEnd = b.size();
    if (b.compare(schemeEnd + 1, 2, "//") == 0) {
        authorityEnd = b.find('/', schemeEnd + 3);
        if (authorityEnd == std::string::npos)
            authorityEnd = b.size();
    } else {
        authorityEnd = schemeEnd + 1;
    }
    if (url[0] == '/')
        return b.substr(0, authorityEnd) + std::string(url);
    // Replaces only the fragment. When the base has none, find gives npos and substr keeps the
    // whole base.
    if (url[0] == '#')
        return b.substr(0, b.find('#')) + std::string(url);
    // Replaces query and fragment: the base is cut at whichever of ? and # comes first, and not at
    // all when both searches give npos, which is the largest value.
    if (url[0] == '?')
        return b.substr(0, std::min(b.find('?'), b.find('#'))) + std::string(url);
    // The query and fragment have to go before the last slash is looked for, since they may
    // contain slashes of their own.
    std::string dir = b.substr(0, std::min(b.find('?'), b.find('#')));
    size_t slash = dir.rfind('/');
    // A slash found before the end of the authority is one of the two behind the scheme, which
    // means that the base has no path. The root then serves as its directory.
    if (slash == std::string::npos || slash < authorityEnd)
        dir = b.substr(0, authorityEnd) + "/";
    else
        dir = dir.substr(0, slash + 1);
    // Remove dot segments.
    std::string path = dir.substr(authorityEnd) + std::string(url);
    std::vector<std::string> segments;
    size_t i = 0;
    std::string tail;
    // The query and fragment are set aside, so that dots and slashes in them are not taken for
    // path segments. They are put back unchanged at the end.
    size_t q = path.find_first_of("?#");
    if (q != std::string::npos)
        tail = path.substr(q), path = path.substr(0, q);
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        std::string seg = path.substr(i, j - i);
        if (seg == "..") {
            // A path that starts with a slash has an empty first segment, which is kept so that ..
            // cannot climb above the root. /css/../img/a.png drops css and gives /img/a.png, while
            // /../a gives /a.
            if (segments.size() > 1)
                segments.pop_back();
            // A path that ends in .. or . names a directory, and the empty segment gives it its
            // closing slash: /a/b/.. becomes /a/.
            if (j == path.size())
                segments.push_back("");
        } else if (seg == ".") {
            if (j == path.size())
                segments.push_back("");
        } else {
            segments.push_back(seg);
        }
        i = j + 1;
    }
    std::string joined;
    for (size_t k = 0; k < segments.size(); ++k) {
        if (k)
            joined += '/';
        joined += segments[k];
    }
    return b.substr(0, authorityEnd) + joined + tail;
}

namespace {

// Serialise arbitrary values the way computed values print: lengths absolute, colours as rgb(),
// url() quoted and resolved, whitespace collapsed, commas followed by one space.
void rawSerialize(const ComponentValues& v, const ComputeContext& c, std::string& out, int depth = 0) {
    // Spaces are not written when they are met but remembered, and added only in front of the next
    // component. That collapses runs of them and leaves none before a comma or after an opening
    // parenthesis. Nested calls append to the same out, so they see what has been written before
    // them.
    bool pendingSpace = false;
    for (size_t i = 0; i < v.size(); ++i) {
        const ComponentValue& cv = v[i];
        if (cv.isWhitespace()) {
            pendingSpace = !out.empty();
            continue;
        }
        if (cv.isToken(TokenType::Comma)) {
            out += ", ";
            pendingSpace = false;
            continue;
        }
        if (pendingSpace && !out.empty() && out.back() != ' ' && out.back() != '(')
            out += ' ';
        pendingSpace = false;
        // An unquoted url() arrives as a token of its own and a quoted one as a function with a
        // string inside. Both cases print in the same quoted form, resolved against the base URL
        // of the context.
        if (cv.isToken(TokenType::Url)) {
            out += "url(" + serializeString(resolveUrl(cv.token.value, c.baseUrl)) + ")";
            continue;
        }
        if (cv.isFunction("url") || cv.isFunction("src")) {
            ComponentValues inner = trimWhitespace(cv.children);
            if (!inner.empty() && inner[0].isToken(TokenType::String)) {
                out += "url(" + serializeString(resolveUrl(inner[0].token.value, c.baseUrl)) + ")";
                continue;
            }
        }
        CurrentColor current{c.currentColor, c.currentColorText, c.darkScheme};
        // Has to come before the general function and identifier cases below, or a colour would be
        // printed as it was written and not as its computed text.
        if (auto color = parseColor(cv, &current);
            color && (cv.kind == ComponentValue::Kind::Function || cv.isToken(TokenType::Hash) ||
                      cv.isToken(TokenType::Ident))) {
            out += computedColorText(*color, current);
            continue;
        }
        if (cv.isToken(TokenType::Dimension)) {
            // Lengths become px and times become seconds: with a 16px font, 2em prints as 32px,
            // and 250ms prints as 0.25s. Other dimensions, angles among them, fall through to the
            // plain output at the end of the loop.
            if (auto p = lengthUnitToPx(cv.token.value, cv.token.number, c)) {
                out += px(*p);
                continue;
            }
            if (auto t = timeSeconds(cv)) {
                out += formatNumber(*t) + "s";
                continue;
            }
        }
        if (cv.kind == ComponentValue::Kind::Function) {
            // Functions that may reduce to a single length, percentage or number. When that fails,
            // as for a calc() over angles, the code carries on below and prints the function by
            // name with its arguments serialised one by one.
            static const char* const kMath[] = {"calc", "min", "max",  "clamp", "round", "mod",
                                                "rem",  "abs", "sign", "pow",   "sqrt",  "hypot",
                                                "log",  "exp", "sin",  "cos",   "tan"};
            bool math = false;
            for (const char* name : kMath)
                math |= cv.isFunction(name);
            if (math) {
                if (auto len = evaluateLength(cv, c, true)) {
                    out += serializeLength(*len);
                    continue;
                }
            }
            out += asciiLowercase(cv.token.value) + "(";
            rawSerialize(trimWhitespace(cv.children), c, out, depth + 1);
            out += ")";
            continue;
        }
        if (cv.kind == ComponentValue::Kind::Block) {
            char open = cv.token.type == TokenType::LeftBracket ? '['
                        : cv.token.type == TokenType::LeftBrace ? '{'
                                                                : '(';
            out += open;
            rawSerialize(trimWhitespace(cv.children), c, out, depth + 1);
            out += open == '[' ? ']' : open == '{' ? '}' : ')';
            continue;
        }
        if (cv.isToken(TokenType::Ident)) {
            out += serializeIdentifier(cv.token.value);
            continue;
        }
        serializeComponentValue(cv, out);
    }
    // Drops a space left at the end, such as the one written after a comma with nothing behind it.
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
}

std::string raw(const ComponentValues& v, const ComputeContext& c) {
    std::string out;
    rawSerialize(trimWhitespace(v), c, out);
    return out;
}

// Split a value into whitespace-separated items.
std::vector<const ComponentValue*> items(const ComponentValues& v) {
    // The result holds pointers into v, so v has to outlive it; do not pass a temporary and keep
    // the list.
    std::vector<const ComponentValue*> out;
    for (const auto& cv : v)
        if (!cv.isWhitespace())
            out.push_back(&cv);
    return out;
}

// Reads one shadow whose colour, lengths and inset may be mixed freely, and writes them in a fixed
// order: colour, lengths, inset. With box set, inset is allowed and up to four lengths; without
// it, up to three. A box shadow "2px 3px red" prints the colour, then "2px 3px 0px 0px".
std::optional<std::string> shadowItem(const ComponentValues& v, const ComputeContext& c, bool box) {
    bool inset = false;
    std::vector<double> lengths;
    std::optional<std::string> color;
    CurrentColor current{c.currentColor, c.currentColorText, c.darkScheme};
    for (const ComponentValue* cv : items(v)) {
        if (isKeyword(cv, "inset") && box && !inset) {
            inset = true;
            continue;
        }
        // Lengths are tried before colours. Percentages are not allowed in a shadow, so they match
        // neither branch and end in the nullopt. A unitless zero counts as a length.
        if (auto len = evaluateLength(*cv, c, false);
            len && !len->hasPercent &&
            (cv->kind != ComponentValue::Kind::Token || cv->isToken(TokenType::Dimension) ||
             (cv->isToken(TokenType::Number) && cv->token.number == 0))) {
            if (lengths.size() >= (box ? 4u : 3u))
                return std::nullopt;
            lengths.push_back(len->px);
            continue;
        }
        if (auto col = parseColor(*cv, &current); col && !color) {
            color = computedColorText(*col, current);
            continue;
        }
        return std::nullopt;
    }
    // Both offsets are required; blur and spread are optional.
    if (lengths.size() < 2)
        return std::nullopt;
    // The third length is the blur radius, which cannot be negative. The offsets and the spread
    // may be.
    if (lengths.size() > 2 && lengths[2] < 0)
        return std::nullopt;
    // Omitted lengths are written out as zeros, so every shadow of a kind prints with the same
    // number of lengths.
    while (lengths.size() < (box ? 4u : 3u))
        lengths.push_back(0);
    // Without a colour of its own, a shadow uses currentcolor: the first field of the ParsedColor
    // sets that flag, and computedColorText puts in the current colour.
    std::string out = color ? *color : computedColorText(ParsedColor{true, {}, {}}, current);
    for (double l : lengths)
        out += " " + px(l);
    if (inset)
        out += " inset";
    return out;
}

// Filter functions: amounts as numbers, drop-shadow with its colour first.
std::optional<std::string> filterValue(const ComponentValues& v, const ComputeContext& c) {
    // Takes none or a list of functions and url() references, joined by single spaces. An invalid
    // drop-shadow() or a component that is no function makes the whole filter invalid; functions
    // without special treatment go through raw().
    auto list = items(v);
    if (list.size() == 1 && isKeyword(list[0], "none"))
        return std::string("none");
    std::string out;
    for (const ComponentValue* fn : list) {
        if (!out.empty())
            out += ' ';
        if (fn->isToken(TokenType::Url) || fn->isFunction("url")) {
            out += raw(ComponentValues{*fn}, c);
            continue;
        }
        if (fn->kind != ComponentValue::Kind::Function)
            return std::nullopt;
        std::string name = asciiLowercase(fn->token.value);
        ComponentValues args = trimWhitespace(fn->children);
        if (name == "drop-shadow") {
            // Uses the text-shadow form of shadowItem: no inset and at most three lengths.
            auto shadow = shadowItem(args, c, false);
            if (!shadow)
                return std::nullopt;
            out += "drop-shadow(" + *shadow + ")";
            continue;
        }
        static const char* const kAmounts[] = {"brightness", "contrast", "grayscale", "invert",
                                               "opacity",    "saturate", "sepia"};
        bool amount = false;
        for (const char* a : kAmounts)
            amount |= name == a;
        // These functions take a share that may be written either way, so a percentage prints as a
        // number: brightness(50%) becomes "brightness(0.5)".
        if (amount && args.size() == 1 && args[0].isToken(TokenType::Percentage)) {
            out += name + "(" + formatNumber(args[0].token.number / 100) + ")";
            continue;
        }
        out += raw(ComponentValues{*fn}, c);
    }
    return out;
}

// Gives degrees for an angle dimension, a unitless zero or a math function that yields an angle,
// and nullopt for the rest. MathParser::unit calls this for dimensions only, so the function
// branch below is not entered from there and the two do not loop.
std::optional<double> angleDegrees(const ComponentValue& cv) {
    if (cv.isToken(TokenType::Number) && cv.token.number == 0)
        return 0.0;
    if (cv.kind == ComponentValue::Kind::Function) {
        // Math functions of angles (the inverse trigonometric ones among them).
        ComputeContext context;
        MathParser parser(context);
        auto t = parser.function(cv, 0);
        if (!t || !t->angle || t->unresolved)
            return std::nullopt;
        return t->deg;
    }
    if (!cv.isToken(TokenType::Dimension))
        return std::nullopt;
    std::string u = asciiLowercase(cv.token.value);
    double x = cv.token.number;
    if (u == "deg")
        return x;
    if (u == "rad")
        return x * 180 / M_PI;
    // 400 grad make a full turn, so one grad is 360 / 400 = 0.9 degrees.
    if (u == "grad")
        return x * 0.9;
    if (u == "turn")
        return x * 360;
    return std::nullopt;
}

// The functions of a transform list in their primitive forms (translate, scale, rotate, skew,
// matrix), or nullopt when invalid; *raw is set when a function needs the list kept as text
// (percentages, 3D functions).
std::optional<std::vector<TransformFunction>> transformFunctionsOf(const ComponentValues& v,
                                                                   const ComputeContext& c, bool* raw) {
    // Callers have to set *raw to false beforehand, as it is only ever switched on here. Once it
    // is on, the returned list is incomplete or lacks the percentages, and only the fact that it
    // was accepted should be used.
    auto list = items(v);
    if (list.empty())
        return std::nullopt;
    std::vector<TransformFunction> out;
    for (const ComponentValue* fn : list) {
        if (fn->kind != ComponentValue::Kind::Function)
            return std::nullopt;
        std::string name = asciiLowercase(fn->token.value);
        std::vector<ComponentValues> args = splitByComma(fn->children);
        // Empty parentheses may come back from the split as one empty part. Clearing it lets the
        // count checks below see zero arguments.
        if (args.size() == 1 && args[0].empty())
            args.clear();
        // The three argument readers give nullopt for a missing argument as well as for one with
        // several components, so the branches below do not have to check the index themselves.
        auto lenArg = [&](size_t i) -> std::optional<LengthValue> {
            if (i >= args.size() || args[i].size() != 1)
                return std::nullopt;
            return evaluateLength(args[i][0], c, false);
        };
        auto numArg = [&](size_t i) -> std::optional<double> {
            if (i >= args.size() || args[i].size() != 1)
                return std::nullopt;
            const ComponentValue& a = args[i][0];
            if (a.isToken(TokenType::Number))
                return a.token.number;
            // A percentage counts as a fraction here, so scale(50%) is the same as scale(0.5).
            if (a.isToken(TokenType::Percentage))
                return a.token.number / 100;
            if (a.kind == ComponentValue::Kind::Function) {
                auto l = evaluateLength(a, c, true);
                if (l && l->isNumber)
                    return l->px;
            }
            return std::nullopt;
        };
        auto angArg = [&](size_t i) -> std::optional<double> {
            if (i >= args.size() || args[i].size() != 1)
                return std::nullopt;
            return angleDegrees(args[i][0]);
        };
        TransformFunction t;
        if (name == "translate" || name == "translatex" || name == "translatey") {
            if (args.empty() || args.size() > (name == "translate" ? 2u : 1u))
                return std::nullopt;
            auto x = lenArg(0);
            if (!x)
                return std::nullopt;
            std::optional<LengthValue> y = args.size() > 1 ? lenArg(1) : LengthValue{};
            if (!y)
                return std::nullopt;
            // A percentage refers to the element's box, which is not known here, so it cannot be
            // turned into pixels and the list has to stay text.
            if (x->hasPercent || y->hasPercent)
                *raw = true;
            t.kind = TransformFunction::Kind::Translate;
            // All three spellings end up as Translate with two pixel offsets: translateY(5px)
            // stores 0 and 5, and translateX(5px) stores 5 and 0.
            if (name == "translatey")
                t.args = {0, x->px};
            else
                t.args = {x->px, y->px};
        } else if (name == "scale" || name == "scalex" || name == "scaley") {
            if (args.empty() || args.size() > (name == "scale" ? 2u : 1u))
                return std::nullopt;
            auto x = numArg(0);
            // A missing second factor repeats the first, so scale(2) stores 2 and 2. For scaleX()
            // and scaleY() the other axis is set to 1 below.
            auto y = args.size() > 1 ? numArg(1) : x;
            if (!x || !y)
                return std::nullopt;
            t.kind = TransformFunction::Kind::Scale;
            if (name == "scalex")
                t.args = {*x, 1};
            else if (name == "scaley")
                t.args = {1, *x};
            else
                t.args = {*x, *y};
        } else if (name == "rotate" || name == "rotatez") {
            auto a = angArg(0);
            if (!a || args.size() != 1)
                return std::nullopt;
            t.kind = TransformFunction::Kind::Rotate;
            t.args = {*a};
        } else if (name == "skew" || name == "skewx" || name == "skewy") {
            auto x = angArg(0);
            if (!x || args.size() > (name == "skew" ? 2u : 1u))
                return std::nullopt;
            // Unlike a scale, a missing second angle is zero: skew(10deg) slants along x only.
            auto y = args.size() > 1 ? angArg(1) : std::optional<double>(0);
            if (!y)
                return std::nullopt;
            // skewX() and skewY() share no primitive with skew(): each keeps its own kind.
            if (name == "skewx")
                t.kind = TransformFunction::Kind::SkewX, t.args = {*x};
            else if (name == "skewy")
                t.kind = TransformFunction::Kind::SkewY, t.args = {*x};
            else
                t.kind = TransformFunction::Kind::Skew, t.args = {*x, *y};
        } else if (name == "matrix") {
            if (args.size() != 6)
                return std::nullopt;
            t.kind = TransformFunction::Kind::Matrix;
            // Stores the six numbers in the order written, which is the order in which
            // transformFunctionMatrix reads them back.
            for (size_t i = 0; i < 6; ++i) {
                auto x = numArg(i);
                if (!x)
                    return std::nullopt;
                t.args.push_back(*x);
            }
        } else if (name == "translate3d" || name == "translatez" || name == "scale3d" || name == "scalez" ||
                   name == "rotate3d" || name == "rotatex" || name == "rotatey" || name == "perspective" ||
                   name == "matrix3d") {
            *raw = true;
            // The function is left out of the list, which is why *raw has to be set along with it:
            // a matrix built from the rest would be wrong.
            continue;
        } else {
            return std::nullopt;
        }
        out.push_back(std::move(t));
    }
    return out;
}

// The individual transform properties, as the reference browser writes their computed values:
// trailing identity components are left out and a rotation about a main axis names the axis.
std::optional<std::string> translateValue(const ComponentValues& v, const ComputeContext& c) {
    auto list = items(v);
    if (list.size() == 1 && isKeyword(list[0], "none"))
        return std::string("none");
    if (list.empty() || list.size() > 3)
        return std::nullopt;
    std::vector<LengthValue> parts;
    for (size_t i = 0; i < list.size(); ++i) {
        auto l = evaluateLength(*list[i], c, false);
        // The third component is a depth, for which a percentage has nothing to refer to.
        if (!l || (i == 2 && l->hasPercent))
            return std::nullopt;
        parts.push_back(*l);
    }
    // Only a zero length is dropped, while 0% is kept. "10px 0px" prints as "10px", and "10px 0px
    // 5px" keeps its middle zero because a z component follows it.
    auto zero = [](const LengthValue& l) { return !l.hasPercent && l.px == 0; };
    std::string out = serializeLength(parts[0]);
    bool z = parts.size() > 2 && !zero(parts[2]);
    if (parts.size() > 1 && (z || !zero(parts[1])))
        out += " " + serializeLength(parts[1]);
    if (z)
        out += " " + serializeLength(parts[2]);
    return out;
}

// Accepts an angle alone, an angle with an axis name on either side of it, or three numbers
// followed by an angle, and reduces them to the shortest form.
std::optional<std::string> rotateValue(const ComponentValues& v) {
    auto list = items(v);
    if (list.size() == 1 && isKeyword(list[0], "none"))
        return std::string("none");
    std::optional<double> angle;
    std::optional<std::string> axis;
    std::vector<double> vector;
    for (const ComponentValue* cv : list) {
        // angleDegrees also accepts a unitless 0, which in a list of four belongs to the axis
        // vector. In "0 0 1 45deg" the condition keeps the zeros out of angle until three numbers
        // have been collected.
        if (auto a = angleDegrees(*cv);
            a && !angle && !(cv->isToken(TokenType::Number) && vector.size() < 3 && list.size() == 4)) {
            angle = a;
        } else if (cv->isToken(TokenType::Ident) && !axis && vector.empty()) {
            std::string k = asciiLowercase(cv->token.value);
            if (k != "x" && k != "y" && k != "z")
                return std::nullopt;
            axis = k;
        } else if (cv->isToken(TokenType::Number) && !axis && !angle && vector.size() < 3) {
            vector.push_back(cv->token.number);
        } else {
            return std::nullopt;
        }
    }
    if (!angle || (!vector.empty() && vector.size() != 3))
        return std::nullopt;
    if (vector.size() == 3) {
        // A vector along the positive direction of a main axis is replaced by the axis name,
        // whatever its length: "1 0 0 45deg" reads "x 45deg". A negative or slanted one keeps its
        // three numbers.
        double x = vector[0], y = vector[1], zz = vector[2];
        if (y == 0 && zz == 0 && x > 0)
            axis = "x";
        else if (x == 0 && zz == 0 && y > 0)
            axis = "y";
        else if (x == 0 && y == 0 && zz > 0)
            axis = "z";
        else
            return formatNumber(x) + " " + formatNumber(y) + " " + formatNumber(zz) + " " +
                   formatNumber(*angle) + "deg";
    }
    std::string a = formatNumber(*angle) + "deg";
    // z is the default axis and is left out, so "z 45deg" and "0 0 1 45deg" both print as "45deg".
    return axis && *axis != "z" ? *axis + " " + a : a;
}

std::optional<std::string> scaleValue(const ComponentValues& v, const ComputeContext& c) {
    auto list = items(v);
    if (list.size() == 1 && isKeyword(list[0], "none"))
        return std::string("none");
    if (list.empty() || list.size() > 3)
        return std::nullopt;
    std::vector<double> n;
    for (const ComponentValue* cv : list) {
        if (cv->isToken(TokenType::Number))
            n.push_back(cv->token.number);
        else if (cv->isToken(TokenType::Percentage))
            n.push_back(cv->token.number / 100);
        else if (auto l = evaluateLength(*cv, c, true); l && l->isNumber)
            n.push_back(l->px);
        else
            return std::nullopt;
    }
    // A missing y repeats x and a missing z is 1. Trailing parts that say nothing new are then
    // dropped: "2 2 1" prints as "2", "2 3" stays, and "2 2 3" keeps all three.
    double x = n[0], y = n.size() > 1 ? n[1] : x, z = n.size() > 2 ? n[2] : 1;
    if (z != 1)
        return formatNumber(x) + " " + formatNumber(y) + " " + formatNumber(z);
    if (x != y)
        return formatNumber(x) + " " + formatNumber(y);
    return formatNumber(x);
}

// auto, a ratio, or both; one number is that number over 1.
std::optional<std::string> aspectRatioValue(const ComponentValues& v, const ComputeContext& c) {
    auto list = items(v);
    bool autoKeyword = false;
    std::vector<const ComponentValue*> ratio;
    for (size_t i = 0; i < list.size(); ++i) {
        if (!isKeyword(list[i], "auto")) {
            ratio.push_back(list[i]);
            continue;
        }
        // auto may appear once, as the first or the last item. In the middle it would split the
        // ratio, as in "16 auto / 9".
        if (autoKeyword || (i != 0 && i + 1 != list.size()))
            return std::nullopt;
        autoKeyword = true;
    }
    if (ratio.empty())
        return autoKeyword ? std::optional<std::string>("auto") : std::nullopt;
    // Reads one side of the ratio, as a literal or as math that yields a number. Negative and
    // non-finite results are refused, while zero is allowed.
    auto number = [&](const ComponentValue* cv) -> std::optional<double> {
        std::optional<double> n;
        if (cv->isToken(TokenType::Number))
            n = cv->token.number;
        else if (auto l = evaluateLength(*cv, c, true); l && l->isNumber)
            n = l->px;
        if (!n || *n < 0 || !std::isfinite(*n))
            return std::nullopt;
        return n;
    };
    // The slash is a component of its own, so a full ratio has three items. "2" prints as "2 / 1",
    // and "16 / 9 auto" as "auto 16 / 9".
    std::optional<double> a = number(ratio[0]), b = 1.0;
    if (ratio.size() == 3 && ratio[1]->kind == ComponentValue::Kind::Token && ratio[1]->token.isDelim('/'))
        b = number(ratio[2]);
    else if (ratio.size() != 1)
        return std::nullopt;
    if (!a || !b)
        return std::nullopt;
    std::string text = formatNumber(*a) + " / " + formatNumber(*b);
    return autoKeyword ? "auto " + text : text;
}

std::optional<std::string> transformValue(const ComponentValues& v, const ComputeContext& c) {
    auto list = items(v);
    if (list.size() == 1 && isKeyword(list[0], "none"))
        return std::string("none");
    // Has to start as false, since transformFunctionsOf only sets it. A list that is invalid is
    // refused first; after that, percentages and 3D functions keep the list as text, and
    // everything else is folded into one matrix().
    bool needsRaw = false;
    auto functions = transformFunctionsOf(v, c, &needsRaw);
    if (!functions)
        return std::nullopt;
    if (needsRaw)
        return raw(v, c);
    return serializeTransformMatrix(*functions);
}

// Reads one axis of a position: a keyword, a length or percentage, or an edge followed by an
// offset from it. x chooses between left/right and top/bottom, so a keyword of the other axis is
// invalid.
std::optional<std::string> positionComponent(const ComponentValues& v, bool x, const ComputeContext& c) {
    auto list = items(v);
    if (list.empty() || list.size() > 2)
        return std::nullopt;
    const char* start = x ? "left" : "top";
    const char* end = x ? "right" : "bottom";
    if (list.size() == 1) {
        if (isKeyword(list[0], start))
            return std::string("0%");
        if (isKeyword(list[0], "center"))
            return std::string("50%");
        if (isKeyword(list[0], end))
            return std::string("100%");
        auto len = evaluateLength(*list[0], c, false);
        if (!len)
            return std::nullopt;
        return serializeLength(*len);
    }
    auto len = evaluateLength(*list[1], c, false);
    if (!len)
        return std::nullopt;
    if (isKeyword(list[0], start))
        return serializeLength(*len);
    if (isKeyword(list[0], end)) {
        // An offset from the far edge is turned into one from the near edge by taking it from
        // 100%. right 20% becomes 80%, and right 10px becomes "calc(100% - 10px)". hasLength stays
        // off for a pure percentage, so that no "- 0px" is printed.
        LengthValue r;
        r.hasPercent = true;
        r.percent = 100 - len->percent;
        r.px = -len->px;
        r.hasLength = len->hasLength || !len->hasPercent;
        if (!len->hasPercent)
            r.percent = 100;
        return serializeLength(r);
    }
    return std::nullopt;
}

// Normalises a list of family names. A string stays quoted, and unquoted words are joined with
// single spaces into one name. An empty entry or a component that is no identifier makes the whole
// list invalid.
std::optional<std::string> fontFamily(const ComponentValues& v) {
    std::string out;
    for (const ComponentValues& part : splitByComma(v)) {
        auto list = items(part);
        if (list.empty())
            return std::nullopt;
        std::string name;
        if (list.size() == 1 && list[0]->isToken(TokenType::String)) {
            name = serializeString(list[0]->token.value);
        } else {
            bool generic = false;
            for (const ComponentValue* cv : list) {
                if (!cv->isToken(TokenType::Ident))
                    return std::nullopt;
                if (!name.empty())
                    name += ' ';
                name += cv->token.value;
            }
            // Generic and reserved words have their special meaning only when they stand alone; as
            // one word of a longer name they are ordinary text.
            if (list.size() == 1) {
                static const char* const kGeneric[] = {
                    "serif",         "sans-serif",   "monospace",  "cursive",     "fantasy",
                    "system-ui",     "math",         "emoji",      "fangsong",    "ui-serif",
                    "ui-sans-serif", "ui-monospace", "ui-rounded", "-webkit-body"};
                std::string lower = asciiLowercase(name);
                for (const char* g : kGeneric)
                    if (lower == g)
                        generic = true, name = lower;
                static const char* const kReserved[] = {"initial", "inherit", "unset",
                                                        "default", "revert",  "revert-layer"};
                for (const char* r : kReserved)
                    if (lower == r)
                        return std::nullopt;
            }
            // A name of several words is quoted, which makes it read as one unit: Times New Roman
            // prints inside quotes, while a single word stays bare.
            if (!generic && name.find(' ') != std::string::npos)
                name = serializeString(name);
        }
        if (!out.empty())
            out += ", ";
        out += name;
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

// Reads one timing function. Keywords stay keywords, except that step-start and step-end are
// written as the steps() they stand for.
std::optional<std::string> easing(const ComponentValues& v) {
    const ComponentValue* cv = single(v);
    if (!cv)
        return std::nullopt;
    if (cv->isToken(TokenType::Ident)) {
        std::string k = asciiLowercase(cv->token.value);
        if (k == "ease" || k == "linear" || k == "ease-in" || k == "ease-out" || k == "ease-in-out")
            return k;
        if (k == "step-start")
            return std::string("steps(1, start)");
        if (k == "step-end")
            return std::string("steps(1)");
        return std::nullopt;
    }
    if (cv->isFunction("cubic-bezier")) {
        auto args = splitByComma(cv->children);
        if (args.size() != 4)
            return std::nullopt;
        std::string out = "cubic-bezier(";
        for (size_t i = 0; i < 4; ++i) {
            if (args[i].size() != 1 || !args[i][0].isToken(TokenType::Number))
                return std::nullopt;
            double n = args[i][0].token.number;
            // The first and third numbers are the x coordinates of the control points, which are
            // times and have to lie between 0 and 1. The y coordinates may go beyond, which is
            // what makes an easing overshoot.
            if ((i == 0 || i == 2) && (n < 0 || n > 1))
                return std::nullopt;
            out += (i ? ", " : "") + formatNumber(n);
        }
        return out + ")";
    }
    if (cv->isFunction("steps")) {
        auto args = splitByComma(cv->children);
        // The step count has to be an integer literal of at least 1, and at most one position may
        // follow.
        if (args.empty() || args.size() > 2 || args[0].size() != 1 ||
            !args[0][0].isToken(TokenType::Number) || !args[0][0].token.integer ||
            args[0][0].token.number < 1)
            return std::nullopt;
        std::string out = "steps(" + formatNumber(args[0][0].token.number);
        // end and its synonym jump-end are the default and are not printed: steps(4, end) gives
        // "steps(4)", the same form that step-end takes above. The other positions are kept.
        if (args.size() == 2) {
            if (args[1].size() != 1 || !args[1][0].isToken(TokenType::Ident))
                return std::nullopt;
            std::string pos = asciiLowercase(args[1][0].token.value);
            if (pos == "start" || pos == "jump-start" || pos == "jump-none" || pos == "jump-both")
                out += ", " + pos;
            else if (pos != "end" && pos != "jump-end")
                return std::nullopt;
        }
        return out + ")";
    }
    if (cv->isFunction("linear"))
        return std::string("linear(") + serializeComponentValues(trimWhitespace(cv->children)) + ")";
    return std::nullopt;
}

} // namespace

std::optional<double> evaluateAngleDegrees(const ComponentValue& value) {
    return angleDegrees(value);
}

// Evaluates one component to a length, a percentage, a mix of both or, if allowed, a plain number,
// which is stored in px with isNumber set. With allowNumber a literal 0 comes back as a number and
// not as 0px, so callers that take both have to look at isNumber first. Angles are refused.
std::optional<LengthValue> evaluateLength(const ComponentValue& cv, const ComputeContext& c,
                                          bool allowNumber) {
    LengthValue out;
    if (cv.kind == ComponentValue::Kind::Function) {
        MathParser parser(c);
        auto t = parser.function(cv, 0);
        if (!t || t->angle)
            return std::nullopt;
        if (t->number) {
            if (!allowNumber)
                return std::nullopt;
            out.isNumber = true;
            out.px = t->num;
            return out;
        }
        // Both flags are set whatever the arguments were. That marks the value as mixed, so
        // lengthFrom leaves it unclamped, and the text is what serializeLength prints.
        if (t->unresolved) {
            out.hasPercent = true;
            out.hasLength = true;
            out.text = t->text;
            return out;
        }
        out.px = t->px;
        out.percent = t->pct;
        out.hasPercent = t->percent;
        // A result without a percentage always counts as a length, so that one of the two flags is
        // set.
        out.hasLength = t->length || !t->percent;
        return out;
    }
    if (cv.kind != ComponentValue::Kind::Token)
        return std::nullopt;
    const Token& t = cv.token;
    if (t.type == TokenType::Number) {
        if (allowNumber) {
            out.isNumber = true;
            out.px = t.number;
            return out;
        }
        // Zero is the only number that may stand for a length without a unit.
        if (t.number != 0)
            return std::nullopt;
        out.hasLength = true;
        return out;
    }
    if (t.type == TokenType::Percentage) {
        out.hasPercent = true;
        out.percent = t.number;
        return out;
    }
    if (t.type == TokenType::Dimension) {
        auto p = lengthUnitToPx(t.value, t.number, c);
        if (!p)
            return std::nullopt;
        out.px = *p;
        out.hasLength = true;
        return out;
    }
    return std::nullopt;
}

// The order of the tests matters: kept text goes first because its amounts are not filled in, then
// plain numbers, percentages and pixels. A mix prints the percentage first with the sign in the
// operator, so 50% and -10px give "calc(50% - 10px)".
std::string serializeLength(const LengthValue& v) {
    if (!v.text.empty())
        return v.text;
    if (v.isNumber)
        return formatNumber(v.px);
    if (v.hasPercent && !v.hasLength)
        return formatNumber(v.percent) + "%";
    if (!v.hasPercent)
        return px(v.px);
    std::string s = "calc(" + formatNumber(v.percent) + "% ";
    s += v.px < 0 ? "- " + formatNumber(-v.px) + "px)" : "+ " + formatNumber(v.px) + "px)";
    return s;
}

// The main entry: returns the computed text of valueIn for the property, or nullopt if the value
// is invalid. Everything that depends on the element, such as font sizes, the parent's values or
// the border style, has to be in the context already, because nothing is looked up here.
std::optional<std::string> computeValue(PropertyId id, const ComponentValues& valueIn,
                                        const ComputeContext& c) {
    // The table is indexed by the numeric property id, so its rows have to be in the order of the
    // PropertyId values. What options means depends on the kind: a list of keywords, rules for
    // lengths, the axis of a position or the default amount of a counter.
    const auto& info = kProperties[static_cast<size_t>(id)];
    ComponentValues value = trimWhitespace(valueIn);
    if (value.empty())
        return std::nullopt;
    // Null when the value has several components, so each case checks it before use. It points
    // into the local trimmed copy.
    const ComponentValue* one = single(value);
    switch (info.kind) {
    case ValueKind::Keyword:
        return keywordFrom(value, info.options);
    case ValueKind::Display: {
        auto list = items(value);
        std::vector<std::string> words;
        for (auto* cv : list) {
            if (!cv->isToken(TokenType::Ident))
                return std::nullopt;
            words.push_back(asciiLowercase(cv->token.value));
        }
        static const char* const kSingle[] = {"none",
                                              "block",
                                              "inline",
                                              "inline-block",
                                              "flex",
                                              "inline-flex",
                                              "grid",
                                              "inline-grid",
                                              "contents",
                                              "table",
                                              "inline-table",
                                              "table-row",
                                              "table-cell",
                                              "table-row-group",
                                              "table-header-group",
                                              "table-footer-group",
                                              "table-column",
                                              "table-column-group",
                                              "table-caption",
                                              "list-item",
                                              "flow-root",
                                              "ruby",
                                              "ruby-text",
                                              "-webkit-box",
                                              "-webkit-inline-box",
                                              "math"};
        if (words.size() == 1) {
            for (const char* s : kSingle)
                if (words[0] == s)
                    return words[0];
            if (words[0] == "flow")
                return std::string("block");
            return std::nullopt;
        }
        if (words.size() == 2) {
            // The two words may come in either order, so they are sorted into an outer and an
            // inner type first. Pairs with a one-word equivalent then collapse: "inline flex"
            // gives inline-flex, "flow-root inline" gives inline-block, and "block table" gives
            // table.
            std::string outer = words[0], inner = words[1];
            if (outer != "block" && outer != "inline")
                std::swap(outer, inner);
            if (outer == "block" && (inner == "flow"))
                return std::string("block");
            if (outer == "inline" && inner == "flow")
                return std::string("inline");
            if (outer == "block" &&
                (inner == "flex" || inner == "grid" || inner == "table" || inner == "flow-root"))
                return inner;
            if (outer == "inline" && (inner == "flex" || inner == "grid" || inner == "table"))
                return "inline-" + inner;
            if (outer == "inline" && inner == "flow-root")
                return std::string("inline-block");
            if (words[1] == "list-item" || words[0] == "list-item")
                return std::string(outer == "inline" ? "inline list-item" : "list-item");
        }
        return std::nullopt;
    }
    case ValueKind::Length:
        return lengthFrom(value, info.options, c);
    case ValueKind::Size:
    case ValueKind::Maxsize: {
        if (one && one->isToken(TokenType::Ident)) {
            std::string k = asciiLowercase(one->token.value);
            // auto belongs to sizes and none to maximum sizes; the other sizing keywords are
            // shared by both.
            if ((k == "auto" && info.kind == ValueKind::Size) ||
                (k == "none" && info.kind == ValueKind::Maxsize) || k == "min-content" ||
                k == "max-content" || k == "fit-content" || k == "-webkit-fill-available" || k == "stretch")
                return k == "-webkit-fill-available" ? std::string("-webkit-fill-available") : k;
            return std::nullopt;
        }
        if (one && one->isFunction("fit-content"))
            return raw(value, c);
        return lengthFrom(value, "percent,nonneg", c);
    }
    case ValueKind::BorderWidth: {
        std::string width;
        if (one && one->isToken(TokenType::Ident)) {
            std::string k = asciiLowercase(one->token.value);
            if (k == "thin")
                width = "1px";
            else if (k == "medium")
                width = "3px";
            else if (k == "thick")
                width = "5px";
            else
                return std::nullopt;
        } else {
            auto l = lengthFrom(value, "nonneg", c);
            if (!l)
                return std::nullopt;
            width = *l;
        }
        // For a validity check the context has no real border style, so the style and snapping
        // rules below are skipped.
        if (c.parsingOnly)
            return width;
        // A border that is not drawn has no width, whatever was specified.
        if (c.borderStyle == "none" || c.borderStyle == "hidden")
            return std::string("0px");
        // width is always a number followed by px here, since percentages were not allowed above,
        // and strtod stops at the unit. The result is rounded down, but a visible border does not
        // vanish: 2.7px gives 2px and 0.3px gives 1px.
        double w = std::strtod(width.c_str(), nullptr);
        // Widths snap to whole device pixels (at least one when not zero).
        if (w > 0 && w < 1)
            w = 1;
        else
            w = std::floor(w);
        return px(w);
    }
    case ValueKind::Color: {
        CurrentColor current{c.currentColor, c.currentColorText, c.darkScheme};
        auto col = parseColor(value, &current);
        if (!col)
            return std::nullopt;
        return computedColorText(*col, current);
    }
    case ValueKind::LineStyle:
        return keywordFrom(value, "none,hidden,dotted,dashed,solid,double,groove,ridge,inset,outset");
    case ValueKind::OutlineStyle:
        return keywordFrom(value, "auto,none,dotted,dashed,solid,double,groove,ridge,inset,outset");
    case ValueKind::BorderSpacing: {
        auto list = items(value);
        if (list.empty() || list.size() > 2)
            return std::nullopt;
        std::string parts[2];
        for (size_t i = 0; i < list.size(); ++i) {
            auto l = lengthFrom(ComponentValues{*list[i]}, "nonneg", c);
            if (!l)
                return std::nullopt;
            parts[i] = *l;
        }
        // One value applies to both directions, and two equal ones print once, so "4px" and "4px
        // 4px" have the same computed text.
        if (list.size() == 1)
            parts[1] = parts[0];
        return parts[0] == parts[1] ? parts[0] : parts[0] + " " + parts[1];
    }
    case ValueKind::Radius: {
        auto list = items(value);
        if (list.empty() || list.size() > 2)
            return std::nullopt;
        std::string parts[2];
        for (size_t i = 0; i < list.size(); ++i) {
            auto l = lengthFrom(ComponentValues{*list[i]}, "percent,nonneg", c);
            if (!l)
                return std::nullopt;
            parts[i] = *l;
        }
        if (list.size() == 1)
            return parts[0];
        return parts[0] == parts[1] ? parts[0] : parts[0] + " " + parts[1];
    }
    case ValueKind::Number: {
        if (!one)
            return std::nullopt;
        auto l = evaluateLength(*one, c, true);
        if (!l || !l->isNumber)
            return std::nullopt;
        if (optionHas(info.options, "nonneg") && l->px < 0) {
            // Follows the same rule as lengths: a negative literal is invalid, while a math
            // function that comes out negative is clamped to zero.
            if (one->kind == ComponentValue::Kind::Token)
                return std::nullopt;
            l->px = 0;
        }
        return formatNumber(l->px);
    }
    case ValueKind::Alpha: {
        if (!one)
            return std::nullopt;
        // Out-of-range opacities are clamped and not refused: 150% gives 1 and -0.5 gives 0.
        if (one->isToken(TokenType::Percentage))
            return formatNumber(std::clamp(one->token.number / 100, 0.0, 1.0));
        auto l = evaluateLength(*one, c, true);
        if (!l || !l->isNumber)
            return std::nullopt;
        return formatNumber(std::clamp(l->px, 0.0, 1.0));
    }
    case ValueKind::Integer:
    case ValueKind::IntegerAuto: {
        if (!one)
            return std::nullopt;
        if (info.kind == ValueKind::IntegerAuto && isKeyword(one, "auto"))
            return std::string("auto");
        auto l = evaluateLength(*one, c, true);
        if (!l || !l->isNumber)
            return std::nullopt;
        // A literal has to be written as an integer, so 2.5 is refused, whereas a math result is
        // rounded: calc(2.5) gives 3.
        if (one->kind == ComponentValue::Kind::Token && !one->token.integer)
            return std::nullopt;
        // Integers are 32-bit in the computed value, as in the reference browser, which reads an
        // order as a number in six significant digits.
        double n = std::clamp(std::round(l->px), -2147483648.0, 2147483647.0);
        // From a million on, %g shortens the number to six significant digits: 1234567 prints as
        // 1.23457e+06. Properties of the IntegerAuto kind are not shortened.
        if (info.kind == ValueKind::Integer && std::fabs(n) >= 1e6) {
            char text[32];
            std::snprintf(text, sizeof text, "%g", n);
            return std::string(text);
        }
        return formatNumber(n);
    }
    case ValueKind::Align: {
        auto list = items(value);
        std::string out;
        static const char* const kWords[] = {
            "normal",        "stretch",      "start",        "end",          "center", "flex-start",
            "flex-end",      "self-start",   "self-end",     "baseline",     "first",  "last",
            "space-between", "space-around", "space-evenly", "left",         "right",  "auto",
            "safe",          "unsafe",       "legacy",       "anchor-center"};
        for (auto* cv : list) {
            if (!cv->isToken(TokenType::Ident))
                return std::nullopt;
            std::string k = asciiLowercase(cv->token.value);
            bool known = false;
            for (const char* w : kWords)
                known |= k == w;
            if (!known)
                return std::nullopt;
            if (!out.empty())
                out += ' ';
            out += k;
        }
        // first is the default for baseline and is dropped, while "last baseline" stays as it is.
        if (out == "first baseline")
            out = "baseline";
        if (list.size() > 3 || out.empty())
            return std::nullopt;
        return out;
    }
    case ValueKind::KeywordList:
        return listOf(value, [&](const ComponentValues& part) { return keywordFrom(part, info.options); });
    case ValueKind::IdentList:
        return listOf(value, [&](const ComponentValues& part) -> std::optional<std::string> {
            const ComponentValue* cv = single(part);
            if (!cv)
                return std::nullopt;
            // Only animation names may be given as strings, and they keep their quotes.
            if (cv->isToken(TokenType::String) && id == PropertyId::AnimationName)
                return serializeString(cv->token.value);
            if (!cv->isToken(TokenType::Ident))
                return std::nullopt;
            std::string k = cv->token.value;
            std::string lower = asciiLowercase(k);
            if (lower == "none" || lower == "all" || lower == "initial" || lower == "inherit")
                return lower;
            // Property names are matched without regard to case, so they are printed in lower
            // case. Other names are the author's own and keep their spelling, with escapes added
            // where an identifier needs them.
            return id == PropertyId::TransitionProperty ? lower : serializeIdentifier(k);
        });
    case ValueKind::TimeList:
        return listOf(value, [&](const ComponentValues& part) -> std::optional<std::string> {
            const ComponentValue* cv = single(part);
            if (!cv)
                return std::nullopt;
            auto t = timeSeconds(*cv);
            if (!t)
                return std::nullopt;
            // Durations cannot be negative, but delays can: a delay of -1s starts the animation
            // one second in.
            if (id == PropertyId::AnimationDuration || id == PropertyId::TransitionDuration) {
                if (*t < 0)
                    return std::nullopt;
            }
            return formatNumber(*t) + "s";
        });
    case ValueKind::EasingList:
        return listOf(value, easing);
    case ValueKind::IterationList:
        return listOf(value, [&](const ComponentValues& part) -> std::optional<std::string> {
            const ComponentValue* cv = single(part);
            // cv is null when the part has several components. isKeyword accepts that, and the
            // next test checks for it. Fractions are allowed, so a count of 2.5 is valid.
            if (isKeyword(cv, "infinite"))
                return std::string("infinite");
            if (cv && cv->isToken(TokenType::Number) && cv->token.number >= 0)
                return formatNumber(cv->token.number);
            return std::nullopt;
        });
    case ValueKind::Transform:
        return transformValue(value, c);
    case ValueKind::Translate:
        return translateValue(value, c);
    case ValueKind::Rotate:
        return rotateValue(value);
    case ValueKind::Scale:
        return scaleValue(value, c);
    case ValueKind::AspectRatio:
        return aspectRatioValue(value, c);
    case ValueKind::TransformOrigin: {
        auto list = items(value);
        if (list.empty() || list.size() > 3)
            return std::nullopt;
        std::string x = "50%", y = "50%", z = "0px";
        // Reads one component and reports through isX and isY whether its keyword is tied to an
        // axis. center, lengths and percentages fit either, so both flags stay false for them.
        auto comp = [&](const ComponentValue* cv, bool& isX, bool& isY) -> std::optional<std::string> {
            isX = isY = false;
            if (isKeyword(cv, "left"))
                return isX = true, std::string("0%");
            if (isKeyword(cv, "right"))
                return isX = true, std::string("100%");
            if (isKeyword(cv, "top"))
                return isY = true, std::string("0%");
            if (isKeyword(cv, "bottom"))
                return isY = true, std::string("100%");
            if (isKeyword(cv, "center"))
                return std::string("50%");
            auto l = evaluateLength(*cv, c, false);
            if (!l)
                return std::nullopt;
            return serializeLength(*l);
        };
        bool ax, ay, bx, by;
        auto first = comp(list[0], ax, ay);
        if (!first)
            return std::nullopt;
        if (list.size() == 1) {
            // With a single value, only top and bottom set the vertical position; anything else is
            // horizontal, and the other axis stays at 50%.
            if (ay)
                y = *first;
            else
                x = *first;
        } else {
            auto second = comp(list[1], bx, by);
            if (!second)
                return std::nullopt;
            // The pair is swapped when the first is vertical or the second horizontal, so "top
            // left" is read as "left top". The flags are swapped along with the values, because
            // the next test looks at them again.
            if (ay || bx)
                std::swap(*first, *second), std::swap(ay, by), std::swap(ax, bx);
            // If the order is still wrong after the swap, both keywords name the same axis, as in
            // "top bottom" or "left right".
            if (ay || bx)
                return std::nullopt;
            x = *first;
            y = *second;
            if (list.size() == 3) {
                auto l = evaluateLength(*list[2], c, false);
                if (!l || l->hasPercent)
                    return std::nullopt;
                z = serializeLength(*l);
            }
        }
        // A depth of zero is the default and is not printed.
        return x + " " + y + (z == "0px" ? std::string() : " " + z);
    }
    case ValueKind::ShadowList: {
        if (one && isKeyword(one, "none"))
            return std::string("none");
        // Only box-shadow takes inset and a spread length; other shadow lists use the shorter
        // form.
        bool box = id == PropertyId::BoxShadow;
        return listOf(value, [&](const ComponentValues& part) { return shadowItem(part, c, box); });
    }
    case ValueKind::DecorationLine: {
        if (one && isKeyword(one, "none"))
            return std::string("none");
        // One flag for each line type refuses duplicates and fixes the output order: "overline
        // underline" prints as "underline overline".
        bool flags[4] = {};
        static const char* const kNames[] = {"underline", "overline", "line-through", "blink"};
        for (auto* cv : items(value)) {
            bool found = false;
            for (int i = 0; i < 4; ++i)
                if (isKeyword(cv, kNames[i]) && !flags[i])
                    flags[i] = found = true;
            if (!found)
                return std::nullopt;
        }
        std::string out;
        for (int i = 0; i < 4; ++i)
            if (flags[i])
                out += (out.empty() ? "" : " ") + std::string(kNames[i]);
        return out;
    }
    case ValueKind::FontFamily:
        return fontFamily(value);
    case ValueKind::FontSize: {
        // The size keywords are factors of this base. With the monospace quirk it is 13 instead of
        // 16, so large is 15.6px and not 19.2px.
        double medium = c.monospaceQuirk ? 13 : 16;
        if (one && one->isToken(TokenType::Ident)) {
            static const std::pair<const char*, double> kSizes[] = {
                {"xx-small", 3.0 / 5}, {"x-small", 3.0 / 4}, {"small", 8.0 / 9}, {"medium", 1},
                {"large", 6.0 / 5},    {"x-large", 3.0 / 2}, {"xx-large", 2},    {"xxx-large", 3}};
            std::string k = asciiLowercase(one->token.value);
            for (auto& [name, f] : kSizes)
                if (k == name)
                    return px(medium * f);
            // The relative keywords step from the parent's size by a factor of 1.2: with a parent
            // of 20px, larger is 24px.
            if (k == "larger")
                return px(c.parentFontSize * 1.2);
            if (k == "smaller")
                return px(c.parentFontSize / 1.2);
            return std::nullopt;
        }
        if (!one)
            return std::nullopt;
        auto l = evaluateLength(*one, c, false);
        if (!l || (one->kind == ComponentValue::Kind::Token && (l->px < 0 || l->percent < 0)))
            return std::nullopt;
        // Percentages refer to the parent's font size and not to the element's own, which is the
        // value being computed: 150% of a 20px parent is 30px. Negative math results end at zero.
        double size = l->px + l->percent / 100 * c.parentFontSize;
        return px(std::max(size, 0.0));
    }
    case ValueKind::FontStyle: {
        auto list = items(value);
        if (list.size() == 1 &&
            (isKeyword(list[0], "normal") || isKeyword(list[0], "italic") || isKeyword(list[0], "oblique")))
            return asciiLowercase(list[0]->token.value);
        if (list.size() == 2 && isKeyword(list[0], "oblique")) {
            auto a = angleDegrees(*list[1]);
            if (!a || *a < -90 || *a > 90)
                return std::nullopt;
            // 14 degrees is the default slant, so "oblique 14deg" is the same as plain oblique and
            // prints that way.
            return *a == 14 ? std::string("oblique") : "oblique " + formatNumber(*a) + "deg";
        }
        return std::nullopt;
    }
    case ValueKind::FontStretch: {
        if (!one)
            return std::nullopt;
        static const std::pair<const char*, double> kStretch[] = {
            {"ultra-condensed", 50},  {"extra-condensed", 62.5}, {"condensed", 75},
            {"semi-condensed", 87.5}, {"normal", 100},           {"semi-expanded", 112.5},
            {"expanded", 125},        {"extra-expanded", 150},   {"ultra-expanded", 200}};
        for (auto& [name, pct] : kStretch)
            if (isKeyword(one, name))
                return formatNumber(pct) + "%";
        if (one->isToken(TokenType::Percentage) && one->token.number >= 0)
            return formatNumber(one->token.number) + "%";
        return std::nullopt;
    }
    case ValueKind::FontWeight: {
        if (!one)
            return std::nullopt;
        // The inherited weight arrives as text and is needed only for bolder and lighter. Without
        // one, the initial weight of 400 is used.
        double parent =
            c.parentValue.empty() ? 400 : std::strtod(std::string(c.parentValue).c_str(), nullptr);
        if (isKeyword(one, "normal"))
            return std::string("400");
        if (isKeyword(one, "bold"))
            return std::string("700");
        // Steps up by bands: a parent of 300 gives 400, one of 400 gives 700, and one of 600 gives
        // 900. A parent already above 900 keeps its weight, so that bolder does not make it
        // lighter.
        if (isKeyword(one, "bolder"))
            return formatNumber(parent < 350 ? 400 : parent < 550 ? 700 : std::max(parent, 900.0));
        // The way down: 400 gives 100, 700 gives 400 and 900 gives 700. A parent below 100 is
        // already lighter than the lowest step and stays as it is.
        if (isKeyword(one, "lighter"))
            return formatNumber(parent < 100 ? parent : parent < 550 ? 100 : parent < 750 ? 400 : 700);
        auto l = evaluateLength(*one, c, true);
        if (!l || !l->isNumber || l->px < 1 || l->px > 1000)
            return std::nullopt;
        return formatNumber(l->px);
    }
    case ValueKind::LineHeight: {
        if (!one)
            return std::nullopt;
        if (isKeyword(one, "normal"))
            return std::string("normal");
        auto l = evaluateLength(*one, c, true);
        if (!l)
            return std::nullopt;
        // A plain number stays a number and is not turned into pixels, so descendants that inherit
        // it multiply it by their own font size.
        if (l->isNumber) {
            if (l->px < 0)
                return std::nullopt;
            return formatNumber(l->px);
        }
        if (one->kind == ComponentValue::Kind::Token && (l->px < 0 || l->percent < 0))
            return std::nullopt;
        // Lengths and percentages are fixed in pixels here, percentages against the element's own
        // font size: 150% at 20px is 30px.
        return px(l->px + l->percent / 100 * c.fontSize);
    }
    case ValueKind::PositionList: {
        // One reader serves both axes; the options of the property say which one this is.
        bool x = info.options == "x";
        return listOf(value, [&](const ComponentValues& part) { return positionComponent(part, x, c); });
    }
    case ValueKind::ImageList: {
        if (one && isKeyword(one, "none"))
            return std::string("none");
        return listOf(value, [&](const ComponentValues& part) -> std::optional<std::string> {
            const ComponentValue* cv = single(part);
            if (!cv)
                return std::nullopt;
            if (isKeyword(cv, "none"))
                return std::string("none");
            if (cv->isToken(TokenType::Url) || cv->isFunction("url"))
                return raw(part, c);
            if (cv->kind == ComponentValue::Kind::Function) {
                std::string n = asciiLowercase(cv->token.value);
                // Matching a part of the name covers linear, radial, conic, repeating and prefixed
                // gradients alike.
                if (n.find("gradient") != std::string::npos || n == "image-set" || n == "-webkit-image-set" ||
                    n == "cross-fade" || n == "image")
                    return raw(part, c);
            }
            return std::nullopt;
        });
    }
    case ValueKind::CounterList: {
        // Counter names, each with an integer or the property's default (options).
        if (one && isKeyword(one, "none"))
            return std::string("none");
        auto list = items(value);
        std::string out;
        for (size_t i = 0; i < list.size(); ++i) {
            const ComponentValue* name = list[i];
            if (!name->isToken(TokenType::Ident))
                return std::nullopt;
            std::string lower = asciiLowercase(name->token.value);
            if (lower == "none" || lower == "initial" || lower == "inherit" || lower == "unset" ||
                lower == "default" || lower == "revert" || lower == "revert-layer")
                return std::nullopt;
            std::string amount(info.options);
            // An amount is optional, so the next item is used only if it looks like one; an
            // identifier there is the next counter's name. Math is rounded, whereas a literal has
            // to be an integer, and both are clamped to 32 bits. The extra ++i skips the amount
            // that was used.
            if (i + 1 < list.size() && list[i + 1]->kind != ComponentValue::Kind::Token) {
                auto l = evaluateLength(*list[i + 1], c, true);
                if (!l || !l->isNumber)
                    return std::nullopt;
                amount = formatNumber(std::clamp(std::round(l->px), -2147483648.0, 2147483647.0));
                ++i;
            } else if (i + 1 < list.size() && list[i + 1]->isToken(TokenType::Number)) {
                if (!list[i + 1]->token.integer)
                    return std::nullopt;
                amount = formatNumber(std::clamp(list[i + 1]->token.number, -2147483648.0, 2147483647.0));
                ++i;
            }
            out += (out.empty() ? "" : " ") + serializeIdentifier(name->token.value) + " " + amount;
        }
        if (out.empty())
            return std::nullopt;
        return out;
    }
    case ValueKind::ColorScheme: {
        // normal, or schemes (light, dark or names) with `only` first or last; it reads last.
        auto list = items(value);
        std::string out;
        bool only = false;
        for (size_t i = 0; i < list.size(); ++i) {
            const ComponentValue* cv = list[i];
            if (!cv->isToken(TokenType::Ident))
                return std::nullopt;
            const Token& word = cv->token;
            if (word.isIdent("normal")) {
                if (list.size() != 1)
                    return std::nullopt;
                return std::string("normal");
            }
            if (word.isIdent("only")) {
                // only may appear once, at either end of the list. It is left out of the text here
                // and added last, so "only light" reads "light only".
                if (only || (i != 0 && i + 1 != list.size()))
                    return std::nullopt;
                only = true;
                continue;
            }
            if (word.isIdent("initial") || word.isIdent("inherit") || word.isIdent("unset") ||
                word.isIdent("revert") || word.isIdent("revert-layer") || word.isIdent("default"))
                return std::nullopt;
            if (!out.empty())
                out += ' ';
            out += word.isIdent("light") || word.isIdent("dark") ? asciiLowercase(word.value)
                                                                 : serializeIdentifier(word.value);
        }
        // Covers a value that consists of only by itself, which names no scheme and is invalid.
        if (out.empty())
            return std::nullopt;
        if (only)
            out += " only";
        return out;
    }
    case ValueKind::RawList:
    case ValueKind::Raw: {
        if (id == PropertyId::ObjectPosition) {
            // One, two or four components (three are a background-position form only).
            size_t n = items(value).size();
            if (n == 3 || n > 4)
                return std::nullopt;
        }
        std::string text = raw(value, c);
        if (id == PropertyId::GridAutoFlow) {
            // row is the default direction and is not printed next to dense; for columns the
            // direction comes first.
            if (text == "row dense" || text == "dense row")
                return std::string("dense");
            if (text == "dense column")
                return std::string("column dense");
        }
        if (id == PropertyId::MaskSize) {
            // A single size of a layer reads with its auto height.
            std::string out;
            for (const ComponentValues& layer : splitByComma(value)) {
                auto layerItems = items(layer);
                std::string t = raw(layer, c);
                // The keywords cover, contain and auto are complete on their own, while one length
                // stands for the width alone: "50px" reads "50px auto".
                if (layerItems.size() == 1 && !isKeyword(layerItems[0], "cover") &&
                    !isKeyword(layerItems[0], "contain") && !isKeyword(layerItems[0], "auto"))
                    t += " auto";
                out += (out.empty() ? "" : ", ") + t;
            }
            return out;
        }
        // Filters have a reader of their own because some of their arguments change form, and
        // because, unlike other raw values, they can be refused.
        if (id == PropertyId::Filter || id == PropertyId::BackdropFilter)
            return filterValue(value, c);
        return text;
    }
    }
    return std::nullopt;
}

// Runs the full computation and keeps only whether it worked. The viewport size is an arbitrary
// round figure, as the amounts are thrown away, and parsingOnly skips the rules that need the
// element's real border style. Since there is a single path, a value accepted here is read the
// same way when it is computed.
bool isValidValue(PropertyId id, const ComponentValues& value) {
    ComputeContext c;
    c.parsingOnly = true;
    c.viewportWidth = 1000;
    c.viewportHeight = 1000;
    return computeValue(id, value, c).has_value();
}

// Gives the six numbers of a 2D matrix m, which sends a point to x' = m[0]x + m[2]y + m[4] and y'
// = m[1]x + m[3]y + m[5]. The arguments are read by index without a check, so the list has to hold
// as many as its kind needs, as transformFunctionsOf fills it: two for Translate, Scale and Skew,
// six for Matrix and one for the others.
std::array<double, 6> transformFunctionMatrix(const TransformFunction& f) {
    using K = TransformFunction::Kind;
    const std::vector<double>& a = f.args;
    switch (f.kind) {
    case K::Translate:
        return {1, 0, 0, 1, a[0], a[1]};
    case K::Scale:
        return {a[0], 0, 0, a[1], 0, 0};
    // Angles are stored in degrees and converted here. A rotation by 90deg gives about 0, 1, -1,
    // 0, which turns the x axis onto the y axis; with y pointing down, that is clockwise on
    // screen.
    case K::Rotate: {
        double r = a[0] * M_PI / 180;
        return {std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0};
    }
    case K::Skew:
        // The x angle goes into the third place, where it shifts x in proportion to y, and the y
        // angle into the second. SkewX and SkewY fill only one of the two.
        return {1, std::tan(a[1] * M_PI / 180), std::tan(a[0] * M_PI / 180), 1, 0, 0};
    case K::SkewX:
        return {1, 0, std::tan(a[0] * M_PI / 180), 1, 0, 0};
    case K::SkewY:
        return {1, std::tan(a[0] * M_PI / 180), 0, 1, 0, 0};
    case K::Matrix:
        return {a[0], a[1], a[2], a[3], a[4], a[5]};
    }
    // The identity, for a kind outside the enumeration; all listed kinds return above.
    return {1, 0, 0, 1, 0, 0};
}

// The product l times m applies m to a point first and then l, so the order counts. A translate by
// 10 times a scale by 2 gives an offset of 10, while the scale times the translate gives an offset
// of 20, because the shift is scaled too.
std::array<double, 6> multiplyTransforms(const std::array<double, 6>& l, const std::array<double, 6>& m) {
    return {l[0] * m[0] + l[2] * m[1], l[1] * m[0] + l[3] * m[1],        l[0] * m[2] + l[2] * m[3],
            l[1] * m[2] + l[3] * m[3], l[0] * m[4] + l[2] * m[5] + l[4], l[1] * m[4] + l[3] * m[5] + l[5]};
}

// Multiplies from left to right, starting at the identity, which is how a transform list nests:
// the last function acts on the element first. An empty list gives the identity matrix.
std::string serializeTransformMatrix(const std::vector<TransformFunction>& functions) {
    std::array<double, 6> m{1, 0, 0, 1, 0, 0};
    for (const TransformFunction& f : functions)
        m = multiplyTransforms(m, transformFunctionMatrix(f));
    return serializeMatrix(m);
}

std::string serializeMatrix(const std::array<double, 6>& m) {
    // Rounding leaves tiny remainders, such as about 6e-17 for the cosine of 90 degrees; they are
    // written as 0.
    auto n = [](double x) { return formatNumber(std::fabs(x) < 1e-12 ? 0 : x); };
    return "matrix(" + n(m[0]) + ", " + n(m[1]) + ", " + n(m[2]) + ", " + n(m[3]) + ", " + n(m[4]) + ", " +
           n(m[5]) + ")";
}

// Gives the function list only when it describes the whole transform in numbers. nullopt stands
// for an invalid value, for none, and for lists with percentages or 3D functions alike, so a
// caller cannot tell these apart from the result.
std::optional<std::vector<TransformFunction>> computeTransformFunctions(const ComponentValues& value,
                                                                        const ComputeContext& context) {
    bool raw = false;
    auto functions = transformFunctionsOf(value, context, &raw);
    if (!functions || raw)
        return std::nullopt;
    return functions;
}

// Writes the list as text that parseTransformFunctions reads back into the same kinds and
// arguments. The functions stay separate, unlike in serializeTransformMatrix, so their individual
// angles and factors survive.
std::string serializeTransformFunctions(const std::vector<TransformFunction>& functions) {
    using K = TransformFunction::Kind;
    std::string out;
    for (const TransformFunction& f : functions) {
        if (!out.empty())
            out += ' ';
        // These defaults are what a Matrix uses: six numbers without units. The other kinds set
        // their own name and, apart from Scale, the unit that is written after each argument.
        const char* name = "matrix";
        const char* unit = "";
        switch (f.kind) {
        case K::Translate:
            name = "translate", unit = "px";
            break;
        case K::Scale:
            name = "scale";
            break;
        case K::Rotate:
            name = "rotate", unit = "deg";
            break;
        case K::Skew:
            name = "skew", unit = "deg";
            break;
        case K::SkewX:
            name = "skewX", unit = "deg";
            break;
        case K::SkewY:
            name = "skewY", unit = "deg";
            break;
        case K::Matrix:
            break;
        }
        out += name;
        out += '(';
        for (size_t i = 0; i < f.args.size(); ++i) {
            if (i)
                out += ", ";
            // Full precision: the text is read back, not shown.
            char buffer[32];
            // 17 significant digits are enough to restore a double exactly. The longest such text,
            // with sign, point and exponent, takes 24 characters and fits the buffer.
            std::snprintf(buffer, sizeof buffer, "%.17g", f.args[i]);
            out += buffer;
            out += unit;
        }
        out += ')';
    }
    return out;
}

// Reads the text written by serializeTransformFunctions. A default context is enough for that,
// because the text holds only px, deg and plain numbers, none of which depend on an element. Text
// with em or viewport units would be resolved against the defaults instead.
std::optional<std::vector<TransformFunction>> parseTransformFunctions(std::string_view text) {
    return computeTransformFunctions(parseAListOfComponentValues(text), ComputeContext{});
}

} // namespace ui_web::css

/*
 * Turns the raw doubles of a display-list wire into checked numbers, node references, rectangles,
 * colours and radii. The free functions test single values and throw on a bad one, while the
 * reader walks a span from front to back and passes the doubles it takes through them. The reader
 * keeps nothing but a position, so callers must ask for fields in wire order.
 */
#pragma once

// Field readers of the display-list wire. Every failure is a std::runtime_error naming the field.

#include "tovarin/dom_core/DisplayList.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovarin::dom_core::detail {

// This is 2^53 - 1. Up to here each integer has a double of its own; beyond it two neighbouring
// integers can read as the same number.
inline constexpr double kMaxSafeInteger = 9007199254740991.0;

[[noreturn]] inline void fail(std::string_view label, std::string_view tail) {
    std::string text(label);
    text += tail;
    throw std::runtime_error(text);
}

inline double numberField(double value) {
    if (!std::isfinite(value))
        throw std::runtime_error("DOM display-list numeric field is not finite");
    return value;
}

inline double vectorField(double value) {
    if (!std::isfinite(value))
        throw std::runtime_error("DOM display-list vector field is not finite");
    return value;
}

inline std::int32_t integer32(double value, std::string_view label) {
    // The range test is negated so that NaN, which fails both comparisons, is refused as well.
    // 2147483648.0 fails the range and 1.5 fails the trunc test.
    if (!(value >= -2147483648.0 && value <= 2147483647.0) || std::trunc(value) != value)
        fail(label, " is outside int32");
    return static_cast<std::int32_t>(value);
}

inline std::uint64_t integer64(double value, std::string_view label) {
    if (!(value >= 0.0 && value <= kMaxSafeInteger) || std::trunc(value) != value)
        fail(label, " is outside the safe integer range");
    return static_cast<std::uint64_t>(value);
}

inline std::uint32_t nodeReference(double value, std::size_t count, std::string_view label) {
    const std::uint64_t reference = integer64(value, label);
    // A reference equal to count is accepted: with a count of 3, the values 0 to 3 pass and 4
    // throws.
    if (reference > count)
        fail(label, " references an unknown node");
    return static_cast<std::uint32_t>(reference);
}

inline std::uint32_t nodeParent(double value, std::size_t position, std::string_view label) {
    const std::uint64_t parent = integer64(value, label);
    // For position 2 the parents 0, 1 and 2 pass and 3 throws.
    if (parent > position)
        fail(label, " must precede its child");
    return static_cast<std::uint32_t>(parent);
}

inline std::size_t nodeCount(double value, std::string_view label) {
    numberField(value);
    const std::uint64_t count = integer64(value, label);
    if (count > 4096)
        fail(label, " exceeds its limit");
    return static_cast<std::size_t>(count);
}

// A cursor over one record's values.
class DisplayRecordReader {
public:
    explicit DisplayRecordReader(std::span<const double> values) : values_(values) {}

    double next() {
        if (position_ >= values_.size())
            throw std::logic_error("DOM display-list record stride is inconsistent");
        return values_[position_++];
    }
    double number() { return numberField(next()); }
    double vector() { return vectorField(next()); }
    std::size_t consumed() const { return position_; }

    CssRect rectangle() {
        // Braced initialisers are evaluated left to right, so the four reads reach the members in
        // wire order.
        CssRect rect{vector(), vector(), vector(), vector()};
        if (rect.width < 0.0 || rect.height < 0.0)
            throw std::runtime_error("DOM display-list rectangle has a negative extent");
        return rect;
    }
    CssColor color() {
        CssColor colour{vector(), vector(), vector(), vector()};
        for (double channel : {colour.r, colour.g, colour.b, colour.a})
            if (channel < 0.0 || channel > 1.0)
                throw std::runtime_error("DOM display-list color channel is outside [0, 1]");
        return colour;
    }
    void verticalRadii(CssRadii& radii) {
        for (std::size_t corner = 0; corner < 4; ++corner) {
            const double value = vector();
            if (value < 0.0)
                throw std::runtime_error("DOM vertical radius is negative");
            // A stored -1 means "same as the horizontal radius", so radii.horizontal must be
            // filled before this call. With a horizontal radius of 8, a wire value of 8 is stored
            // as -1 and a value of 6 as 6.
            radii.vertical[corner] = value == radii.horizontal[corner] ? -1.0 : value;
        }
    }

private:
    std::span<const double> values_;
    std::size_t position_ = 0;
};

} // namespace tovarin::dom_core::detail

#pragma once

// The conversions and error raisers that the generated operation handlers share.

#include "tovarin/webgl/generated/BindingState.h"

#include "tovarin/js_runtime/NativeError.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

namespace tovarin::webgl::generated {

[[noreturn]] void typeError(std::string message);
// NotSupportedError "<name> is not supported by this console".
[[noreturn]] void unsupported(std::string_view name);
// RangeError "WebGL view offset/length is out of range" when offset or offset + length passes size.
void validateRange(std::uint64_t size, std::uint64_t offset, std::uint64_t length);

// The WebIDL integer conversion without clamping or range errors: truncation, then wrapping modulo
// 2^N. NaN, the infinities and the zeros give 0.
template <typename T> T convertNumber(double x) {
    static_assert(std::is_integral_v<T>);
    if (!(std::fabs(x) <= DBL_MAX) || x == 0) {
        return 0;
    }
    constexpr int bits = std::numeric_limits<T>::digits + (std::is_signed_v<T> ? 1 : 0);
    const double t = std::trunc(x);
    const double modulus = std::ldexp(1.0, bits);
    if constexpr (std::is_signed_v<T>) {
        const double half = std::ldexp(1.0, bits - 1);
        if (t >= -half && t < half) {
            return static_cast<T>(t);
        }
    } else {
        if (t >= 0 && t < modulus) {
            return static_cast<T>(t);
        }
    }
    double r = static_cast<double>(std::fmod(static_cast<long double>(t), static_cast<long double>(modulus)));
    if (r < 0) {
        r += modulus;
    }
    if (r >= modulus) {
        return 0;
    }
    if constexpr (std::is_signed_v<T>) {
        if (r >= std::ldexp(1.0, bits - 1)) {
            r -= modulus;
        }
    }
    return static_cast<T>(r);
}

inline std::uint32_t to_u32(ValueView v) { return convertNumber<std::uint32_t>(v.toNumber()); }
inline std::int32_t to_i32(ValueView v) { return convertNumber<std::int32_t>(v.toNumber()); }
inline std::int64_t to_i64(ValueView v) { return convertNumber<std::int64_t>(v.toNumber()); }
inline std::uint64_t to_u64(ValueView v) { return convertNumber<std::uint64_t>(v.toNumber()); }
inline float to_f32(ValueView v) { return static_cast<float>(v.toNumber()); }
inline std::uint8_t to_bool8(ValueView v) { return v.toBoolean() ? 1 : 0; }
// DOMString: the script's ToString, which refuses a Symbol.
std::string to_string(ValueView v);

// An optional argument counts only when passed and not undefined.
inline bool present(const CallFrame& f, std::size_t index) {
    return index < f.size() && f.argument(index).kind() != js_runtime::ValueKind::Undefined;
}

// TypeError "WebGL2RenderingContext.<member>: not enough arguments" below the declared length.
[[noreturn]] void notEnoughArguments(std::string_view member);
inline void requireArguments(const CallFrame& f, std::size_t length, std::string_view member) {
    if (f.size() < length) [[unlikely]] {
        notEnoughArguments(member);
    }
}
[[noreturn]] void noMatchingOverload(std::string_view member);

} // namespace tovarin::webgl::generated

/*
 * Numbers are split into bytes and rebuilt by shifts, so the result is the same whatever the
 * host's byte order; signed and floating-point values travel as their unsigned bit patterns. No
 * type tags are written, so the reading side must ask for items in the same order and widths as
 * they were written. Counted items start with a 64-bit count, which a reader has to fetch and
 * check itself.
 */
#pragma once

// Little-endian writing and bounds-checked reading shared by the op encoding and the trace file.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovarin::canvas_cmd::io {

class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
    void u8(std::uint8_t v) { out_.push_back(v); }
    void u32(std::uint32_t v) { put(v, 4); }
    void u64(std::uint64_t v) { put(v, 8); }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
    void raw(std::span<const std::uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
    void bytes(std::span<const std::uint8_t> bytes) {
        u64(bytes.size());
        raw(bytes);
    }
    // The prefix counts values, not bytes: three doubles take 8 + 24 = 32 bytes.
    void doubles(std::span<const double> values) {
        u64(values.size());
        for (const double v : values) {
            f64(v);
        }
    }

private:
    // Lowest byte first: 0x11223344 with width 4 appends 44 33 22 11.
    void put(std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) {
            out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    std::vector<std::uint8_t>& out_;
};

// Reads front to back; `truncated` is thrown when a fixed-width item runs past the end.
class Reader {
public:
    Reader(std::span<const std::uint8_t> in, const char* truncated) : in_(in), truncated_(truncated) {}
    [[nodiscard]] std::size_t left() const { return in_.size() - at_; }
    std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
    std::uint64_t u64() { return take(8); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    double f64() { return std::bit_cast<double>(u64()); }
    // Gives a view into the input, not a copy, so it is valid only as long as those bytes are. On
    // failure the position stays put.
    std::span<const std::uint8_t> raw(std::size_t n) {
        if (left() < n) {
            throw std::runtime_error(truncated_);
        }
        const auto out = in_.subspan(at_, n);
        at_ += n;
        return out;
    }

private:
    std::uint64_t take(int width) {
        if (left() < std::size_t(width)) {
            throw std::runtime_error(truncated_);
        }
        std::uint64_t v = 0;
        for (int i = 0; i < width; ++i) {
            // Widened before the shift, since shifting a promoted int by 32 or more would be
            // undefined.
            v |= std::uint64_t(in_[at_ + i]) << (8 * i);
        }
        at_ += width;
        return v;
    }
    std::span<const std::uint8_t> in_;
    std::size_t at_ = 0;
    const char* truncated_;
};

// a * b, or false when it overflows 64 bits.
[[nodiscard]] inline bool multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
    return !__builtin_mul_overflow(a, b, &out);
}

} // namespace tovarin::canvas_cmd::io

#pragma once

// SHA-256 (FIPS 180-4). The object holds no heap memory and is copyable; a copy continues
// independently. Finishing works on a private copy, so feeding may go on afterwards.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace os {

class Sha256 {
public:
    Sha256();

    void update(std::span<const std::byte> bytes);
    // Feeds the rest of the stream, 64 KiB at a time. Throws std::ios_base::failure
    // ("Failed to read SHA-256 input stream") when a read fails; bytes read before stay fed.
    void update(std::istream& stream);

    std::array<std::byte, 32> finishBytes() const;
    // 64 lowercase hex characters.
    std::string finish() const;

private:
    void compress(const std::byte* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::byte, 64> block_{};
    std::uint64_t totalBytes_ = 0;
    std::uint64_t bufferedBytes_ = 0; // 0 to 63 between calls
};

std::string sha256(std::span<const std::byte> bytes);
std::string sha256(std::istream& stream);

// True when `text` is exactly `length` digits of "0" to "9" and "a" to "f" (the form digests are
// written in; upper case does not count).
bool isLowercaseHex(std::string_view text, std::size_t length) noexcept;

} // namespace os

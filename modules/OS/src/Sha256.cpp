/*
 * Computes SHA-256 digests incrementally from memory or from a stream. Input passes through
 * update, which compresses whole 64-byte blocks into the running state and keeps the remainder in
 * a block buffer, while a byte total is kept for the final padding. Compression tries the
 * processor's SHA instructions first and falls back to the portable rounds here, with the same
 * result. Finishing works on a copy, so a digest can be taken midway and more input added
 * afterwards.
 */
#include "os/Sha256.h"

#include "Sha256Blocks.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <istream>

namespace os {

namespace {

constexpr std::array<std::uint32_t, 8> kInitialHash = {
    0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au, 0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u,
};

constexpr std::array<std::uint32_t, 64> kRoundConstants = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u,
};

constexpr std::size_t kBlockBytes = 64;
constexpr std::size_t kLengthOffset = 56; // where the 64-bit bit count starts in the last block
constexpr std::size_t kStreamChunkBytes = 65536;

// Shifts build the value, so the result does not depend on the host's byte order or on the
// pointer's alignment.
std::uint32_t loadBigEndian(const std::byte* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

void storeBigEndian(std::byte* p, std::uint32_t v) {
    p[0] = std::byte(v >> 24);
    p[1] = std::byte(v >> 16);
    p[2] = std::byte(v >> 8);
    p[3] = std::byte(v);
}

[[noreturn]] void throwReadFailure() {
    throw std::ios_base::failure("Failed to read SHA-256 input stream", std::io_errc::stream);
}

} // namespace

Sha256::Sha256() : state_(kInitialHash) {}

// Mixes one 64-byte block into the state. The accelerated routine leaves the state untouched when
// it returns false, so the portable rounds can start from the same values.
void Sha256::compress(const std::byte* block) {
    if (detail::sha256CompressAccelerated(state_.data(), block, 1)) return;
    std::uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = loadBigEndian(block + 4 * t);
    // Each later word depends on words 2, 7, 15 and 16 places back, so the schedule must be filled
    // in ascending order.
    for (int t = 16; t < 64; ++t) {
        const std::uint32_t s0 = std::rotr(w[t - 15], 7) ^ std::rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const std::uint32_t s1 = std::rotr(w[t - 2], 17) ^ std::rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int t = 0; t < 64; ++t) {
        const std::uint32_t sum1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
        const std::uint32_t choose = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + sum1 + choose + kRoundConstants[t] + w[t];
        const std::uint32_t sum0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = sum0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The working values are added to the old state, not stored over it; this chains each block to
    // those before it.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

// Between calls bufferedBytes_ stays below 64. With 10 bytes buffered and 200 arriving, 54
// complete the first block, two blocks are compressed straight from the input, and the last 18 are
// buffered.
void Sha256::update(std::span<const std::byte> bytes) {
    if (bytes.empty()) return; // an empty span may carry a null pointer, which memcpy must not see
    totalBytes_ += bytes.size();
    const std::byte* in = bytes.data();
    std::size_t remaining = bytes.size();
    if (bufferedBytes_ > 0) {
        const std::size_t take = std::min<std::size_t>(remaining, kBlockBytes - bufferedBytes_);
        std::memcpy(block_.data() + bufferedBytes_, in, take);
        bufferedBytes_ += take;
        in += take;
        remaining -= take;
        // The input ran out before the block was full, so it waits for the next call.
        if (bufferedBytes_ < kBlockBytes) return;
        compress(block_.data());
        bufferedBytes_ = 0;
    }
    // OPTIMIZATION: whole blocks straight from the caller's memory, on the
    // processor's SHA extensions where it has them.
    if (remaining >= kBlockBytes &&
        detail::sha256CompressAccelerated(state_.data(), in, remaining / kBlockBytes)) {
        in += remaining / kBlockBytes * kBlockBytes;
        remaining %= kBlockBytes;
    }
    // Runs only when the accelerated path declined; otherwise remaining is already below one
    // block.
    while (remaining >= kBlockBytes) {
        compress(in);
        in += kBlockBytes;
        remaining -= kBlockBytes;
    }
    if (remaining > 0) std::memcpy(block_.data(), in, remaining);
    bufferedBytes_ = remaining;
}

void Sha256::update(std::istream& stream) {
    std::array<char, kStreamChunkBytes> buffer;
    for (;;) {
        stream.read(buffer.data(), buffer.size());
        const std::streamsize got = stream.gcount();
        // Bytes that came with a short read are hashed before the stream's state is examined, or
        // the tail of the input would be lost.
        if (got > 0) update(std::as_bytes(std::span(buffer.data(), static_cast<std::size_t>(got))));
        if (stream.bad()) throwReadFailure();
        // A short last read sets both eof and fail, so eof has to be tested before fail; the other
        // order would report every normal end as an error.
        if (stream.eof()) return;
        if (stream.fail()) throwReadFailure();
    }
}

std::array<std::byte, 32> Sha256::finishBytes() const {
    Sha256 last = *this;
    std::size_t used = static_cast<std::size_t>(last.bufferedBytes_);
    last.block_[used++] = std::byte{0x80};
    // The length needs the last 8 bytes of a block. With 55 bytes buffered the 0x80 marker makes
    // 56 and the length still fits; with 56 it makes 57, so this block is zero-filled and
    // compressed, and the length goes into another.
    if (used > kLengthOffset) {
        std::memset(last.block_.data() + used, 0, kBlockBytes - used);
        last.compress(last.block_.data());
        used = 0;
    }
    std::memset(last.block_.data() + used, 0, kLengthOffset - used);
    // Counts message bits only, without the padding. The high word is stored first, as the format
    // is big-endian.
    const std::uint64_t bits = totalBytes_ * 8;
    storeBigEndian(last.block_.data() + kLengthOffset, std::uint32_t(bits >> 32));
    storeBigEndian(last.block_.data() + kLengthOffset + 4, std::uint32_t(bits));
    last.compress(last.block_.data());

    std::array<std::byte, 32> digest;
    for (int i = 0; i < 8; ++i) storeBigEndian(digest.data() + 4 * i, last.state_[i]);
    return digest;
}

// Writes two digits for each byte, high half first: 0xaf becomes "af".
std::string Sha256::finish() const {
    static constexpr char kAlphabet[] = "0123456789abcdef";
    const auto digest = finishBytes();
    std::string text(64, '\0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const auto byte = std::to_integer<unsigned>(digest[i]);
        text[2 * i] = kAlphabet[byte >> 4];
        text[2 * i + 1] = kAlphabet[byte & 0x0f];
    }
    return text;
}

std::string sha256(std::span<const std::byte> bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

std::string sha256(std::istream& stream) {
    Sha256 hash;
    hash.update(stream);
    return hash.finish();
}

// Accepts the form finish produces when length is 64. Uppercase digits are refused, so texts that
// pass can be compared as plain strings.
bool isLowercaseHex(std::string_view text, std::size_t length) noexcept {
    if (text.size() != length) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

} // namespace os

/*
 * Runs SHA-256 compression with the x86-64 SHA instructions and reports whether it could. The
 * entry point tests the processor once, then either hands all blocks to the vector routine or
 * returns false with the state untouched, leaving the work to the caller. Builds for other
 * architectures get a version that always declines.
 */
#include "Sha256Blocks.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace os::detail {

#if defined(__x86_64__)
namespace {

// The 16-byte alignment is required by the aligned load in compressBlocks, which may fault without
// it.
alignas(16) constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u,
};

// The rounds need the SHA instructions, the byte shuffle and alignr need SSSE3, and the blend
// needs SSE4.1, so all three must be present.
bool hasShaExtensions() noexcept {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    const bool sha = (ebx & (1u << 29)) != 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    return sha && ssse3 && sse41;
}

// The target attribute enables these instructions for this function alone. Call it only after
// hasShaExtensions has returned true; elsewhere they are illegal instructions.
__attribute__((target("sha,sse4.1,ssse3"))) void compressBlocks(std::uint32_t state[8], const std::byte* data,
                                                                std::size_t count) noexcept {
    // Big-endian words from the message bytes.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // The instructions keep the state as ABEF and CDGH.
    __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
    __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
    // Gathers a, b, e and f in one register; the blend below leaves c, d, g and h in the other.
    __m128i abef = _mm_alignr_epi8(cdab, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16(hgfe, cdab, 0xF0);

    for (; count > 0; --count, data += 64) {
        const __m128i abefSaved = abef;
        const __m128i cdghSaved = cdgh;
        __m128i schedule[4];
        for (int i = 0; i < 4; ++i) {
            schedule[i] =
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
        }
        // Sixteen groups of four rounds; group g uses words 4g to 4g+3 and
        // then replaces them with words 4g+16 to 4g+19.
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            __m128i& words = schedule[g & 3];
            __m128i sum = _mm_add_epi32(
                words, _mm_load_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * g])));
            // Each instruction performs two rounds with the low two words of sum. The old abef
            // serves as the next cdgh, so the two variables swap roles here and swap back after
            // the second call; the shuffle between them brings down the upper two words.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, sum);
            sum = _mm_shuffle_epi32(sum, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, sum);
            // Group 11 produces words 60 to 63, the last ones needed, so groups 12 to 15 only
            // consume.
            if (g < 12) {
                const __m128i& next1 = schedule[(g + 1) & 3];
                const __m128i& next2 = schedule[(g + 2) & 3];
                const __m128i& next3 = schedule[(g + 3) & 3];
                __m128i upcoming = _mm_sha256msg1_epu32(words, next1);
                // Supplies the words seven places back: for group 0, which makes words 16 to 19,
                // these are words 9 to 12.
                upcoming = _mm_add_epi32(upcoming, _mm_alignr_epi8(next3, next2, 4));
                words = _mm_sha256msg2_epu32(upcoming, next3);
            }
        }
        abef = _mm_add_epi32(abef, abefSaved);
        cdgh = _mm_add_epi32(cdgh, cdghSaved);
    }

    // Undoes the register layout so that the state returns to memory in the order a to h.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

} // namespace

bool sha256CompressAccelerated(std::uint32_t state[8], const std::byte* blocks, std::size_t count) noexcept {
    // A function-local static is initialised once, even with several threads calling, so the
    // processor query is not repeated for each block.
    static const bool available = hasShaExtensions();
    if (!available)
        return false;
    compressBlocks(state, blocks, count);
    return true;
}

#else

bool sha256CompressAccelerated(std::uint32_t*, const std::byte*, std::size_t) noexcept {
    return false;
}

#endif

} // namespace os::detail

#pragma once

// Zeroed scratch memory for converting the arguments of one native call: a per-realm bump area,
// opened as a frame and rewound when the frame ends. Frames nest; owner thread only.

#include <cstddef>
#include <cstdint>

namespace tovarin::js_runtime {

class Realm;

class ConversionScratchFrame {
public:
    // Made by Realm::conversionScratch.
    ConversionScratchFrame(Realm* realm, std::uint64_t mark) noexcept : realm_(realm), mark_(mark) {}
    ConversionScratchFrame(ConversionScratchFrame&& other) noexcept;
    ConversionScratchFrame& operator=(ConversionScratchFrame&& other) noexcept;
    ConversionScratchFrame(const ConversionScratchFrame&) = delete;
    ConversionScratchFrame& operator=(const ConversionScratchFrame&) = delete;
    // Rewinds to the mark: pointers from this frame (and frames opened inside it) end here.
    ~ConversionScratchFrame();

    // `size` zeroed bytes at an offset aligned to `alignment` (a power of two); valid until the
    // frame rewinds. std::logic_error "Conversion scratch frame is inactive" on a moved-from frame.
    [[nodiscard]] void* allocate(std::size_t size, std::size_t alignment);

    [[nodiscard]] bool active() const noexcept { return realm_ != nullptr; }
    [[nodiscard]] std::uint64_t mark() const noexcept { return mark_; }

private:
    void rewind() noexcept;

    Realm* realm_;
    std::uint64_t mark_;
};

} // namespace tovarin::js_runtime

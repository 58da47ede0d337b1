#pragma once

// A script source over text built into the program (static storage), handed to the engine without
// a copy; the engine may read it in place for as long as the process lives. Its SHA-256, when the
// build computed one beside the text, spares hashing the text again for the code cache.

#include <jsi/jsi.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tovarin::js_runtime::detail {

class EmbeddedSource final : public facebook::jsi::Buffer {
public:
    explicit EmbeddedSource(std::string_view text, std::string_view sha256 = {}) : text_(text), sha256_(sha256) {}
    std::size_t size() const override { return text_.size(); }
    const std::uint8_t* data() const override { return reinterpret_cast<const std::uint8_t*>(text_.data()); }
    // 64 lowercase hex digits, or empty when the build gave none.
    std::string_view sha256() const noexcept { return sha256_; }

private:
    std::string_view text_;
    std::string_view sha256_;
};

} // namespace tovarin::js_runtime::detail

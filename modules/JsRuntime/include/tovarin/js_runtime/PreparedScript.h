#pragma once

// Scripts compiled ahead of time: the request a runtime's prepareScript takes, its result, and the
// shareable compiled form that any realm of the same runtime can evaluate later. A PreparedScript
// is immutable and may be handed between threads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovarin::js_runtime {

namespace detail {
struct PreparedScriptData;
}

struct PrepareScriptRequest {
    std::string source; // UTF-8
    std::string sourceUrl;
    std::uint32_t lineOffset = 0;
    std::uint32_t columnOffset = 0;
    // The fields below serve engine lanes with a bytecode cache of their own; the V8 lane drops them.
    std::string artifactIdentity;
    std::optional<std::string> laneText;
    std::uint8_t laneFlag = 0;
    std::string bootstrapBindingAbiFingerprint;
    std::uint16_t laneOptions = 0;
};

class PreparedScript {
public:
    PreparedScript() = default;
    explicit PreparedScript(std::shared_ptr<const detail::PreparedScriptData> data) : data_(std::move(data)) {}

    explicit operator bool() const noexcept { return data_ != nullptr; }
    [[nodiscard]] std::string_view sourceUrl() const noexcept;
    [[nodiscard]] std::uint32_t bytecodeVersion() const noexcept;
    [[nodiscard]] std::span<const std::byte> bytecode() const noexcept;
    // The shared data; null when empty.
    [[nodiscard]] const std::shared_ptr<const detail::PreparedScriptData>& data() const noexcept { return data_; }

private:
    std::shared_ptr<const detail::PreparedScriptData> data_;
};

// Outcome values of a preparation. 0, 3, 4 and 5 are reserved for lanes with a bytecode cache or an
// install lane; the V8 lane never returns them.
enum class PrepareScriptOutcome : std::uint32_t {
    Compiled = 1,
    CompileFailed = 2,
};

// A compilation that a lane scheduled for later; the V8 lane never makes one.
struct PrepareScriptCompletion;

struct PrepareScriptResult {
    std::uint32_t outcome = 0;
    PreparedScript script;
    std::string message;
    std::shared_ptr<PrepareScriptCompletion> completion;
};

} // namespace tovarin::js_runtime

#pragma once

// Scripts compiled ahead of time: the request a runtime's prepareScript takes, its result, and the
// shareable compiled form that any realm of the same runtime can evaluate later. A PreparedScript
// is immutable and may be handed between threads.

#include <cstddef>
#include <cstdint>
#include <future>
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

// Outcome values of a preparation. CacheHit, Scheduled and their completions come from the V8
// lane's compilation thread (when the runtime has one); SynchronousCompilationRequired and Absent
// are reserved for lanes with a bytecode cache of their own.
enum class PrepareScriptOutcome : std::uint32_t {
    CacheHit = 0,
    Compiled = 1,
    CompileFailed = 2,
    SynchronousCompilationRequired = 3,
    Scheduled = 4,
    Absent = 5,
};

// What a scheduled compilation delivers once it is done.
enum class ScriptCompilationOutcome : std::uint32_t {
    // Compiled and published: the same request is now answered at once.
    Published = 0,
    Failed = 1,
    // Compiled, but the result could not be published.
    Unpublished = 2,
};

// A compilation a lane scheduled: fulfilled once on the lane's thread, read on the caller's. Any
// thread may test or read it; a copy of the handle shares the one outcome.
class PrepareScriptCompletion {
public:
    explicit PrepareScriptCompletion(std::shared_future<ScriptCompilationOutcome> outcome);

    // Never waits. A future that would run deferred work when waited on is not ready, and its work
    // is never run here.
    [[nodiscard]] bool ready() const;
    // The delivered outcome; rethrows what the lane stored instead. std::logic_error "Script
    // compilation is not complete" before ready() is true.
    [[nodiscard]] ScriptCompilationOutcome outcome() const;

private:
    std::shared_future<ScriptCompilationOutcome> m_outcome;
};

struct PrepareScriptResult {
    std::uint32_t outcome = 0;
    PreparedScript script;
    std::string message;
    std::shared_ptr<PrepareScriptCompletion> completion;
};

} // namespace tovarin::js_runtime

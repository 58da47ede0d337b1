// The V8 engine back end: identity texts and script preparation.

#include "engine/V8Engine.h"

#include "engine/v8/V8JsiRuntime.h"
#include "tovarin/js_runtime/v8_engine/V8EngineBuild.h"

#include <spdlog/spdlog.h>

#include <stdexcept>

namespace tovarin::js_runtime {

std::string_view PreparedScript::sourceUrl() const noexcept {
    return data_ ? std::string_view(data_->sourceUrl) : std::string_view();
}

std::uint32_t PreparedScript::bytecodeVersion() const noexcept {
    return data_ ? data_->bytecodeVersion : 0;
}

std::span<const std::byte> PreparedScript::bytecode() const noexcept {
    return data_ ? std::span<const std::byte>(data_->bytecode) : std::span<const std::byte>();
}

} // namespace tovarin::js_runtime

namespace tovarin::js_runtime::detail {

struct EngineBackend::Impl {};

std::unique_ptr<EngineBackend> EngineBackend::create(const std::optional<ScriptCacheOptions>& /*cacheOptions*/,
                                                     const std::shared_ptr<const RuntimeServices>& /*services*/) {
    spdlog::info("V8 engine backend | v8={} origin={} identity={}", v8_engine::V8JsiRuntime::v8Version(),
                 "configured", v8_engine::engineBuildDigest());
    return std::make_unique<EngineBackend>();
}

EngineBackend::EngineBackend() : impl_(std::make_unique<Impl>()) {}
EngineBackend::~EngineBackend() = default;

std::string EngineBackend::engineID() const {
    return "v8";
}

std::string EngineBackend::engineName() const {
    return "V8";
}

std::string EngineBackend::engineBuildIdentity() const {
    return "v8:" + std::string(v8_engine::engineBuildDigest());
}

PrepareScriptResult EngineBackend::prepare(PrepareScriptRequest request) const {
    auto data = std::make_shared<PreparedScriptData>();
    data->sourceUrl = request.sourceUrl;
    data->lineOffset = request.lineOffset;
    data->columnOffset = request.columnOffset;
    data->source = std::move(request.source);

    v8_engine::V8JsiRuntime::PreparationOutput output = v8_engine::V8JsiRuntime::compileForPreparation(
        data->source, data->sourceUrl, data->lineOffset, data->columnOffset);
    data->bytecode = std::move(output.bytes);
    data->errorMessage = std::move(output.errorMessage);
    data->errorLine = output.errorLine;
    data->errorColumn = output.errorColumn;

    PrepareScriptResult result;
    result.outcome = static_cast<std::uint32_t>(data->errorMessage.empty() ? PrepareScriptOutcome::Compiled
                                                                           : PrepareScriptOutcome::CompileFailed);
    result.script = PreparedScript(std::move(data));
    return result;
}

BytecodeCacheIdentity EngineBackend::cacheIdentity(const PrepareScriptRequest& /*request*/) const {
    throw std::logic_error("The V8 engine lane has no bytecode cache identity");
}

facebook::jsi::Value evaluatePrepared(v8_engine::V8JsiRuntime& runtime, const PreparedScriptData& data) {
    if (!data.errorMessage.empty()) {
        throw std::runtime_error(data.errorMessage);
    }
    return runtime.evaluatePreparedCode(data.source, data.bytecode, data.sourceUrl, data.lineOffset,
                                        data.columnOffset);
}

} // namespace tovarin::js_runtime::detail

// The reader of a scheduled compilation: a zero-wait test and a one-time read of its outcome.

#include "tovarin/js_runtime/PreparedScript.h"

#include <chrono>
#include <stdexcept>
#include <utility>

namespace tovarin::js_runtime {

PrepareScriptCompletion::PrepareScriptCompletion(std::shared_future<ScriptCompilationOutcome> outcome)
    : m_outcome(std::move(outcome)) {
    if (!m_outcome.valid())
        throw std::invalid_argument("Script compilation completion has no shared state");
}

bool PrepareScriptCompletion::ready() const {
    return m_outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

ScriptCompilationOutcome PrepareScriptCompletion::outcome() const {
    if (!ready())
        throw std::logic_error("Script compilation is not complete");
    return m_outcome.get();
}

} // namespace tovarin::js_runtime

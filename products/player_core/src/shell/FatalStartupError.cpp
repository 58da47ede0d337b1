#include "tovarin/player_core/FatalStartupError.h"

#include <cstdio>
#include <spdlog/spdlog.h>

namespace tovarin::player_core {

void reportFatalStartupError(const ProductRuntimePolicy& policy, const char* message, bool interactive,
                             void* platformHandle) noexcept {
    // Never pass a null text on to the logger or the stream.
    const char* text = message != nullptr ? message : "unknown error";
    try {
        if (auto logger = spdlog::default_logger()) {
            logger->critical("{}", text);
        }
    } catch (...) {
        // The report on standard error below still happens.
    }
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    if (interactive) {
        showFatalErrorDialog(policy, text, platformHandle);
    }
}

void showFatalErrorDialog(const ProductRuntimePolicy&, const char*, void*) noexcept {}

void prepareMacRuntimeBoot() noexcept {}

} // namespace tovarin::player_core

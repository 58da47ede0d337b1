/*
 * Recognises the bind-content command on the command line and answers it with a failure status.
 * The two-argument entry point works out the state root and passes it, the file system root and
 * the standard streams to the overload that takes them explicitly. That overload scans the
 * arguments, returns nothing when the word is absent, and otherwise prints one error line and
 * gives the status.
 */
#include "tovarin/player_core/ContentBindingsCommand.h"

#include "os/FileSystemRoot.h"
#include "tovarin/config/Config.h"
#include "tovarin/player_core/PlayerStateRoot.h"

#include <cstring>
#include <iostream>

namespace tovarin::player_core {
namespace {

constexpr const char* kCommandWord = "bind-content";
// Every failure other than a registry that cannot be locked or written.
constexpr int kCommandFailed = 2;

} // namespace

bool contentBindingsCommandRequested(std::span<char*> args) noexcept {
    // Starts at 1 because args[0] is by convention the program name. Null entries are skipped,
    // since strcmp needs valid strings. The whole argument has to match, so "bind-content=x" does
    // not count.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] != nullptr && std::strcmp(args[i], kCommandWord) == 0) {
            return true;
        }
    }
    return false;
}

std::optional<int> runContentBindingsCommandIfRequested(std::span<char*> args,
                                                        const ProductRuntimePolicy& policy) {
    // The state root comes first: this is where the configuration (and its `.env` file) is first read.
    const std::filesystem::path stateRoot = playerStateRoot(Config::instance().appStateDir, policy);
    return runContentBindingsCommandIfRequested(args, policy, os::FileSystem::getRoot(), stateRoot, std::cout,
                                                std::cerr);
}

std::optional<int> runContentBindingsCommandIfRequested(std::span<char*> args, const ProductRuntimePolicy&,
                                                        const std::filesystem::path&,
                                                        const std::filesystem::path&, std::ostream&,
                                                        std::ostream& err) {
    if (!contentBindingsCommandRequested(args)) {
        // An empty result means the command was not asked for, which a caller can tell apart from
        // any integer status.
        return std::nullopt;
    }
    err << "error: the bind-content command is not available in this build\n";
    err.flush();
    return kCommandFailed;
}

} // namespace tovarin::player_core

/*
 * Runs the bind-content command, which lists, adds or removes the content directories bound to a
 * game. Arguments are parsed first, and their shape picks the action: a game id alone lists,
 * "mount=path" binds, and "mount=" with nothing after it removes. Binding also selects and
 * installs a game bundle, because the mount must match what that bundle's manifest declares.
 * Results go to the output stream, errors and progress to the error stream, and the returned
 * number is the exit code. An empty optional tells the caller that the command was not asked for.
 */
#include "tovarin/player_core/ContentBindingsCommand.h"

#include "os/FileSystemRoot.h"
#include "os/NativeFile.h"
#include "tovarin/app/RuntimeLayout.h"
#include "tovarin/bundle_loader/BundleInstaller.h"
#include "tovarin/config/Config.h"
#include "tovarin/player_core/ContentBindings.h"
#include "tovarin/player_core/NativeSessionFactory.h"
#include "tovarin/player_core/PlayerContentManifest.h"
#include "tovarin/player_core/PlayerStateRoot.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::player_core {
namespace {

using Code = ContentBindingsServiceErrorCode;

constexpr std::string_view kCommandWord = "bind-content";
constexpr std::string_view kBundleOption = "--game-bundle";
constexpr std::string_view kBundleOptionPrefix = "--game-bundle=";
constexpr int kSucceeded = 0;
// The registry cannot be locked or written.
constexpr int kRegistryFailed = 1;
// Every other failure.
constexpr int kCommandFailed = 2;

// The positional views point into the argument strings, which must outlive this struct. The
// command word itself is the first positional.
struct ParsedArguments {
    std::optional<std::filesystem::path> gameBundle;
    std::vector<std::string_view> positional;
};

// The bundle option may stand before, between or after the positionals. An unknown option is not
// recognised as such but lands among the positionals, where it fails the checks at the end.
os::Expected<ParsedArguments, std::string> parseArguments(std::span<char*> args) {
    ParsedArguments parsed;
    // Starts at 1 because the first entry is the program name.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == nullptr) {
            continue;
        }
        const std::string_view argument = args[i];
        std::optional<std::string_view> value;
        if (argument == kBundleOption) {
            if (parsed.gameBundle) {
                return os::Unexpected(std::string("--game-bundle may be specified only once"));
            }
            if (i + 1 >= args.size() || args[i + 1] == nullptr) {
                return os::Unexpected(std::string("--game-bundle requires a path"));
            }
            // Consumes the following argument, so a path after --game-bundle is not mistaken for a
            // positional, even if it starts with dashes.
            value = args[++i];
        } else if (argument.starts_with(kBundleOptionPrefix)) {
            if (parsed.gameBundle) {
                return os::Unexpected(std::string("--game-bundle may be specified only once"));
            }
            value = argument.substr(kBundleOptionPrefix.size());
            if (value->empty()) {
                return os::Unexpected(std::string("--game-bundle requires a path"));
            }
        } else {
            parsed.positional.push_back(argument);
            continue;
        }
        // A relative path is resolved here, once for both spellings of the option. Its presence in
        // gameBundle is also what detects a repeated option.
        parsed.gameBundle = app::resolveAgainstLaunchDirectory(std::filesystem::path(std::string(*value)));
    }
    if (parsed.positional.empty() || parsed.positional.front() != kCommandWord) {
        return os::Unexpected(std::string("not-bind-content"));
    }
    // The count includes the command word: two means list, three means bind or remove.
    if (parsed.positional.size() != 2 && parsed.positional.size() != 3) {
        return os::Unexpected(std::string("usage: bind-content <game-id> [<mount>=<absolute-path>]"));
    }
    return parsed;
}

std::string pathText(const std::filesystem::path& path) {
    // The path is printed after the binding has been made, so a failed UTF-8 conversion falls back
    // to the plain string instead of turning a finished bind into an error.
    try {
        return os::filePathUtf8(path);
    } catch (const std::exception&) {
        return path.string();
    }
}

void printServiceError(const ContentBindingsServiceError& error, std::ostream& stream) {
    stream << "error: " << error.message;
    if (!error.detail.empty()) {
        stream << " (" << error.detail << ")";
    }
    stream << "\n";
}

int serviceExitCode(const ContentBindingsServiceError& error) {
    // Lock and write failures get their own exit code, so a script can tell trouble with the
    // registry from a bad request.
    return error.code == Code::LockFailed || error.code == Code::WriteFailed ? kRegistryFailed
                                                                             : kCommandFailed;
}

int reportServiceError(const ContentBindingsServiceError& error, std::ostream& err) {
    printServiceError(error, err);
    err.flush();
    return serviceExitCode(error);
}

// The bundle the binding is checked against: the one given, or the content set's entry for the game;
// installed (published into the player's store when new) so its manifest is the validated one.
os::Expected<std::shared_ptr<const bundle_loader::InstalledBundle>, std::string>
selectBundle(std::string_view gameId, const std::optional<std::filesystem::path>& gameBundle,
             const ProductRuntimePolicy& policy, const std::filesystem::path& runtimeRoot,
             const std::filesystem::path& stateRoot) {
    std::filesystem::path candidate;
    if (gameBundle) {
        // An explicit bundle wins over the content set, which is then not even loaded.
        candidate = *gameBundle;
    } else if (policy.launcherMode != kLauncherModeWithContentSet) {
        return os::Unexpected(std::string("game_player bind-content set requires --game-bundle=<path>"));
    } else {
        auto content = loadPlayerContentManifest(runtimeRoot);
        if (!content) {
            return os::Unexpected("Could not read the product content set: " + content.error().message);
        }
        // The launcher mode is checked twice, in the policy above and in the loaded manifest here,
        // since the library entries are only searched for a launcher-mode set.
        if (content->mode != PlayerContentMode::Launcher) {
            return os::Unexpected(std::string("The product content set is not launcher-mode"));
        }
        const auto entry = std::find_if(content->libraries.begin(), content->libraries.end(),
                                        [&](const PlayerContentLibraryEntry& e) { return e.id == gameId; });
        if (entry == content->libraries.end()) {
            return os::Unexpected(
                std::string("Game is not in the product content set; pass --game-bundle=<path>"));
        }
        candidate = entry->bundlePath;
    }
    const bundle_loader::BundleInstaller installer(playerBundleInstallerOptions(runtimeRoot, stateRoot));
    auto installed = installer.install(candidate, bundle_loader::BundleInstallSource::copy);
    if (!installed) {
        return os::Unexpected("Could not validate the selected game bundle: " + installed.error().message);
    }
    // Checked against the installed manifest for both sources, so neither a wrong --game-bundle
    // nor a content set entry whose bundle carries another id can bind under this game.
    if (installed->bundle->manifest().id != gameId) {
        return os::Unexpected("Selected bundle id does not match " + std::string(gameId));
    }
    return std::move(installed->bundle);
}

// Needs no bundle, so a game's bindings can be listed without its bundle at hand. The error stream
// is passed on because the listing writes to both.
int runList(const ContentBindingsService& service, std::string_view gameId, std::ostream& out,
            std::ostream& err) {
    auto listed = service.query(gameId, ContentBindingsQueryMode::Lenient);
    if (!listed) {
        return reportServiceError(listed.error(), err);
    }
    writeContentBindingsListing(*listed, out, err);
    return kSucceeded;
}

int runRemove(const ContentBindingsService& service, std::string_view gameId, std::string_view mount,
              std::ostream& out, std::ostream& err) {
    auto removed = service.remove(gameId, mount);
    if (!removed) {
        return reportServiceError(removed.error(), err);
    }
    // Removing a mount that was not bound is no failure: it prints "not bound" and still returns
    // 0, so the command can be repeated.
    out << (removed->changed ? "removed " : "not bound ") << gameId << " " << mount << "\n";
    out.flush();
    return kSucceeded;
}

int runBind(const ContentBindingsService& service, std::string_view gameId, std::string_view mount,
            std::string_view typedPath, const ParsedArguments& parsed, const ProductRuntimePolicy& policy,
            const std::filesystem::path& runtimeRoot, const std::filesystem::path& stateRoot,
            std::ostream& out, std::ostream& err) {
    // Everything that can be refused from the manifest is settled before the service is called, so
    // a wrong game or mount leaves the registry untouched.
    auto bundle = selectBundle(gameId, parsed.gameBundle, policy, runtimeRoot, stateRoot);
    if (!bundle) {
        err << "error: " << bundle.error() << "\n";
        err.flush();
        return kCommandFailed;
    }
    // Refers into the bundle's manifest, so bundle has to stay in scope until bind has returned.
    const auto& declaration = (*bundle)->manifest().externalContent;
    if (!declaration) {
        err << "error: selected game declares no external content\n";
        err.flush();
        return kCommandFailed;
    }
    if (declaration->mount != mount) {
        err << "error: selected game declares mount '" << declaration->mount << "', not '" << mount << "'\n";
        err.flush();
        return kCommandFailed;
    }
    // Progress goes to the error stream, flushed line by line, which leaves just the final "bound"
    // line on the output stream.
    auto progress = [&err](unsigned long number, unsigned long count, std::string_view path) {
        err << "validating " << number << "/" << count << " " << path << "\n";
        err.flush();
    };
    // A default-constructed stop token can never be signalled, so the validation cannot be
    // cancelled through it.
    auto bound = service.bind(gameId, *declaration, std::filesystem::path(std::string(typedPath)), progress,
                              std::stop_token{});
    if (!bound) {
        return reportServiceError(bound.error(), err);
    }
    // Prints the mount and root the service returned, not the text that was typed.
    out << "bound " << gameId << " " << bound->mount << "=" << pathText(bound->root) << "\n";
    out.flush();
    return kSucceeded;
}

} // namespace

// Looks for the word at any position after the program name, while parseArguments insists that it
// be the first positional. "other bind-content" is therefore claimed by this command and then ends
// with an error.
bool contentBindingsCommandRequested(std::span<char*> args) noexcept {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] != nullptr && std::string_view(args[i]) == kCommandWord) {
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

std::optional<int> runContentBindingsCommandIfRequested(std::span<char*> args,
                                                        const ProductRuntimePolicy& policy,
                                                        const std::filesystem::path& runtimeRoot,
                                                        const std::filesystem::path& stateRoot,
                                                        std::ostream& out, std::ostream& err) {
    // This test comes before parsing, so ordinary start-up arguments never meet this command's
    // argument errors.
    if (!contentBindingsCommandRequested(args)) {
        return std::nullopt;
    }
    auto parsed = parseArguments(args);
    if (!parsed) {
        err << "error: " << parsed.error() << "\n";
        err.flush();
        return kCommandFailed;
    }
    const ContentBindingsService service(
        ContentBindingsService::Options{stateRoot, std::chrono::milliseconds(5000), {}});
    // Index 1 exists because parseArguments accepts only two or three positionals.
    const std::string_view gameId = parsed->positional[1];
    if (parsed->positional.size() == 2) {
        return runList(service, gameId, out, err);
    }
    const std::string_view assignment = parsed->positional[2];
    // Splits at the first '=', so the path may contain more of them: "saves=/a=b" gives the mount
    // "saves" and the path "/a=b". An assignment without '=' or with an empty mount, such as
    // "=/a", is refused.
    const std::size_t equals = assignment.find('=');
    if (assignment.empty() || equals == std::string_view::npos || equals == 0) {
        err << "error: assignment must be <mount>=<absolute-path>\n";
        err.flush();
        return kCommandFailed;
    }
    const std::string_view mount = assignment.substr(0, equals);
    const std::string_view path = assignment.substr(equals + 1);
    // "saves=" has a mount but no path, which is the request to remove that binding. A
    // --game-bundle given along with it is parsed but plays no part.
    if (path.empty()) {
        return runRemove(service, gameId, mount, out, err);
    }
    return runBind(service, gameId, mount, path, *parsed, policy, runtimeRoot, stateRoot, out, err);
}

} // namespace tovarin::player_core

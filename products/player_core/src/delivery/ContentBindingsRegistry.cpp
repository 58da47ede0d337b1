/*
 * Loads saved external content bindings from a JSON file, matches them against what a game
 * declares, and words the message and command shown when no binding fits. Loading is tolerant: a
 * defect in the document as a whole gives an empty registry, while a defect in one game or mount
 * costs just that entry. A resolution asks the per-run bindings first and falls back to the loaded
 * registry. There, a digest of the declaration's canonical JSON tells whether the saved entry
 * still belongs to what the game declares now.
 */
#include "ContentBindingsRules.h"
#include "os/NativeFile.h"
#include "os/Sha256.h"
#include "tovarin/bundle_loader/ContentPaths.h"
#include "tovarin/bundle_loader/StrictJson.h"
#include "tovarin/player_core/ContentBindings.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <system_error>

namespace tovarin::player_core {
namespace {

using namespace detail;

// Pieces that fail their check are replaced by a fixed placeholder, so the command keeps its form
// whatever the input. withBundle matters just for the catalogue; for another product the bundle is
// named in either case.
std::string bindingCommand(std::string_view productId, std::string_view gameId, std::string_view mount,
                           const std::filesystem::path& bundlePath, bool withBundle) {
    const std::string game =
        bundle_loader::isStableBundleId(gameId) ? std::string(gameId) : "invalid-game-id";
    const std::string name =
        game_player::isExternalContentMountName(mount) ? std::string(mount) : "invalid-mount";
    const std::string tail = game + " " + name + "=<absolute-path>";
    const bool catalogue = productId == "game_catalogue";
    const std::string program = catalogue ? "./game_catalogue_run" : "./game_player_run";
    if (catalogue && !withBundle) {
        return program + " bind-content " + tail;
    }
    // A path that cannot be turned into UTF-8 is handled like an empty one: both end up as the
    // placeholder below.
    std::string bundle;
    try {
        bundle = os::filePathUtf8(bundlePath);
    } catch (const std::exception&) {
        bundle.clear();
    }
    // The list leaves out the double quote, the dollar sign and the backtick, which a shell would
    // still act on inside the double quotes put round the path. Bytes outside ASCII are missing
    // too, so a folder with an accented letter in its name gives the placeholder.
    const auto safe = [](char c) {
        return c == ' ' || c == '(' || c == ')' || c == '+' || c == ',' || c == '-' || c == '.' || c == '/' ||
               (c >= '0' && c <= '9') || c == ':' || (c >= 'A' && c <= 'Z') || c == '[' || c == '\\' ||
               c == ']' || c == '_' || (c >= 'a' && c <= 'z');
    };
    if (bundle.empty() || !std::all_of(bundle.begin(), bundle.end(), safe)) {
        bundle = "unsafe-bundle-path";
    }
    return program + " --game-bundle=\"" + bundle + "\" bind-content " + tail;
}

} // namespace

// Trouble is reported as log warnings and a smaller or empty registry, not as an error to the
// caller. The file's type and size are checked before its content is read, and the document's
// shape before its entries.
ContentBindingsRegistry ContentBindingsRegistry::load(const std::filesystem::path& path) {
    ContentBindingsRegistry registry;
    // Used in the log lines. The fallback keeps a path that has no UTF-8 form from ending the load
    // with an exception.
    const std::string shown = [&] {
        try {
            return os::filePathUtf8(path);
        } catch (const std::exception&) {
            return path.string();
        }
    }();
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (!std::filesystem::is_regular_file(status)) {
        // A missing file just means that nothing is bound yet, so it is not logged. The warning is
        // for something that exists but is of another type, such as a directory.
        if (!error && std::filesystem::exists(status)) {
            spdlog::warn("External content bindings registry is not a regular file | path={}", shown);
        }
        return registry;
    }
    // The size bounds the memory used for the read, and readWhole later turns the file down if its
    // length no longer matches.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > kMaxRegistryBytes) {
        spdlog::warn("External content bindings registry is unreadable or too large | path={}", shown);
        return registry;
    }
    // This stream is dropped at once. It lets the log tell a failed open from an incomplete read,
    // since readWhole returns nothing for both.
    if (!std::ifstream(path, std::ios::binary)) {
        spdlog::warn("External content bindings registry could not be opened | path={}", shown);
        return registry;
    }
    const auto text = readWhole(path, size);
    if (!text) {
        spdlog::warn("External content bindings registry could not be read completely | path={}", shown);
        return registry;
    }
    const auto document = bundle_loader::parseStrictJson(*text);
    if (!document || !hasExactFields(*document, {"schemaVersion", "bindings"})) {
        spdlog::warn("Malformed external content bindings registry ignored | path={}", shown);
        return registry;
    }
    // hasExactFields must come first: the library's const operator[] requires the key to exist.
    const auto& version = (*document)["schemaVersion"];
    if (!version.is_number_unsigned()) {
        spdlog::warn("External content bindings registry has a malformed schemaVersion | path={}", shown);
        return registry;
    }
    if (version.get<std::uint64_t>() != 1) {
        spdlog::warn("Unsupported external content bindings registry schema ignored | path={} schema={}",
                     shown, version.get<std::uint64_t>());
        return registry;
    }
    const auto& games = (*document)["bindings"];
    if (!games.is_object() || games.size() > kMaxGames) {
        spdlog::warn("External content bindings registry has an invalid bindings table | path={}", shown);
        return registry;
    }
    for (const auto& [gameId, mounts] : games.items()) {
        if (!validGameId(gameId)) {
            spdlog::warn("Skipping external content bindings for invalid game id | game={}", gameId);
            continue;
        }
        // Too many mounts cost the whole game: a table of nine is skipped altogether, not cut down
        // to eight.
        if (!mounts.is_object() || mounts.size() > kMaxMounts) {
            spdlog::warn("Skipping invalid external content mount table | game={}", gameId);
            continue;
        }
        std::map<std::string, Entry, std::less<>> kept;
        for (const auto& [mount, entry] : mounts.items()) {
            if (!validMountName(mount) || !hasExactFields(entry, {"path", "declarationSha256"})) {
                spdlog::warn("Skipping malformed external content binding | game={} mount={}", gameId, mount);
                continue;
            }
            // The types are tested first because get throws when the value is not a string.
            if (!entry["path"].is_string() || !entry["declarationSha256"].is_string()) {
                spdlog::warn("Skipping non-string external content binding | game={} mount={}", gameId,
                             mount);
                continue;
            }
            const auto root = safeAbsolutePath(entry["path"].get<std::string>());
            const auto digest = entry["declarationSha256"].get<std::string>();
            if (!root || !validDigest(digest)) {
                spdlog::warn("Skipping unsafe external content binding | game={} mount={}", gameId, mount);
                continue;
            }
            kept.emplace(mount, Entry{*root, digest});
        }
        // A game whose mounts were all skipped gets no entry.
        if (!kept.empty()) {
            registry.bindings.emplace(gameId, std::move(kept));
        }
    }
    return registry;
}

// An unknown game and an unknown mount give the same default result, which holds no binding.
ExternalContentResolution
ContentBindingsRegistry::lookup(std::string_view gameId,
                                const bundle_loader::ExternalContentDeclaration& declaration) const {
    const auto game = bindings.find(gameId);
    if (game == bindings.end()) {
        return {};
    }
    const auto entry = game->second.find(declaration.mount);
    if (entry == game->second.end()) {
        return {};
    }
    // The digest differs once the declared mount, a file or the order of the files has changed
    // since the binding was saved. The saved root was checked against the earlier file list, so it
    // is not handed out.
    if (entry->second.declarationSha256 != externalContentDeclarationSha256(declaration)) {
        return {ExternalContentResolutionKind::StaleSavedBinding, std::nullopt, {}};
    }
    return {ExternalContentResolutionKind::Bound,
            game_player::ExternalContentBinding{declaration.mount, entry->second.root},
            {}};
}

// The digest of this text is what gets saved, so its exact bytes matter. Another indent, a dropped
// final newline or a new member would make the existing saved bindings stale.
std::string
canonicalExternalContentDeclaration(const bundle_loader::ExternalContentDeclaration& declaration) {
    nlohmann::json files = nlohmann::json::array();
    for (const bundle_loader::ExternalContentFile& file : declaration.files) {
        files.push_back({{"bytes", file.bytes}, {"path", file.path}, {"sha256", file.sha256}});
    }
    // The library's pretty printing with sorted members is the canonical layout.
    return nlohmann::json{{"files", std::move(files)}, {"mount", declaration.mount}}.dump(2) + "\n";
}

// Both lookup and ContentBindingsService::bind get their digest here, which keeps a saved value
// and a fresh one comparable.
std::string externalContentDeclarationSha256(const bundle_loader::ExternalContentDeclaration& declaration) {
    const std::string text = canonicalExternalContentDeclaration(declaration);
    return os::sha256(std::span(reinterpret_cast<const std::byte*>(text.data()), text.size()));
}

// A per-run binding for the game settles the matter, even when it does not fit. If the game
// declares "maps" and the per-run binding names "music", the result is a mismatch, although the
// registry may hold a good entry for "maps". The digest check applies to saved bindings alone.
ExternalContentResolution resolveExternalContentBinding(
    std::string_view gameId, const bundle_loader::ExternalContentDeclaration& declaration,
    const game_player::ExternalContentBindings& perRun, const ContentBindingsRegistry& registry) {
    if (auto binding = perRun.forGame(gameId)) {
        if (binding->mount == declaration.mount) {
            return {ExternalContentResolutionKind::Bound, std::move(binding), {}};
        }
        return {ExternalContentResolutionKind::PerRunMountMismatch, std::nullopt, binding->mount};
    }
    return registry.lookup(gameId, declaration);
}

ExternalContentAvailability resolveExternalContentAvailability(
    std::string_view productId, std::string_view gameId,
    const bundle_loader::ExternalContentDeclaration& declaration, const std::filesystem::path& bundlePath,
    const game_player::ExternalContentBindings& perRun, const ContentBindingsRegistry& registry) {
    const ExternalContentResolution resolution =
        resolveExternalContentBinding(gameId, declaration, perRun, registry);
    // Ready means that a binding was found; the content on disk is not looked at here.
    if (resolution.binding) {
        return {ContentState::ready, {}, {}};
    }
    std::string reason;
    switch (resolution.kind) {
    case ExternalContentResolutionKind::StaleSavedBinding:
        reason = "The saved external content binding for mount '" + declaration.mount +
                 "' no longer matches this game. Bind it again before starting.";
        break;
    case ExternalContentResolutionKind::PerRunMountMismatch:
        reason = "The per-run external content binding names mount '" + resolution.perRunMount +
                 "', but this game declares mount '" + declaration.mount + "'.";
        break;
    // A Bound result carries its binding and has already returned above, so in practice this
    // wording serves Unbound.
    case ExternalContentResolutionKind::Unbound:
    case ExternalContentResolutionKind::Bound:
        reason =
            "External content mount '" + declaration.mount + "' must be bound before this game can start.";
        break;
    }
    return {ContentState::needsContent, std::move(reason),
            bindingCommand(productId, gameId, declaration.mount, bundlePath, false)};
}

std::string missingExternalContentBindingMessage(std::string_view productId, std::string_view gameId,
                                                 std::string_view mount,
                                                 const std::filesystem::path& bundlePath) {
    const std::string game =
        bundle_loader::isStableBundleId(gameId) ? std::string(gameId) : "invalid-game-id";
    const std::string name =
        game_player::isExternalContentMountName(mount) ? std::string(mount) : "invalid-mount";
    std::string message = "Game '" + game + "' requires external content mount '" + name +
                          "'. Run: " + bindingCommand(productId, gameId, mount, bundlePath, false);
    // The catalogue's first command leaves the bundle out, so a second one names it. Other
    // products already have the bundle in the first command, and an empty path would yield just
    // the placeholder.
    if (productId == "game_catalogue" && !bundlePath.empty()) {
        message += ". For a game outside the fixed library, run: " +
                   bindingCommand(productId, gameId, mount, bundlePath, true);
    }
    return message;
}

} // namespace tovarin::player_core

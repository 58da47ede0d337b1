#include "tovarin/ota_delivery/OtaInstalledIndex.h"

#include "tovarin/bundle_loader/ContentPaths.h"
#include "tovarin/bundle_loader/StrictJson.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <spdlog/spdlog.h>
#include <system_error>
#include <thread>

namespace tovarin::ota_delivery {
namespace {

// Far above any real index; a larger file is not read into memory.
constexpr std::uintmax_t kMaxIndexBytes = 16u * 1024u * 1024u;
constexpr int kAbsenceChecks = 8;

const std::set<std::string, std::less<>> kGameKeys{"gameId",         "artifactIdentity",     "version",
                                                   "releaseCounter", "totalBytes",           "installedAt",
                                                   "lastPlayedAt",   "hostEmbeddedIdentity", "bad"};

OtaIndexLoadError failure(std::uint32_t code, std::string message, std::vector<OtaInstalledGame> games = {}) {
    return OtaIndexLoadError{code, std::move(games), std::move(message)};
}

// One record, or the reason it cannot be used.
os::Expected<OtaInstalledGame, std::string> readGame(const nlohmann::json& value) {
    if (!value.is_object())
        return os::Unexpected(std::string("a game is not an object"));
    for (const auto& [key, member] : value.items()) {
        if (!kGameKeys.contains(key))
            return os::Unexpected("unknown key \"" + key + "\"");
    }
    const auto text = [&](const char* key) -> const std::string* {
        const auto found = value.find(key);
        return found != value.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
    };
    OtaInstalledGame game;
    const std::string* id = text("gameId");
    if (id == nullptr || !bundle_loader::isStableBundleId(*id))
        return os::Unexpected(std::string("bad gameId"));
    game.gameId = *id;
    const std::string* artifact = text("artifactIdentity");
    if (artifact == nullptr || artifact->empty())
        return os::Unexpected("bad artifactIdentity of " + game.gameId);
    game.artifactIdentity = *artifact;
    const std::string* version = text("version");
    if (version == nullptr)
        return os::Unexpected("bad version of " + game.gameId);
    game.version = *version;
    for (const auto& [key, field] :
         {std::pair{"releaseCounter", &game.releaseCounter}, std::pair{"totalBytes", &game.totalBytes}}) {
        const auto found = value.find(key);
        if (found == value.end() || !found->is_number_unsigned()) {
            return os::Unexpected(std::string("bad ") + key + " of " + game.gameId);
        }
        *field = found->get<std::uint64_t>();
    }
    for (const auto& [key, field] :
         {std::pair{"installedAt", &game.installedAt}, std::pair{"lastPlayedAt", &game.lastPlayedAt}}) {
        const auto found = value.find(key);
        if (found == value.end() || !found->is_number_integer() ||
            (found->is_number_unsigned() && found->get<std::uint64_t>() > std::uint64_t(INT64_MAX))) {
            return os::Unexpected(std::string("bad ") + key + " of " + game.gameId);
        }
        *field = found->get<std::int64_t>();
    }
    if (value.contains("hostEmbeddedIdentity")) {
        const std::string* host = text("hostEmbeddedIdentity");
        if (host == nullptr || host->empty())
            return os::Unexpected("bad hostEmbeddedIdentity of " + game.gameId);
        game.hostEmbeddedIdentity = *host;
    }
    const auto bad = value.find("bad");
    if (bad == value.end() || !bad->is_boolean())
        return os::Unexpected("bad \"bad\" of " + game.gameId);
    game.bad = bad->get<bool>();
    return game;
}

bool absent(const std::filesystem::path& path) {
    for (int check = 0; check < kAbsenceChecks; ++check) {
        if (check > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::error_code error;
        const bool exists = std::filesystem::exists(std::filesystem::symlink_status(path, error));
        if (error && error != std::errc::no_such_file_or_directory)
            return false;
        if (exists)
            return false;
    }
    return true;
}

os::Expected<std::optional<OtaInstalledIndex>, OtaIndexLoadError> load(const std::filesystem::path& path) {
    if (absent(path))
        return std::optional<OtaInstalledIndex>();
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return os::Unexpected(failure(0, "not a regular file"));
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error)
        return os::Unexpected(failure(0, "unreadable: " + error.message()));
    if (size > kMaxIndexBytes)
        return os::Unexpected(failure(0, "larger than " + std::to_string(kMaxIndexBytes) + " bytes"));
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        return os::Unexpected(failure(0, "unreadable"));
    const std::optional<nlohmann::json> document = bundle_loader::parseStrictJson(bytes);
    if (!document)
        return os::Unexpected(failure(0, "not strict JSON"));
    if (!document->is_object())
        return os::Unexpected(failure(0, "not a JSON object"));
    const auto schema = document->find("schemaVersion");
    if (schema == document->end() || !schema->is_number_integer()) {
        return os::Unexpected(failure(0, "no valid schemaVersion"));
    }
    if (schema->is_number_unsigned() &&
        schema->get<std::uint64_t>() > std::uint64_t(kOtaInstalledIndexSchemaVersion)) {
        return os::Unexpected(
            failure(1, "schemaVersion " + schema->dump() + " is newer than this player reads"));
    }
    if (schema->get<std::int64_t>() != kOtaInstalledIndexSchemaVersion) {
        return os::Unexpected(failure(0, "unsupported schemaVersion " + schema->dump()));
    }
    const auto list = document->find("games");
    if (list == document->end() || !list->is_array())
        return os::Unexpected(failure(0, "no games list"));

    OtaInstalledIndex index;
    std::string damage;
    for (const auto& [key, member] : document->items()) {
        if (key != "schemaVersion" && key != "games" && damage.empty())
            damage = "unknown key \"" + key + "\"";
    }
    std::set<std::string, std::less<>> seen;
    for (const nlohmann::json& entry : *list) {
        auto game = readGame(entry);
        if (!game) {
            if (damage.empty())
                damage = game.error();
            continue;
        }
        if (!seen.insert(game->gameId).second) {
            if (damage.empty())
                damage = "game " + game->gameId + " listed twice";
            continue;
        }
        index.games.push_back(std::move(*game));
    }
    if (!damage.empty())
        return os::Unexpected(failure(0, "damaged: " + damage, std::move(index.games)));
    return std::optional<OtaInstalledIndex>(std::move(index));
}

} // namespace

std::filesystem::path otaInstalledIndexPath(const std::filesystem::path& stateRoot) {
    return stateRoot / "ota" / "installed.json";
}

os::Expected<std::optional<OtaInstalledIndex>, OtaIndexLoadError>
loadOtaInstalledIndex(const std::filesystem::path& path) {
    auto result = load(path);
    if (!result) {
        spdlog::warn("Installed index cannot be used | path={} code={} readableGames={} reason={}",
                     path.string(), result.error().code, result.error().games.size(), result.error().message);
    }
    return result;
}

} // namespace tovarin::ota_delivery

/*
 * Loads the active player content manifest under a root folder and returns it only if both its
 * text and the staged tree it names agree. Control runs through one long function that stops at
 * the first failure: it reads and parses the manifest, checks its fields against each other, then
 * walks the directories, markers and bundles on disk. The small helpers above it either return an
 * empty optional for success or an error with a code and the path at fault. The ids gathered from
 * the manifest are the shared thread: they are later compared with the startup id, the staged
 * folder names and each bundle's own metadata.
 */
#include "tovarin/player_core/PlayerContentManifest.h"

#include "tovarin/bundle_loader/ContentPaths.h"
#include "tovarin/bundle_loader/StrictJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <system_error>

namespace tovarin::player_core {
namespace {

namespace fs = std::filesystem;
using Code = PlayerContentManifestErrorCode;
using Failure = std::optional<PlayerContentManifestError>;

constexpr std::string_view kManifestName = ".tovarin-player-content-v2.json";
constexpr std::string_view kContentDirectory = "player-content";
constexpr std::string_view kMarkerName = ".tovarin-player-content-generation-v2";
constexpr std::string_view kMarkerBytes = "tovarin-player-content-generation-v2\n";
constexpr std::string_view kEmptyLibraryMarkerName = ".tovarin-player-content-empty-library-v2";
constexpr std::string_view kEmptyLibraryMarkerBytes = "tovarin-player-content-empty-library-v2\n";
// The bounds are inclusive: a manifest of exactly 8388608 bytes (8 MiB) is read, one byte more is
// refused.
constexpr std::uint64_t kManifestBound = 8388608;    // bytes
constexpr std::uint64_t kBundleMetadataBound = 4194304; // bytes
constexpr std::uint64_t kMarkerBound = 4096;         // bytes
constexpr std::size_t kLibraryBound = 1024;

// Built once, safely under concurrent first use (a function-local static).
const std::set<std::string>& kAllowedKeys() {
    // The loader compares this set for equality, so a new manifest field has to be added here
    // before a manifest carrying it can load.
    static const std::set<std::string> keys = {"version", "mode", "generation", "startup", "libraries"};
    return keys;
}

PlayerContentManifestError fail(Code code, const fs::path& path, std::string message) {
    return PlayerContentManifestError{code, path, std::move(message)};
}

// The own entry's kind without following links; an error other than absence is an OS failure.
std::optional<fs::file_status> ownEntry(const fs::path& path, Failure& failure) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    // A missing entry may also set the error code, so it is let through and returned as a status
    // of type not_found. Callers depend on that: for most of them absence is a failure with their
    // own code, but for the library folder in direct mode it is the required state.
    if (error && status.type() != fs::file_type::not_found) {
        failure = fail(Code::Unavailable, path, error.message());
        return std::nullopt;
    }
    return status;
}

// Follows links, and turns every error into not_found. Callers therefore report a path they cannot
// examine as missing, and they have to rule out a symlink with ownEntry first, since a link to a
// directory looks like a directory here.
fs::file_type followedType(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    return error ? fs::file_type::not_found : status.type();
}

// An empty result means success. Only the last component of the path is tested for being a link,
// so a caller that wants a whole chain checked has to call this once per level. A missing
// directory passes the link test as not_found and is then reported with the caller's code.
Failure requireRealDirectory(const fs::path& path, Code code) {
    Failure failure;
    const std::optional<fs::file_status> own = ownEntry(path, failure);
    if (!own) {
        // ownEntry sets the failure whenever it returns no status, so this return cannot be
        // mistaken for the empty success value.
        return failure;
    }
    if (own->type() == fs::file_type::symlink) {
        return fail(Code::UnsafePath, path, "Path component is a symlink or reparse point");
    }
    if (followedType(path) != fs::file_type::directory) {
        return fail(code, path, "Expected a directory");
    }
    return std::nullopt;
}

// Finds the size by seeking to the end and tests it before allocating, so an oversized file costs
// no memory. The two codes let a caller tell an unreadable file from one that is too large. An
// empty file is no error here: it gives an empty string, which the caller has to judge.
os::Expected<std::string, PlayerContentManifestError> readBoundedFile(const fs::path& path, std::uint64_t maxBytes,
                                                                      Code unreadableCode, Code tooLargeCode) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return os::Unexpected(fail(unreadableCode, path, "File is unavailable"));
    }
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < 0) {
        return os::Unexpected(fail(unreadableCode, path, "File is unreadable"));
    }
    const auto size = static_cast<std::uint64_t>(end);
    if (size > maxBytes) {
        return os::Unexpected(fail(tooLargeCode, path, "File exceeds its contract size bound"));
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(0, std::ios::beg);
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // Fewer bytes than measured, as when the file shrinks between the seek and the read, count as
    // a failure; otherwise the tail of the string would be zero bytes that were not in the file.
    if (static_cast<std::uint64_t>(in.gcount()) != size) {
        return os::Unexpected(fail(unreadableCode, path, "File is unreadable"));
    }
    return bytes;
}

// Compares the whole content, final newline included, so a marker saved without it or with a
// carriage return is refused. A marker that is missing, unreadable or over the bound gives the
// caller's code; a link gives UnsafePath.
Failure requireMarkerFile(const fs::path& path, std::string_view expectedBytes, Code code) {
    Failure failure;
    const std::optional<fs::file_status> own = ownEntry(path, failure);
    if (!own) {
        return failure;
    }
    if (own->type() == fs::file_type::symlink) {
        return fail(Code::UnsafePath, path, "Marker is a symlink or reparse point");
    }
    if (followedType(path) != fs::file_type::regular) {
        return fail(code, path, "Marker is missing");
    }
    const auto bytes = readBoundedFile(path, kMarkerBound, code, code);
    if (!bytes || *bytes != expectedBytes) {
        return fail(code, path, "Marker bytes are invalid");
    }
    return std::nullopt;
}

// An absent key and a value of another type give the same code and message, with the key's name at
// the end of the message.
os::Expected<std::string, PlayerContentManifestError> requireString(const nlohmann::json& object, const std::string& key,
                                                                    Code code, const fs::path& manifestPath) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_string()) {
        return os::Unexpected(fail(code, manifestPath, "Manifest field is not a string: " + key));
    }
    return member->get<std::string>();
}

// Returns the id that the bundle states in its own game.json, and leaves it to the caller to
// compare that with the manifest. Links give UnsafePath and failed status queries Unavailable; the
// other refusals here are InvalidBundle.
os::Expected<std::string, PlayerContentManifestError> validateBundle(const fs::path& bundleDirectory) {
    if (Failure failure = requireRealDirectory(bundleDirectory, Code::InvalidBundle)) {
        return os::Unexpected(std::move(*failure));
    }
    const fs::path metadata = bundleDirectory / "game.json";
    Failure failure;
    const std::optional<fs::file_status> own = ownEntry(metadata, failure);
    if (!own) {
        return os::Unexpected(std::move(*failure));
    }
    if (own->type() == fs::file_type::symlink) {
        return os::Unexpected(fail(Code::UnsafePath, metadata, "Bundle metadata is a symlink or reparse point"));
    }
    if (followedType(metadata) != fs::file_type::regular) {
        return os::Unexpected(fail(Code::InvalidBundle, metadata, "Bundle is missing required metadata"));
    }
    auto bytes = readBoundedFile(metadata, kBundleMetadataBound, Code::InvalidBundle, Code::InvalidBundle);
    if (!bytes) {
        return os::Unexpected(bytes.error());
    }
    const std::optional<nlohmann::json> document = bundle_loader::parseStrictJson(*bytes);
    // Valid JSON is not enough: an array or a bare number parses but is refused, so the lookup
    // below works on an object.
    if (!document || !document->is_object()) {
        return os::Unexpected(fail(Code::InvalidBundle, metadata, "Bundle metadata is not a JSON object"));
    }
    const auto id = document->find("id");
    if (id == document->end() || !id->is_string()) {
        return os::Unexpected(fail(Code::InvalidBundle, metadata, "Bundle game.json is missing a string id"));
    }
    if (!bundle_loader::isStableBundleId(id->get<std::string>())) {
        return os::Unexpected(fail(Code::InvalidBundle, metadata, "Bundle game.json id is not a stable id"));
    }
    return id->get<std::string>();
}

// Lexical: true when every component of `directory` starts `candidate`.
bool isUnderDirectory(const fs::path& candidate, const fs::path& directory) {
    auto c = candidate.begin();
    for (auto d = directory.begin(); d != directory.end(); ++d, ++c) {
        // Whole components are compared, not characters: /c/gen-ab is not under /c/gen-a, though
        // the text starts the same way. Equal paths count as under. The end test has to come
        // first, because a candidate shorter than the directory has no component left to read.
        // Dot-dot is an ordinary component here, so both paths should already be canonical.
        if (c == candidate.end() || *c != *d) {
            return false;
        }
    }
    return true;
}

// Accepts "gen-" followed by 32 lowercase hexadecimal digits, 4 + 32 = 36 characters; an uppercase
// digit fails. The value becomes a directory name, and this alphabet leaves no room for separators
// or dots. The size test also guarantees that stepping four characters in is valid.
bool generationWellFormed(std::string_view generation) {
    return generation.size() == 36 && generation.starts_with("gen-") &&
           std::all_of(generation.begin() + 4, generation.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Success does not prove that the path exists, since a missing tail is kept as written. The loader
// calls it after the directory in question has been checked.
os::Expected<fs::path, PlayerContentManifestError> weaklyCanonical(const fs::path& path) {
    std::error_code error;
    fs::path result = fs::weakly_canonical(path, error);
    if (error) {
        return os::Unexpected(fail(Code::Unavailable, path, error.message()));
    }
    return result;
}

} // namespace

// The result is filled in as the checks go, but a caller sees it only if all of them pass. The
// bundle paths in it are canonical ones built from the root, not the strings written in the
// manifest.
os::Expected<PlayerContentManifest, PlayerContentManifestError> loadPlayerContentManifest(const fs::path& root) {
    using Result = os::Expected<PlayerContentManifest, PlayerContentManifestError>;
    const auto failed = [](PlayerContentManifestError error) -> Result { return os::Unexpected(std::move(error)); };

    // 1-3. The root and the active manifest.
    if (Failure failure = requireRealDirectory(root, Code::Unavailable)) {
        return failed(std::move(*failure));
    }
    const fs::path manifestPath = root / kManifestName;
    {
        Failure failure;
        const std::optional<fs::file_status> own = ownEntry(manifestPath, failure);
        if (!own) {
            return failed(std::move(*failure));
        }
        if (own->type() == fs::file_type::symlink) {
            return failed(fail(Code::UnsafePath, manifestPath, "Active manifest is a symlink or reparse point"));
        }
        if (followedType(manifestPath) != fs::file_type::regular) {
            return failed(fail(Code::Unavailable, manifestPath, "Active manifest is missing"));
        }
    }
    // A manifest that cannot be read is Unavailable, while one over the bound counts as malformed.
    auto text = readBoundedFile(manifestPath, kManifestBound, Code::Unavailable, Code::MalformedManifest);
    if (!text) {
        return failed(text.error());
    }

    // 4-12. The manifest's own checks, all before the disk is examined.
    const std::optional<nlohmann::json> parsed = bundle_loader::parseStrictJson(*text);
    if (!parsed || !parsed->is_object()) {
        return failed(fail(Code::MalformedManifest, manifestPath, "Active manifest is not a JSON object"));
    }
    const nlohmann::json& manifest = *parsed;
    std::set<std::string> keys;
    for (const auto& [key, value] : manifest.items()) {
        keys.insert(key);
    }
    // Equality refuses a missing key as well as an extra one. It also guarantees that the at()
    // lookups for version and libraries below find their keys and do not throw.
    if (keys != kAllowedKeys()) {
        return failed(fail(Code::MalformedManifest, manifestPath, "Active manifest key set is not exact"));
    }
    const nlohmann::json& version = manifest.at("version");
    // The type test matters because 2.0 compares equal to 2 in this JSON library; it is stored as
    // a floating-point number and so is refused, as is the string "2".
    if (!(version.is_number_integer() && version == 2)) {
        return failed(fail(Code::UnsupportedVersion, manifestPath, "Active manifest version is not 2"));
    }
    auto mode = requireString(manifest, "mode", Code::InvalidMode, manifestPath);
    if (!mode) {
        return failed(mode.error());
    }
    PlayerContentManifest result;
    if (*mode == "direct") {
        result.mode = PlayerContentMode::Direct;
    } else if (*mode == "launcher") {
        result.mode = PlayerContentMode::Launcher;
    } else {
        return failed(fail(Code::InvalidMode, manifestPath, "Active manifest mode is unknown"));
    }
    auto generation = requireString(manifest, "generation", Code::InvalidGeneration, manifestPath);
    if (!generation) {
        return failed(generation.error());
    }
    if (!generationWellFormed(*generation)) {
        return failed(fail(Code::InvalidGeneration, manifestPath, "Active manifest generation is malformed"));
    }
    result.generation = *generation;
    // With the generation known, each path in the manifest has just one permitted spelling, so the
    // manifest cannot choose where content lives.
    const std::string generationPrefix = std::string(kContentDirectory) + "/" + result.generation;
    auto startup = requireString(manifest, "startup", Code::InvalidContentPath, manifestPath);
    if (!startup) {
        return failed(startup.error());
    }
    // For a generation G the only accepted value is player-content/G/startup. This equality lets
    // the code below build the directory from its parts without using the string again.
    if (!bundle_loader::isSafeRelativePosixPath(*startup) || *startup != generationPrefix + "/startup") {
        return failed(fail(Code::InvalidContentPath, manifestPath, "Active manifest startup path is invalid"));
    }
    const nlohmann::json& libraries = manifest.at("libraries");
    if (!libraries.is_array()) {
        return failed(fail(Code::MalformedManifest, manifestPath, "Active manifest libraries is not an array"));
    }
    // The reverse is allowed: launcher mode with an empty array passes here and then needs the
    // empty-library marker on disk.
    if (result.mode == PlayerContentMode::Direct && !libraries.empty()) {
        return failed(fail(Code::InvalidMode, manifestPath, "Direct mode cannot declare libraries"));
    }
    // Exactly 1024 entries pass. The limit also keeps the linear duplicate search below small: at
    // most 1024 * 1023 / 2 = 523776 comparisons in all.
    if (libraries.size() > kLibraryBound) {
        return failed(fail(Code::MalformedManifest, manifestPath, "Active manifest declares too many libraries"));
    }
    std::vector<std::string> ids;
    ids.reserve(libraries.size());
    for (const nlohmann::json& entry : libraries) {
        if (!entry.is_object()) {
            return failed(fail(Code::MalformedManifest, manifestPath, "Library entry is not an object"));
        }
        // Two members, with both names present, leave no room for a third key.
        if (entry.size() != 2 || !entry.contains("id") || !entry.contains("path")) {
            return failed(fail(Code::MalformedManifest, manifestPath, "Library entry key set is not exact"));
        }
        auto id = requireString(entry, "id", Code::InvalidLibraryId, manifestPath);
        if (!id) {
            return failed(id.error());
        }
        // The id has to pass before it is used as the last component of the library path and,
        // later, as a directory name.
        if (!bundle_loader::isStableBundleId(*id)) {
            return failed(fail(Code::InvalidLibraryId, manifestPath, "Library entry id is not a stable id"));
        }
        // A vector with a search is used where a set would lose the order: the libraries in the
        // result follow the order of the manifest.
        if (std::find(ids.begin(), ids.end(), *id) != ids.end()) {
            return failed(fail(Code::DuplicateBundleId, manifestPath, "Library entry id is duplicated"));
        }
        auto path = requireString(entry, "path", Code::InvalidContentPath, manifestPath);
        if (!path) {
            return failed(path.error());
        }
        if (!bundle_loader::isSafeRelativePosixPath(*path) || *path != generationPrefix + "/library/" + *id) {
            return failed(fail(Code::InvalidContentPath, manifestPath, "Library entry path is invalid"));
        }
        ids.push_back(*id);
    }

    // 14-16. The generation on disk and its marker.
    const fs::path contentDirectory = root / kContentDirectory;
    // The content directory and the generation directory are checked one after the other, because
    // a single check of the deeper path would follow a link in the upper one unnoticed.
    if (Failure failure = requireRealDirectory(contentDirectory, Code::InvalidGenerationDirectory)) {
        return failed(std::move(*failure));
    }
    const fs::path generationDirectory = contentDirectory / result.generation;
    if (Failure failure = requireRealDirectory(generationDirectory, Code::InvalidGenerationDirectory)) {
        return failed(std::move(*failure));
    }
    if (Failure failure = requireMarkerFile(generationDirectory / kMarkerName, kMarkerBytes, Code::InvalidGenerationDirectory)) {
        return failed(std::move(*failure));
    }

    // 17-18. The startup bundle.
    const fs::path startupDirectory = generationDirectory / "startup";
    auto startupId = validateBundle(startupDirectory);
    if (!startupId) {
        return failed(startupId.error());
    }
    // The manifest gives no id for the startup bundle, so a collision can be found only now, once
    // its game.json has been read.
    if (std::find(ids.begin(), ids.end(), *startupId) != ids.end()) {
        return failed(fail(Code::DuplicateBundleId, startupDirectory, "Startup bundle id collides with a library id"));
    }

    // 19. The library staging.
    const fs::path libraryDirectory = generationDirectory / "library";
    {
        Failure failure;
        const std::optional<fs::file_status> own = ownEntry(libraryDirectory, failure);
        if (!own) {
            return failed(std::move(*failure));
        }
        if (result.mode == PlayerContentMode::Direct) {
            // The status is that of the entry itself, so in direct mode anything by this name is
            // refused, even an empty folder or a dangling link.
            if (own->type() != fs::file_type::not_found) {
                return failed(fail(Code::InvalidLibraryStaging, libraryDirectory, "Direct mode must not stage a library"));
            }
        } else {
            if (Failure directory = requireRealDirectory(libraryDirectory, Code::InvalidLibraryStaging)) {
                return failed(std::move(*directory));
            }
            std::set<std::string> staged;
            std::error_code error;
            // The error-code forms keep directory failures from throwing. A failed open or step
            // ends the loop, so the error has to be looked at afterwards; without that, a partial
            // listing would be compared as if it were complete.
            for (fs::directory_iterator it(libraryDirectory, error), end; !error && it != end; it.increment(error)) {
                // Entries of every kind are collected by name, so a stray file beside the bundles
                // makes the sets differ.
                staged.insert(it->path().filename().string());
            }
            if (error) {
                return failed(fail(Code::Unavailable, libraryDirectory, error.message()));
            }
            std::set<std::string> expected(ids.begin(), ids.end());
            // With no libraries, the folder has to hold the marker and nothing else. With
            // libraries a and b, the expected set is {a, b}, and a leftover marker would be an
            // extra name and fail the comparison.
            if (ids.empty()) {
                if (Failure marker = requireMarkerFile(libraryDirectory / kEmptyLibraryMarkerName, kEmptyLibraryMarkerBytes,
                                                       Code::InvalidLibraryStaging)) {
                    return failed(std::move(*marker));
                }
                expected = {std::string(kEmptyLibraryMarkerName)};
            }
            if (staged != expected) {
                return failed(fail(Code::InvalidLibraryStaging, libraryDirectory, "Staged library set does not match the manifest"));
            }
        }
    }

    // 20. Canonical forms, inside the generation.
    auto canonicalGeneration = weaklyCanonical(generationDirectory);
    if (!canonicalGeneration) {
        return failed(canonicalGeneration.error());
    }
    auto canonicalStartup = weaklyCanonical(startupDirectory);
    if (!canonicalStartup) {
        return failed(canonicalStartup.error());
    }
    result.startupBundlePath = *canonicalStartup;
    if (!isUnderDirectory(result.startupBundlePath, *canonicalGeneration)) {
        return failed(fail(Code::UnsafePath, result.startupBundlePath, "Startup bundle escapes the content generation"));
    }

    // 21. Each library bundle, in manifest order.
    result.libraries.reserve(ids.size());
    for (const std::string& id : ids) {
        const fs::path bundleDirectory = libraryDirectory / id;
        auto bundleId = validateBundle(bundleDirectory);
        if (!bundleId) {
            return failed(bundleId.error());
        }
        // The manifest ids are already unique and differ from the startup id, so this match
        // carries the same uniqueness over to the ids inside the bundles.
        if (*bundleId != id) {
            return failed(fail(Code::InvalidBundle, bundleDirectory, "Library bundle id does not match the manifest"));
        }
        auto bundlePath = weaklyCanonical(bundleDirectory);
        if (!bundlePath) {
            return failed(bundlePath.error());
        }
        if (!isUnderDirectory(*bundlePath, *canonicalGeneration)) {
            return failed(fail(Code::UnsafePath, *bundlePath, "Library bundle escapes the content generation"));
        }
        // Added only after all checks on this bundle, so the result lists libraries in manifest
        // order, each with its canonical path.
        result.libraries.push_back(PlayerContentLibraryEntry{id, *bundlePath});
    }
    return result;
}

} // namespace tovarin::player_core

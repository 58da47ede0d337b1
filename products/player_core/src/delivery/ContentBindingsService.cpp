/*
 * Binds, removes and queries entries in the registry file of one state directory, and defines the
 * validation rules shared with the tolerant registry loader. A change checks its names, takes the
 * interprocess lock, loads the document strictly, edits the map in memory and writes the whole
 * file back. The lock is held from before the load until after the write, so two processes using
 * this service cannot lose each other's changes. A query takes no lock and reads either strictly,
 * failing at the first defect, or leniently, collecting warnings.
 */
#include "ContentBindingsRules.h"
#include "os/AtomicFile.h"
#include "os/InterprocessLock.h"
#include "os/NativeFile.h"
#include "os/Sha256.h"
#include "tovarin/bundle_loader/ContentPaths.h"
#include "tovarin/bundle_loader/PackagedContentSource.h"
#include "tovarin/bundle_loader/StrictJson.h"
#include "tovarin/player_core/ContentBindings.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tovarin::player_core {

namespace detail {

// Judges the text alone and does not touch the disk. The path is returned as written, not
// normalized.
std::optional<std::filesystem::path> safeAbsolutePath(std::string_view text) {
    if (text.empty() || text.size() > 4096 || !internal::isSafeContentBindingText(text)) {
        return std::nullopt;
    }
    const auto slash = [](char c) { return c == '/' || c == '\\'; };
    // Refuses network-style beginnings such as //server/share, also when the two characters are a
    // mix of slash and backslash.
    if (text.size() >= 2 && slash(text[0]) && slash(text[1])) {
        return std::nullopt;
    }
    try {
        std::filesystem::path path{std::string(text)};
        // "/data/maps" has a root directory and passes; "data/maps" has none and would depend on
        // the working directory.
        if (!path.has_root_directory()) {
            return std::nullopt;
        }
        return path;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The limit counts bytes, not characters. Empty text passes the first two tests, so emptiness is
// left to the last one and to the callers' own checks.
bool validGameId(std::string_view id) {
    return id.size() <= 64 && internal::isSafeContentBindingText(id) && bundle_loader::isStableBundleId(id);
}

bool validMountName(std::string_view name) {
    return name.size() <= 64 && internal::isSafeContentBindingText(name) &&
           game_player::isExternalContentMountName(name);
}

bool validDigest(const std::string& text) {
    return os::isLowercaseHex(text, 64);
}

// Equal counts plus the presence of each name leave no room for an extra member, provided the
// names passed in are distinct. An object with "path" and "note" has the right count of two but
// fails because "declarationSha256" is missing.
bool hasExactFields(const nlohmann::json& value, std::initializer_list<std::string_view> names) {
    if (!value.is_object() || value.size() != names.size()) {
        return false;
    }
    return std::all_of(names.begin(), names.end(),
                       [&](std::string_view name) { return value.contains(std::string(name)); });
}

std::optional<std::string> readWhole(const std::filesystem::path& path, std::uintmax_t size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text(size, '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    // A short count means that the file shrank after its size was taken; a byte still waiting
    // means that it grew. In both cases the text would not be the whole file.
    if (static_cast<std::uintmax_t>(in.gcount()) != size || in.peek() != std::ifstream::traits_type::eof()) {
        return std::nullopt;
    }
    return text;
}

} // namespace detail

namespace {

using namespace detail;
using Code = ContentBindingsServiceErrorCode;
using Bindings = decltype(ContentBindingsRegistry::bindings);

// The returned Unexpected converts to an Expected of whatever value type the calling function has,
// so one helper serves them all.
os::Unexpected<ContentBindingsServiceError> fail(Code code, std::string message, std::string detail = {}) {
    return os::Unexpected(ContentBindingsServiceError{code, std::move(message), std::move(detail)});
}

// The service's reading step: the file itself, never through a link. Empty optional: no file.
os::Expected<std::optional<std::string>, std::string> readRegistryText(const std::filesystem::path& path) {
    struct stat status {};
    // lstat describes a link itself rather than its target, so a symbolic link fails the regular
    // file test below. ENOENT also covers a state directory that does not exist yet, which lets a
    // first bind start from an empty registry.
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return std::optional<std::string>{};
        }
        return os::Unexpected(std::string("External content bindings registry could not be inspected"));
    }
    if (!S_ISREG(status.st_mode)) {
        return os::Unexpected(
            std::string("Existing external content bindings registry is not a regular file"));
    }
    // The sign is tested before the cast, which would turn a negative size into a huge one. A file
    // of exactly 65536 bytes is still accepted.
    if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > kMaxRegistryBytes) {
        return os::Unexpected(
            std::string("Existing external content bindings registry is unreadable or too large"));
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    // No-follow: a link swapped in after the status query is not opened either.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) {
        return os::Unexpected(std::string("Existing external content bindings registry could not be opened"));
    }
    std::string text(size, '\0');
    std::size_t got = 0;
    bool complete = true;
    struct stat opened {};
    // The path may by now name something other than what lstat saw, so the type is tested again on
    // the open descriptor. O_NONBLOCK above keeps the open itself from waiting if a FIFO has taken
    // the file's place.
    if (::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        complete = false;
    }
    // A read may deliver less than asked for, so the loop goes on from the bytes already received.
    // A count of zero before the full size means that the file became shorter.
    while (complete && got < size) {
        const ssize_t count = ::read(descriptor, text.data() + got, size - got);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            complete = false;
            break;
        }
        got += static_cast<std::size_t>(count);
    }
    // Asks for one byte beyond the expected size. If 120 bytes were expected and a 121st arrives,
    // the text is just the beginning of a longer file and is refused; end of file gives zero and
    // confirms the size.
    if (complete) {
        char extra = 0;
        ssize_t more = 0;
        do {
            more = ::read(descriptor, &extra, 1);
        } while (more < 0 && errno == EINTR);
        complete = more == 0;
    }
    ::close(descriptor);
    if (!complete) {
        return os::Unexpected(
            std::string("Existing external content bindings registry changed while being read"));
    }
    return std::optional<std::string>(std::move(text));
}

// In strict mode the first defect fails; in lenient mode it is a warning and costs what it spoils.
class DocumentReader {
public:
    // The warnings list may be null, in which case lenient warnings are dropped.
    DocumentReader(ContentBindingsQueryMode mode, std::vector<std::string>* warnings)
        : lenient_(mode == ContentBindingsQueryMode::Lenient), warnings_(warnings) {}

    // Defects of the whole document go through reject, those of a single game or mount through
    // skip. A missing file counts as an empty registry in both modes.
    os::Expected<Bindings, ContentBindingsServiceError> parse(const std::optional<std::string>& text) {
        if (!text) {
            return Bindings{};
        }
        const auto document = bundle_loader::parseStrictJson(*text);
        if (!document || !hasExactFields(*document, {"schemaVersion", "bindings"})) {
            return reject("External content bindings registry is malformed and was ignored");
        }
        const auto& version = (*document)["schemaVersion"];
        const auto& games = (*document)["bindings"];
        // The number test has to stand before get, which would otherwise throw on a string or
        // convert a float.
        if (!version.is_number_unsigned() || version.get<std::uint64_t>() != 1 || !games.is_object() ||
            games.size() > kMaxGames) {
            return reject("External content bindings registry has an unsupported shape and was ignored");
        }
        Bindings bindings;
        // The library keeps members in byte order of their keys, the order of the visits.
        for (const auto& [gameId, mounts] : games.items()) {
            // One test covers the id, the table's type and its size, so too many mounts spoil the
            // whole game entry.
            if (!validGameId(gameId) || !mounts.is_object() || mounts.size() > kMaxMounts) {
                if (!skip("Existing external content bindings registry contains an invalid game",
                          "Skipped invalid external content game entry")) {
                    return failure();
                }
                continue;
            }
            std::map<std::string, ContentBindingsRegistry::Entry, std::less<>> kept;
            for (const auto& [mount, entry] : mounts.items()) {
                if (!validMountName(mount) || !hasExactFields(entry, {"path", "declarationSha256"})) {
                    if (!skip("Existing external content bindings registry contains an invalid mount",
                              "Skipped malformed external content binding")) {
                        return failure();
                    }
                    continue;
                }
                // get throws for a value that is not a string, so both types are settled before
                // the reads below.
                if (!entry["path"].is_string() || !entry["declarationSha256"].is_string()) {
                    if (!skip("Existing external content bindings registry contains non-string data",
                              "Skipped non-string external content binding")) {
                        return failure();
                    }
                    continue;
                }
                const auto root = safeAbsolutePath(entry["path"].get<std::string>());
                const auto digest = entry["declarationSha256"].get<std::string>();
                if (!root || !validDigest(digest)) {
                    if (!skip("Existing external content bindings registry contains unsafe data",
                              "Skipped unsafe external content binding")) {
                        return failure();
                    }
                    continue;
                }
                kept.emplace(mount, ContentBindingsRegistry::Entry{*root, digest});
            }
            // An empty mount table is no defect, even in strict mode. The game is simply left out,
            // and the next save drops it from the file.
            if (!kept.empty()) {
                bindings.emplace(gameId, std::move(kept));
            }
        }
        return bindings;
    }

    // A reading failure: the strict error, or the one lenient warning and no bindings.
    os::Expected<Bindings, ContentBindingsServiceError> unreadable(std::string message) {
        if (!lenient_) {
            return fail(Code::MalformedRegistry, std::move(message));
        }
        warn("External content bindings registry could not be read and was ignored");
        return Bindings{};
    }

private:
    // For defects that leave nothing to pick from: lenient mode carries on with no bindings,
    // whereas skip gives up a single entry.
    os::Expected<Bindings, ContentBindingsServiceError> reject(const char* message) {
        if (!lenient_) {
            return fail(Code::MalformedRegistry, message);
        }
        warn(message);
        return Bindings{};
    }
    // False in strict mode, after keeping the error.
    bool skip(const char* strictMessage, const char* warning) {
        if (!lenient_) {
            error_ = strictMessage;
            return false;
        }
        warn(warning);
        return true;
    }
    // Meaningful just after skip has returned false, since that call stores the message used here.
    os::Unexpected<ContentBindingsServiceError> failure() { return fail(Code::MalformedRegistry, error_); }
    void warn(std::string text) {
        if (warnings_ != nullptr) {
            warnings_->push_back(std::move(text));
        }
    }

    bool lenient_;
    // Not owned; the list has to outlive the reader.
    std::vector<std::string>* warnings_;
    std::string error_;
};

// The result of the read has two layers: an error means that the file could not be read, while a
// success holding an empty optional means that there is no file. The first goes to unreadable, the
// second to parse.
os::Expected<Bindings, ContentBindingsServiceError> loadDocument(const std::filesystem::path& path,
                                                                 ContentBindingsQueryMode mode,
                                                                 std::vector<std::string>* warnings) {
    DocumentReader reader(mode, warnings);
    auto text = readRegistryText(path);
    if (!text) {
        return reader.unreadable(std::move(text.error()));
    }
    return reader.parse(*text);
}

// The directory is made first because the lock file lives in it; one that already exists is not an
// error. The lock lasts as long as the returned object, so the caller has to keep that until its
// write is done.
os::Expected<os::InterprocessLock, ContentBindingsServiceError>
lockRegistry(const std::filesystem::path& stateDirectory, const std::filesystem::path& lockPath,
             std::chrono::milliseconds timeout) {
    std::error_code made;
    std::filesystem::create_directories(stateDirectory, made);
    if (made) {
        return fail(Code::LockFailed, "External content state directory could not be created");
    }
    auto lock = os::InterprocessLock::acquire(lockPath, timeout, false);
    if (!lock) {
        return fail(Code::LockFailed, lock.error().message());
    }
    return std::move(*lock);
}

// Applies the same rules as the readers. A name let through here but refused there would make the
// next strict load fail.
os::Expected<void, ContentBindingsServiceError> validateIdentity(std::string_view gameId,
                                                                 std::string_view mount) {
    if (gameId.empty() || !validGameId(gameId)) {
        return fail(Code::InvalidGameId, "External content game id is invalid");
    }
    if (mount.empty() || !validMountName(mount)) {
        return fail(Code::InvalidMount, "External content mount name is invalid");
    }
    return {};
}

// Builds the file's text and holds it to the reader's limits, so that what is saved can be loaded
// again.
os::Expected<std::string, ContentBindingsServiceError> serialize(const Bindings& bindings) {
    nlohmann::json games = nlohmann::json::object();
    for (const auto& [gameId, mounts] : bindings) {
        if (mounts.empty()) {
            continue;
        }
        nlohmann::json table = nlohmann::json::object();
        for (const auto& [mount, entry] : mounts) {
            std::string text;
            try {
                text = os::filePathUtf8(entry.root);
            } catch (const std::exception&) {
                return fail(Code::InvalidPath, "External content root cannot be represented as safe UTF-8");
            }
            // The stored path must pass the test that the reader will apply to it, otherwise the
            // saved file would be refused as a whole in strict mode.
            if (!safeAbsolutePath(text)) {
                return fail(Code::InvalidPath, "External content root cannot be represented as safe UTF-8");
            }
            table[mount] = {{"declarationSha256", entry.declarationSha256}, {"path", text}};
        }
        games[gameId] = std::move(table);
    }
    const nlohmann::json document = {{"bindings", std::move(games)}, {"schemaVersion", 1u}};
    std::string text = document.dump(2) + "\n";
    // The final newline counts towards the limit, as it does in the file size the reader checks.
    if (text.size() > kMaxRegistryBytes) {
        return fail(Code::LimitExceeded, "External content bindings registry would exceed 64 KiB");
    }
    return text;
}

} // namespace

namespace internal {

// Decodes UTF-8 by hand and refuses malformed sequences, control characters, and code points that
// are invisible or change the text direction. Empty text is accepted. For example, the bytes E2 80
// AE give 0x2, then 0x80, then 0x202E, a direction override, and are refused.
bool isSafeContentBindingText(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            // Leaves the range from space to tilde; tabs, line breaks and DEL are refused.
            if (byte < 0x20 || byte == 0x7F) {
                return false;
            }
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t point = 0;
        char32_t least = 0;
        // The ranges leave out bytes that cannot begin a valid sequence: lone continuation bytes,
        // C0 and C1, which could just encode ASCII in two bytes, and F5 upwards, which lies beyond
        // Unicode.
        if (byte >= 0xC2 && byte <= 0xDF) {
            length = 2, point = byte & 0x1F, least = 0x80;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            length = 3, point = byte & 0x0F, least = 0x800;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            length = 4, point = byte & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text has to be caught before the loop below reads
        // its continuation bytes.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            point = (point << 6) | (next & 0x3F);
        }
        // The comparison with least refuses overlong forms: E0 80 AF decodes to 0x2F, a slash,
        // which is below 0x800. The ranges after it are C1 controls, surrogates, zero-width and
        // direction marks, embeddings and overrides, invisible operators, isolates and the byte
        // order mark.
        if (point < least || point > 0x10FFFF || (point >= 0x80 && point <= 0x9F) ||
            (point >= 0xD800 && point <= 0xDFFF) || (point >= 0x200B && point <= 0x200F) ||
            (point >= 0x202A && point <= 0x202E) || (point >= 0x2060 && point <= 0x2064) ||
            (point >= 0x2066 && point <= 0x2069) || point == 0xFEFF) {
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace internal

// Fills in a default writer when the options bring none, so save can call writeFile without
// testing it.
ContentBindingsService::ContentBindingsService(Options options) : options_(std::move(options)) {
    if (!options_.writeFile) {
        options_.writeFile = [](const std::filesystem::path& path,
                                std::string_view text) -> os::Expected<void, std::string> {
            auto written = os::writePrivateTextFileDurably(path, text);
            if (!written) {
                return os::Unexpected(written.error().message());
            }
            return {};
        };
    }
}

std::filesystem::path ContentBindingsService::registryPath() const {
    return options_.stateDirectory / "external-content-bindings.json";
}

// The lock has a file of its own, so it can be taken before any registry exists.
std::filesystem::path ContentBindingsService::lockPath() const {
    return options_.stateDirectory / "external-content-bindings.lock";
}

// The content check comes before the lock, so a long check does not keep other processes waiting
// until their lock timeout. An existing entry for the same mount is replaced.
os::Expected<ContentBindingsService::Mutation, ContentBindingsServiceError>
ContentBindingsService::bind(std::string_view gameId,
                             const bundle_loader::ExternalContentDeclaration& declaration,
                             const std::filesystem::path& root,
                             std::function<void(unsigned long, unsigned long, std::string_view)> progress,
                             std::stop_token stop) const {
    if (auto valid = validateIdentity(gameId, declaration.mount); !valid) {
        return os::Unexpected(valid.error());
    }
    std::string rootText;
    try {
        rootText = os::filePathUtf8(root);
    } catch (const std::exception&) {
        return fail(Code::InvalidPath, "External content root must be an absolute local path");
    }
    if (!safeAbsolutePath(rootText)) {
        return fail(Code::InvalidPath, "External content root must be an absolute local path");
    }
    // Stays empty when the caller wants no progress; otherwise it just converts the counters to
    // the caller's types.
    bundle_loader::ExternalContentProgress relay;
    if (progress) {
        relay = [progress = std::move(progress)](std::size_t at, std::size_t count, std::string_view path) {
            progress(static_cast<unsigned long>(at), static_cast<unsigned long>(count), path);
        };
    }
    // A returned value is the error; no value means that the content matches the declaration.
    if (const auto invalid = bundle_loader::validateExternalContentRoot(declaration, root, relay, stop)) {
        const Code code = invalid->code == bundle_loader::ExternalContentErrorCode::cancelled
                              ? Code::Cancelled
                              : Code::ValidationFailed;
        return fail(code, invalid->message, invalid->path);
    }
    // Catches a stop that arrives as the check finishes. From here on the token is not looked at
    // again, so a change that has begun runs to its end.
    if (stop.stop_requested()) {
        return fail(Code::Cancelled, "External content validation was cancelled");
    }

    auto locked = lockForChange();
    if (!locked) {
        return os::Unexpected(locked.error());
    }
    // Points into locked, which also owns the lock, so locked has to stay alive until save has
    // returned.
    Bindings* bindings = &locked->bindings;
    auto game = bindings->find(gameId);
    if (game == bindings->end()) {
        // The limit applies to a new game alone. With 64 games stored, a 65th is refused, but one
        // of the 64 can still be bound again.
        if (bindings->size() >= kMaxGames) {
            return fail(Code::LimitExceeded, "External content bindings registry already has 64 games");
        }
        game = bindings
                   ->emplace(std::string(gameId),
                             std::map<std::string, ContentBindingsRegistry::Entry, std::less<>>{})
                   .first;
    }
    auto mount = game->second.find(declaration.mount);
    // Returning here leaves the file as it was, because the edits so far exist just in memory.
    if (mount == game->second.end() && game->second.size() >= kMaxMounts) {
        return fail(Code::LimitExceeded, "External content game already has 8 mounts");
    }
    const std::string digest = externalContentDeclarationSha256(declaration);
    // Has to be worked out before insert_or_assign overwrites the old entry. The end test comes
    // first so that the iterator is not dereferenced when the mount is new.
    const bool changed = mount == game->second.end() || mount->second.root != root ||
                         mount->second.declarationSha256 != digest;
    game->second.insert_or_assign(declaration.mount, ContentBindingsRegistry::Entry{root, digest});
    // The file is written even when nothing changed; the flag only informs the caller.
    if (auto saved = save(*bindings); !saved) {
        return os::Unexpected(saved.error());
    }
    return Mutation{changed, std::string(gameId), declaration.mount, root};
}

// Loading after locking ensures that the edit starts from the latest saved state. The load is
// strict because a lenient one would drop defective entries, and the following save would then
// erase them from the file.
os::Expected<ContentBindingsService::LockedRegistry, ContentBindingsServiceError>
ContentBindingsService::lockForChange() const {
    auto lock = lockRegistry(options_.stateDirectory, lockPath(), options_.lockTimeout);
    if (!lock) {
        return os::Unexpected(lock.error());
    }
    auto bindings = loadDocument(registryPath(), ContentBindingsQueryMode::Strict, nullptr);
    if (!bindings) {
        return os::Unexpected(bindings.error());
    }
    return LockedRegistry{std::move(*lock), std::move(*bindings)};
}

// Call it with the lock from lockForChange still held. The text is complete before the writer
// runs, so a failure in serialize leaves the existing file untouched.
os::Expected<void, ContentBindingsServiceError> ContentBindingsService::save(const Bindings& bindings) const {
    auto text = serialize(bindings);
    if (!text) {
        return os::Unexpected(text.error());
    }
    if (auto written = options_.writeFile(registryPath(), *text); !written) {
        return fail(Code::WriteFailed, written.error());
    }
    return {};
}

// Removing something that is not there succeeds with a false changed flag and an empty root, and
// writes nothing.
os::Expected<ContentBindingsService::Mutation, ContentBindingsServiceError>
ContentBindingsService::remove(std::string_view gameId, std::string_view mount) const {
    if (auto valid = validateIdentity(gameId, mount); !valid) {
        return os::Unexpected(valid.error());
    }
    auto locked = lockForChange();
    if (!locked) {
        return os::Unexpected(locked.error());
    }
    Bindings* bindings = &locked->bindings;
    const auto game = bindings->find(gameId);
    if (game == bindings->end()) {
        return Mutation{false, std::string(gameId), std::string(mount), {}};
    }
    const auto entry = game->second.find(mount);
    if (entry == game->second.end()) {
        return Mutation{false, std::string(gameId), std::string(mount), {}};
    }
    // Copied before the erase, which destroys the entry it comes from.
    std::filesystem::path root = entry->second.root;
    game->second.erase(entry);
    // Serialization would skip an empty game anyway; erasing it keeps the map in the form that a
    // load produces.
    if (game->second.empty()) {
        bindings->erase(game);
    }
    if (auto saved = save(*bindings); !saved) {
        return os::Unexpected(saved.error());
    }
    return Mutation{true, std::string(gameId), std::string(mount), std::move(root)};
}

// A game without bindings gives an empty list, not an error. Lenient warnings cover the whole
// file, so they may concern other games than the one asked for.
os::Expected<ContentBindingsQuery, ContentBindingsServiceError>
ContentBindingsService::query(std::string_view gameId, ContentBindingsQueryMode mode) const {
    if (gameId.empty() || !validGameId(gameId)) {
        return fail(Code::InvalidGameId, "External content game id is invalid");
    }
    ContentBindingsQuery result;
    auto bindings = loadDocument(registryPath(), mode, &result.warnings);
    if (!bindings) {
        return os::Unexpected(bindings.error());
    }
    if (const auto game = bindings->find(gameId); game != bindings->end()) {
        for (const auto& [mount, entry] : game->second) {
            result.bindings.push_back(StoredContentBinding{mount, entry.root, entry.declarationSha256});
        }
    }
    return result;
}

// Leaving out the warnings loses nothing, since strict mode reports its first defect as an error
// and adds none.
os::Expected<std::vector<StoredContentBinding>, ContentBindingsServiceError>
ContentBindingsService::query(std::string_view gameId) const {
    auto result = query(gameId, ContentBindingsQueryMode::Strict);
    if (!result) {
        return os::Unexpected(result.error());
    }
    return std::move(result->bindings);
}

} // namespace tovarin::player_core

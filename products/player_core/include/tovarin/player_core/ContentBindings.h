#pragma once

// Saved external content bindings: the registry file "external-content-bindings.json" in the
// player state root, read by the player (never failing, logging what it skips) and changed by the
// bindings service under the registry's inter-process lock; the declaration digest a saved binding
// is valid for, and the resolution of a game's binding from the per-run and saved ones.

#include "os/Expected.h"
#include "os/InterprocessLock.h"
#include "tovarin/bundle_loader/GameManifest.h"
#include "tovarin/player_core/ExternalContentBindings.h"
#include "tovarin/player_core/SessionTypes.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::player_core {

enum class ContentBindingsServiceErrorCode : std::int32_t {
    InvalidGameId = 0,
    InvalidMount = 1,
    InvalidPath = 2,
    Cancelled = 3,
    ValidationFailed = 4,
    MalformedRegistry = 5,
    LimitExceeded = 6,
    LockFailed = 7,
    WriteFailed = 8,
};

struct ContentBindingsServiceError {
    ContentBindingsServiceErrorCode code = ContentBindingsServiceErrorCode::WriteFailed;
    std::string message;
    std::string detail;
};

// How the service reads the registry: every defect fails, or defects become warnings.
enum class ContentBindingsQueryMode : std::int32_t {
    Strict = 0,
    Lenient = 1,
};

namespace internal {
// Valid UTF-8 without control, bidirectional-override or invisible formatting characters.
[[nodiscard]] bool isSafeContentBindingText(std::string_view text) noexcept;
} // namespace internal

enum class ExternalContentResolutionKind : std::int32_t {
    Unbound = 0,
    Bound = 1,
    StaleSavedBinding = 2,
    PerRunMountMismatch = 3,
};

struct ExternalContentResolution {
    ExternalContentResolutionKind kind = ExternalContentResolutionKind::Unbound;
    std::optional<game_player::ExternalContentBinding> binding;
    std::string perRunMount;
};

struct ContentBindingsRegistry {
    struct Entry {
        std::filesystem::path root;
        std::string declarationSha256;
    };
    std::map<std::string, std::map<std::string, Entry, std::less<>>, std::less<>> bindings;

    // Never fails: a missing, unreadable or malformed file is an empty registry, a broken game or
    // mount is skipped; each with a warning.
    [[nodiscard]] static ContentBindingsRegistry load(const std::filesystem::path& path);
    [[nodiscard]] ExternalContentResolution
    lookup(std::string_view gameId, const bundle_loader::ExternalContentDeclaration& declaration) const;
};

struct StoredContentBinding {
    std::string mount;
    std::filesystem::path root;
    std::string declarationSha256;
};

struct ContentBindingsQuery {
    std::vector<StoredContentBinding> bindings;
    std::vector<std::string> warnings;
};

struct ContentBindingMutation {
    bool changed = false;
    std::string gameId;
    std::string mount;
    std::filesystem::path root;
};

// The declaration's canonical text and its SHA-256: a saved binding holds for that exact declaration.
[[nodiscard]] std::string
canonicalExternalContentDeclaration(const bundle_loader::ExternalContentDeclaration& declaration);
[[nodiscard]] std::string
externalContentDeclarationSha256(const bundle_loader::ExternalContentDeclaration& declaration);

// A per-run binding first (for the declared mount, or a mismatch), then the registry.
[[nodiscard]] ExternalContentResolution resolveExternalContentBinding(
    std::string_view gameId, const bundle_loader::ExternalContentDeclaration& declaration,
    const game_player::ExternalContentBindings& perRun, const ContentBindingsRegistry& registry);

// The catalogue's verdict: ready with a binding, else what is missing and the command that binds it.
struct ExternalContentAvailability {
    ContentState state = ContentState::needsContent;
    std::string reason;
    std::string command;
};
[[nodiscard]] ExternalContentAvailability resolveExternalContentAvailability(
    std::string_view productId, std::string_view gameId,
    const bundle_loader::ExternalContentDeclaration& declaration, const std::filesystem::path& bundlePath,
    const game_player::ExternalContentBindings& perRun, const ContentBindingsRegistry& registry);

// What tells the user which `bind-content` command binds the folder.
[[nodiscard]] std::string missingExternalContentBindingMessage(std::string_view productId,
                                                               std::string_view gameId,
                                                               std::string_view mount,
                                                               const std::filesystem::path& bundlePath);

class ContentBindingsService {
public:
    struct Options {
        std::filesystem::path stateDirectory;
        std::chrono::milliseconds lockTimeout{5000};
        std::function<os::Expected<void, std::string>(const std::filesystem::path&, std::string_view)>
            writeFile;
    };
    using Mutation = ContentBindingMutation;

    explicit ContentBindingsService(Options options);

    [[nodiscard]] std::filesystem::path registryPath() const;
    [[nodiscard]] std::filesystem::path lockPath() const;

    // Validates `root` against the declaration (before taking the lock), then records it as the
    // declared mount's folder. Nothing is written on any failure. Blocks; call off the owner thread.
    [[nodiscard]] os::Expected<Mutation, ContentBindingsServiceError>
    bind(std::string_view gameId, const bundle_loader::ExternalContentDeclaration& declaration,
         const std::filesystem::path& root,
         std::function<void(unsigned long, unsigned long, std::string_view)> progress,
         std::stop_token stop) const;

    // Forgets one mount's folder; `changed` false (and nothing written) when none was saved.
    [[nodiscard]] os::Expected<Mutation, ContentBindingsServiceError> remove(std::string_view gameId,
                                                                             std::string_view mount) const;

    // A game's saved bindings in mount order, read without the lock.
    [[nodiscard]] os::Expected<ContentBindingsQuery, ContentBindingsServiceError>
    query(std::string_view gameId, ContentBindingsQueryMode mode) const;
    [[nodiscard]] os::Expected<std::vector<StoredContentBinding>, ContentBindingsServiceError>
    query(std::string_view gameId) const;

private:
    struct LockedRegistry {
        os::InterprocessLock lock; // held until the change is written or dropped
        decltype(ContentBindingsRegistry::bindings) bindings;
    };
    // The registry lock, then the strict reading.
    [[nodiscard]] os::Expected<LockedRegistry, ContentBindingsServiceError> lockForChange() const;
    // Serializes the document and replaces the registry with it.
    [[nodiscard]] os::Expected<void, ContentBindingsServiceError>
    save(const decltype(ContentBindingsRegistry::bindings)& bindings) const;

    Options options_;
};

} // namespace tovarin::player_core

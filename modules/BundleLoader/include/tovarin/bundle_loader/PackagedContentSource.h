#pragma once

// The packaged content of one game session: the installed bundle's files and,
// when the player bound one, the files of the game's external content mount,
// plus the reserved "/__game-assets" endpoints that exist only with a mount.
// Immutable after construction (reads only grow the served-bytes counter);
// shared as std::shared_ptr<const PackagedContentSource> between threads.

#include "os/Expected.h"
#include "tovarin/bundle_loader/InstalledBundle.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::bundle_loader {

struct PackagedContentDescriptor {
    std::string path;
    std::uint64_t bytes = 0;
    std::string mime;
    std::uint32_t origin = 0; // 0: a bundle file; 1: served by the source itself
};

struct PackagedContentBytes {
    std::shared_ptr<const std::vector<std::byte>> bytes;
    bool fromExternalMount = false;
};

struct ExternalContentMountRequest {
    std::string mount;
    std::filesystem::path folder;
};

enum class ExternalContentErrorCode : std::int32_t {
    notDeclared = 0,
    mountNameMismatch = 1,
    mountRootUnavailable = 2,
    unsafePath = 3,
    duplicatePath = 4,
    pathCollision = 5,
    artifactPathCollision = 6,
    missingFile = 7,
    nonRegularEntry = 8,
    linkEntry = 9,
    hardLinkEntry = 10,
    byteCountMismatch = 11,
    digestMismatch = 12,
    shortRead = 13,
    mutatedFile = 14,
    tooManyFiles = 15,
    cancelled = 16,
    ioFailure = 17,
};

struct ExternalContentError {
    ExternalContentErrorCode code = ExternalContentErrorCode::ioFailure;
    std::string path; // the path or name the failure concerns
    std::string message;
};

[[nodiscard]] std::string_view externalContentErrorName(ExternalContentErrorCode code) noexcept;

inline constexpr std::size_t kMaxExternalContentFiles = 256;

class PackagedContentSource {
public:
    class Impl;
    explicit PackagedContentSource(std::unique_ptr<Impl> impl);
    ~PackagedContentSource();
    PackagedContentSource(const PackagedContentSource&) = delete;
    PackagedContentSource& operator=(const PackagedContentSource&) = delete;

    [[nodiscard]] const std::shared_ptr<const InstalledBundle>& bundle() const noexcept;
    [[nodiscard]] bool hasExternalMount() const noexcept;
    [[nodiscard]] std::size_t externalFileCount() const noexcept;
    [[nodiscard]] std::uint64_t readBudget() const noexcept;

    // Exact-byte lookups; descriptors live as long as the source.
    [[nodiscard]] const PackagedContentDescriptor* lookup(std::string_view path) const;
    [[nodiscard]] const PackagedContentDescriptor* lookupDeclaredExternal(std::string_view path) const;
    [[nodiscard]] const PackagedContentDescriptor* lookupReserved(std::string_view path) const;

    // A complete, verified body or an error; never partial bytes. Any thread.
    [[nodiscard]] os::Expected<PackagedContentBytes, BundleReadError> read(std::string_view path) const;

private:
    std::unique_ptr<Impl> m_impl;
};

// A source over the bundle alone; throws std::invalid_argument on a null bundle.
[[nodiscard]] std::shared_ptr<const PackagedContentSource>
makePackagedContentSource(std::shared_ptr<const InstalledBundle> bundle);

// Checks the folder against the bundle's declaration without hashing, opens
// every declared file without following links and keeps them open.
[[nodiscard]] os::Expected<std::shared_ptr<const PackagedContentSource>, ExternalContentError>
prepareExternalContentMount(std::shared_ptr<const InstalledBundle> bundle,
                            const ExternalContentMountRequest& request);

// Checks a folder completely, SHA-256 included; `progress` gets the one-based
// position, the file count and the declared path of the file about to be checked.
using ExternalContentProgress = std::function<void(std::size_t, std::size_t, std::string_view)>;
// Nothing on success.
[[nodiscard]] std::optional<ExternalContentError>
validateExternalContentRoot(const ExternalContentDeclaration& declaration, const std::filesystem::path& root,
                            const ExternalContentProgress& progress, std::stop_token stop);

namespace detail {

struct PackagedResponse {
    std::int32_t status = 0;
    std::string statusText;
    std::string url;
    std::string bodyPath;
    std::string contentType;
    std::uint64_t contentLength = 0;
    std::string allow;
    std::string cacheControl;
    bool headOnly = false;
};

struct FetchFailure {
    std::string message;
    std::string url;
    std::string code;
};

enum class ReservedEndpoint : std::int32_t {
    list = 0,
    file = 1,
    retailAiScriptSource = 2,
    retailAiDataSource = 3,
};

[[nodiscard]] os::Expected<PackagedResponse, FetchFailure> lookup(const PackagedContentSource& source,
                                                                  std::string_view url,
                                                                  std::string_view method,
                                                                  std::string_view credentials);
[[nodiscard]] std::optional<ReservedEndpoint> reservedEndpoint(std::string_view path) noexcept;
[[nodiscard]] std::optional<std::string> decodeQueryPath(std::string_view query);

} // namespace detail
} // namespace tovarin::bundle_loader

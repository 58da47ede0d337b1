#pragma once

// Read-only view of one installed, fully validated bundle. Immutable; shared
// between threads by std::shared_ptr<const InstalledBundle>; every accessor
// and readContent may run on any thread at once. readContent reads the disk on
// every call and proves the bytes are the declared ones.

#include "os/Expected.h"
#include "tovarin/bundle_loader/BuiltinModules.h"
#include "tovarin/bundle_loader/GameManifest.h"
#include "tovarin/bundle_loader/PackagedUrl.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovarin::bundle_loader {

// Packaged URLs of every bundle live under this origin (a reserved domain).
inline constexpr std::string_view kPackagedOrigin = "https://game.tovarin.invalid";

enum class BundleReadErrorKind : std::int32_t {
    notListed = 0,
    io = 1,
    integrity = 2,
};

struct BundleReadError {
    BundleReadErrorKind kind = BundleReadErrorKind::io;
    std::string path; // logical path
    std::string message;
};

enum class BundleGraphSelectionErrorCode : std::int32_t {
    missingGraph = 0,
    browserGraphUnavailable = 1,
};

struct BundleGraphSelectionError {
    BundleGraphSelectionErrorCode code = BundleGraphSelectionErrorCode::missingGraph;
    BundleGraphKind graph = BundleGraphKind::inProcess;
    std::string message;
};

class InstalledBundle {
public:
    struct Data {
        std::string identity;
        std::filesystem::path path;
        GameManifest manifest;
        BuiltinModuleSelection builtinModules;
        std::vector<BundleContentDescriptor> contents;
        std::unordered_map<std::string, std::size_t> contentIndex;
        std::map<std::string, std::size_t, std::less<>> workerIndex;
    };

    explicit InstalledBundle(std::shared_ptr<const Data> data) : m_data(std::move(data)) {}

    [[nodiscard]] std::string_view artifactIdentity() const noexcept { return m_data->identity; }
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_data->path; }
    [[nodiscard]] const GameManifest& manifest() const noexcept { return m_data->manifest; }
    [[nodiscard]] const BuiltinModuleSelection& builtinModules() const noexcept {
        return m_data->builtinModules;
    }
    [[nodiscard]] const BundleContentDescriptor& entry() const noexcept { return m_data->manifest.entry; }
    [[nodiscard]] const BundleContentDescriptor& sourceMap() const noexcept {
        return m_data->manifest.sourceMap;
    }
    [[nodiscard]] std::span<const BundleWorkerDescriptor> workers() const noexcept {
        return m_data->manifest.workers;
    }
    [[nodiscard]] const BundleWorkerDescriptor* worker(std::string_view entryPath) const;
    [[nodiscard]] const BundleContentDescriptor* initialDocument() const noexcept;
    [[nodiscard]] std::span<const BundleContentDescriptor> styles() const noexcept {
        return m_data->manifest.styles;
    }
    [[nodiscard]] const BundleContentDescriptor* content(std::string_view path) const;
    [[nodiscard]] std::span<const BundleContentDescriptor> contents() const noexcept {
        return m_data->contents;
    }

    [[nodiscard]] os::Expected<std::shared_ptr<const std::vector<std::byte>>, BundleReadError>
    readContent(std::string_view logicalPath) const;
    [[nodiscard]] os::Expected<const BundleGraphDescriptor*, BundleGraphSelectionError>
    selectGraph(BundleGraphKind kind) const;

    // kPackagedOrigin + "/" + identity + "/"
    [[nodiscard]] std::string baseUrl() const;
    // baseUrl() + the entry's logical path
    [[nodiscard]] std::string sourceUrl() const;
    // A script-given URL under the packaged origin and this bundle's identity
    // prefix; `path` of the result is the logical path.
    [[nodiscard]] PackagedUrlResult resolveUrl(std::string_view input, std::string_view credentials) const;

private:
    std::shared_ptr<const Data> m_data;
};

} // namespace tovarin::bundle_loader

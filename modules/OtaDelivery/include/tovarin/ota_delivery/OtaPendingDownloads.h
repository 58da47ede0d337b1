#pragma once

// The queue of installs whose downloads are queued or under way, "downloads.json" in the delivery
// directory (changed only under "downloads.lock"). After a restart the fetcher resumes what it
// finds there, and garbage collection keeps every digest a queued download still needs. A queue is
// a plain value: every user loads its own copy.

#include "os/Expected.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::ota_delivery {

struct OtaPendingDownload {
    std::string gameId;
    std::uint64_t releaseCounter = 0;        // 0 until the release manifest is known
    std::vector<std::string> contentDigests; // the release's files in manifest order, repeats kept
    bool required = false;                   // a required update of the delivered launcher

    friend bool operator==(const OtaPendingDownload&, const OtaPendingDownload&) = default;
};

enum class OtaPendingDownloadsErrorCode : std::uint32_t {
    Unusable = 0,
    NewerSchema = 1,
};

inline constexpr std::size_t kMaxPendingDownloads = 64;
// As many digests as a release may list files, so that any accepted release can be queued.
inline constexpr std::size_t kMaxPendingDigests = 65536;
// Room for the fullest queue the writer can produce (each digest takes one line of about 76
// bytes); a save that would exceed it fails instead.
inline constexpr std::uint64_t kMaxPendingDownloadsBytes = 384ull * 1024 * 1024;

struct OtaPendingDownloads {
    std::vector<OtaPendingDownload> downloads;
    std::string sourceText;

    [[nodiscard]] static os::Expected<OtaPendingDownloads, OtaPendingDownloadsErrorCode>
    load(const std::filesystem::path& file);
    // Adds the entry or replaces the one of the same game in place; a 65th game is dropped.
    void record(OtaPendingDownload download);
    bool remove(std::string_view gameId);
    [[nodiscard]] std::vector<std::string> contentDigests() const;
    [[nodiscard]] std::string serialize() const;
    bool save(const std::filesystem::path& file) const;
};

[[nodiscard]] std::filesystem::path otaPendingDownloadsPath(const std::filesystem::path& root);
[[nodiscard]] std::filesystem::path otaPendingDownloadsLockPath(const std::filesystem::path& root);

} // namespace tovarin::ota_delivery

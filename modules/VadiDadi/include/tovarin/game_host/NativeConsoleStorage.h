#pragma once

// The persistent key-value store behind the native console surface: one file per key in one
// directory, values of at most 256 KiB, at most 5 MiB of keys and values in all (the web's usual
// per-origin figure) and at most 1024 entries (each file costs a disk block whatever it holds), so a
// game cannot fill the disk through its keys. Owner thread. The running total is taken from the
// directory once and kept up to date by this store's own writes.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tovarin::game_host {

enum class NativeConsoleStorageError : std::uint8_t {
    None = 0,
    InvalidKey = 1,
    ValueTooLarge = 2,
    DirectoryUnavailable = 3,
    PublishFailed = 4,
    QuotaExceeded = 5,
};

[[nodiscard]] std::string_view nativeConsoleStorageErrorMessage(NativeConsoleStorageError error);

class NativeConsoleStorage {
public:
    static constexpr std::uint64_t kMaxValueBytes = 262'144;
    static constexpr std::uint64_t kQuotaBytes = 5ull * 1024 * 1024;
    static constexpr std::uint64_t kMaxEntries = 1024;

    explicit NativeConsoleStorage(std::filesystem::path directory, std::uint64_t maxEntries = kMaxEntries)
        : directory_(std::move(directory)), maxEntries_(maxEntries) {}

    [[nodiscard]] static bool validKey(std::string_view key);
    [[nodiscard]] NativeConsoleStorageError set(std::string_view key, std::string_view value) const;
    void remove(std::string_view key) const;
    [[nodiscard]] std::optional<std::string> get(std::string_view key) const;

private:
    struct Usage {
        std::uint64_t bytes = 0; // key and value bytes of every entry
        std::uint64_t entries = 0;
    };
    // What an entry of the directory costs, if `key` names one.
    [[nodiscard]] std::optional<std::uint64_t> entryBytes(std::string_view key) const;
    // The totals, scanned from the directory on first use; call with the mutex held.
    Usage& usage() const;

    std::filesystem::path directory_;
    std::uint64_t maxEntries_;
    mutable std::mutex mutex_;
    mutable std::optional<Usage> usage_;
};

} // namespace tovarin::game_host

#pragma once

// The persistent key-value store behind the native console surface: one file per key in one
// directory, values of at most 256 KiB, and at most 5 MiB of values in all (the web's usual
// per-origin figure), so a game cannot fill the disk through its keys. Owner thread; no cache.

#include <cstdint>
#include <filesystem>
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

    explicit NativeConsoleStorage(std::filesystem::path directory) : directory_(std::move(directory)) {}

    [[nodiscard]] static bool validKey(std::string_view key);
    [[nodiscard]] NativeConsoleStorageError set(std::string_view key, std::string_view value) const;
    void remove(std::string_view key) const;
    [[nodiscard]] std::optional<std::string> get(std::string_view key) const;

private:
    // Bytes held by the directory's regular files other than `except`.
    [[nodiscard]] std::uint64_t usedBytes(std::string_view except) const;

    std::filesystem::path directory_;
};

} // namespace tovarin::game_host

/*
 * Stores string values on disk, one regular file per key, placed directly in one directory and
 * named after the key. Writing, reading and removing all begin with the same key check, and a
 * write also has to fit a byte and entry quota. The totals behind that quota are built by a
 * directory scan on first need and then adjusted by each successful write or removal, all under
 * the mutex. Reading takes no lock and judges the file by itself.
 */
#include "tovarin/game_host/NativeConsoleStorage.h"

#include "os/AtomicFile.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace tovarin::game_host {

std::string_view nativeConsoleStorageErrorMessage(NativeConsoleStorageError error) {
    switch (error) {
    case NativeConsoleStorageError::InvalidKey:
        return "persistent storage key is invalid";
    case NativeConsoleStorageError::ValueTooLarge:
        return "persistent storage value exceeds 256 KiB";
    case NativeConsoleStorageError::DirectoryUnavailable:
        return "persistent storage directory is unavailable";
    case NativeConsoleStorageError::PublishFailed:
        return "persistent storage publish failed";
    case NativeConsoleStorageError::QuotaExceeded:
        return "persistent storage quota exceeded";
    default:
        return "";
    }
}

// Path separators are not in the allowed set and "." and ".." are refused, so directory_ / key
// always names a direct child of the directory. "a/b" fails on the slash, while "save.1" passes.
bool NativeConsoleStorage::validKey(std::string_view key) {
    if (key.empty() || key.size() > 128 || key == "." || key == "..") {
        return false;
    }
    for (const char c : key) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '.' || c == '_';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

// An entry is charged for its name as well as its content: key "save" with a 10-byte file counts
// as 14. The status call does not follow links, so a symlink is no entry, just like a missing
// file. When the size can't be read, the name alone is charged.
std::optional<std::uint64_t> NativeConsoleStorage::entryBytes(std::string_view key) const {
    std::error_code error;
    const std::filesystem::path path = directory_ / std::string(key);
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) {
        return std::nullopt;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? key.size() : key.size() + size;
}

// Must run with the mutex held, since it fills the cached totals. The scan is done once, so files
// changed by other means afterwards go unnoticed. Names that fail the key check are not counted,
// and a scan error ends the loop with what was found so far.
NativeConsoleStorage::Usage& NativeConsoleStorage::usage() const {
    if (!usage_) {
        Usage found;
        std::error_code error;
        for (std::filesystem::directory_iterator it(directory_, error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (!validKey(name)) {
                continue;
            }
            if (const std::optional<std::uint64_t> bytes = entryBytes(name)) {
                found.bytes += *bytes;
                ++found.entries;
            }
        }
        usage_ = found;
    }
    return *usage_;
}

NativeConsoleStorageError NativeConsoleStorage::set(std::string_view key, std::string_view value) const {
    if (!validKey(key)) {
        return NativeConsoleStorageError::InvalidKey;
    }
    if (value.size() > kMaxValueBytes) {
        return NativeConsoleStorageError::ValueTooLarge;
    }
    std::error_code error;
    std::filesystem::create_directories(directory_, error);
    if (error || !std::filesystem::is_directory(directory_, error)) {
        return NativeConsoleStorageError::DirectoryUnavailable;
    }
    const std::lock_guard lock(mutex_);
    Usage& used = usage();
    const std::optional<std::uint64_t> previous = entryBytes(key);
    // A write replaces the old entry, so that one is taken out first: with 100 bytes used and an
    // old entry of 14, a new one of 20 gives 86 + 20 = 106. The min keeps the unsigned subtraction
    // from wrapping when the file has outgrown the cached total.
    const std::uint64_t others = used.bytes - std::min(used.bytes, previous.value_or(0));
    const std::uint64_t otherEntries = used.entries - (previous && used.entries > 0 ? 1 : 0);
    const std::uint64_t bytes = key.size() + value.size();
    if (others + bytes > kQuotaBytes || otherEntries + 1 > maxEntries_) {
        return NativeConsoleStorageError::QuotaExceeded;
    }
    if (!os::writeTextFileAtomically(directory_ / std::string(key), value).has_value()) {
        return NativeConsoleStorageError::PublishFailed;
    }
    // Updated only after the write succeeded, so a refused or failed one leaves the totals as they
    // were.
    used.bytes = others + bytes;
    used.entries = otherEntries + 1;
    return NativeConsoleStorageError::None;
}

void NativeConsoleStorage::remove(std::string_view key) const {
    if (!validKey(key)) {
        return;
    }
    const std::filesystem::path path = directory_ / std::string(key);
    const std::lock_guard lock(mutex_);
    const std::optional<std::uint64_t> previous = entryBytes(key);
    std::error_code error;
    // With no totals built yet there is nothing to adjust, because the later scan won't find the
    // file.
    if (previous && std::filesystem::remove(path, error) && usage_) {
        usage_->bytes -= std::min(usage_->bytes, *previous);
        usage_->entries -= usage_->entries > 0 ? 1 : 0;
    }
}

std::optional<std::string> NativeConsoleStorage::get(std::string_view key) const {
    if (!validKey(key)) {
        return std::nullopt;
    }
    const std::filesystem::path path = directory_ / std::string(key);
    // The size is checked before anything is read.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > kMaxValueBytes) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        return std::nullopt;
    }
    std::string value(static_cast<std::size_t>(size), '\0');
    in.read(value.data(), static_cast<std::streamsize>(value.size()));
    // A file that shrank since the size check is returned at the length really read.
    value.resize(static_cast<std::size_t>(in.gcount()));
    if (in.peek() != std::char_traits<char>::eof()) {
        return std::nullopt; // grew while it was read
    }
    return value;
}

} // namespace tovarin::game_host

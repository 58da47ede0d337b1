/*
 * Keeps the local-storage text in memory and writes it to a JSON file from a background thread.
 * update() replaces the snapshot and marks it pending; run() waits for a pause in the changes,
 * copies the text and calls publish() with the mutex released. A revision counter tells whether
 * the text changed during the write, and one condition variable serves both the writer and callers
 * blocked in flush(). With an empty directory the class works from memory alone.
 */
#include "tovarin/game_host/WebStoragePersistence.h"

#include "os/AtomicFile.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <fstream>
#include <sstream>

namespace tovarin::game_host {
namespace {

// Equals 32 MiB. It is checked against the file's size before reading, so an oversized save is
// refused without being loaded; a file of exactly this size still passes.
constexpr std::uintmax_t kFileLimit = 33'554'432;

} // namespace

WebStoragePersistence::WebStoragePersistence(std::filesystem::path directory) {
    if (!directory.empty()) {
        file_ = directory / "local-storage.json";
        std::error_code error;
        const auto status = std::filesystem::status(file_, error);
        if (std::filesystem::exists(status)) {
            if (std::filesystem::file_size(file_) > kFileLimit) {
                throw std::runtime_error("storage file exceeds limit");
            }
            std::ifstream in(file_, std::ios::binary);
            if (!in.is_open()) {
                throw std::runtime_error("storage file is unreadable");
            }
            std::ostringstream bytes;
            bytes << in.rdbuf();
            // Malformed JSON throws, and comments count as malformed. The at() calls below throw
            // for a missing key, so damage of either sort reaches the caller as an exception.
            const nlohmann::json envelope = nlohmann::json::parse(bytes.str(), nullptr, true, false);
            const nlohmann::json& version = envelope.at("version");
            const nlohmann::json& data = envelope.at("data");
            if (!version.is_number() || version != 1 || !data.is_string()) {
                throw std::runtime_error("invalid storage envelope");
            }
            snapshot_ = data.get<std::string>();
        }
    }
    // The thread starts last, once the snapshot is loaded. A throw above therefore leaves no
    // joinable thread behind, whose destruction would end the process.
    writer_ = std::thread([this] { run(); });
}

WebStoragePersistence::~WebStoragePersistence() {
    {
        const std::lock_guard lock(mutex_);
        flushRequested_ = true;
        stopRequested_ = true;
        // A write that failed earlier left dirty_ set but pending_ clear. Setting pending_ again
        // gives that text one last attempt before run() sees the stop request.
        if (dirty_) {
            pending_ = true;
        }
    }
    wake_.notify_all();
    writer_.join();
}

// Opens the store even when the save cannot be read. The bad file is renamed with a millisecond
// stamp and a new store starts empty in the same directory.
std::unique_ptr<WebStoragePersistence> WebStoragePersistence::openKeepingBadSaves(const std::filesystem::path& directory) {
    try {
        return std::make_unique<WebStoragePersistence>(directory);
    } catch (const std::exception& error) {
        const std::filesystem::path file = directory / "local-storage.json";
        const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        std::filesystem::path aside = file;
        aside += ".unreadable-" + std::to_string(stamp);
        std::error_code moveError;
        std::filesystem::rename(file, aside, moveError);
        if (moveError) {
            // Not movable: keep it where it is and run from memory, so it is never overwritten.
            spdlog::warn("localStorage save unreadable and kept in place | path={} error={} moveError={}",
                         file.string(), error.what(), moveError.message());
            return std::make_unique<WebStoragePersistence>(std::filesystem::path());
        }
        spdlog::warn("localStorage save unreadable, set aside | path={} keptAt={} error={}", file.string(),
                     aside.string(), error.what());
        return std::make_unique<WebStoragePersistence>(directory);
    }
}

std::string WebStoragePersistence::snapshot() const {
    const std::lock_guard lock(mutex_);
    return snapshot_;
}

void WebStoragePersistence::update(std::string text) {
    {
        const std::lock_guard lock(mutex_);
        snapshot_ = std::move(text);
        ++revision_;
        dirty_ = true;
        lastChangeAt_ = std::chrono::steady_clock::now();
        // Only the first change of a batch sets firstChangeAt_. Later ones leave it alone, so the
        // two-second cap in run() is counted from the oldest change.
        if (!pending_) {
            firstChangeAt_ = lastChangeAt_;
        }
        pending_ = true;
    }
    wake_.notify_all();
}

void WebStoragePersistence::resetKeepingRefused() {
    const std::lock_guard lock(mutex_);
    snapshot_ = "[]";
    // Raising the revision makes a write already under way count as outdated, so run() will not
    // touch the flags cleared here when it finishes.
    ++revision_;
    pending_ = false;
    dirty_ = false;
    std::error_code error;
    if (file_.empty() || !std::filesystem::exists(file_, error)) {
        return;
    }
    const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    std::filesystem::path aside = file_;
    aside += ".refused-" + std::to_string(stamp);
    std::filesystem::rename(file_, aside, error);
    if (error) {
        spdlog::warn("localStorage save refused and kept in place | path={} moveError={}", file_.string(), error.message());
        // Without a path publish() writes nothing, so later updates cannot overwrite the refused
        // save and live in memory only.
        file_.clear();
        return;
    }
    spdlog::warn("localStorage save refused, set aside | path={} keptAt={}", file_.string(), aside.string());
}

// Blocks until the writer has tried to write the newest text. A failed attempt ends the wait too
// and leaves dirty_ set, so the next flush() tries again.
void WebStoragePersistence::flush() {
    std::unique_lock lock(mutex_);
    if (!pending_ && dirty_) {
        pending_ = true;
        firstChangeAt_ = lastChangeAt_ = std::chrono::steady_clock::now();
    }
    if (!pending_) {
        return;
    }
    flushRequested_ = true;
    wake_.notify_all();
    wake_.wait(lock, [this] { return !pending_; });
}

void WebStoragePersistence::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The stop request is looked at only when nothing is pending, so the destructor's join
        // waits for the last write attempt.
        while (!pending_) {
            if (stopRequested_) {
                return;
            }
            wake_.wait(lock);
        }
        if (!flushRequested_ && !stopRequested_) {
            // The write waits for 250 ms of quiet but at most 2 s from the first change. Changes
            // at 0, 100 and 200 ms give min(2000, 450), so it is due at 450 ms; with a change
            // every 100 ms it is due at 2000 ms. Each wake-up goes round the loop, because a newer
            // change may have moved the deadline.
            const auto deadline = std::min(firstChangeAt_ + std::chrono::seconds(2),
                                           lastChangeAt_ + std::chrono::milliseconds(250));
            if (deadline > std::chrono::steady_clock::now()) {
                wake_.wait_until(lock, deadline);
                continue;
            }
        }
        const std::string text = snapshot_;
        const std::uint64_t revision = revision_;
        // The disk write runs unlocked, so update() and snapshot() need not wait for it.
        lock.unlock();
        const bool written = publish(text);
        lock.lock();
        // If the text changed during the write, pending_ and flushRequested_ stay as they are and
        // the loop goes on with the newer text.
        if (revision == revision_) {
            pending_ = false;
            flushRequested_ = false;
            dirty_ = !written;
        }
        wake_.notify_all();
    }
}

// Failures, thrown or returned, are logged and reported as false: an exception leaving the writer
// thread would end the process.
bool WebStoragePersistence::publish(const std::string& text) {
    if (file_.empty()) {
        return true;
    }
    try {
        std::filesystem::create_directories(file_.parent_path());
        nlohmann::ordered_json envelope;
        envelope["data"] = text;
        envelope["version"] = 1;
        const auto written = os::writePrivateTextFileDurably(file_, envelope.dump());
        if (!written.has_value()) {
            spdlog::warn("localStorage publish failed | {}", written.error().message());
            return false;
        }
        return true;
    } catch (const std::exception& error) {
        spdlog::warn("localStorage publish failed | path={} error={}", file_.string(), error.what());
        return false;
    }
}

} // namespace tovarin::game_host

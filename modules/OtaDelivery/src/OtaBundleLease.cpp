/*
 * Marks a bundle tree as in use by holding an exclusive flock on a file under the state root, and
 * answers whether such a lock is held. The lock is the mark, not the file: it goes when the
 * holder's process ends, so a leftover file counts for nothing and the next check that meets it
 * deletes it. A lease lasts as long as its object, whose destructor deletes the file and closes
 * the descriptor.
 */
#include "tovarin/ota_delivery/OtaBundleLease.h"

#include "os/ProcessIdentity.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <unistd.h>

namespace tovarin::ota_delivery {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLeaseSuffix = ".lease";

// Exactly 64 lowercase hex digits, so the identity adds no dot or slash to the file name built
// from it.
bool validIdentity(std::string_view identity) {
    if (identity.size() != 64) return false;
    for (char c : identity) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

} // namespace

fs::path otaBundleLeaseRoot(const fs::path& stateRoot) { return stateRoot / "ota" / "leases"; }

std::unique_ptr<OtaBundleLease> OtaBundleLease::take(const fs::path& stateRoot, std::string_view identity) {
    if (stateRoot.empty() || !validIdentity(identity)) return nullptr;
    // Shared by the whole process, so leases taken at once on one identity still get different
    // names, such as 4711-0 and 4711-1.
    static std::atomic<std::uint64_t> serial{0};
    const fs::path root = otaBundleLeaseRoot(stateRoot);
    std::error_code error;
    fs::create_directories(root, error);
    if (error) {
        spdlog::warn("Could not mark a bundle tree in use | identity={} error={}", identity, error.message());
        return nullptr;
    }
    const std::string unique = std::to_string(os::ownProcessId()) + "-" + std::to_string(serial++);
    // Locked under a name no checker reads, then renamed into place: a checker never meets the
    // file before its lock is held.
    const fs::path pending = root / ("." + unique + ".taking");
    const fs::path path = root / (std::string(identity) + "." + unique + std::string(kLeaseSuffix));
    const int descriptor = ::open(pending.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        spdlog::warn("Could not mark a bundle tree in use | identity={} errno={}", identity, errno);
        return nullptr;
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 || ::rename(pending.c_str(), path.c_str()) != 0) {
        spdlog::warn("Could not mark a bundle tree in use | identity={} errno={}", identity, errno);
        ::unlink(pending.c_str());
        ::close(descriptor);
        return nullptr;
    }
    return std::unique_ptr<OtaBundleLease>(new OtaBundleLease(descriptor, path));
}

OtaBundleLease::~OtaBundleLease() {
    // Removed while still locked, so that no checker takes a lease file that is about to go.
    ::unlink(path_.c_str());
    ::close(descriptor_);
}

bool otaBundleLeased(const fs::path& stateRoot, std::string_view identity) {
    if (!validIdentity(identity)) return false;
    const std::string prefix = std::string(identity) + ".";
    bool leased = false;
    std::error_code error;
    for (fs::directory_iterator walk(otaBundleLeaseRoot(stateRoot), error), end; !error && walk != end;
         walk.increment(error)) {
        const std::string name = walk->path().filename().string();
        if (name.starts_with(".") && name.ends_with(".taking")) {
            // A taker that ended between creating its file and renaming it.
            std::uint64_t pid = 0;
            // Starts past the leading dot: ".4711-3.taking" gives pid 4711, while `at` stays 1
            // when no digit follows.
            std::size_t at = 1;
            while (at < name.size() && name[at] >= '0' && name[at] <= '9') pid = pid * 10 + static_cast<std::uint64_t>(name[at++] - '0');
            // This process's own pending files are left alone, since another thread may be between
            // the create and the rename.
            if (at > 1 && pid != os::ownProcessId() && !os::processExists(pid)) ::unlink(walk->path().c_str());
            continue;
        }
        if (!name.starts_with(prefix) || !name.ends_with(kLeaseSuffix)) continue;
        const int descriptor = ::open(walk->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (descriptor < 0) continue; // gone already
        // flock belongs to the open file, not to the process, so a lease held by this very process
        // refuses this second descriptor as well.
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
            // Nobody holds it: the leftover of a holder that ended.
            ::unlink(walk->path().c_str());
        } else if (errno == EWOULDBLOCK) {
            leased = true;
        }
        ::close(descriptor);
        if (leased) break;
    }
    return leased;
}

} // namespace tovarin::ota_delivery

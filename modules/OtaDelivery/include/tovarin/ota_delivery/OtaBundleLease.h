#pragma once

// Marks a delivered bundle tree as in use, across every process that shares the delivery state:
// a lease is a file under <stateRoot>/ota/leases, named after the tree's identity, that its holder
// keeps locked (flock) while the tree is in use. The kernel drops the lock of a process that ends
// in any way, so a lease never outlives its holder; an unlocked lease file is a leftover and goes.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tovarin::ota_delivery {

[[nodiscard]] std::filesystem::path otaBundleLeaseRoot(const std::filesystem::path& stateRoot);

class OtaBundleLease {
public:
    // A lease on `identity` (64 lowercase hex digits); null when none could be taken.
    [[nodiscard]] static std::unique_ptr<OtaBundleLease> take(const std::filesystem::path& stateRoot,
                                                              std::string_view identity);
    ~OtaBundleLease();
    OtaBundleLease(const OtaBundleLease&) = delete;
    OtaBundleLease& operator=(const OtaBundleLease&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    OtaBundleLease(int descriptor, std::filesystem::path path) : descriptor_(descriptor), path_(std::move(path)) {}

    int descriptor_ = -1;
    std::filesystem::path path_;
};

// True while any process holds a lease on `identity`; removes the lease files nobody holds.
[[nodiscard]] bool otaBundleLeased(const std::filesystem::path& stateRoot, std::string_view identity);

} // namespace tovarin::ota_delivery

#include "rhi/DriverShaderStamp.h"

#include <spdlog/spdlog.h>

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <unistd.h>

namespace rhi::detail {

namespace {
// An identity is a line of names and digests; anything longer is not a stamp of ours.
constexpr std::uintmax_t kMaxStampBytes = 4096;
} // namespace

std::filesystem::path driverShaderStampPath(const std::filesystem::path& driverCacheDir) {
    if (driverCacheDir.empty()) {
        return {};
    }
    return driverCacheDir / "tovarin" / "driver-shaders";
}

bool driverShaderStampMatches(const std::filesystem::path& stamp, std::string_view identity) {
    if (stamp.empty() || identity.empty()) {
        return false;
    }
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(stamp, error);
    if (error || size != identity.size() || size > kMaxStampBytes) {
        return false;
    }
    std::ifstream in(stamp, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return in.good() || in.eof() ? text == identity : false;
}

void writeDriverShaderStamp(const std::filesystem::path& stamp, std::string_view identity) noexcept {
    if (stamp.empty() || identity.empty() || identity.size() > kMaxStampBytes) {
        return;
    }
    try {
        std::error_code error;
        std::filesystem::create_directories(stamp.parent_path(), error);
        if (error) {
            spdlog::debug("driver shader stamp | cannot make {}: {}", stamp.parent_path().string(),
                          error.message());
            return;
        }
        std::filesystem::path temporary = stamp;
        temporary += ".tmp-" + std::to_string(::getpid());
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(identity.data(), static_cast<std::streamsize>(identity.size()));
            out.close();
            if (!out) {
                std::filesystem::remove(temporary, error);
                spdlog::debug("driver shader stamp | cannot write {}", temporary.string());
                return;
            }
        }
        std::filesystem::rename(temporary, stamp, error);
        if (error) {
            std::filesystem::remove(temporary, error);
            spdlog::debug("driver shader stamp | cannot place {}", stamp.string());
        }
    } catch (const std::exception& failure) {
        spdlog::debug("driver shader stamp | {}", failure.what());
    }
}

} // namespace rhi::detail

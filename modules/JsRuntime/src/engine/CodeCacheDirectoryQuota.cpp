#include "tovarin/js_runtime/detail/CodeCacheDirectoryQuota.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace tovarin::js_runtime::detail {
namespace {

struct Candidate {
    std::filesystem::path path;
    std::uint64_t size = 0; // bytes
    std::filesystem::file_time_type::rep writeTime = 0;
};

} // namespace

void enforceDirectoryQuota(const std::filesystem::path& directory, const std::filesystem::path& extension,
                           std::uint64_t maxBytes, const std::filesystem::path& keep) noexcept {
    try {
        namespace fs = std::filesystem;
        std::vector<Candidate> candidates;
        std::uint64_t total = 0;

        // One listing; entries that cannot be judged are skipped, a failing listing ends early.
        std::error_code error;
        fs::directory_iterator entry(directory, error);
        if (!error) {
            for (fs::directory_iterator end; entry != end;) {
                const bool regular = entry->is_regular_file(error); // follows links
                if (!error && regular && entry->path().extension() == extension) {
                    const std::uint64_t size = entry->file_size(error);
                    if (!error) {
                        const fs::file_time_type writeTime = entry->last_write_time(error);
                        if (!error) {
                            total += size;
                            candidates.push_back(Candidate{entry->path(), size, writeTime.time_since_epoch().count()});
                        }
                    }
                }
                entry.increment(error);
                if (error) {
                    break;
                }
            }
        }

        if (total <= maxBytes) {
            return;
        }
        // Oldest first, and only as many as needed.
        std::sort(candidates.begin(), candidates.end(),
                  [](const Candidate& a, const Candidate& b) { return a.writeTime < b.writeTime; });
        for (const Candidate& candidate : candidates) {
            if (total <= maxBytes) {
                break;
            }
            if (candidate.path == keep) {
                continue;
            }
            std::error_code removeError;
            // A file another pass or a reader removed first reports false and is not counted twice.
            if (fs::remove(candidate.path, removeError) && !removeError) {
                total -= candidate.size;
            }
        }
    } catch (...) {
        // Allocation failures end the pass; the cache stays usable, only above its quota.
    }
}

} // namespace tovarin::js_runtime::detail

/*
 * Serves the content of one installed bundle, optionally joined by externally mounted files, and
 * answers fetch-style lookups against it. The Impl constructor merges both kinds into one
 * descriptor table with path indexes that stay fixed afterwards, so lookups need no lock. A
 * request takes two steps: detail::lookup turns a URL and method into status, headers and a body
 * path, and read later turns that body path into bytes. Bundle files (origin 0) go through the
 * verified-once reader and its stamp cache; mounted files (origin 1) go through readExternal,
 * which rechecks identity, size and digest and charges a session budget.
 */
#include "PackagedContentSourceImpl.h"
#include "os/Sha256.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <new>
#include <spdlog/spdlog.h>
#include <stdexcept>

namespace tovarin::bundle_loader {
namespace {

constexpr std::string_view kListPath = "/__game-assets/list";
constexpr std::string_view kFilePath = "/__game-assets/file";
constexpr std::string_view kRetailScriptPath = "/__game-assets/retail-ai-script-source";
constexpr std::string_view kRetailDataPath = "/__game-assets/retail-ai-data-source";
constexpr std::string_view kAbsentBody = "Not found";
constexpr std::string_view kPlainTextMime = "text/plain; charset=utf-8";
// Floor of the session budget, so that a small mount can still be read many times: 1 MiB declared
// would give 8 MiB by the factor of eight, and gets 64 MiB.
constexpr std::uint64_t kMinimumReadBudget = 64ull * 1024 * 1024;
constexpr std::size_t kExternalReadChunk = 4 * 1024 * 1024;
// A bundle file changed this recently is verified on every read: a write already
// under way when its times were set could still be landing.
constexpr std::chrono::seconds kVerifiedFileSettleTime{1};

std::shared_ptr<const std::vector<std::byte>> bytesOf(std::string_view text) {
    const auto* begin = reinterpret_cast<const std::byte*>(text.data());
    return std::make_shared<const std::vector<std::byte>>(begin, begin + text.size());
}

// Renders the paths as a JSON array of strings, so two paths a and b give ["a","b"] and no paths
// give []. Quotes and backslashes get a backslash in front; other characters are copied as they
// are.
std::string listingOf(const std::vector<std::string>& paths) {
    std::string out = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i != 0)
            out.push_back(',');
        out.push_back('"');
        for (const char c : paths[i]) {
            if (c == '"' || c == '\\')
                out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('"');
    }
    out.push_back(']');
    return out;
}

// Compares all three words, because a file id identifies a file only within its device.
bool sameIdentity(const os::SecureFileInfo& info, const std::uint64_t (&identity)[3]) noexcept {
    return info.device == identity[0] && info.fileId[0] == identity[1] && info.fileId[1] == identity[2];
}

} // namespace

// Takes over the handles and file records, then builds the tables that the lookups use.
// declared[i] must belong to files[i], since the two are paired by position alone.
PackagedContentSource::Impl::Impl(std::shared_ptr<const InstalledBundle> bundleIn, os::SecureHandle rootIn,
                                  std::vector<MountedFile> files, std::vector<std::string> declared)
    : bundle(std::move(bundleIn)), root(std::move(rootIn)), mountedFiles(std::move(files)),
      declaredPaths(std::move(declared)) {
    const auto contents = bundle->contents();
    descriptors.reserve(contents.size() + mountedFiles.size());
    for (const auto& entry : contents)
        descriptors.push_back({entry.path, entry.bytes, entry.mime, 0});
    std::uint64_t declaredBytes = 0;
    for (std::size_t i = 0; i < mountedFiles.size(); ++i) {
        descriptors.push_back({mountedFiles[i].path, mountedFiles[i].bytes, "application/octet-stream", 1});
        declaredBytes += mountedFiles[i].bytes;
    }
    // The keys are views into descriptors[i].path, so the index is built only once the table is
    // complete and the table must not change later. emplace keeps the first entry for a duplicate
    // path, and bundle entries come first, so a bundle file wins over a mounted file of the same
    // path.
    pathIndex.reserve(descriptors.size());
    for (std::size_t i = 0; i < descriptors.size(); ++i)
        pathIndex.emplace(descriptors[i].path, i);
    // Mounted descriptors follow the bundle's, so file i sits at contents.size() + i: with 100
    // bundle entries, mounted file 2 is descriptor 102. mountedIndex gives the position in
    // mountedFiles instead, and declaredIndex is keyed by the path without the mount name.
    for (std::size_t i = 0; i < mountedFiles.size(); ++i) {
        mountedIndex.emplace(mountedFiles[i].path, i);
        if (i < declaredPaths.size())
            declaredIndex.emplace(declaredPaths[i], contents.size() + i);
    }
    const std::string listing = listingOf(declaredPaths);
    listingBytes = bytesOf(listing);
    absentBytes = bytesOf(kAbsentBody);
    // Without a mount there are no reserved rows, so lookupReserved finds nothing. The file
    // endpoint has no row of its own because it answers with the descriptor of the file its query
    // names.
    if (!mountedFiles.empty()) {
        reserved.push_back({std::string(kListPath), listing.size(), "application/json", 1});
        reserved.push_back(
            {std::string(kRetailScriptPath), kAbsentBody.size(), std::string(kPlainTextMime), 1});
        reserved.push_back(
            {std::string(kRetailDataPath), kAbsentBody.size(), std::string(kPlainTextMime), 1});
    }
    // Saturating: a declaration near 2^64 bytes must not wrap to a small budget.
    const std::uint64_t eightTimes = declaredBytes > UINT64_MAX / 8 ? UINT64_MAX : declaredBytes * 8;
    // Declared files of 10 MiB give a budget of 80 MiB, that is eight full reads of the mount.
    readBudget = std::max(eightTimes, kMinimumReadBudget);
    if (!mountedFiles.empty()) {
        spdlog::info("external mount prepared | files={} declaredBytes={} readBudget={} index={}",
                     mountedFiles.size(), declaredBytes, readBudget, listing.size());
    }
}

BundleReadError PackagedContentSource::Impl::ioFailure(const MountedFile& file, std::string message) {
    return {BundleReadErrorKind::io, file.path, std::move(message)};
}

BundleReadError PackagedContentSource::Impl::integrityFailure(const MountedFile& file, std::string message) {
    return {BundleReadErrorKind::integrity, file.path, std::move(message)};
}

// Reserved endpoints are answered from buffers built at construction, ahead of the path index.
// Those buffers are shared between callers, hence the false flag. Any other path must be in the
// index, otherwise the result is notListed.
os::Expected<PackagedContentBytes, BundleReadError>
PackagedContentSource::Impl::read(std::string_view path) const {
    if (path == kListPath && listingBytes)
        return PackagedContentBytes{listingBytes, false};
    if ((path == kRetailScriptPath || path == kRetailDataPath) && absentBytes) {
        return PackagedContentBytes{absentBytes, false};
    }
    const auto found = pathIndex.find(path);
    if (found == pathIndex.end()) {
        return os::Unexpected(BundleReadError{BundleReadErrorKind::notListed, std::string(path),
                                              "Content is not listed by the installed game manifest"});
    }
    const PackagedContentDescriptor& descriptor = descriptors[found->second];
    if (descriptor.origin == 0) {
        std::optional<FileStamp> verified;
        {
            // The stamp is copied out so that the mutex is not held during file access; reads of
            // different bundle files do not wait for each other here.
            const std::lock_guard lock(verifiedMutex);
            if (const auto known = verifiedFiles.find(found->second); known != verifiedFiles.end())
                verified = known->second;
        }
        auto read = readContentVerifiedOnce(*bundle, path, verified, kVerifiedFileSettleTime);
        {
            // A successful read with a stamp renews the entry. A failure, or a read that yields no
            // stamp, removes it, so the next read passes no stamp and cannot rely on an earlier
            // verification.
            const std::lock_guard lock(verifiedMutex);
            if (read && read->stamp)
                verifiedFiles.insert_or_assign(found->second, *read->stamp);
            else
                verifiedFiles.erase(found->second);
        }
        if (!read)
            return os::Unexpected(std::move(read).error());
        return PackagedContentBytes{std::move(read->bytes), false};
    }
    // at() cannot miss here: a descriptor with a nonzero origin was added from mountedFiles, whose
    // paths are all keys of mountedIndex.
    return readExternal(mountedFiles[mountedIndex.at(path)]);
}

os::Expected<PackagedContentBytes, BundleReadError>
PackagedContentSource::Impl::readExternal(const MountedFile& file) const {
    // Reads of one mounted file run one after another, while different files may be read in
    // parallel. The budget mutex is taken inside this lock and never the other way round. The
    // clock starts after the lock, so the logged time leaves out the wait for it.
    const std::lock_guard fileLock(*file.readMutex);
    const auto started = std::chrono::steady_clock::now();
    {
        const std::lock_guard budgetLock(budgetMutex);
        // The remainder is compared instead of a sum, which could overflow; the first test keeps
        // the subtraction from going below zero. With 64 MiB of budget and 60 MiB served, a 5 MiB
        // file is refused because only 4 MiB remain. The charge is made before the read, so
        // parallel readers cannot spend the same remainder, and it stays when the read fails.
        if (servedBytes >= readBudget || file.bytes > readBudget - servedBytes) {
            return os::Unexpected(
                ioFailure(file, "External content read budget for this session is exhausted"));
        }
        servedBytes += file.bytes;
    }

    // These checks use the open handle, not the path, and compare it with what was recorded at
    // preparation. They come before the allocation so that a changed file costs no memory.
    const auto before = os::querySecureFile(file.handle);
    if (!before)
        return os::Unexpected(ioFailure(file, before.error().message));
    if (!before->isRegular || before->isLinkEntry) {
        return os::Unexpected(integrityFailure(file, "Mounted file is no longer an ordinary regular file"));
    }
    if (before->linkCount > 1) {
        return os::Unexpected(integrityFailure(file, "Mounted file gained a second directory entry"));
    }
    if (!sameIdentity(*before, file.identity)) {
        return os::Unexpected(integrityFailure(file, "Mounted file identity changed after preparation"));
    }
    if (before->size != file.bytes) {
        return os::Unexpected(
            integrityFailure(file, "Mounted file size no longer matches its declared byte count"));
    }

    // The real size matched the declaration just above, so this allocation is
    // bounded by a file that exists; a failure is still an error, not a crash.
    std::shared_ptr<std::vector<std::byte>> buffer;
    try {
        buffer = std::make_shared<std::vector<std::byte>>(static_cast<std::size_t>(file.bytes));
    } catch (const std::bad_alloc&) {
        return os::Unexpected(ioFailure(file, "Not enough memory to read the mounted file"));
    } catch (const std::length_error&) {
        return os::Unexpected(ioFailure(file, "Not enough memory to read the mounted file"));
    }
    os::Sha256 digest;
    std::uint64_t offset = 0;
    // A short read is fine: the offset advances by what arrived and the digest takes just those
    // bytes. A 10 MiB file is asked for in pieces of 4, 4 and 2 MiB. An empty file skips the loop,
    // but its digest is still compared below.
    while (offset < file.bytes) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kExternalReadChunk, file.bytes - offset));
        const std::span<std::byte> chunk(buffer->data() + offset, want);
        const auto count = os::readSecureFileAt(file.handle, offset, chunk);
        if (!count)
            return os::Unexpected(ioFailure(file, count.error().message));
        if (*count == 0) {
            return os::Unexpected(BundleReadError{BundleReadErrorKind::integrity, file.path,
                                                  "Mounted file ended before its declared byte count"});
        }
        digest.update(chunk.first(*count));
        offset += *count;
    }
    std::array<std::byte, 1> probe{};
    // One byte is requested at the declared end. Getting it means the file is longer than
    // declared, which the loop cannot notice because it stops at file.bytes.
    const auto beyond = os::readSecureFileAt(file.handle, file.bytes, probe);
    if (!beyond)
        return os::Unexpected(ioFailure(file, beyond.error().message));
    if (*beyond != 0) {
        return os::Unexpected(integrityFailure(file, "Mounted file grew past its declared byte count"));
    }
    // Compared as text, so the stored digest must be in the same form that finish() returns.
    if (digest.finish() != file.sha256) {
        return os::Unexpected(integrityFailure(file, "Mounted file bytes do not match the declared SHA-256"));
    }
    // The first query describes the file only as it was before the read. This one repeats the
    // comparison so that a size, link or type change in between rejects the bytes already read.
    const auto after = os::querySecureFile(file.handle);
    if (!after)
        return os::Unexpected(ioFailure(file, after.error().message));
    if (!sameIdentity(*after, file.identity) || after->size != file.bytes || after->linkCount > 1 ||
        !after->isRegular || after->isLinkEntry) {
        return os::Unexpected(integrityFailure(file, "Mounted file changed while it was being read"));
    }

    std::uint64_t served = 0;
    {
        const std::lock_guard budgetLock(budgetMutex);
        served = servedBytes;
    }
    const double elapsedMs = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                     std::chrono::steady_clock::now() - started)
                                                     .count()) /
                             1'000'000.0;
    spdlog::info("external mount read | path='{}' bytes={} elapsedMs={:.2f} served={} budget={}", file.path,
                 file.bytes, elapsedMs, served, readBudget);
    // The buffer was allocated for this call and is kept nowhere else, which is what the true flag
    // tells the caller.
    return PackagedContentBytes{std::move(buffer), true};
}

PackagedContentSource::PackagedContentSource(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
PackagedContentSource::~PackagedContentSource() = default;

const std::shared_ptr<const InstalledBundle>& PackagedContentSource::bundle() const noexcept {
    return m_impl->bundle;
}
bool PackagedContentSource::hasExternalMount() const noexcept {
    return !m_impl->mountedFiles.empty();
}
std::size_t PackagedContentSource::externalFileCount() const noexcept {
    return m_impl->mountedFiles.size();
}
std::uint64_t PackagedContentSource::readBudget() const noexcept {
    return m_impl->readBudget;
}

// The returned pointer refers into the descriptor table and is valid as long as this source lives;
// null means the path is not listed.
const PackagedContentDescriptor* PackagedContentSource::lookup(std::string_view path) const {
    const auto found = m_impl->pathIndex.find(path);
    return found == m_impl->pathIndex.end() ? nullptr : &m_impl->descriptors[found->second];
}

// Takes the path as declared, without the mount name, but the descriptor it returns carries the
// mounted path, which is the one read accepts.
const PackagedContentDescriptor* PackagedContentSource::lookupDeclaredExternal(std::string_view path) const {
    const auto found = m_impl->declaredIndex.find(path);
    return found == m_impl->declaredIndex.end() ? nullptr : &m_impl->descriptors[found->second];
}

const PackagedContentDescriptor* PackagedContentSource::lookupReserved(std::string_view path) const {
    for (const auto& descriptor : m_impl->reserved) {
        if (descriptor.path == path)
            return &descriptor;
    }
    return nullptr;
}

os::Expected<PackagedContentBytes, BundleReadError> PackagedContentSource::read(std::string_view path) const {
    return m_impl->read(path);
}

// Builds a source with no mounted files: the reserved endpoints stay unreachable through lookup,
// and only bundle content is served.
std::shared_ptr<const PackagedContentSource>
makePackagedContentSource(std::shared_ptr<const InstalledBundle> bundle) {
    if (!bundle)
        throw std::invalid_argument("Installed bundle is required for a packaged content source");
    return std::make_shared<const PackagedContentSource>(std::make_unique<PackagedContentSource::Impl>(
        std::move(bundle), os::SecureHandle{}, std::vector<MountedFile>{}, std::vector<std::string>{}));
}

namespace detail {
namespace {

struct ReservedRow {
    ReservedEndpoint endpoint;
    std::string_view path;
};
constexpr std::array<ReservedRow, 4> kReserved = {{
    {ReservedEndpoint::list, kListPath},
    {ReservedEndpoint::file, kFilePath},
    {ReservedEndpoint::retailAiScriptSource, kRetailScriptPath},
    {ReservedEndpoint::retailAiDataSource, kRetailDataPath},
}};

int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

PackagedResponse plainNotFound(const std::string& url) {
    PackagedResponse response;
    response.status = 404;
    response.statusText = "Not Found";
    response.url = url;
    return response;
}

// A HEAD answer keeps the type and length of the body it stands for, but leaves bodyPath empty, so
// there is nothing to read afterwards.
PackagedResponse fromDescriptor(const PackagedContentDescriptor& descriptor, std::int32_t status,
                                std::string statusText, std::string cacheControl, const std::string& url,
                                bool head) {
    PackagedResponse response;
    response.status = status;
    response.statusText = std::move(statusText);
    response.url = url;
    if (!head)
        response.bodyPath = descriptor.path;
    response.contentType = descriptor.mime;
    response.contentLength = descriptor.bytes;
    response.cacheControl = std::move(cacheControl);
    response.headOnly = head;
    return response;
}

} // namespace

std::optional<ReservedEndpoint> reservedEndpoint(std::string_view path) noexcept {
    for (const auto& row : kReserved) {
        if (row.path == path)
            return row.endpoint;
    }
    return std::nullopt;
}

// Accepts exactly one path parameter and returns nullopt for anything ambiguous, so one file
// cannot be named in several disguised ways. "?path=a%20b" gives "a b", while an empty value, a
// second parameter or a plus sign is refused.
std::optional<std::string> decodeQueryPath(std::string_view query) {
    constexpr std::string_view prefix = "?path=";
    if (!query.starts_with(prefix) || query.size() == prefix.size())
        return std::nullopt;
    const std::string_view value = query.substr(prefix.size());
    if (value.find_first_of("&;") != std::string_view::npos)
        return std::nullopt;
    std::string decoded;
    decoded.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '+')
            return std::nullopt;
        if (c == '%') {
            // Both digits must exist: "%41" at the end passes, since index 2 is inside a length of
            // 3, while "%4" fails.
            if (i + 2 >= value.size())
                return std::nullopt;
            const int high = hexValue(value[i + 1]);
            const int low = hexValue(value[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            c = static_cast<char>(high * 16 + low);
            // A slash is accepted only when written plainly; "%2F" would hide a path separator
            // from anyone reading the raw query.
            if (c == '/')
                return std::nullopt;
            i += 2;
        }
        const auto byte = static_cast<unsigned char>(c);
        // This runs on the decoded character, so escapes cannot bring in control or non-ASCII
        // bytes. Refusing a decoded percent sign means "%252F" fails as well, instead of leaving
        // "%2F" for a later decoder.
        if (byte >= 0x80 || byte < 0x20 || byte == 0x7F || c == '%' || c == ':' || c == '\\')
            return std::nullopt;
        decoded.push_back(c);
    }
    return decoded;
}

// Resolves the URL first and looks at the method second, so a refused URL is a FetchFailure even
// for a POST. A missing file or an unsupported method is not a failure but a normal response with
// status 404 or 405.
os::Expected<PackagedResponse, FetchFailure> lookup(const PackagedContentSource& source, std::string_view url,
                                                    std::string_view method, std::string_view credentials) {
    const InstalledBundle& bundle = *source.bundle();
    auto resolved = bundle.resolveUrl(url, credentials);
    std::optional<ReservedEndpoint> endpoint;
    if (!resolved) {
        std::optional<ResolvedPackagedUrl> retry;
        // Reserved endpoints are tried only after the bundle has refused the URL, so a URL the
        // bundle resolves takes precedence. If the normalized path is not reserved either, the
        // caller gets the bundle's original error.
        if (source.hasExternalMount()) {
            auto normalized = normalizePackagedUrl(url, bundle, credentials);
            if (normalized) {
                endpoint = reservedEndpoint(normalized->path);
                if (endpoint)
                    retry = std::move(*normalized);
            }
        }
        if (!retry) {
            return os::Unexpected(
                FetchFailure{resolved.error().message, resolved.error().url, "packaged-fetch-security"});
        }
        resolved = std::move(*retry);
    }
    const ResolvedPackagedUrl& r = *resolved;

    std::string upper(method);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    const bool head = upper == "HEAD";
    if (upper != "GET" && !head) {
        PackagedResponse response;
        response.status = 405;
        response.statusText = "Method Not Allowed";
        response.url = r.url;
        response.allow = "GET, HEAD";
        return response;
    }

    const PackagedContentDescriptor* descriptor = nullptr;
    if (endpoint) {
        switch (*endpoint) {
        case ReservedEndpoint::list:
            descriptor = source.lookupReserved(kListPath);
            break;
        case ReservedEndpoint::file:
            // For a declared path "a/b.bin" the descriptor found is that of the mounted file, so
            // the response's body path includes the mount name. A query that fails to decode
            // leaves descriptor null and ends as a 404.
            if (const auto decoded = decodeQueryPath(r.query))
                descriptor = source.lookupDeclaredExternal(*decoded);
            break;
        case ReservedEndpoint::retailAiScriptSource:
        case ReservedEndpoint::retailAiDataSource:
            // These two endpoints answer 404 with a readable nine-byte body, unlike plainNotFound,
            // which has no body path.
            if (const auto* found = source.lookupReserved(r.path)) {
                return fromDescriptor(*found, 404, "Not Found", "no-store", r.url, head);
            }
            return plainNotFound(r.url);
        }
    } else {
        descriptor = source.lookup(r.path);
    }
    if (!descriptor)
        return plainNotFound(r.url);
    return fromDescriptor(*descriptor, 200, "OK", "", r.url, head);
}

} // namespace detail
} // namespace tovarin::bundle_loader

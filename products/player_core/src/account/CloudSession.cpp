/*
 * Keeps one cloud session on disk as a small JSON document: the token, the origin it belongs to,
 * and optionally an identity and a sign-in method. A write or removal first checks the file name
 * and then takes an inter-process lock kept beside the file, so that reading, comparing and
 * changing it happen as one step. The conditional operations act only when the stored token is
 * still the one the caller knows, which keeps a process with an old token from undoing a newer
 * sign-in. readCloudSession takes no lock itself, and that is what lets the locked bodies call it.
 * Functions that return a string report success as an empty one.
 */
#include "tovarin/player_core/CloudSession.h"

#include "os/AtomicFile.h"
#include "os/InterprocessLock.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <vector>
#include <unistd.h>

namespace tovarin::player_core {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kSessionFileName = "console-session.json";
constexpr const char* kLockFileName = "console-session.lock";
// The limit is inclusive: a file of exactly 65536 bytes is still read, one byte more is refused.
// It is tested on the size from stat and again while reading.
constexpr off_t kMaxSessionBytes = 65536;
constexpr std::chrono::milliseconds kLockWait{2000};

// Lowers ASCII letters only and ignores the locale, so 'H' becomes 'h' while other bytes, UTF-8
// sequences included, pass through unchanged.
std::string lowercased(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

// The comparison is case-sensitive. The writer refuses a method outside this list, while the
// reader silently drops it and keeps the session.
bool knownMethod(std::string_view method) {
    return method == "password" || method == "steam" || method == "apple";
}

// Builds an Unusable result that carries only a reason; the token is left unset, so a refused file
// cannot leak a half-read session to the caller.
CloudSessionRead refuse(std::string reason) {
    CloudSessionRead read;
    read.status = CloudSessionReadStatus::Unusable;
    read.detail = std::move(reason);
    return read;
}

// Takes the number as an argument instead of reading errno, so a caller can save it before another
// call overwrites it.
std::string systemText(int errorNumber) {
    return std::error_code(errorNumber, std::generic_category()).message();
}

// A bare file name has an empty parent path, which cannot be created or iterated, so the current
// directory stands in for it. A name with a parent keeps that parent.
fs::path sessionDirectory(const fs::path& path) {
    fs::path directory = path.parent_path();
    return directory.empty() ? fs::path(".") : directory;
}

// Empty on success.
std::string prepareSessionDirectory(const fs::path& path) {
    std::error_code made;
    // The boolean result is ignored on purpose: it is false when the directory already exists,
    // which is fine here. Only the error code tells a real failure.
    fs::create_directories(sessionDirectory(path), made);
    if (made) {
        return "session directory could not be created: " + made.message();
    }
    return {};
}

// The lock is a file of its own, so replacing or unlinking the session file does not disturb it.
// Callers must keep the returned object in a local until their last access to the session file. As
// the lock file sits in the session directory, writers create that directory first.
os::Expected<os::InterprocessLock, std::string> acquireSessionLock(const fs::path& path) {
    auto lock = os::InterprocessLock::acquire(sessionDirectory(path) / kLockFileName, kLockWait, false);
    if (!lock) {
        return os::Unexpected(lock.error().message());
    }
    return std::move(*lock);
}

// Empty when the file name is the one this product owns.
std::string validateConsoleSessionPath(const fs::path& path, std::string_view verb) {
    // Only the last path component is compared, exactly; the directory is up to the caller. This
    // keeps a wrongly configured path from overwriting or deleting some other file.
    if (path.filename().native() != kSessionFileName) {
        return "refusing to " + std::string(verb) + " a session file this product does not own";
    }
    return {};
}

bool halfEmpty(const CloudSessionIdentity& identity) {
    // Comparing the two flags with != acts as exclusive or: one empty part is a mistake, while two
    // empty parts mean "no identity" and are allowed.
    return identity.provider.empty() != identity.subject.empty();
}

// Empty when the identity may be stored.
std::string identityProblem(const CloudSessionIdentity& identity) {
    if (halfEmpty(identity)) {
        return "a session identity needs both a provider and a subject";
    }
    // Matches the reader, which restores only "steam" identities; another provider would be
    // written and then lost on the next read.
    if (!identity.provider.empty() && identity.provider != "steam") {
        return "a session identity names a provider this console does not persist";
    }
    return {};
}

std::string sessionDocument(std::string_view origin, std::string_view session,
                            const CloudSessionIdentity& identity, std::string_view method) {
    // Empty identity and method are left out of the document instead of being stored as empty
    // strings. The reader treats a missing member as unset, so such a session reads back with both
    // empty.
    json document = json::object();
    document["origin"] = origin;
    document["session"] = session;
    if (!identity.provider.empty()) {
        document["identity"] = {{"provider", identity.provider}, {"subject", identity.subject}};
    }
    if (!method.empty()) {
        document["method"] = method;
    }
    // Members come out in key order; invalid UTF-8 is replaced rather than thrown.
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Empty on success, else the atomic write's message.
std::string replaceSessionFile(const fs::path& path, const std::string& text) {
    // The result has to be readable by its owner alone, because readCloudSession refuses a file
    // with any group or other permission bit.
    auto written = os::writePrivateTextFileDurably(path, text);
    return written ? std::string() : written.error().message();
}

// Gives nothing when the open or a read fails. An empty file is not a failure here: it gives an
// empty string, which the callers then refuse because it does not parse as JSON.
std::optional<std::string> readSmallFile(const fs::path& path, off_t size) {
    // The path may have changed since the caller inspected it. O_NOFOLLOW makes the open fail on a
    // symlink, and O_NONBLOCK keeps it from hanging on a FIFO that nobody writes to.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) {
        return std::nullopt;
    }
    std::string text;
    // The size is only a hint for the allocation; the loop reads until end of file whatever the
    // earlier stat said.
    text.reserve(static_cast<std::size_t>(size));
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        // A signal that arrives before any data was read is not an error, so the read is simply
        // tried again.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            ::close(descriptor);
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
        if (text.size() > static_cast<std::size_t>(kMaxSessionBytes)) {
            break; // grew past the limit after the size was taken: the parser refuses it below
        }
    }
    ::close(descriptor);
    return text;
}

// With the session lock held, every temporary file of a replacement is a dead writer's: a killed
// write leaves its copy of a token beside the file.
void removeStaleTemporaries(const fs::path& path) {
    // Matches names such as console-session.json.tmp- plus a suffix. Neither the session file nor
    // the lock file begins with this prefix, so the sweep leaves both alone.
    const std::string prefix = std::string(kSessionFileName) + ".tmp-";
    std::error_code error;
    // The paths are collected first and removed after the loop, because it is unspecified whether
    // a directory iterator notices entries that are deleted while it runs.
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(sessionDirectory(path), error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        if (it->path().filename().native().starts_with(prefix)) stale.push_back(it->path());
    }
    for (const fs::path& file : stale) {
        // The sweep is best effort: a file that cannot be removed must not fail the operation that
        // called it, and the next sweep tries it again.
        std::error_code ignored;
        fs::remove(file, ignored);
    }
}

// Missing is kept apart from Failed because a file that is already gone is the state the callers
// wanted; they treat only Failed as an error.
enum class Removal { Removed, Missing, Failed };

// Writes to message only on Failed, and clearCloudSession depends on that by returning the string
// as its own result.
Removal removeSessionFile(const fs::path& path, std::string& message) {
    if (::unlink(path.c_str()) == 0) {
        return Removal::Removed;
    }
    if (errno == ENOENT) {
        return Removal::Missing;
    }
    message = "session file could not be removed: " + systemText(errno);
    return Removal::Failed;
}

CloudSessionIdentityUpdate updateSessionIdentity(const fs::path& path, std::string_view origin,
                                                 std::string_view session,
                                                 const CloudSessionIdentity* expected,
                                                 const CloudSessionIdentity& identity) {
    using Status = CloudSessionIdentityUpdateStatus;
    // The token is compared, and the identity too unless expected is null, then the document is
    // rewritten with the new identity. Replaced means the caller's session is no longer the stored
    // one and nothing was written.
    CloudSessionIdentityUpdate result;
    if (std::string refused = validateConsoleSessionPath(path, "write"); !refused.empty()) {
        return {Status::Failed, 0, std::move(refused)};
    }
    // The normalised form is used both to compare and to write, so an update never stores a
    // different spelling of the origin.
    const std::string normalized = normalizeOrigin(origin);
    if (normalized.empty() || session.empty()) {
        return {Status::Failed, 0, "a conditional session update needs both an origin and a token"};
    }
    if (std::string problem = identityProblem(identity); !problem.empty()) {
        return {Status::Failed, 0, std::move(problem)};
    }
    if (std::string problem = prepareSessionDirectory(path); !problem.empty()) {
        return {Status::Failed, 0, std::move(problem)};
    }
    // Held until the function returns. If the lock were dropped between the read and the write,
    // another process could store a new session in the gap and this write would overwrite it.
    auto lock = acquireSessionLock(path);
    if (!lock) {
        return {Status::Failed, 0, std::move(lock.error())};
    }
    removeStaleTemporaries(path);
    const CloudSessionRead stored = readCloudSession(path, normalized);
    switch (stored.status) {
    case CloudSessionReadStatus::Unusable:
        return {Status::Failed, 0, "refusing to describe an unusable console session: " + stored.detail};
    // No token, or a token for another origin, means the session the caller knew has gone. This is
    // reported as Replaced and not as a failure.
    case CloudSessionReadStatus::Absent:
    case CloudSessionReadStatus::OtherOrigin:
        return {Status::Replaced, 0, "session replaced"};
    case CloudSessionReadStatus::Present:
        // The token is tested even when an expected identity is given, so both must match. An
        // identity the reader dropped as invalid counts as empty in this comparison.
        if (stored.session != session || (expected != nullptr && !(*expected == stored.identity))) {
            return {Status::Replaced, 0, "session replaced"};
        }
        break;
    }
    // The stored method is carried over, since the whole document is rewritten and the method
    // would otherwise be lost with an identity change.
    if (std::string failed =
            replaceSessionFile(path, sessionDocument(normalized, session, identity, stored.method));
        !failed.empty()) {
        return {Status::Failed, 0, std::move(failed)};
    }
    // The new document is already in place, so failing to read its time still counts as Updated,
    // with time 0 and the reason in the message.
    std::error_code timed;
    const auto modified = fs::last_write_time(path, timed);
    if (timed) {
        return {Status::Updated, 0, "session timestamp could not be read: " + timed.message()};
    }
    result.status = Status::Updated;
    // Nanoseconds since the epoch of the filesystem clock, which is implementation-defined.
    // Compare the value only with other file times, not with the system clock.
    result.writtenAt =
        std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
    return result;
}

// The shared body of the two conditional removals; `identity` null compares the token alone.
CloudSessionClearResult discardIfMatches(const fs::path& path, std::string_view origin,
                                         std::string_view session, const CloudSessionIdentity* identity) {
    using Status = CloudSessionClearStatus;
    if (std::string refused = validateConsoleSessionPath(path, "remove"); !refused.empty()) {
        return {Status::Failed, std::move(refused)};
    }
    const std::string normalized = normalizeOrigin(origin);
    if (normalized.empty() || session.empty()) {
        return {Status::Failed, "a conditional session removal needs both an origin and a token"};
    }
    if (std::string problem = prepareSessionDirectory(path); !problem.empty()) {
        return {Status::Failed, std::move(problem)};
    }
    auto lock = acquireSessionLock(path);
    if (!lock) {
        return {Status::Failed, std::move(lock.error())};
    }
    removeStaleTemporaries(path);
    const CloudSessionRead stored = readCloudSession(path, normalized);
    switch (stored.status) {
    case CloudSessionReadStatus::Absent:
        return {Status::Absent, {}};
    // Unlike the identity update, a removal treats another origin as a failure and leaves that
    // file in place.
    case CloudSessionReadStatus::OtherOrigin:
        return {Status::Failed, "refusing to remove a console session for another cloud origin"};
    case CloudSessionReadStatus::Unusable:
        return {Status::Failed, "refusing to remove an unusable console session: " + stored.detail};
    case CloudSessionReadStatus::Present:
        break;
    }
    // A mismatch leaves the file untouched and is reported as Replaced, so the caller can tell a
    // newer session from one that was removed.
    if (stored.session != session || (identity != nullptr && !(*identity == stored.identity))) {
        return {Status::Replaced, {}};
    }
    std::string message;
    // A file that vanished after the read counts as Removed, because the end state is the same.
    if (removeSessionFile(path, message) == Removal::Failed) {
        return {Status::Failed, std::move(message)};
    }
    return {Status::Removed, {}};
}

} // namespace

// Two empty identities are equal, so an empty expected identity matches a stored session that has
// none.
bool operator==(const CloudSessionIdentity& a, const CloudSessionIdentity& b) noexcept {
    return a.provider == b.provider && a.subject == b.subject;
}

// Reduces a URL to scheme, host and any non-default port, so that different spellings of one
// origin compare equal as strings. An empty result means the text is not a usable http or https
// origin, and callers must test for it before comparing.
std::string normalizeOrigin(std::string_view origin) {
    if (origin.empty()) {
        return {};
    }
    const std::size_t separator = origin.find("://");
    if (separator == std::string_view::npos) {
        return {};
    }
    const std::string scheme = lowercased(origin.substr(0, separator));
    if (scheme != "http" && scheme != "https") {
        return {};
    }
    const std::string_view rest = origin.substr(separator + 3);
    if (rest.empty()) {
        return {};
    }
    // With no path, query or fragment the search gives npos, and substr then takes the whole rest.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty()) {
        return {};
    }
    std::size_t colon = std::string_view::npos;
    // Bracketed IPv6 hosts contain colons of their own, so the port separator is looked for only
    // after the closing bracket: [a:b]:8080 splits into [a:b] and 8080.
    if (authority.front() == '[') {
        if (const std::size_t close = authority.find(']'); close != std::string_view::npos) {
            colon = authority.find(':', close);
        }
    } else {
        colon = authority.find(':');
    }
    const std::string_view hostText =
        colon == std::string_view::npos ? authority : authority.substr(0, colon);
    const std::string_view port =
        colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
    const std::string host = lowercased(hostText);
    // Catches text such as ":8080", where the authority is not empty but the host is.
    if (host.empty()) {
        return {};
    }
    std::string normalized = scheme + "://" + host;
    // The default port is dropped, so https with port 443 equals https with none, while https with
    // port 80 keeps it. A trailing colon without a port also disappears.
    if (!port.empty() && !(scheme == "https" && port == "443") && !(scheme == "http" && port == "80")) {
        normalized += ":";
        normalized += port;
    }
    return normalized;
}

// Checks the file itself first, then its origin, then its token, so a token for another cloud is
// never handed back.
CloudSessionRead readCloudSession(const fs::path& path, std::string_view expectedOrigin) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) {
        const int errorNumber = errno;
        // A missing file gives a default result and not a refusal: being signed out is an ordinary
        // state.
        if (errorNumber == ENOENT) {
            return {};
        }
        return refuse("session file could not be inspected: " + systemText(errorNumber));
    }
    // lstat describes the link itself. The later stat would follow it and report the target, so
    // the link has to be caught here.
    if (S_ISLNK(entry.st_mode)) {
        return refuse("session file is a symlink");
    }
    if (!S_ISREG(entry.st_mode)) {
        return refuse("session file is not a regular file");
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return refuse("session file could not be inspected");
    }
    // The mask covers every group and other bit: 0600 & 077 is 0 and passes, 0640 & 077 is 040 and
    // is refused. takeExposedCloudSession deals with such files.
    if ((status.st_mode & 077) != 0) {
        return refuse("session file is readable beyond its owner");
    }
    if (status.st_size < 0) {
        return refuse("session file size could not be read");
    }
    if (status.st_size > kMaxSessionBytes) {
        return refuse("session file is implausibly large");
    }
    const auto text = readSmallFile(path, status.st_size);
    if (!text) {
        return refuse("session file could not be opened");
    }
    // With exceptions turned off, malformed text gives a discarded value, which the next test
    // turns into a refusal.
    const json document = json::parse(*text, nullptr, false, false);
    if (document.is_discarded() || !document.is_object()) {
        return refuse("session file is not a JSON object");
    }
    const auto storedOrigin = document.find("origin");
    if (storedOrigin == document.end() || !storedOrigin->is_string()) {
        return refuse("session file names no origin");
    }
    const std::string stored = normalizeOrigin(storedOrigin->get<std::string>());
    // The empty test is needed: if neither origin could be normalised, both would be empty strings
    // and would compare equal.
    if (stored.empty() || stored != normalizeOrigin(expectedOrigin)) {
        CloudSessionRead other;
        other.status = CloudSessionReadStatus::OtherOrigin;
        other.detail = "session belongs to another cloud origin";
        return other;
    }
    const auto token = document.find("session");
    if (token == document.end()) {
        return refuse("session file names no session");
    }
    // A null or empty token reads the same as a missing file, not as damage.
    if (token->is_null() || (token->is_string() && token->get<std::string>().empty())) {
        return {};
    }
    if (!token->is_string()) {
        return refuse("session file has a non-string session value");
    }
    CloudSessionRead present;
    present.status = CloudSessionReadStatus::Present;
    present.session = token->get<std::string>();
    // A malformed or unknown identity is dropped without refusing the file, because the token is
    // still usable without it. The method below is treated the same way.
    if (const auto identity = document.find("identity");
        identity != document.end() && identity->is_object()) {
        const auto provider = identity->find("provider");
        const auto subject = identity->find("subject");
        if (provider != identity->end() && provider->is_string() && provider->get<std::string>() == "steam" &&
            subject != identity->end() && subject->is_string() && !subject->get<std::string>().empty()) {
            present.identity = {"steam", subject->get<std::string>()};
        }
    }
    if (const auto method = document.find("method");
        method != document.end() && method->is_string() && knownMethod(method->get<std::string>())) {
        present.method = method->get<std::string>();
    }
    return present;
}

// Replaces whatever is stored without reading it, so the last writer wins. All arguments are
// checked before the directory or lock is touched.
std::string writeCloudSessionWithIdentity(const fs::path& path, std::string_view origin,
                                          std::string_view session, const CloudSessionIdentity& identity,
                                          std::string_view method) {
    if (!method.empty() && !knownMethod(method)) {
        return "a session names an unknown sign-in method";
    }
    if (std::string refused = validateConsoleSessionPath(path, "write"); !refused.empty()) {
        return refused;
    }
    const std::string normalized = normalizeOrigin(origin);
    if (normalized.empty() || session.empty()) {
        return "a session needs both an origin and a token";
    }
    if (std::string problem = identityProblem(identity); !problem.empty()) {
        return problem;
    }
    if (std::string problem = prepareSessionDirectory(path); !problem.empty()) {
        return problem;
    }
    auto lock = acquireSessionLock(path);
    if (!lock) {
        return std::move(lock.error());
    }
    removeStaleTemporaries(path);
    return replaceSessionFile(path, sessionDocument(normalized, session, identity, method));
}

// The whole document is replaced, so an identity or method stored earlier does not survive this
// call.
std::string writeCloudSession(const fs::path& path, std::string_view origin, std::string_view session) {
    return writeCloudSessionWithIdentity(path, origin, session, {}, {});
}

CloudSessionIdentityUpdate updateCloudSessionIdentityIfMatches(const fs::path& path, std::string_view origin,
                                                               std::string_view session,
                                                               const CloudSessionIdentity& expected,
                                                               const CloudSessionIdentity& identity) {
    // An empty expected identity is still compared: it matches only a stored session that has
    // none.
    return updateSessionIdentity(path, origin, session, &expected, identity);
}

std::string updateCloudSessionIdentityIfTokenMatches(const fs::path& path, std::string_view origin,
                                                     std::string_view session,
                                                     const CloudSessionIdentity& identity) {
    CloudSessionIdentityUpdate update = updateSessionIdentity(path, origin, session, nullptr, identity);
    // The word "replaced" lets callers tell a changed session from a failure sentence. An update
    // whose timestamp could not be read still comes back as success.
    switch (update.status) {
    case CloudSessionIdentityUpdateStatus::Updated:
        return {};
    case CloudSessionIdentityUpdateStatus::Replaced:
        return "replaced";
    case CloudSessionIdentityUpdateStatus::Failed:
        break;
    }
    return std::move(update.message);
}

CloudSessionClearResult discardCloudSessionIfMatches(const fs::path& path, std::string_view origin,
                                                     std::string_view session,
                                                     const CloudSessionIdentity& identity) {
    return discardIfMatches(path, origin, session, &identity);
}

std::string clearCloudSessionIfTokenMatches(const fs::path& path, std::string_view origin,
                                            std::string_view session) {
    CloudSessionClearResult result = discardIfMatches(path, origin, session, nullptr);
    // Absent and Replaced both count as success, since in either case this token is no longer the
    // stored one.
    return result.status == CloudSessionClearStatus::Failed ? std::move(result.message) : std::string();
}

// Never reads the file, so it also removes a session that readCloudSession would call unusable.
std::string clearCloudSession(const fs::path& path) {
    if (std::string refused = validateConsoleSessionPath(path, "remove"); !refused.empty()) {
        return refused;
    }
    if (std::string problem = prepareSessionDirectory(path); !problem.empty()) {
        return problem;
    }
    auto lock = acquireSessionLock(path);
    if (!lock) {
        return std::move(lock.error());
    }
    removeStaleTemporaries(path);
    std::string message;
    removeSessionFile(path, message);
    return message;
}

// Takes over a session whose file is open to group or others, the case the normal reader refuses.
// The token is returned once its file has been removed, so the caller then holds it and must store
// it again to keep it.
std::optional<std::string> takeExposedCloudSession(const fs::path& path, std::string_view origin) {
    if (!validateConsoleSessionPath(path, "remove").empty()) {
        return std::nullopt;
    }
    const std::string normalized = normalizeOrigin(origin);
    std::error_code missing;
    // The directory is only tested, not created: without it there is nothing to take.
    if (normalized.empty() || !fs::is_directory(sessionDirectory(path), missing)) {
        return std::nullopt;
    }
    auto lock = acquireSessionLock(path);
    if (!lock) {
        return std::nullopt;
    }
    struct stat entry {};
    // A file with private permissions is left alone here: 0600 returns nothing, while 0644 goes
    // on.
    if (::lstat(path.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode) || (entry.st_mode & 077) == 0 ||
        entry.st_size < 0 || entry.st_size > kMaxSessionBytes) {
        return std::nullopt;
    }
    const auto text = readSmallFile(path, entry.st_size);
    if (!text) {
        return std::nullopt;
    }
    const json document = json::parse(*text, nullptr, false, false);
    if (document.is_discarded() || !document.is_object()) {
        return std::nullopt;
    }
    const auto storedOrigin = document.find("origin");
    const auto token = document.find("session");
    if (storedOrigin == document.end() || !storedOrigin->is_string() ||
        normalizeOrigin(storedOrigin->get<std::string>()) != normalized || token == document.end() ||
        !token->is_string() || token->get<std::string>().empty()) {
        return std::nullopt;
    }
    std::string message;
    // The token is given out only when the exposed file is gone. If the removal fails, the caller
    // gets nothing and the file stays.
    if (removeSessionFile(path, message) == Removal::Failed) {
        return std::nullopt;
    }
    removeStaleTemporaries(path);
    return token->get<std::string>();
}

void removeStaleCloudSessionFiles(const fs::path& path) {
    if (!validateConsoleSessionPath(path, "clean").empty()) {
        return;
    }
    std::error_code missing;
    if (!fs::is_directory(sessionDirectory(path), missing)) {
        return;
    }
    auto lock = acquireSessionLock(path);
    // Without the lock a temporary file might belong to a writer that is still running, so the
    // sweep is skipped.
    if (lock) {
        removeStaleTemporaries(path);
    }
}

os::Expected<bool, std::string> cloudSessionHoldsToken(const fs::path& path, std::string_view origin,
                                                       std::string_view session) {
    const std::string normalized = normalizeOrigin(origin);
    if (normalized.empty() || session.empty()) {
        return os::Unexpected(std::string("a session check needs both an origin and a token"));
    }
    auto lock = acquireSessionLock(path);
    if (!lock) {
        return os::Unexpected(std::move(lock.error()));
    }
    const CloudSessionRead stored = readCloudSession(path, normalized);
    // Absent, unusable and other-origin files all answer false; the error side is kept for bad
    // arguments and a lock that could not be taken.
    return stored.status == CloudSessionReadStatus::Present && stored.session == session;
}

} // namespace tovarin::player_core

/*
 * Builds a configuration object from the process environment and an optional .env file, and
 * supplies the typed lookups and text helpers the settings groups use. The constructor reads the
 * .env file into envFileValues first, then runs the group loaders. Lookups go through
 * getEnvOptional, where the process environment wins over the file, and the typed getters turn its
 * text into numbers, booleans or paths. Text that is not a valid number is treated like an absent
 * value, while an unrecognised boolean becomes false. A discovery root, when set, replaces the
 * upward search for the file.
 */
#include "tovarin/config/Config.h"

#include "ConfigDetail.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace tovarin {

namespace {

bool isTrimSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Changes A to Z only and ignores the locale, unlike std::tolower, so keywords and host names
// compare the same everywhere; bytes above ASCII stay as they are.
char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A function-local static is built on first use, so the root can be set even during static
// initialisation of another source file. It must not be changed while another thread is loading a
// configuration.
std::optional<std::filesystem::path>& envDiscoveryRoot() {
    static std::optional<std::filesystem::path> root;
    return root;
}

// Base-10 conversion of the whole text; leading whitespace and a sign are accepted as strtol does.
// A value outside the 64-bit range counts as unparsable rather than being clamped.
std::optional<long> parseWholeLong(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol reports overflow through errno but does not reset it on success, so a stale ERANGE
    // would make a good value look out of range.
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    // Empty text leaves end at begin; trailing characters, as in "12ms", leave it short of the
    // full size. Both are refused.
    if (end == begin || end != begin + text.size() || errno == ERANGE) {
        return std::nullopt;
    }
    return value;
}

// Strips spaces and tabs from the start and the whitespace set from the end of a `.env` value.
std::string_view trimEnvValue(std::string_view value) {
    std::size_t begin = 0;
    while (begin < value.size() && isBlank(value[begin])) {
        ++begin;
    }
    std::size_t end = value.size();
    while (end > begin && isTrimSpace(value[end - 1])) {
        --end;
    }
    return value.substr(begin, end - begin);
}

std::string_view trimBlanks(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size() && isBlank(text[begin])) {
        ++begin;
    }
    std::size_t end = text.size();
    while (end > begin && isBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

} // namespace

namespace config_detail {

std::string trimPreserveCase(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size() && isTrimSpace(text[begin])) {
        ++begin;
    }
    std::size_t end = text.size();
    while (end > begin && isTrimSpace(text[end - 1])) {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string normalizeLowerTrim(std::string_view text) {
    std::string result = trimPreserveCase(text);
    for (char& c : result) {
        c = asciiLower(c);
    }
    return result;
}

std::string toBase36(std::uint64_t n) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    if (n == 0) {
        return "0";
    }
    // Remainders come out lowest digit first, hence the reversal: 71 gives 'z' (35), then '1', and
    // is returned as "1z".
    std::string reversed;
    while (n != 0) {
        reversed.push_back(kDigits[n % 36]);
        n /= 36;
    }
    return std::string(reversed.rbegin(), reversed.rend());
}

std::string stripTrailingSlashes(std::string text) {
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

bool isLowerHexKey(std::string_view text) {
    if (text.size() != 64) {
        return false;
    }
    for (char c : text) {
        // Uppercase digits fail, so input that may contain them has to pass through
        // normalizeLowerTrim first.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> readRegularFile(const std::filesystem::path& file) {
    // Non-blocking open so that a FIFO planted at the path cannot stall start-up.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    // The type is taken from the open descriptor, not from the path, so the file checked is the
    // file read even if the path is replaced in between.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is repeated; another failure drops what was collected, so
        // callers get the whole content or nothing.
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

} // namespace config_detail

// Constructed on the first call and kept until exit. A discovery root set after that no longer
// affects this object; loadFresh builds one that sees it.
Config& Config::instance() {
    static Config config;
    return config;
}

void Config::setEnvDiscoveryRoot(std::filesystem::path root) {
    envDiscoveryRoot() = std::move(root);
}

void Config::clearEnvDiscoveryRoot() {
    envDiscoveryRoot().reset();
}

std::unique_ptr<Config> Config::loadFresh() {
    return std::unique_ptr<Config>(new Config());
}

Config::Config() {
    // Must come first: loaders such as loadCloudConfig look values up through getEnvOptional,
    // which falls back to what this step stores.
    findAndLoadEnvFile();
    loadRuntimeConfig();
    loadPathConfig();
    loadFlutterConfig();
    loadAIConfig();
    loadCodexConfig();
    loadRelayConfig();
    // The cloud group builds on the state directory of the path group.
    loadCloudConfig();
    loadGamesDeliveryConfig();
    loadDevelopmentTlsTrustConfig();
}

Config::~Config() = default;

void Config::findAndLoadEnvFile() {
    // With a root set, only that directory is tested, and a missing file there does not start the
    // upward search.
    if (const auto& root = envDiscoveryRoot()) {
        const std::filesystem::path candidate = *root / ".env";
        // Throws when existence cannot be determined for a reason other than absence.
        if (std::filesystem::exists(candidate)) {
            loadEnvFile(candidate);
        }
        return;
    }
    std::filesystem::path dir = std::filesystem::current_path();
    // Tests the current directory and at most four ancestors. The nearest .env wins; those further
    // up are not merged in.
    for (int tested = 0; tested < 5; ++tested) {
        const std::filesystem::path candidate = dir / ".env";
        if (std::filesystem::exists(candidate)) {
            // Any kind of entry ends the search; a directory named .env simply yields no values.
            loadEnvFile(candidate);
            return;
        }
        std::filesystem::path parent = dir.parent_path();
        // The file system root is its own parent, so the walk can end before five directories were
        // tested.
        if (parent == dir) {
            return;
        }
        dir = std::move(parent);
    }
}

void Config::loadEnvFile(const std::filesystem::path& file) {
    const std::optional<std::string> content = config_detail::readRegularFile(file);
    if (!content) {
        return;
    }
    std::string_view rest(*content);
    while (!rest.empty()) {
        const std::size_t newline = rest.find('\n');
        const std::string_view line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);

        // '#' starts a comment only in the first column; later in a line it is kept as part of the
        // key or value.
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = trimBlanks(line.substr(0, equals));
        std::string_view value = trimEnvValue(line.substr(equals + 1));
        // One matching pair of quotes is removed after trimming, so blanks inside the quotes
        // survive. The size test keeps a lone quote character from counting as its own partner.
        if (value.size() >= 2 && value.front() == value.back() &&
            (value.front() == '"' || value.front() == '\'')) {
            value = value.substr(1, value.size() - 2);
        }
        if (key.empty()) {
            continue;
        }
        // A key given twice keeps its last value.
        envFileValues.insert_or_assign(std::string(key), std::string(value));
    }
}

void Config::loadDevelopmentTlsTrustConfig() {
    // Nothing in this product uses a development trust authority.
}

std::optional<std::string> Config::getEnvOptional(::os::EnvironmentName key) const {
    // The pointer is tested, not the text: a non-null result with empty text still hides the .env
    // entry.
    if (const char* value = ::os::readEnvironment(key)) {
        return std::string(value);
    }
    if (auto it = envFileValues.find(key.c_str()); it != envFileValues.end()) {
        return it->second;
    }
    return std::nullopt;
}

// The whole text must match after lowercasing, with no trimming, so "TRUE" is true while "true "
// and "2" are false.
bool Config::parseBool(const std::string& value) {
    if (value.empty()) {
        return false;
    }
    std::string lower;
    lower.reserve(value.size());
    for (char c : value) {
        lower.push_back(asciiLower(c));
    }
    return lower == "1" || lower == "true" || lower == "yes" || lower == "on";
}

std::int32_t Config::getConfigInt(::os::EnvironmentName key, std::int32_t defaultValue) const {
    return getConfigOptionalInt(key).value_or(defaultValue);
}

std::optional<std::int32_t> Config::getConfigOptionalInt(::os::EnvironmentName key) const {
    const auto value = getEnvOptional(key);
    if (!value) {
        return std::nullopt;
    }
    const auto number = parseWholeLong(*value);
    // Out of the 32-bit range is treated like an unparsable value instead of wrapping around.
    if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
        *number > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*number);
}

std::size_t Config::getConfigSizeT(::os::EnvironmentName key, std::size_t defaultValue) const {
    const auto value = getEnvOptional(key);
    if (!value) {
        return defaultValue;
    }
    const auto number = parseWholeLong(*value);
    // Negative numbers fall back to the default, because the cast would turn -1 into the largest
    // size_t.
    if (!number || *number < 0) {
        return defaultValue;
    }
    return static_cast<std::size_t>(*number);
}

std::optional<double> Config::getConfigOptionalDouble(::os::EnvironmentName key) const {
    const auto value = getEnvOptional(key);
    if (!value) {
        return std::nullopt;
    }
    const char* begin = value->c_str();
    char* end = nullptr;
    const double number = std::strtod(begin, &end);
    // As in parseWholeLong, the whole text must be consumed; strtod itself accepts forms such as
    // "1e3", "inf" and "nan".
    if (end == begin || end != begin + value->size()) {
        return std::nullopt;
    }
    return number;
}

std::string Config::getConfigValue(::os::EnvironmentName key, const std::string& defaultValue) const {
    return getEnvOptional(key).value_or(defaultValue);
}

// Keeps absent apart from false: an absent key gives nothing, so a caller can choose its own
// default, while present text that parseBool does not know gives false.
std::optional<bool> Config::getConfigOptionalBool(::os::EnvironmentName key) const {
    const auto value = getEnvOptional(key);
    if (!value) {
        return std::nullopt;
    }
    return parseBool(*value);
}

bool Config::getConfigBool(::os::EnvironmentName key) const {
    return getConfigOptionalBool(key).value_or(false);
}

// An empty value yields an empty path, not nothing, so a caller that needs a location has to test
// for both.
std::optional<std::filesystem::path> Config::getPathEnvOptional(::os::EnvironmentName key) const {
    const auto value = getEnvOptional(key);
    if (!value) {
        return std::nullopt;
    }
    return std::filesystem::path(*value);
}

} // namespace tovarin

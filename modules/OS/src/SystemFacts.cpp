/*
 * Collects facts about the machine and its system, such as names, versions, processor, memory,
 * locale and time zone, and cleans them before handing them out. The query reads small system
 * files with a size limit, passes their text to parsers that work on plain strings, and adds
 * answers from system calls and the environment. A source that is missing or unusable leaves its
 * field empty or at its default, or leads to a fallback, so one failure does not stop the rest.
 * Every text then goes through sanitizeSystemFacts, which limits its length and drops implausible
 * machine names.
 */
#include "os/SystemFacts.h"

#include "os/Switches.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

namespace os {

namespace {

// File bounds (bytes): every read of this part is bounded.
constexpr std::size_t kOsReleaseBound = 4096;
constexpr std::size_t kMachineFileBound = 256;
constexpr std::size_t kCpuinfoBound = 1048576;
constexpr std::size_t kTimezoneBound = 128;
constexpr std::size_t kReadChunk = 4096;
// A link target that fills this buffer completely counts as cut off, so the longest accepted one
// has 254 bytes.
constexpr std::size_t kLinkBuffer = 255;
constexpr std::size_t kMaxTextBytes = 64;

bool isAsciiAlpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(unsigned char c) { return isAsciiDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool isHexOrDash(unsigned char c) { return isHexDigit(c) || c == '-'; }
bool isZoneNameChar(unsigned char c) {
    return isAsciiAlpha(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '/' || c == '_';
}

template <typename Predicate>
bool allOf(std::string_view view, Predicate predicate) {
    return std::all_of(view.begin(), view.end(), [&](char c) { return predicate(static_cast<unsigned char>(c)); });
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Returns at most maxBytes. A file that cannot be opened, a read error and an empty file all give
// an empty string, so callers cannot tell them apart; a result of exactly maxBytes may have been
// cut.
std::string readFileBounded(const char* path, std::size_t maxBytes) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return {};
    std::string content;
    char chunk[kReadChunk];
    while (content.size() < maxBytes) {
        const std::size_t want = std::min(maxBytes - content.size(), kReadChunk);
        const std::size_t got = std::fread(chunk, 1, want, file);
        // Checked before appending, so a failed read discards the earlier chunks too instead of
        // returning half a file.
        if (std::ferror(file)) {
            std::fclose(file);
            return {};
        }
        content.append(chunk, got);
        if (got < want) break;
    }
    std::fclose(file);
    return content;
}

std::string firstLine(std::string text) {
    // The explicit length 2 keeps the NUL in the search set. Device-tree strings end with a NUL,
    // which would otherwise stay in the text.
    const std::size_t end = text.find_first_of(std::string_view("\n\0", 2));
    if (end != std::string::npos) text.resize(end);
    return text;
}

// Removes one pair of matching shell-style quotes; text without such a pair, including a lone
// quote, comes back unchanged. Single quotes keep their content literally, double quotes resolve
// escapes.
std::string unquote(std::string_view value) {
    if (value.size() < 2) return std::string(value);
    const char quote = value.front();
    if ((quote != '"' && quote != '\'') || value.back() != quote) return std::string(value);
    const std::string_view inner = value.substr(1, value.size() - 2);
    if (quote == '\'') return std::string(inner);
    std::string out;
    out.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        if (c == '\\' && i + 1 < inner.size()) {
            const char next = inner[i + 1];
            // Only these four characters lose their backslash: \$ becomes $, while \n stays as
            // backslash and n.
            if (next == '"' || next == '$' || next == '\\' || next == '`') {
                out.push_back(next);
                ++i;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

// Calls visit(line) for every line; the last needs no line feed.
template <typename Visit>
void forEachLine(std::string_view text, Visit visit) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            // Text that ends in a line feed has nothing left here, so "a\n" gives one line and not
            // a second, empty one. Empty lines in the middle are visited.
            if (start < text.size()) visit(text.substr(start));
            return;
        }
        visit(text.substr(start, end - start));
        start = end + 1;
    }
}

std::optional<std::uint32_t> shortDecimal(std::string_view value) {
    // Nine digits give at most 999999999, which fits in 32 bits, so the sum below cannot overflow.
    if (value.empty() || value.size() > 9 || !allOf(value, isAsciiDigit)) return std::nullopt;
    std::uint32_t number = 0;
    for (char c : value) number = number * 10 + std::uint32_t(c - '0');
    return number;
}

// Control characters are removed, not replaced by a blank: "A", tab, "B" becomes "AB". Bytes from
// 0x80 up stay, which keeps UTF-8 sequences whole.
std::string stripControlsAndTrim(const std::string& text) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x1F || byte == 0x7F) continue;
        kept.push_back(c);
    }
    return std::string(detail::trimAscii(kept));
}

std::string truncateUtf8(const std::string& text) {
    if (text.size() <= kMaxTextBytes) return text;
    // text[n] is the first byte to be dropped. While it is a continuation byte the cut moves back
    // to the start of that character: with a three-byte character at offsets 62 to 64, n goes from
    // 64 to 62. The trim afterwards removes a blank that the cut has exposed.
    std::size_t n = kMaxTextBytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return std::string(detail::trimAscii(std::string_view(text).substr(0, n)));
}

std::string sanitizeMachineField(const std::string& text, bool (*plausible)(std::string_view)) {
    const std::string cleaned = stripControlsAndTrim(text);
    if (!plausible(cleaned)) return {};
    std::string cut = truncateUtf8(cleaned);
    // Tested again because the cut can remove what made the text plausible: 64 dashes followed by
    // "X" pass the first test, but the 64 dashes that remain do not.
    return plausible(cut) ? cut : std::string();
}

std::string sanitizeText(const std::string& text) { return truncateUtf8(stripControlsAndTrim(text)); }

// Accepts the 8-4-4-4-12 form only, in either letter case and without braces.
bool isUuid(std::string_view t) {
    static constexpr std::array<std::size_t, 5> kGroups = {8, 4, 4, 4, 12};
    std::size_t pos = 0;
    for (std::size_t g = 0; g < kGroups.size(); ++g) {
        if (g > 0) {
            if (pos >= t.size() || t[pos] != '-') return false;
            ++pos;
        }
        // pos is not beyond the end here, since each dash was found inside the text, so the
        // subtraction cannot wrap.
        if (t.size() - pos < kGroups[g] || !allOf(t.substr(pos, kGroups[g]), isHexDigit)) return false;
        pos += kGroups[g];
    }
    return pos == t.size();
}

// A run of 12 or more hex digits, where blanks and punctuation between hex digits do not break
// the run (MAC addresses, serials written in groups) but any other letter does.
bool hasLongHexRun(std::string_view t) {
    // Counts hex digits, not characters: "00:1A:2B:3C:4D:5E" reaches 12 at its last digit,
    // although it is 17 characters long.
    int run = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const auto c = static_cast<unsigned char>(t[i]);
        if (isHexDigit(c)) {
            if (++run >= 12) return true;
        } else if (isAsciiAlpha(c)) {
            run = 0;
        } else {
            // Looks past the whole group of separators to the next letter or digit; the run goes
            // on only if that is a hex digit. Bytes outside ASCII count as separators here.
            std::size_t j = i + 1;
            while (j < t.size() && !isAsciiAlpha(static_cast<unsigned char>(t[j])) &&
                   !isAsciiDigit(static_cast<unsigned char>(t[j])))
                ++j;
            if (j == t.size() || !isHexDigit(static_cast<unsigned char>(t[j]))) run = 0;
        }
    }
    return false;
}

bool isManufacturerChar(unsigned char c) {
    if (isAsciiAlpha(c) || isAsciiDigit(c)) return true;
    switch (c) {
    case ' ': case '&': case '\'': case '(': case ')': case ',': case '-': case '.':
        return true;
    default:
        return false;
    }
}

// Decided by the compiler's target, so a 32-bit build on a 64-bit system reports the 32-bit
// architecture.
constexpr SystemFacts::Arch buildArch() {
#if defined(__x86_64__)
    return SystemFacts::Arch::X86_64;
#elif defined(__aarch64__)
    return SystemFacts::Arch::Arm64;
#elif defined(__i386__)
    return SystemFacts::Arch::X86;
#elif defined(__arm__)
    return SystemFacts::Arch::Arm;
#elif defined(__riscv) && __riscv_xlen == 64
    return SystemFacts::Arch::Riscv64;
#else
    return SystemFacts::Arch::None;
#endif
}

std::string localeFromEnvironment() {
    // The order is the POSIX precedence for character handling. A variable set to an empty string
    // counts as unset, and the next one is tried.
    constexpr EnvironmentName kLocaleVariables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const EnvironmentName name : kLocaleVariables) {
        const char* value = readEnvironment(name);
        // The first set variable decides, even when it does not canonicalise.
        if (value && *value) return detail::canonicalizeLocale(value);
    }
    return {};
}

} // namespace

SystemFacts querySystemFacts() { return detail::querySystemFactsBelow(""); }

// Free texts are cleaned and shortened, while the two machine fields become empty when they look
// like a placeholder or a serial number. The numeric fields pass through unchanged.
SystemFacts sanitizeSystemFacts(SystemFacts facts) {
    facts.osName = sanitizeText(facts.osName);
    facts.osVersion = sanitizeText(facts.osVersion);
    facts.kernelVersion = sanitizeText(facts.kernelVersion);
    facts.cpuModel = sanitizeText(facts.cpuModel);
    facts.locale = sanitizeText(facts.locale);
    facts.timeZone = sanitizeText(facts.timeZone);
    facts.machineManufacturer = sanitizeMachineField(facts.machineManufacturer, detail::plausibleMachineManufacturer);
    facts.machineModel = sanitizeMachineField(facts.machineModel, detail::plausibleMachineModel);
    return facts;
}

// The comparison is exact, including letter case, so it expects facts that have already been
// trimmed.
bool isSteamDeckHardware(const SystemFacts& facts) {
    return facts.machineManufacturer == "Valve" &&
           (facts.machineModel == "Jupiter" || facts.machineModel == "Galileo");
}

namespace detail {

// The root is put in front of file paths only, and an empty root means the real system. Kernel
// version, logical cores, memory and locale still come from the running system, whatever the root
// is.
SystemFacts querySystemFactsBelow(const std::string& root) {
    const auto at = [&root](const char* path) { return root + path; };
    SystemFacts facts;

    std::string osRelease = readFileBounded(at("/etc/os-release").c_str(), kOsReleaseBound);
    // Also used when the first file exists but is empty or cannot be read.
    if (osRelease.empty()) osRelease = readFileBounded(at("/usr/lib/os-release").c_str(), kOsReleaseBound);
    OsReleaseInfo release = parseOsRelease(osRelease);
    facts.osName = release.name.empty() ? std::string("Linux") : std::move(release.name);
    facts.osVersion = std::move(release.versionId);

    utsname names{};
    // On failure the kernel version keeps its default, and the query goes on.
    if (uname(&names) == 0) facts.kernelVersion = names.release;

    facts.hardwareArch = buildArch();

    facts.machineManufacturer = firstLine(readFileBounded(at("/sys/class/dmi/id/sys_vendor").c_str(), kMachineFileBound));
    // The device-tree model only stands in for a missing product name, not for an implausible one.
    facts.machineModel = firstLine(readFileBounded(at("/sys/class/dmi/id/product_name").c_str(), kMachineFileBound));
    if (facts.machineModel.empty())
        facts.machineModel = firstLine(readFileBounded(at("/proc/device-tree/model").c_str(), kMachineFileBound));

    const std::string cpuinfo = readFileBounded(at("/proc/cpuinfo").c_str(), kCpuinfoBound);
    CpuInfo cpu = parseProcCpuinfo(cpuinfo);
    facts.cpuModel = std::move(cpu.modelName);
    // A cut-off file would undercount the cores.
    if (cpuinfo.size() < kCpuinfoBound) facts.physicalCores = cpu.physicalCores;

    if (const long online = sysconf(_SC_NPROCESSORS_ONLN); online > 0)
        facts.logicalCores = static_cast<std::uint32_t>(online);

    struct sysinfo memory {};
    // totalram counts units of mem_unit bytes. Both factors are widened first, because the product
    // can exceed 32 bits where unsigned long is that small.
    if (sysinfo(&memory) == 0 && memory.totalram != 0)
        facts.memoryBytes = std::uint64_t(memory.totalram) * std::uint64_t(memory.mem_unit);

    facts.locale = localeFromEnvironment();

    // No trimming: a line with a trailing blank is refused and the link decides.
    const std::string zoneLine = firstLine(readFileBounded(at("/etc/timezone").c_str(), kTimezoneBound));
    if (isIanaTimeZoneName(zoneLine)) {
        facts.timeZone = zoneLine;
    } else {
        char target[kLinkBuffer];
        const ssize_t length = readlink(at("/etc/localtime").c_str(), target, sizeof target);
        // readlink neither terminates the text nor reports that it was cut, so the length is
        // passed on explicitly and a completely filled buffer is refused.
        if (length >= 1 && static_cast<std::size_t>(length) < kLinkBuffer)
            facts.timeZone = localtimeTargetZone(std::string_view(target, static_cast<std::size_t>(length)));
    }

    // The values gathered above are still raw; this last step applies the length and plausibility
    // rules to them.
    return sanitizeSystemFacts(std::move(facts));
}

// Blanks are space, tab and carriage return, so files with CRLF line ends parse too. The result is
// a view into the argument and must not outlive its text.
std::string_view trimAscii(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Reads NAME and VERSION_ID from KEY=value lines, so VERSION_ID="22.04" gives 22.04. Comments,
// lines without '=' and other keys are skipped.
OsReleaseInfo parseOsRelease(std::string_view text) {
    OsReleaseInfo info;
    forEachLine(text, [&](std::string_view line) {
        if (line.empty() || line.front() == '#') return;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return;
        const std::string_view key = trimAscii(line.substr(0, equals));
        const std::string_view value = trimAscii(line.substr(equals + 1));
        // The first occurrence wins unless its value is empty.
        if (key == "NAME") {
            if (info.name.empty()) info.name = unquote(value);
        } else if (key == "VERSION_ID") {
            if (info.versionId.empty()) info.versionId = unquote(value);
        }
    });
    return info;
}

// Physical cores are the distinct pairs of package and core number, since core numbers repeat
// between packages. Four processor blocks on package 0 with core ids 0, 0, 1, 1 give a
// processorCount of 4 and 2 physicalCores.
CpuInfo parseProcCpuinfo(std::string_view text) {
    CpuInfo info;
    std::uint32_t processors = 0;
    std::optional<std::uint32_t> physicalId;
    std::set<std::pair<std::uint32_t, std::uint32_t>> cores;
    forEachLine(text, [&](std::string_view line) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view key = trimAscii(line.substr(0, colon));
        const std::string_view value = trimAscii(line.substr(colon + 1));
        if (key == "processor") {
            ++processors;
            // A new block starts here. Without the reset, a block that lacks a package id would be
            // counted under the package of the block before it.
            physicalId.reset();
        } else if (key == "physical id") {
            physicalId = shortDecimal(value);
        } else if (key == "core id") {
            const auto core = shortDecimal(value);
            // The package id has to come before the core id within a block; a core id without one
            // is not counted.
            if (core && physicalId) cores.emplace(*physicalId, *core);
        } else if (key == "model name" || key == "Hardware") {
            // Either key can supply the name, and the first one with a value is kept.
            if (info.modelName.empty()) info.modelName = std::string(value);
        }
    });
    if (processors > 0) info.processorCount = processors;
    // With no usable pair the field keeps its default, so an unknown count is not reported as zero
    // cores found.
    if (!cores.empty()) info.physicalCores = static_cast<std::uint32_t>(cores.size());
    return info;
}

// Turns a POSIX locale into a language tag: "en_US.UTF-8" gives "en-US" and "zh_hant_tw" gives
// "zh-Hant-TW". Whatever does not have the form language, optional script, optional region gives
// an empty string, as "C" and "POSIX" do.
std::string canonicalizeLocale(std::string_view value) {
    if (value.empty()) return {};
    // npos is the largest value, so the minimum picks whichever mark comes first, and without
    // either mark the whole text is the base.
    const std::size_t baseEnd = std::min(value.find('@'), value.find('.'));
    if (baseEnd == 0) return {};
    const std::string_view base = value.substr(0, baseEnd);

    std::array<std::string_view, 3> subtags;
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t separator = base.find_first_of("-_", start);
        const std::string_view subtag =
            base.substr(start, separator == std::string_view::npos ? std::string_view::npos : separator - start);
        // Refuses doubled or trailing separators, as in "en__US" or "en_", and a fourth part
        // before it could be written past the array.
        if (subtag.empty() || count == subtags.size()) return {};
        subtags[count++] = subtag;
        if (separator == std::string_view::npos) break;
        start = separator + 1;
    }

    const auto isScript = [](std::string_view s) { return s.size() == 4 && allOf(s, isAsciiAlpha); };
    const auto isRegion = [](std::string_view s) {
        // A region is two letters, as in "US", or three digits, as in "419".
        return (s.size() == 2 && allOf(s, isAsciiAlpha)) || (s.size() == 3 && allOf(s, isAsciiDigit));
    };

    const std::string_view language = subtags[0];
    if (language.size() < 2 || language.size() > 3 || !allOf(language, isAsciiAlpha)) return {};
    std::string_view script;
    std::string_view region;
    // A single extra part may be script or region, and its form tells which. With two extra parts
    // the order is fixed, script first.
    if (count == 2) {
        if (isScript(subtags[1])) script = subtags[1];
        else if (isRegion(subtags[1])) region = subtags[1];
        else return {};
    } else if (count == 3) {
        if (!isScript(subtags[1]) || !isRegion(subtags[2])) return {};
        script = subtags[1];
        region = subtags[2];
    }

    std::string tag;
    for (char c : language) tag.push_back(asciiLower(c));
    if (!script.empty()) {
        tag.push_back('-');
        tag.push_back(asciiUpper(script[0]));
        for (char c : script.substr(1)) tag.push_back(asciiLower(c));
    }
    if (!region.empty()) {
        tag.push_back('-');
        for (char c : region) tag.push_back(asciiUpper(c));
    }
    return tag;
}

// Checks length and characters only, not whether the zone exists. A dot is not allowed, so
// relative paths are refused, while '+' and '-' admit names such as "Etc/GMT+5".
bool isIanaTimeZoneName(std::string_view name) {
    return !name.empty() && name.size() <= kMaxTextBytes && allOf(name, isZoneNameChar);
}

std::string localtimeTargetZone(std::string_view linkTarget) {
    static constexpr std::string_view kMarker = "zoneinfo/";
    const std::size_t found = linkTarget.find(kMarker);
    if (found == std::string_view::npos) return {};
    std::string_view zone = linkTarget.substr(found + kMarker.size());
    // Both prefixes are six characters long and name variants of the same zone tree:
    // "/usr/share/zoneinfo/posix/Europe/Berlin" gives "Europe/Berlin".
    if (zone.size() >= 6 && (zone.starts_with("posix/") || zone.starts_with("right/"))) zone.remove_prefix(6);
    return isIanaTimeZoneName(zone) ? std::string(zone) : std::string();
}

// Refuses firmware filler texts, compared without regard to case, and values that look like an
// identifier of one single device rather than a model.
bool plausibleMachineModel(std::string_view value) {
    static constexpr std::array<std::string_view, 10> kPlaceholders = {
        "to be filled by o.e.m.", "system product name", "default string", "oem", "not specified",
        "system manufacturer", "unknown", "none", "n/a", "not applicable",
    };
    const std::string_view t = trimAscii(value);
    if (t.empty()) return false;
    std::string lower(t);
    for (char& c : lower) c = asciiLower(c);
    if (std::find(kPlaceholders.begin(), kPlaceholders.end(), lower) != kPlaceholders.end()) return false;
    if (isUuid(t)) return false;
    if (hasLongHexRun(t)) return false;
    // Short values pass even when they are all hex digits, since model numbers can look like that.
    // From ten characters on, hex digits and dashes alone are refused, for example "1234-5678-9".
    if (t.size() < 10) return true;
    return !allOf(t, isHexOrDash);
}

bool plausibleMachineManufacturer(std::string_view value) {
    const std::string_view t = trimAscii(value);
    // An overlong manufacturer is refused as a whole, so sanitizeMachineField has nothing left to
    // shorten for this field; a model, by contrast, may be cut.
    if (t.size() > kMaxTextBytes) return false;
    if (!plausibleMachineModel(t)) return false;
    if (!allOf(t, isManufacturerChar)) return false;
    // At least one letter is required, because a short number such as "1234" would pass the model
    // test.
    return std::any_of(t.begin(), t.end(), [](char c) { return isAsciiAlpha(static_cast<unsigned char>(c)); });
}

// This numbering differs from the one in windowsProcessorArchitectureArch: X86_64 is 0x8664 here
// and 9 there. A code passed to the wrong function usually ends as None.
SystemFacts::Arch windowsNativeMachineArch(std::uint16_t machine) {
    switch (machine) {
    case 0x8664: return SystemFacts::Arch::X86_64;
    case 0xAA64: return SystemFacts::Arch::Arm64;
    case 0x014C: return SystemFacts::Arch::X86;
    case 0x01C0: case 0x01C2: case 0x01C4: return SystemFacts::Arch::Arm;
    case 0x5064: return SystemFacts::Arch::Riscv64;
    default: return SystemFacts::Arch::None;
    }
}

SystemFacts::Arch windowsProcessorArchitectureArch(std::uint16_t code) {
    switch (code) {
    case 0: return SystemFacts::Arch::X86;
    case 5: return SystemFacts::Arch::Arm;
    case 9: return SystemFacts::Arch::X86_64;
    case 12: return SystemFacts::Arch::Arm64;
    default: return SystemFacts::Arch::None;
    }
}

// A flag of 1 decides alone, even when the CPU type says X86_64. The CPU type counts only when the
// flag is present and 0; a missing flag gives None whatever the type is.
SystemFacts::Arch darwinHardwareArch(std::optional<int> cpuType, std::optional<int> arm64Flag) {
    if (!arm64Flag) return SystemFacts::Arch::None;
    if (*arm64Flag == 1) return SystemFacts::Arch::Arm64;
    if (*arm64Flag != 0 || !cpuType) return SystemFacts::Arch::None;
    switch (*cpuType) {
    case 0x01000007: return SystemFacts::Arch::X86_64;
    case 0x0100000C: return SystemFacts::Arch::Arm64;
    case 7: return SystemFacts::Arch::X86;
    case 12: return SystemFacts::Arch::Arm;
    default: return SystemFacts::Arch::None;
    }
}

} // namespace detail

} // namespace os

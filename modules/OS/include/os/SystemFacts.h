#pragma once

// A small, report-safe description of the machine: OS, kernel, architecture, machine maker and
// model, CPU, memory, locale and time zone. Only local files, the environment and a few system calls
// are read. Every text is cleaned: no control bytes, at most 64 bytes cut at a UTF-8 boundary, and
// machine maker and model emptied when they hold a firmware placeholder or an identifier.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace os {

struct SystemFacts {
    enum class Arch : std::int32_t {
        None = 0,    // "" (not determined)
        Arm64 = 1,   // "arm64"
        X86_64 = 2,  // "x86_64"
        X86 = 3,     // "x86"
        Arm = 4,     // "arm" (32-bit Arm)
        Riscv64 = 5, // "riscv64"
    };

    std::string osName;              // os-release NAME, "Linux" when none was found
    std::string osVersion;           // os-release VERSION_ID
    std::string kernelVersion;       // uname release
    Arch hardwareArch = Arch::None;
    std::string machineManufacturer; // DMI system vendor, empty when absent or implausible
    std::string machineModel;        // DMI product name, else device-tree model
    std::string cpuModel;
    std::optional<std::uint32_t> physicalCores;
    std::optional<std::uint32_t> logicalCores;
    std::optional<std::uint64_t> memoryBytes;
    std::string locale;   // language tag such as en-US
    std::string timeZone; // IANA name such as Europe/Berlin

    bool operator==(const SystemFacts&) const = default;
};

// Gathered from the running system and sanitised. Never fails: what cannot be read stays empty.
// Reads the process environment, so it must not race with code that changes it.
SystemFacts querySystemFacts();

// Idempotent cleaning of a record (see the header comment).
SystemFacts sanitizeSystemFacts(SystemFacts facts);

// Valve's Steam Deck models, compared byte for byte.
bool isSteamDeckHardware(const SystemFacts& facts);

namespace detail {

struct OsReleaseInfo {
    std::string name;
    std::string versionId;
};

struct CpuInfo {
    std::string modelName;
    std::optional<std::uint32_t> physicalCores;
    std::optional<std::uint32_t> processorCount;
};

// querySystemFacts with every file path ("/etc/os-release", "/proc/cpuinfo", "/sys/class/dmi/...",
// "/etc/timezone", "/etc/localtime", ...) read below `root` instead of "/"; an empty root is the real
// system. Kernel, processor count, memory and locale still come from the running system.
SystemFacts querySystemFactsBelow(const std::string& root);

OsReleaseInfo parseOsRelease(std::string_view text);
CpuInfo parseProcCpuinfo(std::string_view text);
std::string canonicalizeLocale(std::string_view value);
bool isIanaTimeZoneName(std::string_view name);
std::string localtimeTargetZone(std::string_view linkTarget);
bool plausibleMachineModel(std::string_view value);
bool plausibleMachineManufacturer(std::string_view value);
std::string_view trimAscii(std::string_view text);

// Mappings for other platforms; nothing on Linux calls them.
SystemFacts::Arch windowsNativeMachineArch(std::uint16_t machine);
SystemFacts::Arch windowsProcessorArchitectureArch(std::uint16_t code);
SystemFacts::Arch darwinHardwareArch(std::optional<int> cpuType, std::optional<int> arm64Flag);

} // namespace detail

} // namespace os

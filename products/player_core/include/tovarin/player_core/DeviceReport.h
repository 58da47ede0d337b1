#pragma once

// The device report: the raw facts the supervisor captures once, the cleaned report assembled from
// them for each attempt, its JSON body (at most 8192 bytes) and the hash of its facts, by which a
// changed machine or runtime is told from an unchanged one. Pure functions of their arguments.

#include "os/SystemFacts.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovarin::player_core {

struct GpuFacts {
    std::string vendor;
    std::string model;
    std::string driver;
    std::string backend;
};

struct DeviceReportInputs {
    std::string launchID;
    std::string installationID;
    os::SystemFacts systemFacts;
    GpuFacts gpu;
    std::optional<std::uint32_t> displayCount;
    std::optional<std::uint32_t> primaryWidth;
    std::optional<std::uint32_t> primaryHeight;
    std::optional<double> primaryScale;
    std::optional<std::uint32_t> primaryRefreshHz;
    std::string product;
    std::string platform;
    std::string appVersion;
    std::optional<std::string> distribution;
    std::optional<std::uint32_t> hostContract;
    std::optional<std::string> channel;
    std::string build;
    std::string jsEngine;
};

struct DeviceReport {
    struct Os {
        std::string name;
        std::string version;
        std::string build;
    };
    struct Snapshot {
        Os os;
        std::string hardwareArch;
        std::string machineManufacturer;
        std::string machineModel;
        std::string cpuModel;
        std::optional<std::uint32_t> physicalCores;
        std::optional<std::uint32_t> logicalCores;
        std::optional<std::uint64_t> memoryBytes;
        std::optional<std::uint32_t> displayCount;
        std::optional<std::uint32_t> primaryWidth;
        std::optional<std::uint32_t> primaryHeight;
        std::optional<double> primaryScale;
        std::optional<std::uint32_t> primaryRefreshHz;
    };
    std::string launchID;
    std::string installationID;
    std::string product;
    std::string platform;
    Snapshot snapshot;
    std::string appVersion;
    std::optional<std::string> distribution;
    std::optional<std::uint32_t> hostContract;
    std::optional<std::string> channel;
    std::string build;
    std::string processArch;
    std::string jsEngine;
    std::string gpuVendor;
    std::string gpuModel;
    std::string gpuDriver;
    std::string gpuBackend;
};

inline constexpr std::size_t kMaxDeviceReportBytes = 8192;

// At most `maxBytes` bytes, cut before the character that would cross the limit.
[[nodiscard]] std::string boundedUtf8(std::string value, std::size_t maxBytes);

// The non-empty overrides replace the OS version and the machine model; the result is sanitised.
[[nodiscard]] os::SystemFacts applyPlatformSystemFacts(os::SystemFacts facts,
                                                       std::string_view osVersionOverride,
                                                       std::string_view machineModelOverride);

[[nodiscard]] DeviceReport assembleDeviceReport(DeviceReportInputs inputs);

struct SerializedDeviceReport {
    DeviceReport report; // as finally written, with the reductions applied
    std::string body;    // empty when not even the reduced report fits
};

// Compact, key-ordered JSON; the GPU driver, then the machine model, then the CPU model are dropped
// until the body fits. Throws the JSON library's type error for text that is not UTF-8.
[[nodiscard]] SerializedDeviceReport serializeDeviceReport(const DeviceReport& report, bool includeIdentity);

// FNV-1a (64 bits, 16 lowercase hexadecimal digits) of the document without ids and refresh rate.
[[nodiscard]] std::string deviceReportFactsHash(const DeviceReport& report);

// The installation report: what the device reporter sends once per signed-in session.
struct InstallationReportInputs {
    std::string installationID;
    os::SystemFacts system;
    GpuFacts gpu;
    std::optional<std::uint32_t> displayCount;
    std::optional<std::uint32_t> primaryWidth;
    std::optional<std::uint32_t> primaryHeight;
    std::optional<double> primaryScale;
    std::optional<std::uint32_t> primaryRefreshHz;
    std::string product;
    std::string platform;
    std::string appVersion;
    std::optional<std::string> distribution;
    std::optional<std::uint32_t> hostContract;
    std::optional<std::string> channel;
    std::string build;
};

struct InstallationReport {
    struct Os {
        std::string name;
        std::string version;
        std::string build;
    };
    std::string installationID;
    std::string product;
    std::string platform;
    std::string appVersion;
    std::optional<std::string> distribution;
    std::optional<std::uint32_t> hostContract;
    std::optional<std::string> channel;
    std::string build;
    Os os;
    std::string arch; // "arm64", "x86_64" or empty
    std::string machineModel;
    std::string cpuModel;
    std::optional<std::uint32_t> physicalCores;
    std::optional<std::uint32_t> logicalCores;
    std::optional<std::uint64_t> memoryBytes;
    GpuFacts gpu;
    std::optional<std::uint32_t> displayCount;
    std::optional<std::uint32_t> primaryWidth;
    std::optional<std::uint32_t> primaryHeight;
    std::optional<double> primaryScale;
    std::optional<std::uint32_t> primaryRefreshHz;
    std::string locale;
    std::string timeZone;
};

[[nodiscard]] InstallationReport assembleInstallationReport(InstallationReportInputs inputs);
// Compact, key-ordered JSON of at most 8192 bytes; the GPU driver, then the machine model, then
// the CPU model are dropped until it fits; empty when it never does.
[[nodiscard]] std::string serializeInstallationReport(const InstallationReport& report);

} // namespace tovarin::player_core

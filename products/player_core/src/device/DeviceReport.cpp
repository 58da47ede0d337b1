/*
 * Turns collected device facts into two kinds of size-limited JSON text: a device report with
 * nested snapshot and launch groups, and a flatter installation report. An assemble function trims
 * the strings and fills a plain struct, a private function maps that struct to JSON, and a
 * serialize function dumps it, dropping long fields one by one until the text fits
 * kMaxDeviceReportBytes. Facts that are not known are left out of the JSON rather than written as
 * null or empty. The facts hash reuses the device report's JSON without its identifiers, so equal
 * facts give equal hashes.
 */
#include "tovarin/player_core/DeviceReport.h"

#include "tovarin/bundle_loader/ContentPaths.h"
#include "tovarin/player_core/DesktopDistribution.h"

#include <nlohmann/json.hpp>

namespace tovarin::player_core {
namespace {

using json = nlohmann::json;

// Arch::None, like a value outside the enum, gives an empty string, which putIfSet later leaves
// out of the JSON. The switch has no default label, so a compiler can warn when a new enumerator
// is not handled.
std::string archName(os::SystemFacts::Arch arch) {
    switch (arch) {
    case os::SystemFacts::Arch::Arm64:
        return "arm64";
    case os::SystemFacts::Arch::X86_64:
        return "x86_64";
    case os::SystemFacts::Arch::X86:
        return "x86";
    case os::SystemFacts::Arch::Arm:
        return "arm";
    case os::SystemFacts::Arch::Riscv64:
        return "riscv64";
    case os::SystemFacts::Arch::None:
        break;
    }
    return {};
}

// The architecture the runtime was built for.
os::SystemFacts::Arch processArch() {
#if defined(__x86_64__)
    return os::SystemFacts::Arch::X86_64;
#elif defined(__aarch64__)
    return os::SystemFacts::Arch::Arm64;
#elif defined(__i386__)
    return os::SystemFacts::Arch::X86;
#elif defined(__arm__)
    return os::SystemFacts::Arch::Arm;
#elif defined(__riscv) && __riscv_xlen == 64
    return os::SystemFacts::Arch::Riscv64;
#else
    // A build for some other target reports None, so the launch group carries no processArch key.
    return os::SystemFacts::Arch::None;
#endif
}

// Empty text means "not known" here, so the key is left out instead of being written as "".
void putIfSet(json& object, const char* key, const std::string& text) {
    if (!text.empty()) {
        object[key] = text;
    }
}

// Presence decides, not the value: a display count of 0 is written as 0, while an unset one leaves
// no key.
void putIfSet(json& object, const char* key, const std::optional<std::uint32_t>& value) {
    if (value) {
        object[key] = *value;
    }
}

// The root, snapshot and launch objects are always written, even when empty, while os, cpu, gpu
// and display appear only if at least one of their members is set. With includeIdentity false,
// launchID and installationID are left out; deviceReportFactsHash depends on that. A key added
// here also changes that hash for reports that carry it.
json toJson(const DeviceReport& report, bool includeIdentity) {
    json root = json::object();
    root["schemaVersion"] = 3;
    if (includeIdentity) {
        root["launchID"] = report.launchID;
        putIfSet(root, "installationID", report.installationID);
    }
    root["product"] = report.product;
    root["platform"] = report.platform;
    json snapshot = json::object();
    json launch = json::object();
    launch["appVersion"] = report.appVersion;
    // A value that fails its check is dropped without an error and the rest of the report still
    // goes out. The same holds for channel below.
    if (report.distribution && validDistribution(*report.distribution)) {
        launch["distribution"] = *report.distribution;
    }
    putIfSet(launch, "hostContract", report.hostContract);
    if (report.channel && bundle_loader::isStableBundleId(*report.channel)) {
        launch["channel"] = *report.channel;
    }
    putIfSet(launch, "build", report.build);
    putIfSet(launch, "processArch", report.processArch);
    putIfSet(launch, "jsEngine", report.jsEngine);

    const DeviceReport::Snapshot& machine = report.snapshot;
    json osObject = json::object();
    putIfSet(osObject, "name", machine.os.name);
    putIfSet(osObject, "version", machine.os.version);
    putIfSet(osObject, "build", machine.os.build);
    // Built on the side first, so that a machine with no known os facts gets no "os" key rather
    // than an empty object.
    if (!osObject.empty()) {
        snapshot["os"] = std::move(osObject);
    }
    putIfSet(snapshot, "hardwareArch", machine.hardwareArch);
    putIfSet(snapshot, "machineManufacturer", machine.machineManufacturer);
    putIfSet(snapshot, "machineModel", machine.machineModel);
    json cpu = json::object();
    putIfSet(cpu, "model", machine.cpuModel);
    putIfSet(cpu, "physicalCores", machine.physicalCores);
    putIfSet(cpu, "logicalCores", machine.logicalCores);
    if (!cpu.empty()) {
        snapshot["cpu"] = std::move(cpu);
    }
    if (machine.memoryBytes) {
        snapshot["memoryBytes"] = *machine.memoryBytes;
    }
    // The gpu facts go under launch, unlike the cpu and display facts, which go under snapshot.
    json gpu = json::object();
    putIfSet(gpu, "vendor", report.gpuVendor);
    putIfSet(gpu, "model", report.gpuModel);
    putIfSet(gpu, "driver", report.gpuDriver);
    putIfSet(gpu, "backend", report.gpuBackend);
    if (!gpu.empty()) {
        launch["gpu"] = std::move(gpu);
    }
    json display = json::object();
    putIfSet(display, "count", machine.displayCount);
    putIfSet(display, "primaryWidth", machine.primaryWidth);
    putIfSet(display, "primaryHeight", machine.primaryHeight);
    if (machine.primaryScale) {
        display["primaryScale"] = *machine.primaryScale;
    }
    putIfSet(display, "primaryRefreshHz", machine.primaryRefreshHz);
    if (!display.empty()) {
        snapshot["display"] = std::move(display);
    }
    root["snapshot"] = std::move(snapshot);
    root["launch"] = std::move(launch);
    return root;
}

// Indent -1 gives one line without padding, and non-ASCII text stays as raw UTF-8, so size() of
// the result is the byte count compared with the limit. The strict handler throws on invalid
// UTF-8, and the callers here let that exception pass through.
std::string compact(const json& document) {
    return document.dump(-1, ' ', false, json::error_handler_t::strict);
}

} // namespace

// Cuts to at most maxBytes without splitting a character. Bytes of the form 10xxxxxx continue a
// character, so the cut moves left until it stands on a first byte. With "abcé" (5 bytes) and a
// limit of 4, value[4] is the second byte of "é", so the cut moves to 3 and "abc" remains. Text
// within the limit is returned as it is; invalid UTF-8 is not repaired.
std::string boundedUtf8(std::string value, std::size_t maxBytes) {
    if (value.size() <= maxBytes) {
        return value;
    }
    std::size_t cut = maxBytes;
    // value[cut] is in range because the size is greater than maxBytes at this point. The cut > 0
    // test ends the loop if there are only continuation bytes, leaving an empty string.
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    value.resize(cut);
    return value;
}

// An empty override means "keep the queried value". The overrides are put in before sanitizing, so
// they pass through the same cleaning as the queried facts.
os::SystemFacts applyPlatformSystemFacts(os::SystemFacts facts, std::string_view osVersionOverride,
                                         std::string_view machineModelOverride) {
    if (!osVersionOverride.empty()) {
        facts.osVersion = std::string(osVersionOverride);
    }
    if (!machineModelOverride.empty()) {
        facts.machineModel = std::string(machineModelOverride);
    }
    return os::sanitizeSystemFacts(std::move(facts));
}

// Takes its inputs by value and moves the strings out of them. The system facts are cleaned by
// sanitizeSystemFacts, while most other strings are cut by boundedUtf8. launchID, distribution and
// channel are taken over unchanged; the last two are checked only when the JSON is built.
DeviceReport assembleDeviceReport(DeviceReportInputs inputs) {
    os::SystemFacts facts = os::sanitizeSystemFacts(std::move(inputs.systemFacts));
    DeviceReport report;
    report.launchID = std::move(inputs.launchID);
    report.installationID = boundedUtf8(std::move(inputs.installationID), 64);
    report.product = boundedUtf8(std::move(inputs.product), 64);
    report.platform = boundedUtf8(std::move(inputs.platform), 64);
    DeviceReport::Snapshot& machine = report.snapshot;
    // The kernel version fills the third member, which is written as the "build" key of the os
    // object.
    machine.os = {std::move(facts.osName), std::move(facts.osVersion), std::move(facts.kernelVersion)};
    machine.hardwareArch = archName(facts.hardwareArch);
    machine.machineManufacturer = std::move(facts.machineManufacturer);
    machine.machineModel = std::move(facts.machineModel);
    machine.cpuModel = std::move(facts.cpuModel);
    machine.physicalCores = facts.physicalCores;
    machine.logicalCores = facts.logicalCores;
    machine.memoryBytes = facts.memoryBytes;
    machine.displayCount = inputs.displayCount;
    machine.primaryWidth = inputs.primaryWidth;
    machine.primaryHeight = inputs.primaryHeight;
    machine.primaryScale = inputs.primaryScale;
    machine.primaryRefreshHz = inputs.primaryRefreshHz;
    // toJson writes appVersion without an emptiness test, so an empty version is replaced here to
    // keep the key meaningful.
    report.appVersion =
        boundedUtf8(inputs.appVersion.empty() ? std::string("unknown") : std::move(inputs.appVersion), 64);
    report.distribution = std::move(inputs.distribution);
    report.hostContract = inputs.hostContract;
    report.channel = std::move(inputs.channel);
    report.build = boundedUtf8(std::move(inputs.build), 64);
    // This comes from the compile target, whereas hardwareArch above comes from the queried facts.
    // The two can differ, for example when an x86_64 build runs on an Arm64 machine through
    // translation.
    report.processArch = archName(processArch());
    report.jsEngine = boundedUtf8(std::move(inputs.jsEngine), 64);
    report.gpuVendor = boundedUtf8(std::move(inputs.gpu.vendor), 64);
    report.gpuModel = boundedUtf8(std::move(inputs.gpu.model), 64);
    // Driver strings get twice the room of the other fields; they are also the first to go when
    // the whole report is too large.
    report.gpuDriver = boundedUtf8(std::move(inputs.gpu.driver), 128);
    report.gpuBackend = boundedUtf8(std::move(inputs.gpu.backend), 64);
    return report;
}

// Returns the body together with the report it was made from, so fields cleared to save space are
// also empty in result.report. If the text is still too large after the last reduction, body stays
// empty, and callers must check for that.
SerializedDeviceReport serializeDeviceReport(const DeviceReport& report, bool includeIdentity) {
    SerializedDeviceReport result{report, {}};
    // Pass 0 tries the full report and the reductions add up. A report that first fits in pass 2
    // has lost both its gpu driver and its machine model, but keeps its cpu model.
    for (int reduction = 0; reduction < 4; ++reduction) {
        switch (reduction) {
        case 1:
            result.report.gpuDriver.clear();
            break;
        case 2:
            result.report.snapshot.machineModel.clear();
            break;
        case 3:
            result.report.snapshot.cpuModel.clear();
            break;
        default:
            break;
        }
        std::string text = compact(toJson(result.report, includeIdentity));
        if (text.size() <= kMaxDeviceReportBytes) {
            result.body = std::move(text);
            return result;
        }
    }
    return result;
}

// Fingerprints the facts as 16 lowercase hex digits, the form isDeviceReportFactsHash accepts. The
// identifiers and the refresh rate are left out, so a new launch or a changed refresh rate alone
// gives the same hash. The JSON library sorts object keys, which keeps the text the same for the
// same facts.
std::string deviceReportFactsHash(const DeviceReport& report) {
    DeviceReport facts = report;
    facts.snapshot.primaryRefreshHz.reset();
    const std::string text = compact(toJson(facts, false));
    // This is 64-bit FNV-1a: xor in a byte, then multiply, with unsigned overflow wrapping as
    // intended. The cast to unsigned char keeps bytes above 0x7F from being sign-extended where
    // char is signed.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    constexpr const char* kDigits = "0123456789abcdef";
    std::string digits(16, '0');
    // Filled from the right, lowest four bits first, so leading zeros stay: a hash of 0xab becomes
    // "00000000000000ab".
    for (int i = 15; i >= 0; --i) {
        digits[static_cast<std::size_t>(i)] = kDigits[hash & 0xF];
        hash >>= 4;
    }
    return digits;
}

// Unlike assembleDeviceReport, this copies the system facts without sanitizing them;
// installationReportInputs has already passed them through applyPlatformSystemFacts. Other callers
// have to supply facts prepared the same way.
InstallationReport assembleInstallationReport(InstallationReportInputs inputs) {
    InstallationReport report;
    report.installationID = std::move(inputs.installationID);
    report.product = boundedUtf8(std::move(inputs.product), 64);
    report.platform = boundedUtf8(std::move(inputs.platform), 64);
    report.appVersion =
        boundedUtf8(inputs.appVersion.empty() ? std::string("unknown") : std::move(inputs.appVersion), 64);
    report.distribution = std::move(inputs.distribution);
    report.hostContract = inputs.hostContract;
    report.channel = std::move(inputs.channel);
    report.build = boundedUtf8(std::move(inputs.build), 64);
    report.os = {inputs.system.osName, inputs.system.osVersion, inputs.system.kernelVersion};
    // Only the two architectures the installation report knows.
    if (inputs.system.hardwareArch == os::SystemFacts::Arch::Arm64) report.arch = "arm64";
    // For other architectures arch is not assigned, and installationJson leaves out the key if it
    // is empty.
    if (inputs.system.hardwareArch == os::SystemFacts::Arch::X86_64) report.arch = "x86_64";
    report.machineModel = inputs.system.machineModel;
    report.cpuModel = inputs.system.cpuModel;
    report.physicalCores = inputs.system.physicalCores;
    report.logicalCores = inputs.system.logicalCores;
    report.memoryBytes = inputs.system.memoryBytes;
    report.gpu.vendor = boundedUtf8(std::move(inputs.gpu.vendor), 64);
    report.gpu.model = boundedUtf8(std::move(inputs.gpu.model), 64);
    report.gpu.backend = boundedUtf8(std::move(inputs.gpu.backend), 64);
    report.gpu.driver = boundedUtf8(std::move(inputs.gpu.driver), 128);
    report.displayCount = inputs.displayCount;
    report.primaryWidth = inputs.primaryWidth;
    report.primaryHeight = inputs.primaryHeight;
    report.primaryScale = inputs.primaryScale;
    report.primaryRefreshHz = inputs.primaryRefreshHz;
    report.locale = inputs.system.locale;
    report.timeZone = inputs.system.timeZone;
    return report;
}

namespace {

// Only the first four keys are written unconditionally. Hardware facts such as machineModel and
// memoryBytes sit at the top level here, not under a snapshot group, and the cpu, display, gpu and
// os groups are again left out when empty.
json installationJson(const InstallationReport& report) {
    json object = json::object();
    object["appVersion"] = report.appVersion;
    object["installationID"] = report.installationID;
    object["platform"] = report.platform;
    object["product"] = report.product;
    putIfSet(object, "arch", report.arch);
    putIfSet(object, "build", report.build);
    if (report.channel && bundle_loader::isStableBundleId(*report.channel)) object["channel"] = *report.channel;
    if (report.distribution && validDistribution(*report.distribution)) object["distribution"] = *report.distribution;
    putIfSet(object, "hostContract", report.hostContract);
    putIfSet(object, "locale", report.locale);
    putIfSet(object, "machineModel", report.machineModel);
    if (report.memoryBytes) object["memoryBytes"] = *report.memoryBytes;
    putIfSet(object, "timeZone", report.timeZone);
    json cpu = json::object();
    putIfSet(cpu, "logicalCores", report.logicalCores);
    putIfSet(cpu, "model", report.cpuModel);
    putIfSet(cpu, "physicalCores", report.physicalCores);
    if (!cpu.empty()) object["cpu"] = std::move(cpu);
    json display = json::object();
    putIfSet(display, "count", report.displayCount);
    putIfSet(display, "primaryHeight", report.primaryHeight);
    putIfSet(display, "primaryRefreshHz", report.primaryRefreshHz);
    if (report.primaryScale) display["primaryScale"] = *report.primaryScale;
    putIfSet(display, "primaryWidth", report.primaryWidth);
    if (!display.empty()) object["display"] = std::move(display);
    json gpu = json::object();
    putIfSet(gpu, "backend", report.gpu.backend);
    putIfSet(gpu, "driver", report.gpu.driver);
    putIfSet(gpu, "model", report.gpu.model);
    putIfSet(gpu, "vendor", report.gpu.vendor);
    if (!gpu.empty()) object["gpu"] = std::move(gpu);
    json osObject = json::object();
    putIfSet(osObject, "build", report.os.build);
    putIfSet(osObject, "name", report.os.name);
    putIfSet(osObject, "version", report.os.version);
    if (!osObject.empty()) object["os"] = std::move(osObject);
    return object;
}

} // namespace

// Reduces in the same order as serializeDeviceReport, but on a local copy, so the caller cannot
// see which fields were dropped. An empty string means that even the smallest form is over the
// limit; DeviceReporter::run then skips the report. Invalid UTF-8 throws.
std::string serializeInstallationReport(const InstallationReport& original) {
    InstallationReport report = original;
    for (int step = 0; step < 4; ++step) {
        if (step == 1) report.gpu.driver.clear();
        if (step == 2) report.machineModel.clear();
        if (step == 3) report.cpuModel.clear();
        std::string text = installationJson(report).dump(-1, ' ', false, json::error_handler_t::strict);
        if (text.size() <= kMaxDeviceReportBytes) return text;
    }
    return {};
}

} // namespace tovarin::player_core

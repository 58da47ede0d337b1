// The device report: assembly bounds and defaults, the body and the facts hash against values that
// tests/oracles/device_report_oracle.py computed with Python's own JSON writer and FNV-1a, the size
// reductions, and the members that are left out.

#include "tovarin/player_core/DeviceReport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tovarin::player_core {
namespace {

// The filled report the tests start from. It is returned by value, so each test changes its own
// copy.
DeviceReport fullReport() {
    DeviceReport r;
    r.launchID = "11111111-2222-4333-8444-555555555555";
    r.installationID = "0f8a1c2e-3b4d-4e5f-9a6b-7c8d9e0f1a2b";
    r.product = "game_catalogue";
    r.platform = "linux";
    r.snapshot.os = {"Debian GNU/Linux", "12", "6.1.0"};
    r.snapshot.machineManufacturer = "Framework";
    r.snapshot.machineModel = "Laptop 13";
    r.snapshot.cpuModel = "Ryzen 7";
    r.snapshot.physicalCores = 8;
    r.snapshot.logicalCores = 16;
    r.snapshot.memoryBytes = 17179869184ull;
    r.snapshot.displayCount = 2;
    r.snapshot.primaryWidth = 1920;
    r.snapshot.primaryHeight = 1080;
    r.snapshot.primaryScale = static_cast<double>(1.1f); // the monitor's single precision, widened
    r.snapshot.primaryRefreshHz = 60;
    r.appVersion = "1.4.2";
    r.distribution = "steam";
    r.hostContract = 13;
    r.channel = "stable-c13";
    r.build = "b-77";
    r.processArch = "x86_64";
    r.jsEngine = "v8";
    r.gpuVendor = "Mesa";
    r.gpuModel = "llvmpipe";
    r.gpuDriver = "tab\there \x1f \xE2\x82\xAC";
    r.gpuBackend = "Vulkan";
    return r;
}

TEST(DeviceReportDocument, BodyAndHashMatchTheIndependentWriter) {
    const SerializedDeviceReport written = serializeDeviceReport(fullReport(), true);
    // The whole body is compared, so key order, number format and escaping are all fixed here. A
    // scale of 1.1f widened to double is written as 1.100000023841858, and the third os text comes
    // out as build.
    EXPECT_EQ(
        written.body,
        R"({"installationID":"0f8a1c2e-3b4d-4e5f-9a6b-7c8d9e0f1a2b","launch":{"appVersion":"1.4.2","build":"b-77","channel":"stable-c13","distribution":"steam","gpu":{"backend":"Vulkan","driver":"tab\there \u001f €","model":"llvmpipe","vendor":"Mesa"},"hostContract":13,"jsEngine":"v8","processArch":"x86_64"},"launchID":"11111111-2222-4333-8444-555555555555","platform":"linux","product":"game_catalogue","schemaVersion":3,"snapshot":{"cpu":{"logicalCores":16,"model":"Ryzen 7","physicalCores":8},"display":{"count":2,"primaryHeight":1080,"primaryRefreshHz":60,"primaryScale":1.100000023841858,"primaryWidth":1920},"machineManufacturer":"Framework","machineModel":"Laptop 13","memoryBytes":17179869184,"os":{"build":"6.1.0","name":"Debian GNU/Linux","version":"12"}}})");
    EXPECT_EQ(deviceReportFactsHash(fullReport()), "a2e437e703d85819");

    // Launch, installation and refresh rate may change without changing the hash. The scale does
    // count, as the next change shows.
    DeviceReport other = fullReport();
    other.launchID = "another";
    other.installationID.clear();
    other.snapshot.primaryRefreshHz = 144;
    EXPECT_EQ(deviceReportFactsHash(other), "a2e437e703d85819");
    other.snapshot.primaryScale = static_cast<double>(1.25f);
    EXPECT_EQ(deviceReportFactsHash(other), "1c75795c87829a90");

    // launchID, platform, product and snapshot are written even when empty, while installationID
    // and the empty launch members disappear.
    DeviceReport empty;
    empty.appVersion = "unknown";
    empty.hostContract = 13;
    EXPECT_EQ(
        serializeDeviceReport(empty, true).body,
        R"({"launch":{"appVersion":"unknown","hostContract":13},"launchID":"","platform":"","product":"","schemaVersion":3,"snapshot":{}})");
    EXPECT_EQ(deviceReportFactsHash(empty), "1c704ecf33757147");
}

TEST(DeviceReportDocument, UncheckedNamesAndEmptyGroupsAreLeftOut) {
    // The return type is plain auto, so the launch object is copied out. A reference would point
    // into the parsed document, which dies at the end of the statement.
    const auto launchOf = [](const DeviceReport& r) {
        return nlohmann::json::parse(serializeDeviceReport(r, true).body)["launch"];
    };
    // The full report's "steam" is written, so these rows show an exact match: another case, a
    // trailing space or an unlisted word loses the member, not the report.
    for (const char* distribution : {"Steam", "steam ", "store"}) {
        DeviceReport r = fullReport();
        r.distribution = distribution;
        EXPECT_FALSE(launchOf(r).contains("distribution")) << distribution;
    }
    // Fails one rule per name: an upper-case letter, the name "con" although its letters are fine,
    // a doubled hyphen, a leading hyphen, and a length of 129.
    for (const std::string& channel : {std::string("Stable-c13"), std::string("con"), std::string("a--b"),
                                       std::string("-a"), std::string(129, 'a')}) {
        DeviceReport r = fullReport();
        r.channel = channel;
        EXPECT_FALSE(launchOf(r).contains("channel")) << channel;
    }
    // A group appears once one of its members is known, and holds just the known ones: cpu has no
    // null or zero for the missing physicalCores.
    DeviceReport sparse;
    sparse.snapshot.logicalCores = 4;
    sparse.snapshot.primaryRefreshHz = 60;
    sparse.snapshot.primaryScale = 2.0;
    const auto document = nlohmann::json::parse(serializeDeviceReport(sparse, true).body);
    EXPECT_FALSE(document["snapshot"].contains("os"));
    EXPECT_EQ(document["snapshot"]["cpu"].dump(), R"({"logicalCores":4})");
    EXPECT_FALSE(document["launch"].contains("gpu"));
    // Searched in the raw body because the bytes matter: a whole double keeps its decimal point
    // and is written 2.0, not 2.
    EXPECT_NE(serializeDeviceReport(sparse, true).body.find(R"("primaryScale":2.0)"), std::string::npos);
    EXPECT_FALSE(document.contains("installationID"));
    // The refresh rate alone is enough to create the display group, although changing it leaves
    // the hash alone.
    DeviceReport refreshOnly;
    refreshOnly.snapshot.primaryRefreshHz = 60;
    EXPECT_NE(serializeDeviceReport(refreshOnly, true).body.find(R"("display":{"primaryRefreshHz":60})"),
              std::string::npos);
    // The byte FF never occurs in UTF-8, and the JSON library throws when asked to write it. A
    // caller with unchecked text gets this exception, not an empty body.
    DeviceReport broken = fullReport();
    broken.gpuModel = "\xFF";
    EXPECT_THROW((void)serializeDeviceReport(broken, true), nlohmann::json::type_error);
}

TEST(DeviceReportDocument, LongTextsAreDroppedInOrderUntilTheBodyFits) {
    DeviceReport r = fullReport();
    r.gpuDriver = "x";
    const std::size_t withOneByteDriver = serializeDeviceReport(r, true).body.size();
    // Measuring with a one-byte driver gives the size of all the rest plus one. If that is W, a
    // driver of limit - W + 1 letters makes the body W - 1 + limit - W + 1, exactly the limit. The
    // letters need no escaping, so each adds one byte.
    r.gpuDriver = std::string(kMaxDeviceReportBytes - withOneByteDriver + 1, 'd');
    SerializedDeviceReport fits = serializeDeviceReport(r, true);
    EXPECT_EQ(fits.body.size(), kMaxDeviceReportBytes);
    EXPECT_EQ(fits.report.gpuDriver, r.gpuDriver);
    // One byte over the limit removes the driver as a whole, without shortening it, and the
    // machine model survives because the driver goes first. The returned report shows the same
    // reduction as the body.
    r.gpuDriver += "d";
    SerializedDeviceReport reduced = serializeDeviceReport(r, true);
    EXPECT_TRUE(reduced.report.gpuDriver.empty());
    EXPECT_EQ(reduced.report.snapshot.machineModel, "Laptop 13");
    EXPECT_EQ(reduced.body.find("\"driver\""), std::string::npos);

    // The driver is still too long here, so two texts have to go: first the driver, then the
    // machine model.
    r.snapshot.machineModel = std::string(5000, 'm');
    r.snapshot.cpuModel = std::string(5000, 'c');
    reduced = serializeDeviceReport(r, true);
    EXPECT_TRUE(reduced.report.snapshot.machineModel.empty());
    EXPECT_EQ(reduced.report.snapshot.cpuModel, std::string(5000, 'c')); // fits once the model is gone
    EXPECT_FALSE(reduced.body.empty());
    // Too long even by itself, so the CPU model is the third text to be dropped.
    r.snapshot.cpuModel = std::string(9000, 'c');
    reduced = serializeDeviceReport(r, true);
    EXPECT_TRUE(reduced.report.snapshot.cpuModel.empty());
    EXPECT_FALSE(reduced.body.empty());
    // The product is not among the texts that may be dropped. When the body still does not fit, it
    // comes back empty, which is how a caller learns that there is nothing to send; the returned
    // report keeps the reductions made on the way.
    r.product = std::string(9000, 'p');
    const SerializedDeviceReport none = serializeDeviceReport(r, true);
    EXPECT_TRUE(none.body.empty());
    EXPECT_TRUE(none.report.gpuDriver.empty() && none.report.snapshot.cpuModel.empty());
}

TEST(DeviceReportAssembly, BoundsTextsOnCharacterBoundariesAndFillsDefaults) {
    EXPECT_EQ(boundedUtf8(std::string(65, 'a'), 64), std::string(64, 'a'));
    EXPECT_EQ(boundedUtf8(std::string(64, 'a'), 64), std::string(64, 'a'));
    // 62 letters and a three-byte character make 65 bytes. A cut at 64 would keep two bytes of the
    // character, so the result goes back to 62. With the two-byte character below it goes back to
    // 63.
    EXPECT_EQ(boundedUtf8(std::string(62, 'a') + "\xE2\x82\xAC", 64), std::string(62, 'a'));
    EXPECT_EQ(boundedUtf8(std::string(63, 'a') + "\xC3\xA9", 64), std::string(63, 'a'));
    // Continuation bytes offer no place to cut, so the search for a boundary ends at the start and
    // even the leading letter is lost.
    EXPECT_EQ(boundedUtf8("a" + std::string(70, '\x80'), 64), "");

    DeviceReportInputs inputs;
    // The limits differ by field: the launch ID passes with all 100 characters, the installation
    // ID and the vendor are cut to 64, the driver to 128.
    inputs.launchID = std::string(100, 'l');
    inputs.installationID = std::string(65, 'i');
    inputs.gpu.driver = std::string(200, 'd');
    inputs.gpu.vendor = std::string(200, 'v');
    inputs.primaryRefreshHz = 75;
    inputs.distribution = "nowhere";
    const DeviceReport report = assembleDeviceReport(inputs);
    EXPECT_EQ(report.launchID.size(), 100u);
    EXPECT_EQ(report.installationID.size(), 64u);
    EXPECT_EQ(report.gpuDriver.size(), 128u);
    EXPECT_EQ(report.gpuVendor.size(), 64u);
    EXPECT_EQ(report.appVersion, "unknown");
    // Assembly keeps a distribution it does not know. Names are checked later, when
    // serializeDeviceReport decides which members to write.
    EXPECT_EQ(report.distribution, "nowhere");
    EXPECT_EQ(report.snapshot.primaryRefreshHz, 75u);
    EXPECT_FALSE(report.snapshot.primaryScale.has_value());
    // No architecture is set in the inputs, so this value describes the running build and holds
    // for x86-64.
    EXPECT_EQ(report.processArch, "x86_64");
    EXPECT_EQ(report.snapshot.hardwareArch, "");
    // An unusual version is kept; "unknown" stands in when none was given.
    inputs.appVersion = "dev";
    EXPECT_EQ(assembleDeviceReport(inputs).appVersion, "dev");

    os::SystemFacts facts;
    facts.osVersion = "12";
    facts.machineModel = "Model";
    // Empty platform texts mean "not known" and leave the facts as they were. Texts that are given
    // replace them, and the model is bounded on the way.
    const os::SystemFacts kept = applyPlatformSystemFacts(facts, "", "");
    EXPECT_EQ(kept.osVersion, "12");
    EXPECT_EQ(kept.machineModel, "Model");
    const os::SystemFacts replaced = applyPlatformSystemFacts(facts, "13.1", std::string(70, 'z'));
    EXPECT_EQ(replaced.osVersion, "13.1");
    EXPECT_LE(replaced.machineModel.size(), 64u);
}

} // namespace
} // namespace tovarin::player_core

/*
 * Builds a real bundle on disk for a test, installs it and, on request, pairs it with a folder of
 * external files. Content goes from a generated bundle to a source folder, through the installer
 * into a store, and then into a content source. All of these folders sit under one scratch
 * directory, so mountSource() finds the files that an earlier install() with external content
 * wrote.
 */
#pragma once

// One installed bundle per test, optionally with an external content
// declaration and a mount folder holding the declared files.

#include "TestBundles.h"
#include "os/Sha256.h"
#include "tovarin/bundle_loader/BundleInstaller.h"
#include "tovarin/bundle_loader/PackagedContentSource.h"

#include <tuple>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace tovarin::bundle_loader::testing {

inline std::string sha256Of(const std::string& text) {
    return os::sha256(std::span(reinterpret_cast<const std::byte*>(text.data()), text.size()));
}

inline std::string textOf(const PackagedContentBytes& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.bytes->data()), bytes.bytes->size());
}

class PackagedFixture : public ::testing::Test {
protected:
    // Installs a profile3 bundle; `external` (declared path -> bytes) becomes
    // the declaration of mount `mount` and the files of mountFolder().
    std::shared_ptr<const InstalledBundle> install(const std::map<std::string, std::string>& external = {},
                                                   const std::string& mount = "music") {
        TestBundle generated = TestBundle::make(BundleForm::profile3);
        // Present in each bundle installed here; tests rely on this path and its 11 bytes.
        generated.addAsset("data/level.bin", "level-bytes", "application/octet-stream", "unknown");
        for (const auto& [path, bytes, mime] : m_assets)
            generated.addAsset(path, bytes, mime, "unknown");
        if (!external.empty()) {
            nlohmann::json files = nlohmann::json::array();
            for (const auto& [path, bytes] : external) {
                // Size and digest come from the same bytes that are written to the mount folder,
                // so declaration and file agree.
                files.push_back({{"path", path}, {"bytes", bytes.size()}, {"sha256", sha256Of(bytes)}});
                writeFile(mountFolder() / path, bytes);
            }
            // Must be set before write(), which puts the manifest on disk.
            generated.manifest["externalContent"] = {{"mount", mount}, {"files", files}};
        }
        const auto source = m_scratch.path() / "source";
        generated.write(source);
        const BundleInstaller installer(testInstallerOptions(m_scratch.path() / "store"));
        auto result = installer.install(source, BundleInstallSource::copy);
        // ASSERT macros need a void function, so a failure is recorded here and null returned;
        // callers must check the pointer before using it.
        EXPECT_TRUE(result) << (result ? "" : result.error().message);
        return result ? result->bundle : nullptr;
    }
    std::filesystem::path mountFolder() const { return m_scratch.path() / "mount"; }
    // More files for the next install: path, bytes, MIME type.
    std::vector<std::tuple<std::string, std::string, std::string>> m_assets;
    std::shared_ptr<const PackagedContentSource>
    mountSource(const std::shared_ptr<const InstalledBundle>& bundle, const std::string& mount = "music") {
        auto source = prepareExternalContentMount(bundle, {mount, mountFolder()});
        EXPECT_TRUE(source) << (source ? "" : source.error().message);
        return source ? *source : nullptr;
    }

    ScratchDirectory m_scratch;
};

} // namespace tovarin::bundle_loader::testing

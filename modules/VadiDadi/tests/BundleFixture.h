/*
 * Builds an installed bundle for tests without running an installer. bundleFromFiles() writes the
 * given files below a directory, describes each one from its text in memory and fills the
 * manifest, content index and optional worker graph by hand. fixtureDirectory() supplies a fresh
 * directory, which the caller has to delete.
 */
#pragma once

// A small installed bundle on disk: files written to a private directory and listed with their
// real sizes and digests, so reads go through the installed bundle's verification.

#include "os/Sha256.h"
#include "tovarin/bundle_loader/InstalledBundle.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace tovarin::game_host::test {

struct FixtureFile {
    std::string path;
    std::string text;
    bundle_loader::BundleContentRole role = bundle_loader::BundleContentRole::unknown;
    std::string mime = "application/octet-stream";
};

inline std::filesystem::path fixtureDirectory(const std::string& name) {
    // Process id and counter together keep names apart between parallel test processes and between
    // calls in one process. A directory left by an earlier process with the same id is cleared
    // first.
    static std::atomic<int> serial{0};
    auto dir = std::filesystem::temp_directory_path() /
               ("vadi-dadi-" + name + "-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline bundle_loader::BundleContentDescriptor describe(const FixtureFile& file) {
    bundle_loader::BundleContentDescriptor d;
    d.path = file.path;
    d.bytes = file.text.size();
    d.sha256 = os::sha256(std::as_bytes(std::span(file.text.data(), file.text.size())));
    d.mime = file.mime;
    d.role = file.role;
    return d;
}

// The entry is the file at `entry` (role entry); `warmUp` lists paths in order.
inline std::shared_ptr<const bundle_loader::InstalledBundle>
bundleFromFiles(const std::filesystem::path& dir, std::string id, std::string profile,
                std::vector<FixtureFile> files, std::vector<std::string> warmUp = {},
                std::string entry = "main.js",
                std::vector<std::pair<std::string, std::string>> graphWorkers = {}) {
    auto data = std::make_shared<bundle_loader::InstalledBundle::Data>();
    // A fixed identity, not computed from the contents, so bundles built here all share it.
    data->identity = std::string(64, 'a');
    data->path = dir;
    data->manifest.schemaVersion = 4;
    data->manifest.id = std::move(id);
    data->manifest.capabilityProfile = std::move(profile);
    data->manifest.warmUp = std::move(warmUp);
    for (const FixtureFile& file : files) {
        // Paths must be relative: an absolute one would replace dir altogether when joined.
        const auto target = dir / file.path;
        std::filesystem::create_directories(target.parent_path());
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is used. Binary mode keeps the bytes equal to those that describe() counts and
        // hashes.
        std::ofstream(target, std::ios::binary) << file.text;
        // The index is taken before the push, so it is the place the descriptor is about to get: 0
        // for the first file. Paths must be distinct, since emplace keeps the first index for a
        // repeated one.
        data->contentIndex.emplace(file.path, data->contents.size());
        data->contents.push_back(describe(file));
        // The entry is matched by path alone, and its role stays what the caller gave. The worker
        // graph is created only here, so graphWorkers needs an entry that is among the files.
        if (file.path == entry) {
            data->manifest.entry = data->contents.back();
            data->manifest.inProcessGraph.emplace();
            data->manifest.inProcessGraph->entry = data->contents.back();
        }
    }
    for (const auto& [id, path] : graphWorkers) {
        bundle_loader::BundleGraphWorkerDescriptor worker;
        worker.id = id;
        // Workers are added after all files are indexed, and a path not among them throws
        // std::out_of_range.
        worker.entry = data->contents.at(data->contentIndex.at(path));
        data->manifest.inProcessGraph->workers.push_back(std::move(worker));
    }
    return std::make_shared<bundle_loader::InstalledBundle>(std::move(data));
}

} // namespace tovarin::game_host::test

// Checks one bundle folder with the player's own installer (into a scratch store), so that a
// publishing tool refuses what the player would refuse after the download. Prints the bundle's
// identity on success; on refusal, the file (relative to the folder) and the installer's reason.
//
//   tovarin-bundle-check BUNDLE_FOLDER [--schemas SCHEMA_FOLDER]
//
// Without --schemas, the schemas beside the executable (the build's resources folder) are used.

#include "os/NativeFile.h"
#include "tovarin/bundle_loader/BundleInstaller.h"
#include "tovarin/bundle_loader/ContentPaths.h"
#include "tovarin/player_core/SelectedBuiltinModules.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using namespace tovarin;

fs::path defaultSchemas() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    const fs::path beside = self.parent_path() / "resources" / "vor-uzaduzov-urezode" / "schemas";
    if (!error && fs::is_directory(beside, error))
        return beside;
    return TOVARIN_BUNDLE_CHECK_SCHEMA_DIR;
}

// The refused file as the publisher knows it: relative to the bundle folder where it lies inside.
std::string shownPath(const fs::path& bundle, const fs::path& path) {
    if (path.empty())
        return bundle.filename().string();
    const fs::path relative = path.lexically_relative(bundle);
    if (relative.empty() || *relative.begin() == "..")
        return path.string();
    return relative == "." ? std::string(".") : relative.generic_string();
}

int check(const fs::path& bundle, const fs::path& schemas, const fs::path& store) {
    bundle_loader::BundleInstallerOptions options = bundle_loader::playerSchemaOptions(schemas);
    options.storeRoot = store;
    options.builtinModules = player_core::selectedBuiltinModuleRegistry();
    options.graphKind = player_core::selectedBundleGraphKind();
    const bundle_loader::BundleInstaller installer(options);
    const auto installed = installer.install(bundle, bundle_loader::BundleInstallSource::copy);
    if (!installed) {
        std::fprintf(stderr, "%s: error: the player refuses this bundle: %s [%s]\n",
                     shownPath(bundle, installed.error().path).c_str(), installed.error().message.c_str(),
                     std::string(bundle_loader::bundleInstallErrorCodeName(installed.error().code)).c_str());
        return 1;
    }
    const auto& manifest = installed->bundle->manifest();
    // The channel names the game by this id; an id it cannot use would hide every game it lists.
    if (!bundle_loader::isStableBundleId(manifest.id)) {
        std::fprintf(stderr, "game.json: error: the player cannot list the game id '%s'\n",
                     manifest.id.c_str());
        return 1;
    }
    std::printf("%s\n", std::string(installed->bundle->artifactIdentity()).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    fs::path bundle;
    fs::path schemas;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--schemas" && i + 1 < argc) {
            schemas = argv[++i];
        } else if (bundle.empty() && !argument.starts_with("-")) {
            bundle = argv[i];
        } else {
            bundle.clear();
            break;
        }
    }
    if (bundle.empty()) {
        std::fprintf(stderr, "usage: tovarin-bundle-check BUNDLE_FOLDER [--schemas SCHEMA_FOLDER]\n");
        return 2;
    }
    if (schemas.empty())
        schemas = defaultSchemas();
    std::error_code error;
    bundle = fs::absolute(bundle, error).lexically_normal();
    const auto store = os::createTemporaryDirectory(fs::temp_directory_path());
    if (!store) {
        std::fprintf(stderr, "tovarin-bundle-check: cannot create a scratch store\n");
        return 2;
    }
    int status = 2;
    try {
        status = check(bundle, schemas, *store);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "tovarin-bundle-check: %s\n", failure.what());
    }
    (void)os::removeTree(*store);
    return status;
}

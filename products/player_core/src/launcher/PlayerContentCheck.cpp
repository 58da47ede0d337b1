// Checks a staged player content set the way the player will read it: the content manifest and
// its generation, then every bundle through the real installer (into a scratch store). The build
// runs it on the content it stages beside the executable.

#include "os/NativeFile.h"
#include "tovarin/bundle_loader/BundleInstaller.h"
#include "tovarin/player_core/PlayerContentManifest.h"
#include "tovarin/player_core/SelectedBuiltinModules.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tovarin;

// Yields the process exit status: 0 once all bundles have installed, 1 at the first failure, so
// bundles after a failing one go untested in that run.
int check(const fs::path& root, const fs::path& schemas, const fs::path& store) {
    const auto manifest = player_core::loadPlayerContentManifest(root);
    if (!manifest) {
        std::fprintf(stderr, "Player content at %s is invalid: %s (%s)\n", root.c_str(), manifest.error().message.c_str(),
                     manifest.error().path.c_str());
        return 1;
    }
    bundle_loader::BundleInstallerOptions options = bundle_loader::playerSchemaOptions(schemas);
    options.storeRoot = store;
    // The module registry and graph kind come from the player's own selection functions, so a
    // bundle that declares a built-in package outside that selection is refused here, during the
    // build.
    options.builtinModules = player_core::selectedBuiltinModuleRegistry();
    options.graphKind = player_core::selectedBundleGraphKind();
    const bundle_loader::BundleInstaller installer(options);
    // Startup goes first, then the libraries in manifest order. The list holds at least one path,
    // so a direct-mode set, which has no libraries, still gets one real install.
    std::vector<fs::path> bundles{manifest->startupBundlePath};
    for (const player_core::PlayerContentLibraryEntry& entry : manifest->libraries) {
        bundles.push_back(entry.bundlePath);
    }
    for (const fs::path& bundle : bundles) {
        const auto installed = installer.install(bundle, bundle_loader::BundleInstallSource::copy);
        if (!installed) {
            std::fprintf(stderr, "Player content bundle %s does not install: %s (%s)\n", bundle.c_str(),
                         installed.error().message.c_str(), installed.error().path.c_str());
            return 1;
        }
    }
    std::printf("Player content %s: %zu bundles install\n", manifest->generation.c_str(), bundles.size());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Status 2 marks a wrong call and keeps it apart from 1, which means that the content or the
    // scratch store failed.
    if (argc != 3) {
        std::fprintf(stderr, "usage: player_content_check <runtime root> <schema folder>\n");
        return 2;
    }
    const auto store = os::createTemporaryDirectory(fs::temp_directory_path());
    if (!store) {
        std::fprintf(stderr, "player_content_check: cannot create a scratch store\n");
        return 1;
    }
    // The status is held in a variable so that the store is removed after a failed check as well
    // as a good one. The result of the removal is dropped and does not alter the exit status.
    const int status = check(argv[1], argv[2], *store);
    (void)os::removeTree(*store);
    return status;
}

/*
 * Works out the directory the process should run from, enters it and records the outcome for later
 * queries. enterRuntimeLayout finds the executable, derives a root from its location, changes the
 * working directory and hands the root to the file system layer and, if packaged, to the
 * configuration. Until it has run, the query functions fall back to the current directory. The
 * launch directory is kept apart from the root, so relative paths can still be resolved against
 * the place where the process was started.
 */
#include "tovarin/app/RuntimeLayout.h"

#include "os/FileSystemRoot.h"
#include "tovarin/config/Config.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tovarin::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReleaseIdentityMarker = "release-identity.json";
constexpr const char* kRunStateMarker = ".tovarin-run-state.json";

// Written once by enterRuntimeLayout on the main thread before other threads exist; read-only after.
std::optional<RuntimeLayout>& enteredLayout() {
    static std::optional<RuntimeLayout> layout;
    return layout;
}

// Works without the locale, and bytes outside A to Z, including those of UTF-8 sequences, pass
// unchanged.
std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The executable's own path: the kernel's answer first, the program name as a fallback.
fs::path executablePath(std::span<char*> args) {
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error || executable.empty()) {
        executable.clear();
        if (!args.empty() && args.front() != nullptr && args.front()[0] != '\0') {
            const fs::path programName(args.front());
            if (programName.has_root_directory()) {
                executable = programName;
            } else {
                std::error_code absoluteError;
                // A relative program name is resolved against the working directory, not PATH, so
                // this has to run before enterRuntimeLayout changes that directory.
                executable = fs::absolute(programName, absoluteError);
                if (absoluteError) {
                    executable.clear();
                }
            }
        }
    }
    if (executable.empty()) {
        return {};
    }
    std::error_code canonicalError;
    // canonical follows symlinks and needs an existing file. If it fails, the empty result makes
    // enterRuntimeLayout keep the launch directory as root.
    fs::path canonical = fs::canonical(executable, canonicalError);
    if (canonicalError) {
        return {};
    }
    return canonical;
}

} // namespace

void enterRuntimeLayout(std::span<char*> args) {
    // Later calls do nothing; otherwise they would record the already entered root as the launch
    // directory.
    if (enteredLayout()) {
        return;
    }

    const fs::path executable = executablePath(args);

    std::error_code cwdError;
    const fs::path launchDirectory = fs::current_path(cwdError);
    if (cwdError) {
        throw std::runtime_error("cannot determine the working directory: " + cwdError.message());
    }

    RuntimeLayout layout;
    layout.root = launchDirectory;
    if (!executable.empty()) {
        const RuntimeLayout resolved = resolveRuntimeLayout(executable);
        std::error_code enterError;
        fs::current_path(resolved.root, enterError);
        if (!enterError) {
            layout.root = resolved.root;
            layout.appBundle = resolved.appBundle;
        } else if (resolved.appBundle) {
            throw std::runtime_error("cannot enter the app bundle's Contents/Resources " +
                                     resolved.root.string() + ": " + enterError.message());
        }
        // Otherwise the process stays where it was started and that directory serves as the root.
    }
    layout.launchDirectory = launchDirectory;
    layout.root = layout.root.lexically_normal();
    // A bundle counts as packaged without a look at the marker files.
    layout.packaged = layout.appBundle || isPackagedRuntimeRoot(layout.root);

    os::FileSystem::setRoot(layout.root);
    // An unpackaged root (a development tree) keeps the configuration's own upward `.env` search.
    if (layout.packaged) {
        Config::setEnvDiscoveryRoot(layout.root);
    }
    // Recorded last, so if an earlier step throws, no half-finished layout becomes visible.
    enteredLayout() = std::move(layout);
}

// Looks only at the path text, not at the disk. /a/My.app/Contents/MacOS/run gives
// /a/My.app/Contents/Resources, while /opt/tool/run gives /opt/tool.
RuntimeLayout resolveRuntimeLayout(const fs::path& executable) {
    const fs::path executableDirectory = executable.parent_path();
    const fs::path contentsDirectory = executableDirectory.parent_path();
    const bool appBundle = asciiLower(executableDirectory.filename().string()) == "macos" &&
                           asciiLower(contentsDirectory.filename().string()) == "contents" &&
                           asciiLower(contentsDirectory.parent_path().extension().string()) == ".app";
    RuntimeLayout layout;
    layout.appBundle = appBundle;
    layout.root = appBundle ? contentsDirectory / "Resources" : executableDirectory;
    return layout;
}

bool isPackagedRuntimeRoot(const fs::path& root) noexcept {
    // The error_code overloads cover file errors, but joining paths can still throw on allocation,
    // which would end the process in a noexcept function.
    try {
        std::error_code error;
        const bool released = fs::exists(root / kReleaseIdentityMarker, error);
        if (error || !released) {
            return false;
        }
        // The release marker alone is not enough: a run-state marker beside it makes the root a
        // development one. An error in either check also means not packaged.
        const bool developmentRun = fs::exists(root / kRunStateMarker, error);
        return !error && !developmentRun;
    } catch (...) {
        return false;
    }
}

RuntimeLayout runtimeLayout() {
    if (const auto& layout = enteredLayout()) {
        return *layout;
    }
    // Without a recorded layout the current directory serves as both root and launch directory.
    // This answer is not stored, so it can differ between calls.
    std::error_code error;
    fs::path cwd = fs::current_path(error);
    RuntimeLayout layout;
    layout.root = cwd;
    layout.launchDirectory = cwd;
    return layout;
}

fs::path resolveAgainstLaunchDirectory(const fs::path& path) {
    if (path.has_root_directory()) {
        return path;
    }
    // Started in /home/u, "logs/../a.txt" becomes /home/u/a.txt. The ".." is removed from the text
    // alone, without following symlinks.
    return (runtimeLayout().launchDirectory / path).lexically_normal();
}

} // namespace tovarin::app

#pragma once

// The runtime layout: which directory holds the runtime's own resources (the runtime root), what the
// working directory becomes, and where relative command-line paths resolve.
//
// The root comes from the executable's own location, never from the directory the user started the
// process in; that launch directory is remembered for command-line paths. The layout is entered once,
// on the main thread, before any other thread exists, and never changes afterwards, so readers on any
// thread need no lock.

#include <filesystem>
#include <span>

namespace tovarin::app {

struct RuntimeLayout {
    // Lexically normalised; absolute when derived from the executable.
    std::filesystem::path root;
    // The executable sits in "<name>.app/Contents/MacOS/" and the root is "Contents/Resources".
    bool appBundle = false;
    // The root is a packaged runtime root; always true inside an application bundle.
    bool packaged = false;
    // The working directory at the moment the layout was entered.
    std::filesystem::path launchDirectory;
};

// Resolves and enters the layout once per process: changes the working directory to the root and
// makes the root the file-system root (and, when packaged, the configuration's `.env` discovery
// root). Later calls do nothing. Throws std::runtime_error when the working directory cannot be read
// or an application bundle's resources directory cannot be entered.
void enterRuntimeLayout(std::span<char*> args);

// Pure function of the executable path; `packaged` is false and `launchDirectory` empty.
[[nodiscard]] RuntimeLayout resolveRuntimeLayout(const std::filesystem::path& executable);

// True exactly when "release-identity.json" exists in the root and ".tovarin-run-state.json" does
// not; any failure to tell counts as not packaged. Never throws.
[[nodiscard]] bool isPackagedRuntimeRoot(const std::filesystem::path& root) noexcept;

// A copy of the entered layout. Before the layout is entered: root and launch directory are both the
// current working directory and the flags are false.
[[nodiscard]] RuntimeLayout runtimeLayout();

// `path` unchanged when it has a root directory, else joined to the launch directory and lexically
// normalised.
[[nodiscard]] std::filesystem::path resolveAgainstLaunchDirectory(const std::filesystem::path& path);

} // namespace tovarin::app

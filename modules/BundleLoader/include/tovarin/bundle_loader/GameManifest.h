/*
 * Groups content descriptors, dependency graphs, scripts, permissions and input bindings into one
 * move-only tree of values. The same content descriptor type recurs at several levels: the
 * manifest names its own entry, workers and assets, and each optional graph carries a further set
 * for its way of resolving dependencies. InstalledBundle keeps the finished manifest inside its
 * shared data and hands out references, pointers and spans into it, so these stay valid only while
 * that data lives.
 */
#pragma once

// The typed form of a bundle's game.json, shared read-only by everything that
// runs the game. Built once by the installer and never changed afterwards.

#include "tovarin/bundle_loader/DependencyIdentities.h"
#include "tovarin/bundle_loader/TouchControls.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovarin::bundle_loader {

// `unknown` is not the last value: 12 and 13 follow it, so it cannot serve as a count or as the
// upper bound of a range check.
enum class BundleContentRole : std::int32_t {
    entry = 0,
    sourceMap = 1,
    workerEntry = 2,
    workerSourceMap = 3,
    initialDocument = 4,
    stylesheet = 5,
    wasm = 6,
    image = 7,
    audio = 8,
    model = 9,
    font = 10,
    unknown = 11,
    graphResource = 12,
    library = 13,
};

struct BundleContentDescriptor {
    std::string path;
    std::uint64_t bytes = 0;
    std::string sha256;
    std::string mime;
    BundleContentRole role = BundleContentRole::unknown;
};

struct BundleWorkerDescriptor {
    BundleContentDescriptor entry;
    BundleContentDescriptor sourceMap;
};

enum class InitialDocumentScriptKind : std::int32_t {
    moduleEntry = 0,
    classicInline = 1,
    classicSrc = 2,
};

// `nodePath` holds child indices from the html element, with text nodes counted: {1, 0} is the
// first child of body, because head is child 0 and body child 1. The kind is held both as text and
// as an enumerator, so code that sets one must set the other.
struct InitialDocumentScript {
    std::vector<std::uint64_t> nodePath;
    std::string kindText;
    InitialDocumentScriptKind kind = InitialDocumentScriptKind::moduleEntry;
    std::string sourceUrl;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::optional<std::string> inProcessResource;
    std::optional<std::string> browserResource;
};

struct GameEmscriptenProfile {
    std::string environment;
    std::string execution;
    std::string memory;
    std::string node;
    std::string filesystem;
    std::string workers;
    std::string pthreads;
    std::string sharedArrayBuffer;
    std::string memory64;
    std::string wasmLoading;
    std::string compileStreaming;
    std::string instantiateStreaming;
};

enum class GamePermission : std::int32_t {
    fullscreen = 0,
    pointerLock = 1,
};

struct GamepadKeyboardBinding {
    std::uint32_t button = 0; // index in the standard gamepad button table
    std::string code;
    std::string key;
};

struct ExternalContentFile {
    std::string path;
    std::uint64_t bytes = 0;
    std::string sha256;
};

struct ExternalContentDeclaration {
    std::string mount;
    std::vector<ExternalContentFile> files;
};

enum class BundleGraphKind : std::int32_t {
    inProcess = 0,
    browser = 1,
};

struct BundleGraphWorkerDescriptor {
    std::string id;
    BundleContentDescriptor entry;
    // Optional here, unlike in BundleWorkerDescriptor, so test it before reading it.
    std::optional<BundleContentDescriptor> sourceMap;
    std::vector<std::string> libraries;
};

struct BundleGraphWorkerPolicy {
    bool declaredModuleWorkers = false;
    bool derivedClassicBlobWorkers = false;
};

struct BundleGraphDescriptor {
    BundleGraphKind resolution = BundleGraphKind::inProcess;
    std::vector<std::string> dependencyIdentityNames;
    BundleContentDescriptor entry;
    std::optional<BundleContentDescriptor> entrySourceMap;
    std::vector<BundleGraphWorkerDescriptor> workers;
    std::vector<BundleContentDescriptor> libraries;
    std::vector<BundleContentDescriptor> resources;
    std::vector<std::string> providerIdentities;
    std::vector<BuiltinDependency> providerRequirements;
    GameEmscriptenProfile emscriptenProfile;
    // An empty policy differs from one that is present with both flags false.
    std::optional<BundleGraphWorkerPolicy> workerPolicy;
};

struct GameManifest {
    // Declaring the other constructors suppresses the implicit default one, so it is restored
    // here: a manifest is created empty, then filled field by field.
    GameManifest() = default;
    GameManifest(GameManifest&&) noexcept = default;
    GameManifest& operator=(GameManifest&&) noexcept = default;
    // Installed bundles hand out references; a manifest is never copied by accident.
    GameManifest(const GameManifest&) = delete;
    GameManifest& operator=(const GameManifest&) = delete;

    [[nodiscard]] bool hasPermission(GamePermission permission) const noexcept;

    std::uint32_t schemaVersion = 0;
    std::string id;
    std::string capabilityProfile;
    BundleContentDescriptor entry;
    BundleContentDescriptor sourceMap;
    std::vector<BundleWorkerDescriptor> workers;
    std::optional<BundleContentDescriptor> initialDocument;
    // An absent list and a present but empty one are different states.
    std::optional<std::vector<InitialDocumentScript>> initialDocumentScripts;
    std::vector<BundleContentDescriptor> styles;
    std::vector<BundleContentDescriptor> assets;
    std::vector<BuiltinDependency> dependencies;
    GameEmscriptenProfile emscriptenProfile;
    std::vector<std::string> dependencyIdentityNames;
    std::vector<BundleDependencyPackageIdentity> dependencyIdentities;
    // Either graph may be absent; InstalledBundle::selectGraph reports that as an error such as
    // missingGraph.
    std::optional<BundleGraphDescriptor> inProcessGraph;
    std::optional<BundleGraphDescriptor> browserGraph;
    std::vector<GamePermission> permissions;
    std::vector<std::string> warmUp;
    // Empty means no value was given, which is distinct from 0. Widen to 64 bits before converting
    // to bytes: 4096 MiB is 4294967296 bytes, one more than a 32-bit value can hold.
    std::optional<std::uint32_t> heapLimitMiB;
    std::optional<std::uint32_t> decodedImageBudgetMiB;
    bool shellUiRegions = false;
    bool webAssembly = false;
    std::vector<GamepadKeyboardBinding> gamepadKeyboardButtons;
    // Each stick is optional on its own, but one that is present has all four keys.
    std::array<std::optional<std::array<TouchKey, 4>>, 2> gamepadKeyboardSticks; // left, right
    std::optional<TouchControls> touchControls;
    std::optional<ExternalContentDeclaration> externalContent;
};

// The manifest text of a role ("source-map", ...); "unknown" for `unknown`.
[[nodiscard]] std::string_view bundleContentRoleText(BundleContentRole role) noexcept;
// The resolution text ("builtin-providers/1", "npm-browser/1") and graph root ("graphs/in-process/", ...).
[[nodiscard]] std::string_view bundleGraphResolutionText(BundleGraphKind kind) noexcept;
// The root ends in a slash, so a relative name is appended without adding another.
[[nodiscard]] std::string_view bundleGraphRoot(BundleGraphKind kind) noexcept;

} // namespace tovarin::bundle_loader

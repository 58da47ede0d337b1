/*
 * Turns manifest JSON into content descriptors and Emscripten profiles, and maps bundle enums to
 * their fixed texts. One table of role names serves both directions: parseDescriptor looks a role
 * up by its text and bundleContentRoleText by its value, so the two cannot drift apart. The
 * parsers report bad input by throwing, while the lookups are noexcept and always give an answer.
 */
#include "tovarin/bundle_loader/GameManifest.h"

#include "InstallerInternal.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tovarin::bundle_loader {
namespace {

// The size is written out, so a new role needs both a row and a larger count. Each text and each
// value appears once, which keeps the mapping reversible.
constexpr std::array<std::pair<std::string_view, BundleContentRole>, 13> kRoleTexts = {{
    {"entry", BundleContentRole::entry},
    {"source-map", BundleContentRole::sourceMap},
    {"worker-entry", BundleContentRole::workerEntry},
    {"worker-source-map", BundleContentRole::workerSourceMap},
    {"initial-document", BundleContentRole::initialDocument},
    {"stylesheet", BundleContentRole::stylesheet},
    {"wasm", BundleContentRole::wasm},
    {"image", BundleContentRole::image},
    {"audio", BundleContentRole::audio},
    {"model", BundleContentRole::model},
    {"font", BundleContentRole::font},
    {"graph-resource", BundleContentRole::graphResource},
    {"library", BundleContentRole::library},
}};

} // namespace

bool GameManifest::hasPermission(GamePermission permission) const noexcept {
    return std::find(permissions.begin(), permissions.end(), permission) != permissions.end();
}

std::string_view bundleContentRoleText(BundleContentRole role) noexcept {
    for (const auto& [text, value] : kRoleTexts) {
        if (value == role)
            return text;
    }
    // Reached only for a value that has no row in the table.
    return "unknown";
}

std::string_view bundleGraphResolutionText(BundleGraphKind kind) noexcept {
    return kind == BundleGraphKind::inProcess ? "builtin-providers/1" : "npm-browser/1";
}

std::string_view bundleGraphRoot(BundleGraphKind kind) noexcept {
    return kind == BundleGraphKind::inProcess ? "graphs/in-process/" : "graphs/browser/";
}

// A missing key or a value of the wrong JSON type makes at() or get() throw an nlohmann exception.
// The path is read first so that the error about bytes can name its entry.
BundleContentDescriptor parseDescriptor(const nlohmann::json& value) {
    BundleContentDescriptor descriptor;
    descriptor.path = value.at("path").get<std::string>();
    // Only a non-negative integer is a byte count: 12.0 or -1 must not convert.
    const auto& bytes = value.at("bytes");
    if (!bytes.is_number_unsigned()) {
        throw std::invalid_argument("Content descriptor bytes must be a non-negative integer: " +
                                    descriptor.path);
    }
    descriptor.bytes = bytes.get<std::uint64_t>();
    descriptor.sha256 = value.at("sha256").get<std::string>();
    descriptor.mime = value.at("mime").get<std::string>();
    const std::string role = value.at("role").get<std::string>();
    // A text without a row is not an error here: the role then keeps the default it got when the
    // descriptor was created.
    for (const auto& [text, known] : kRoleTexts) {
        if (text == role)
            descriptor.role = known;
    }
    return descriptor;
}

// All twelve keys are required and must hold strings. The words are stored as read, without
// comparing them to a list of known values.
GameEmscriptenProfile parseEmscriptenProfile(const nlohmann::json& value) {
    GameEmscriptenProfile profile;
    profile.environment = value.at("environment").get<std::string>();
    profile.execution = value.at("execution").get<std::string>();
    profile.memory = value.at("memory").get<std::string>();
    profile.node = value.at("node").get<std::string>();
    profile.filesystem = value.at("filesystem").get<std::string>();
    profile.workers = value.at("workers").get<std::string>();
    profile.pthreads = value.at("pthreads").get<std::string>();
    profile.sharedArrayBuffer = value.at("sharedArrayBuffer").get<std::string>();
    profile.memory64 = value.at("memory64").get<std::string>();
    profile.wasmLoading = value.at("wasmLoading").get<std::string>();
    profile.compileStreaming = value.at("compileStreaming").get<std::string>();
    profile.instantiateStreaming = value.at("instantiateStreaming").get<std::string>();
    return profile;
}

} // namespace tovarin::bundle_loader

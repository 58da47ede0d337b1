#pragma once

// Turns one graph of an installed bundle into prepared scripts and plays them in
// a realm: the initial document is parsed when preparation starts and built into
// the DOM when the bundle is played, then the libraries, the document's classic
// scripts and the entry run in that order. Owner thread of the realm provider
// only; no lock.

#include "os/Expected.h"
#include "tovarin/bundle_loader/InitialDocument.h"
#include "tovarin/bundle_loader/InstalledBundle.h"
#include "tovarin/js_runtime/PreparedScript.h"
#include "tovarin/js_runtime/RealmGeneration.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tovarin::js_runtime {
class JsRuntime;
class Realm;
} // namespace tovarin::js_runtime

namespace tovarin::bundle_loader {

// Library scripts are prepared under this prefix, their SHA-256 and ".js".
inline constexpr std::string_view kLibraryUrlPrefix = "tovarin-library:///sha256/";

struct BundleBootstrapOptions {
    std::string bootstrapBindingAbiFingerprint; // must not be empty
    std::array<std::uint8_t, 2> preparationPolicy{}; // passed on to every preparation request
};

enum class BundleBootstrapState : std::int32_t {
    idle = 0,
    preparing = 1,
    ready = 2,
};

struct BundleBootstrapError {
    std::int32_t code = 0;
    std::string message;
};

using BundleBootstrapResult = os::Expected<BundleBootstrapState, BundleBootstrapError>;

class BundleBootstrap {
public:
    BundleBootstrap(js_runtime::JsRuntime& runtime, std::shared_ptr<const InstalledBundle> bundle,
                    BundleGraphKind graphKind, BundleBootstrapOptions options);

    BundleBootstrapResult start();
    // Never blocks.
    BundleBootstrapResult poll();
    // The entry's completion value. Once per realm generation, only when ready.
    js_runtime::ValueHandle play(js_runtime::Realm& realm) const;

    [[nodiscard]] BundleBootstrapState state() const noexcept { return m_state; }
    [[nodiscard]] std::string_view cacheKey() const noexcept { return m_cacheKey; }
    // Empty unless ready.
    [[nodiscard]] std::span<const js_runtime::PreparedScript> libraryScripts() const noexcept;

private:
    BundleBootstrapResult prepare();
    BundleBootstrapResult fail(std::int32_t code, std::string message);

    js_runtime::JsRuntime& m_runtime;
    std::shared_ptr<const InstalledBundle> m_bundle;
    BundleGraphKind m_graphKind;
    BundleBootstrapOptions m_options;
    BundleBootstrapState m_state = BundleBootstrapState::idle;
    std::vector<js_runtime::PrepareScriptRequest> m_requests;
    std::uint64_t m_nextRequest = 0;
    std::vector<js_runtime::PreparedScript> m_libraries;
    std::vector<js_runtime::PreparedScript> m_documentScripts;
    std::uint64_t m_libraryCount = 0;
    js_runtime::PreparedScript m_entryScript;
    std::string m_cacheKey;
    std::shared_ptr<js_runtime::PrepareScriptCompletion> m_completion;
    std::shared_ptr<const InitialDocumentPlan> m_documentPlan;
    std::vector<std::pair<InitialDocumentScript, std::string>> m_documentScriptSources;
    std::vector<std::string> m_stylesheets;
    // Kept even though play is const: a second play in one generation is refused.
    mutable std::vector<js_runtime::RealmGeneration> m_playedGenerations;
};

} // namespace tovarin::bundle_loader

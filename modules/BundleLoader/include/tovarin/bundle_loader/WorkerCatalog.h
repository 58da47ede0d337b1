#pragma once

// Prepares, during the host's preparation, the scripts of every worker the
// selected graph declares together with the libraries each imports, and hands
// a worker realm its prepared scripts by the worker's entry path. Never
// evaluates a script. Owner thread of the realm provider only; no lock.

#include "os/Expected.h"
#include "tovarin/bundle_loader/InstalledBundle.h"
#include "tovarin/js_runtime/PreparedScript.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::js_runtime {
class JsRuntime;
}

namespace tovarin::bundle_loader {

struct WorkerCatalogOptions {
    std::string bootstrapBindingAbiFingerprint;
    std::array<std::uint8_t, 2> preparationPolicy{};
};

enum class WorkerCatalogState : std::int32_t {
    idle = 0,
    preparing = 1,
    ready = 2,
    failed = 3,
};

enum class WorkerCatalogErrorCode : std::int32_t {
    graphUnavailable = 0,
    contentUnavailable = 1,
    contentIntegrity = 2,
    cacheMiss = 3,
    synchronousCompilationForbidden = 4,
    compilationFailed = 5,
    preparationBroken = 6,
};

struct WorkerCatalogError {
    WorkerCatalogErrorCode code = WorkerCatalogErrorCode::graphUnavailable;
    std::string id; // the worker's entry path or the library's path; empty for the graph
    std::string message;
};

struct PreparedWorker {
    std::string id; // the worker's entry path
    js_runtime::PreparedScript script;
    std::vector<js_runtime::PreparedScript> libraries; // in the worker's declaration order
};

using WorkerCatalogResult = os::Expected<WorkerCatalogState, WorkerCatalogError>;

class WorkerCatalog {
public:
    WorkerCatalog(js_runtime::JsRuntime& runtime, std::shared_ptr<const InstalledBundle> bundle, BundleGraphKind graphKind,
                  WorkerCatalogOptions options);

    [[nodiscard]] WorkerCatalogState state() const noexcept { return m_state; }
    // Workers when ready; 0 otherwise.
    [[nodiscard]] std::size_t size() const noexcept;
    // The worker with this entry path when ready; stays valid while the catalog lives.
    [[nodiscard]] const PreparedWorker* find(std::string_view id) const noexcept;
    [[nodiscard]] std::optional<WorkerCatalogError> error() const { return m_error; }

    // `libraryScripts` is empty or holds the bundle bootstrap's library scripts in graph order.
    WorkerCatalogResult start(std::span<const js_runtime::PreparedScript> libraryScripts);
    // Never blocks.
    WorkerCatalogResult poll();

private:
    struct PreparationSlot {
        PreparedWorker worker;
        std::optional<js_runtime::PrepareScriptRequest> request;
        std::shared_ptr<js_runtime::PrepareScriptCompletion> completion;
    };

    os::Expected<void, WorkerCatalogError> prepare(PreparationSlot& slot);
    WorkerCatalogResult result();
    WorkerCatalogResult fail(WorkerCatalogError error);

    js_runtime::JsRuntime& m_runtime;
    std::shared_ptr<const InstalledBundle> m_bundle;
    BundleGraphKind m_graphKind;
    WorkerCatalogOptions m_options;
    WorkerCatalogState m_state = WorkerCatalogState::idle;
    bool m_busy = false; // refuses re-entry from within start or poll
    std::optional<WorkerCatalogError> m_error;
    std::vector<PreparationSlot> m_slots; // libraries first, then workers
    std::size_t m_libraryCount = 0;
};

} // namespace tovarin::bundle_loader

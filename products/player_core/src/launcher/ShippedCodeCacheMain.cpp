// Build step: the read-only code cache the player ships for its own scripts. It runs the realm's
// built-in modules and the staged launcher in the player's engine (same library, same flags, same
// entry identities), builds the launcher's first display list, and keeps the entries written after that first
// use, which hold the functions compiled lazily then too. The player reads them only when its own
// cache has no entry; a stale or foreign entry is compiled from source there.
//
// usage: tovarin-shipped-code-cache RUNTIME_ROOT OUTPUT_DIRECTORY

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/ScriptCacheOptions.h"
#include "tovarin/js_runtime/v8_engine/V8CodeCache.h"
#include "tovarin/player_core/LauncherHostModule.h"
#include "tovarin/player_core/PlayerContentManifest.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

using namespace tovarin;

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Script {
    std::string source;
    std::string url;
};

// Runs the realm and the launcher; the runtime writes its entries under `work` before it returns.
// Returns the scripts of this tool's own, whose entries are not shipped.
std::vector<Script> run(const std::filesystem::path& runtimeRoot, const std::filesystem::path& work) {
    auto manifest = player_core::loadPlayerContentManifest(runtimeRoot);
    if (!manifest) {
        throw std::runtime_error("staged content does not load: " + manifest.error().message);
    }
    const std::filesystem::path bundle = manifest->startupBundlePath;
    const std::string document = readText(bundle / "index.html");
    const std::size_t open = document.find("<body>");
    const std::size_t close = document.rfind("</body>");
    if (open == std::string::npos || close == std::string::npos || close < open) {
        throw std::runtime_error("the launcher's document has no body");
    }

    player_core::LauncherIngress ingress;
    ingress.installedGames = [games = manifest->libraries] {
        std::vector<player_core::InstalledGame> installed;
        for (const auto& entry : games) {
            installed.push_back({entry.id, std::nullopt, std::nullopt, {}, {}});
        }
        return installed;
    };
    // A new machine: the first-run question is what the launcher shows first.
    ingress.deviceDiagnostics = [] {
        player_core::DeviceDiagnosticsSnapshot snapshot;
        snapshot.available = true;
        snapshot.enabled = false;
        snapshot.chosen = false;
        return snapshot;
    };

    js_runtime::JsRuntimeOptions options;
    options.diagnosticSink = [](const js_runtime::Diagnostic& diagnostic) {
        if (diagnostic.severity == js_runtime::DiagnosticSeverity::Error) {
            std::fprintf(stderr, "tovarin-shipped-code-cache: script error: %s\n", diagnostic.message.c_str());
        }
    };
    options.scriptCache = js_runtime::makeGameRealmScriptCacheOptions(
        work, std::string(js_runtime::JsRuntime::engineBuildIdentity()), "shipped", {});

    // The launcher's own script is compiled under the name of the installed bundle in the player,
    // which this tool does not know: it runs here for the built-in functions it calls.
    const std::vector<Script> own = {
        {"const style = document.createElement('style'); style.textContent = styleText;"
         " document.head.appendChild(style); document.body.innerHTML = bodyMarkup;"
         " delete globalThis.bodyMarkup; delete globalThis.styleText;",
         "tovarin-shipped-code-cache:document"},
        {readText(bundle / "main.js"), "tovarin-shipped-code-cache:launcher"},
    };
    {
        js_runtime::JsRuntime runtime(std::move(options));
        runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        dom_core::DomCoreOptions dom;
        dom.initialViewport.width = 1280;
        dom.initialViewport.height = 720;
        runtime.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(std::move(dom)));
        runtime.registerHostModule(std::make_shared<player_core::LauncherHostModule>(std::move(ingress)));
        std::unique_ptr<js_runtime::Realm> realm = runtime.createRealm({});
        realm->setGlobal("bodyMarkup", js_runtime::NativeValue(document.substr(open + 6, close - open - 6)));
        realm->setGlobal("styleText", js_runtime::NativeValue(readText(bundle / "styles" / "launcher.css")));
        (void)realm->evaluate(own[0].source, own[0].url);
        (void)realm->evaluate(own[1].source, own[1].url);
        realm->drainMicrotasks();
        // The first frame: style, layout, paint and the display list, as the compositor asks for it.
        auto& frame = realm->hostModuleState<dom_core::DomCoreRealmState>(
            realm->hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName));
        (void)frame.buildDisplayList();
        realm->drainMicrotasks();
        if (realm->writeCodeCacheAfterFirstUse() == 0) {
            throw std::runtime_error("the realm wrote no code cache");
        }
    }
    return own;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tovarin-shipped-code-cache RUNTIME_ROOT OUTPUT_DIRECTORY\n");
        return 2;
    }
    const std::filesystem::path runtimeRoot = argv[1];
    const std::filesystem::path output = argv[2];
    std::filesystem::path work = output;
    work += ".work";
    // The build log keeps only what went wrong.
    spdlog::set_level(spdlog::level::warn);
    try {
        std::filesystem::remove_all(work);
        const std::vector<Script> dropped = run(runtimeRoot, work);
        const std::filesystem::path entries = work / "v8-code-cache";
        const js_runtime::v8_engine::V8CodeCache names(entries, 1u << 30, 1u << 30);
        for (const Script& script : dropped) {
            std::filesystem::remove(entries / (names.identity(script.source, script.url, 0, 0).hex + ".v8cc"));
        }
        // Whole or not at all: the player never sees a half-written directory from this tool.
        std::filesystem::remove_all(output);
        std::filesystem::rename(entries, output);
        std::filesystem::remove_all(work);
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(output)) {
            count += entry.path().extension() == ".v8cc" ? 1 : 0;
        }
        std::printf("tovarin-shipped-code-cache: %zu entries in %s\n", count, output.c_str());
        return count > 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tovarin-shipped-code-cache: %s\n", error.what());
        std::error_code ignored;
        std::filesystem::remove_all(work, ignored);
        return 1;
    }
}

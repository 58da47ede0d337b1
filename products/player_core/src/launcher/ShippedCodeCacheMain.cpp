// Build step: the read-only code cache the player ships for its own scripts. It runs the realm's
// built-in modules and the staged launcher in the player's engine (same library, same flags, same
// entry identities: the launcher's script under the URL of the bundle the player installs), builds the
// launcher's first display list, then makes changes of the kinds pages make after their first frame on a
// small page of its own, a frame after each, and keeps the entries written after that use, which hold the
// functions compiled lazily then too: a page's first change frame then takes that code from the cache instead
// of compiling it. The player reads them only when its own cache has no entry; a stale or foreign entry is
// compiled from source there. Beside the entries it writes the user-agent sheet as the DOM script rewrites it
// for the cascade, which the player hands to its realms instead of having each rewrite it.
//
// usage: tovarin-shipped-code-cache RUNTIME_ROOT OUTPUT_DIRECTORY

#include "tovarin/dom_core/BuiltUserAgentCascade.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/ScriptCacheOptions.h"
#include "tovarin/js_runtime/v8_engine/V8CodeCache.h"
#include "tovarin/bundle_loader/BundleInstaller.h"
#include "tovarin/player_core/LauncherHostModule.h"
#include "tovarin/player_core/NativeSessionFactory.h"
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

// A page of the kinds the DOM's change paths serve (rows of text, floated tiles, nested lists, a
// table, a scroller), built after the launcher's frame, and the changes made to it one frame apart:
// sizes, classes (the root's among them), text, inline styles, scrolling, nodes added and removed.
constexpr const char* kChangePage = R"js(
(() => {
  document.head.replaceChildren();
  document.body.replaceChildren();
  const sheet = document.head.appendChild(document.createElement('style'));
  sheet.textContent = 'body { font: 16px sans-serif; margin: 8px } .row { height: 18px }' +
    ' .dark body { background: #111; color: #ddd } .dark .row { background: #222 } .mark { color: #c00 }' +
    ' .tile { float: left; width: 120px; height: 40px; margin: 0 6px 6px 0 } td { padding: 1px 4px }' +
    ' .scroller { height: 120px; overflow: auto } .wide { width: 400px }';
  const line = (i) => `Line ${i}: a few words to wrap`;
  const add = (parent, tag, text, className) => {
    const element = parent.appendChild(document.createElement(tag));
    if (text !== undefined) element.textContent = text;
    if (className) element.className = className;
    return element;
  };
  const rows = add(document.body, 'div');
  for (let i = 0; i < 40; i++) add(rows, 'div', line(i), 'row');
  const tiles = add(document.body, 'div');
  for (let i = 0; i < 40; i++) add(tiles, 'div', `Tile ${i}`, 'tile');
  add(tiles, 'p', line(40));
  const lists = add(document.body, 'ul');
  for (let a = 0; a < 2; a++) {
    const item = add(lists, 'li');
    item.append(line(a));
    const inner = add(item, 'ul');
    for (let b = 0; b < 3; b++) {
      const second = add(inner, 'li');
      second.append(line(b));
      const third = add(second, 'ul');
      for (let c = 0; c < 4; c++) add(third, 'li', line(c));
    }
  }
  const table = add(add(document.body, 'table'), 'tbody');
  for (let i = 0; i < 20; i++) {
    const row = add(table, 'tr');
    add(row, 'td', String(i));
    add(row, 'td', 'several words');
    add(row, 'td', 'and more');
  }
  const scroller = add(document.body, 'div', undefined, 'scroller');
  for (let i = 0; i < 20; i++) add(scroller, 'div', line(i));
  const at = (list, i) => list.children[i];
  globalThis.shippedCacheChanges = [
    () => { at(rows, 20).style.width = '300px'; },
    () => { at(rows, 20).style.height = '40px'; },
    () => { document.documentElement.className = 'dark'; },
    () => { document.documentElement.className = ''; },
    () => { at(rows, 10).classList.add('mark'); },
    () => { at(rows, 10).className = 'row wide'; },
    () => { at(rows, 12).textContent = line(6000) + ' and a longer line that now wraps in a narrower box'; },
    () => { at(rows, 12).firstChild.data = line(7); },
    () => { at(tiles, 20).style.width = '300px'; },
    () => { at(tiles, 20).style.height = '80px'; },
    () => { lists.querySelectorAll('li')[12].style.width = '300px'; },
    () => { lists.querySelectorAll('li')[3].append(' and more words'); },
    () => { table.querySelectorAll('td')[31].style.width = '300px'; },
    () => { table.querySelectorAll('td')[3].textContent = 'a much longer cell text'; },
    () => { scroller.scrollTop = 100; },
    () => { window.scrollTo(0, 300); },
    () => { at(rows, 14).style.display = 'none'; },
    () => { at(rows, 14).style.display = ''; },
    () => { rows.insertBefore(document.createElement('div'), at(rows, 16)).textContent = line(80); },
    () => { at(rows, 18).remove(); },
    () => { at(rows, 6).style.color = 'blue'; },
  ];
})();
)js";

// Runs the realm and the launcher; the runtime writes its entries under `work` before it returns.
// Returns the scripts of this tool's own, whose entries are not shipped; `userAgentCascade` takes the
// DOM script's rewrite of the user-agent sheet.
std::vector<Script> run(const std::filesystem::path& runtimeRoot, const std::filesystem::path& work,
                        std::string& userAgentCascade) {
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

    // The player prepares the launcher's script under its installed bundle's URL (the bundle's
    // content digest names it), so its entry is kept: a new user's start takes it, and the code its
    // first frame compiles lazily, from here.
    const bundle_loader::BundleInstaller installer(
        player_core::playerBundleInstallerOptions(runtimeRoot, work));
    const auto installed = installer.install(bundle, bundle_loader::BundleInstallSource::copy);
    if (!installed) {
        throw std::runtime_error("the launcher's bundle does not install: " + installed.error().message);
    }
    const bundle_loader::InstalledBundle& launcher = *installed->bundle;
    const Script entry{readText(launcher.path() / launcher.entry().path), launcher.sourceUrl()};
    std::vector<Script> own = {
        {"const style = document.createElement('style'); style.textContent = styleText;"
         " document.head.appendChild(style); document.body.innerHTML = bodyMarkup;"
         " delete globalThis.bodyMarkup; delete globalThis.styleText;",
         "tovarin-shipped-code-cache:document"},
        {kChangePage, "tovarin-shipped-code-cache:changes"},
    };
    {
        js_runtime::JsRuntime runtime(std::move(options));
        runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        dom_core::DomCoreOptions dom;
        dom.initialViewport.width = 1280;
        dom.initialViewport.height = 720;
        runtime.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(std::move(dom)));
        runtime.registerHostModule(std::make_shared<player_core::LauncherHostModule>(std::move(ingress)));
        // Room enough that no full collection runs: the engine drops the bytecode of functions that
        // have not run for a few of them, and the entries would lose the start's functions.
        js_runtime::RealmOptions realmOptions;
        realmOptions.heapLimits = {512ull << 20, 1024ull << 20, js_runtime::HeapLimits::kNoTripwire};
        std::unique_ptr<js_runtime::Realm> realm = runtime.createRealm(std::move(realmOptions));
        realm->setGlobal("bodyMarkup", js_runtime::NativeValue(document.substr(open + 6, close - open - 6)));
        realm->setGlobal("styleText", js_runtime::NativeValue(readText(bundle / "styles" / "launcher.css")));
        (void)realm->evaluate(own[0].source, own[0].url);
        (void)realm->evaluate(entry.source, entry.url);
        realm->drainMicrotasks();
        // The first frame: style, layout, paint and the display list, as the compositor asks for it.
        auto& frame = realm->hostModuleState<dom_core::DomCoreRealmState>(
            realm->hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName));
        (void)frame.buildDisplayList();
        realm->drainMicrotasks();
        userAgentCascade = frame.userAgentCascadeRewrite();
        (void)realm->evaluate(own[1].source, own[1].url);
        const auto draw = [&] {
            realm->drainMicrotasks();
            frame.flushLayout();
            (void)frame.buildDisplayList();
        };
        draw();
        own.push_back({"shippedCacheChanges.length", "tovarin-shipped-code-cache:count"});
        const std::size_t changes =
            static_cast<std::size_t>(std::stod(realm->toString(realm->evaluate(own.back().source, own.back().url))));
        for (std::size_t i = 0; i < changes; ++i) {
            own.push_back({"shippedCacheChanges[" + std::to_string(i) + "]()", "tovarin-shipped-code-cache:change"});
            (void)realm->evaluate(own.back().source, own.back().url);
            draw();
        }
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
        std::string userAgentCascade;
        const std::vector<Script> dropped = run(runtimeRoot, work, userAgentCascade);
        const std::filesystem::path entries = work / "v8-code-cache";
        {
            std::ofstream out(entries / dom_core::kBuiltUserAgentCascadeFileName, std::ios::binary);
            out << dom_core::builtUserAgentCascadeFile(userAgentCascade);
            if (!out.flush()) {
                throw std::runtime_error("cannot write the user-agent sheet");
            }
        }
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

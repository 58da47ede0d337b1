// A game-like realm for the text tests: web events, the DOM core answered by the compositor's text
// code over DejaVu Sans, the preludes' TextEncoder and URL, and web storage connected with its
// reports kept as `reports`.

#pragma once

#include "TextEngineProviders.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/testing/TestRealmWatchdog.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

namespace tovarin::dom_core::test {

// A file that cannot be opened is recorded as a non-fatal failure and an empty string still comes
// back, so the caller goes on to evaluate an empty script. The failure naming the path is then the
// one to read first, ahead of the later ones it causes.
inline std::string gameRealmFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.is_open()) << path;
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// DejaVu Sans alone, as Chromium saw it while recording, and as the generic families.
inline std::shared_ptr<UiTextContext> dejaVuOnlyFonts() {
    std::shared_ptr<UiTextContext> context(ui_text_context_new_bundled_only(), TextContextDeleter{});
    const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const std::string family = "DejaVu Sans";
    // The two kinds of call report success differently: registering the font must give a number
    // above zero, setting a generic family must give exactly 0.
    EXPECT_GT(ui_text_register_font_file(context.get(), font.data(), font.size()), 0);
    EXPECT_EQ(ui_text_set_generic_family(context.get(), UI_TEXT_GENERIC_SERIF, family.data(), family.size()),
              0);
    EXPECT_EQ(
        ui_text_set_generic_family(context.get(), UI_TEXT_GENERIC_SANS_SERIF, family.data(), family.size()),
        0);
    return context;
}

// The constructor's order matters: modules, then the realm, then the text providers, then the
// preludes, and the storage connection last. `connected` keeps what connect returned, for a test
// to check before it relies on `reports`.
struct GameLikeRealm {
    explicit GameLikeRealm(std::string_view name, std::string_view localSnapshot = "[]",
                           std::string documentUrl = "") {
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        DomCoreOptions domOptions;
        if (!documentUrl.empty()) {
            // An empty URL leaves the default base URI of DomCoreOptions in place instead of
            // overwriting it with nothing.
            domOptions.documentBaseURI = std::move(documentUrl);
        }
        runtime->registerHostModule(std::make_shared<DomCoreHostModule>(std::move(domOptions)));
        js_runtime::RealmOptions options;
        options.name = std::string(name);
        options.watchdogTimeout = tovarin::testing::kTestRealmWatchdog;
        realm = runtime->createRealm(std::move(options));
        dom = &realm->hostModuleState<DomCoreRealmState>(
            realm->hostModuleStateSlot(DomCoreHostModule::ModuleName));
        // One font context serves all four providers, so measured widths, line heights, paragraphs
        // and canvas text come from the same faces.
        const std::shared_ptr<UiTextContext> fonts = dejaVuOnlyFonts();
        dom->installTextMeasureProvider(engineMeasure(fonts));
        dom->installNormalLineHeightProvider(engineNormalLineHeight(fonts));
        dom->installParagraphLayoutProvider(engineParagraphs(fonts));
        dom->installCanvasTextRasterProvider(engineCanvasText(fonts), [] {});
        (void)realm->evaluate(gameRealmFile(TOVARIN_BUNDLE_PRELUDE_DIR "/text.js"), "text.js");
        (void)realm->evaluate(gameRealmFile(TOVARIN_BUNDLE_PRELUDE_DIR "/url.js"), "url.js");
        // The snapshot goes in as a value, not pasted into the source, so its quotes need no
        // escaping. It must be set before the script below, which reads it by this name.
        realm->setGlobal("localSnapshot", js_runtime::NativeValue(std::string(localSnapshot)));
        (void)eval(
            "globalThis.reports = []; globalThis.connected = __domCoreWebStorage.connect(localSnapshot,"
            " (t) => { reports[reports.length] = t; }, '[]', () => {});");
    }
    std::string eval(std::string_view source) { return realm->toString(realm->evaluate(source, "test.js")); }
    // The source is placed inside a call, so it must be a single expression. A result that JSON
    // cannot express, such as a function, leaves no JSON text and the parse throws.
    nlohmann::json json(std::string_view source) {
        return nlohmann::json::parse(eval("JSON.stringify(" + std::string(source) + ")"));
    }

    // Members are destroyed in reverse order, so the realm goes before the runtime that made it.
    // `dom` owns nothing and points into the realm's state.
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
    DomCoreRealmState* dom = nullptr;
};

} // namespace tovarin::dom_core::test

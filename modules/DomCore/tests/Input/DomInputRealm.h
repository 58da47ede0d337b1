// One DOM realm whose input control is bound to the DOM script's hooks, fed through the native
// input port: shared by the tests that compare the page's event logs with Chromium's.
#pragma once

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/dom_core/NativeInput.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/testing/TestRealmWatchdog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovarin::dom_core::test {

using js_runtime::NativeValue;
using js_runtime::ValueHandle;
using nlohmann::json;

// The file is read whole as bytes, so its UTF-8 reaches the parser unchanged. A name that can't be
// opened leaves the buffer empty, and json::parse throws on empty text: the test then fails
// instead of passing over zero cases.
inline json readJson(const std::string& name) {
    std::ifstream in(std::string(TOVARIN_INPUT_CASES_DIR) + "/" + name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return json::parse(buffer.str());
}

// UTF-16 of well-formed UTF-8 test text.
inline std::u16string utf16(std::string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the sequence, and the mask 0x7F >> length keeps its
        // payload bits. For C3 A9 the length is 2 and the mask 0x1F, so (3 << 6) | 0x29 gives
        // U+00E9.
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t scalar = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k)
            scalar = (scalar << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        // Scalars above U+FFFF take a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
        // bits 0x3D give D83D and lower ten bits 0x200 give DE00.
        if (scalar >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((scalar - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((scalar - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(scalar));
        }
        i += static_cast<std::size_t>(length);
    }
    return out;
}

// One DOM realm with its input control bound to the DOM script's hooks.
class DomInputRealm {
public:
    // `animationFrames`: the realm runs requestAnimationFrame callbacks when pumped.
    explicit DomInputRealm(bool textControls = false,
                           std::function<void(const ClipboardRequest&, const ClipboardPort&)> clipboard = {},
                           bool animationFrames = false) {
        runtime_ = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{
            [this](const js_runtime::Diagnostic& d) { keep(d); }, std::nullopt});
        runtime_->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        DomCoreOptions domOptions;
        domOptions.textControlsEnabled = textControls;
        domOptions.clipboardHandler = std::move(clipboard);
        runtime_->registerHostModule(std::make_shared<DomCoreHostModule>(std::move(domOptions)));
        js_runtime::RealmOptions options;
        options.name = "dom-input";
        options.watchdogTimeout = tovarin::testing::kTestRealmWatchdog;
        options.animationFrames = animationFrames;
        realm = runtime_->createRealm(std::move(options));
        auto fresh = std::make_shared<detail::RealmInputControl>();
        {
            // The hooks are looked up through dom(), so the realm must exist by now. The control
            // is filled under its own mutex and published in `control` once it is complete.
            std::lock_guard lock(fresh->mutex);
            fresh->openInput(realm.get(), "dom-input", realm->generation(), realm->completionPort(),
                             [this](const js_runtime::Diagnostic& d) { keep(d); });
            fresh->dispatchKeyboard = dom().hook("dispatchKeyboard");
            fresh->dispatchFocus = dom().hook("dispatchFocus");
            fresh->applyGamepad = dom().hook("applyGamepad");
            fresh->dispatchMouse = dom().hook("dispatchMouse");
            fresh->dispatchPointer = dom().hook("dispatchPointer");
            fresh->dispatchWheel = dom().hook("dispatchWheel");
            fresh->dispatchTextCharacter = dom().hook("dispatchTextCharacter");
            fresh->dispatchTextComposition = dom().hook("dispatchTextComposition");
            fresh->dispatchEditingCommand = dom().hook("dispatchEditingCommand");
            fresh->dispatchWindowPointerLeft = dom().hook("dispatchWindowPointerLeft");
        }
        control = std::move(fresh);
    }
    ~DomInputRealm() {
        // The control is closed while its realm still exists. The realm is then reset by hand,
        // because members are destroyed in reverse order and runtime_, declared later, would
        // otherwise go before it.
        control->closeInput();
        realm.reset();
    }
    DomCoreRealmState& dom() {
        return realm->hostModuleState<DomCoreRealmState>(realm->hostModuleStateSlot(DomCoreHostModule::ModuleName));
    }
    std::string eval(std::string_view source) { return realm->toString(realm->evaluate(source, "test.js")); }
    // A recorded case's page with its event logger installed.
    void loadCase(const json& testCase, const json& logger) {
        // Dumping the markup as JSON turns it into a quoted, escaped script literal, so quotes and
        // line breaks in it survive. The logger runs second and can find the page's elements.
        eval("document.body.innerHTML = " + json(testCase.at("html").get<std::string>()).dump());
        eval(logger.get<std::string>());
    }

    // The target the DOM script selects for a record of this kind, as the port needs it.
    ExplicitInputTarget select(const char* kind) {
        // Position and pointer id are zero, which suits the keyboard and text records posted with
        // a kind. Records that have a position get their target from the tests themselves.
        const NativeValue arguments[] = {kind, 0.0, 0.0, 0, false};
        const ValueHandle value = dom().callHook("selectInputTargetForRecord", arguments);
        return ExplicitInputTarget(control, realm->generation(), ++identity_, value);
    }
    // With a null kind the record goes out without a target, as gamepad and window focus records
    // do. The mailbox is drained before returning, so the page's listeners have run and the next
    // step sees their effects.
    void post(os::InputEvent event, const char* kind) {
        RoutedInputRecord record;
        record.event = std::move(event);
        if (kind != nullptr)
            record.target = select(kind);
        const InputPostResult result = NativeInputPort(control).post(std::move(record));
        // A failed ASSERT leaves only this method: the record isn't drained, but the calling test
        // goes on.
        ASSERT_EQ(result.tasks, 1U);
        realm->drainMailbox();
    }
    std::uint64_t nextIdentity() { return ++identity_; }
    std::vector<std::string> errors() {
        std::lock_guard lock(mutex_);
        // Handing over the list also clears it, so a second call reports only what came since.
        return std::exchange(errors_, {});
    }

    std::unique_ptr<js_runtime::Realm> realm;
    std::shared_ptr<detail::RealmInputControl> control;

private:
    void keep(const js_runtime::Diagnostic& d) {
        // Lesser diagnostics are dropped, so a test that expects errors() to be empty isn't failed
        // by a warning.
        if (d.severity != js_runtime::DiagnosticSeverity::Error)
            return;
        std::lock_guard lock(mutex_);
        errors_.push_back(d.message);
    }
    std::unique_ptr<js_runtime::JsRuntime> runtime_;
    std::uint64_t identity_ = 0;
    std::mutex mutex_;
    std::vector<std::string> errors_;
};

} // namespace tovarin::dom_core::test

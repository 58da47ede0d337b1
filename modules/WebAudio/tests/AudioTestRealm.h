#pragma once

// A realm with the events module and a Web Audio binding whose contexts render on a thread of their
// own, faster than real time, into nothing; pumped one host frame at a time.

#include "tovarin/js_runtime/Diagnostic.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_audio/WebAudioBinding.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::web_audio::testing {

std::string readFile(const std::string& path);

struct Diagnostics {
    std::mutex mutex;
    std::vector<js_runtime::Diagnostic> records;
};

struct AudioRealm {
    AudioRealm();
    WebAudioBinding& binding();
    std::string eval(std::string_view source);
    // Runs an async body to its end, one host frame at a time, and returns its JSON outcome.
    std::string run(std::string_view body, int timeoutSeconds = 20);
    std::shared_ptr<Diagnostics> diagnostics = std::make_shared<Diagnostics>();
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
};

} // namespace tovarin::web_audio::testing

#pragma once

// Runs a test script in a realm, answering an exception as "Name: message" instead of throwing.

#include "tovarin/js_runtime/Realm.h"

#include <string>
#include <string_view>

namespace tovarin::game_host::test {

inline std::string runGuarded(js_runtime::Realm& realm, std::string_view source) {
    const std::string text =
        "try {\n" + std::string(source) + "\n} catch (e) { (e && e.name) + ': ' + (e && e.message); }";
    return realm.toString(realm.evaluate(text, "game.js"));
}

} // namespace tovarin::game_host::test

#pragma once

// A DOM realm over the real natives whose script exposes its paint internals as `__paint`, with
// the paint test harness loaded: recorded pages or synthetic ones are painted through the paint
// layout seam, and the realm state builds and decodes their display lists.

#include "../ProbeRealm.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace tovarin::dom_core::test {

std::string readText(const std::string& path);
// expectations/paint.json
const nlohmann::json& recorded();

struct PaintRealm : ProbeRealm {
    explicit PaintRealm(bool textControls = false);
    std::string eval(const std::string& source);
    nlohmann::json evalJson(const std::string& source);
    // `sharedValues`: siblings of equal recorded values get one values record, as the style engine
    // gives them (tests that edit one element's values in place leave it off).
    void load(const std::string& page, bool sharedValues = false);

    std::unique_ptr<DomCoreRealmState> dom;
};

// `count` 18 px divs in rows of 20 under the body; the first one also gets the values in `extra`
// (a script object literal).
struct SyntheticPaint : PaintRealm {
    SyntheticPaint(int count, const std::string& extra, bool textControls = false);
    nlohmann::json counters();
};

} // namespace tovarin::dom_core::test

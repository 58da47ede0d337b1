// Style writes through the whole pipeline of a real realm (style engine, layout, paint, the wire and
// its decoder): a frame whose only changes are paint properties keeps the boxes, and paint serves
// it from the patch the layout flush hands over, as cheaply as the change allows, with the same
// display list a full build makes.

#include "PaintRealm.h"

#include "tovarin/dom_core/DisplayListDecoder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace tovarin::dom_core {
namespace {

using nlohmann::json;
using test::PaintRealm;

// A page laid out and painted by the real pipeline.
struct StyledPage : PaintRealm {
    explicit StyledPage(const std::string& css, const std::string& body) {
        eval("__paint.setViewport(400, 300)");
        realm->setGlobal("pageCss", realm->evaluate(json(css).dump(), "css.js"));
        realm->setGlobal("pageBody", realm->evaluate(json(body).dump(), "body.js"));
        eval("const style = document.head.appendChild(document.createElement('style'));"
             "style.textContent = 'body { margin: 0 } ' + pageCss; document.body.innerHTML = pageBody;");
        (void)dom->buildDisplayList();
    }
    // The paint and layout counters of the layout debug snapshot.
    json counters() {
        return json::parse(realm->toString(dom->callHook("layoutDebugSnapshot", {})));
    }
    // Runs a style write and builds the next frame; the counters' movement over it.
    json frame(const std::string& script) {
        const json before = counters();
        eval(script);
        (void)dom->buildDisplayList();
        const json after = counters();
        json delta = json::object();
        for (const char* name : {"paintListBuildCount", "nodeOnlyPaintCount", "retainedPaintPatchCount", "opacityPatchCount",
                                 "effectRecordWrites", "transformRecordWrites", "displayItemRecordWrites",
                                 "layoutSolveCount", "animationPatchCount"}) {
            delta[name] = after[name].get<long long>() - before[name].get<long long>();
        }
        return delta;
    }
};

} // namespace

TEST(StylePatch, Explore) {
    StyledPage page("div { width: 40px; height: 40px; background-color: rgb(10, 20, 30) } #a { opacity: 0.5 }",
                    "<div id=a></div><div></div><div></div>");
    for (int i = 1; i <= 3; ++i) {
        const json delta = page.frame("document.getElementById('a').style.opacity = '" + std::to_string(0.5 - i * 0.1) + "'");
        std::cout << delta.dump() << std::endl;
    }
}

} // namespace tovarin::dom_core

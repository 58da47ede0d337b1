#include "PaintRealm.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tovarin::dom_core::test {

using js_runtime::ValueHandle;
using nlohmann::json;

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

const json& recorded() {
    static const json pages = json::parse(readText(std::string(TOVARIN_PAINT_CASES_DIR) + "/expectations/paint.json"));
    return pages;
}


PaintRealm::PaintRealm(bool textControls) : ProbeRealm("paint-test", std::nullopt) {
    DomCoreOptions domOptions;
    domOptions.textControlsEnabled = textControls;
    const ValueHandle boot = bootstrap(domOptions);
    realm->setGlobal("__domCoreBootstrap", boot);
    // The DOM script bundled with the probe of the internals the paint tests reach (paint-probe.js).
    (void)realm->evaluate(readText(TOVARIN_PAINT_PROBE_SCRIPT), "tovarin://dom-core/prelude.js");
    const ValueHandle hooks = realm->property(boot, "hooks");
    const auto names = domCoreHookNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] != "clearSvgOwnerDamage") {
            control->hooks[i] = realm->property(hooks, names[i]);
        }
    }
    dom = std::make_unique<DomCoreRealmState>(control);
    (void)realm->evaluate(readText(std::string(TOVARIN_PAINT_CASES_DIR) + "/harness.js"), "harness.js");
}
std::string PaintRealm::eval(const std::string& source) { return realm->toString(realm->evaluate(source, "test.js")); }
json PaintRealm::evalJson(const std::string& source) {
    return json::parse(eval("JSON.stringify((() => {" + source + "})())"));
}
void PaintRealm::load(const std::string& page, bool sharedValues) {
    const json& all = recorded();
    realm->setGlobal("recordedPage", realm->evaluate("(" + all["pages"][page].dump() + ")", "page.js"));
    eval("paintTest.load(recordedPage, " + all["viewport"].dump() + (sharedValues ? ", true" : "") + ")");
}

// A page of its own: boxes given directly through the seam.
constexpr const char* kSyntheticPage = R"js(
  function syntheticPage(count, extra) {
    const elements = [
      { k: 0, tag: 'html', parent: -1, box: box(0, 0, 400, 300), values: values({}) },
      { k: 1, tag: 'head', parent: 0, box: { display: true }, values: values({ display: 'none' }) },
      { k: 2, tag: 'body', parent: 0, box: box(0, 0, 400, 300), values: values({}) },
    ];
    for (let i = 0; i < count; i++) {
      elements.push({ k: 3 + i, tag: 'div', parent: 2, box: box(i % 20 * 20, Math.floor(i / 20) % 15 * 20, 18, 18),
        values: values(Object.assign({ 'background-color': 'rgb(10, 20, 30)' }, i === 0 ? extra : {})) });
    }
    return { elements };
  }
  function box(x, y, width, height) {
    return { x, y, width, height, border: [0, 0, 0, 0], padding: [0, 0, 0, 0], display: false, textRuns: [] };
  }
  function values(own) {
    return Object.assign({ display: 'block', position: 'static', 'z-index': 'auto', opacity: '1', transform: 'none',
      'overflow-x': 'visible', 'overflow-y': 'visible', visibility: 'visible', 'pointer-events': 'auto',
      color: 'rgb(0, 0, 0)', 'background-color': 'rgba(0, 0, 0, 0)', 'background-image': 'none',
      'box-shadow': 'none', filter: 'none', 'clip-path': 'none', 'mask-image': 'none', 'outline-style': 'none' }, own);
  }
)js";

SyntheticPaint::SyntheticPaint(int count, const std::string& extra, bool textControls) : PaintRealm(textControls) {
    (void)realm->evaluate(kSyntheticPage, "synthetic.js");
    eval("paintTest.load(syntheticPage(" + std::to_string(count) + ", " + extra + "), { width: 400, height: 300 })");
}
json SyntheticPaint::counters() { return evalJson("return __paint.paintDebugSnapshot();"); }

} // namespace tovarin::dom_core::test

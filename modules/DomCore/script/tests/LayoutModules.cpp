/*
 * Evaluates a layout script bundle in a realm ahead of each test source: the bundle is read once
 * and kept, and two globals an earlier run may have left are deleted before the setup can set
 * them.
 */
#include "LayoutModules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tovarin::dom_core::test {

std::string readText(const std::string& path) {
    std::ifstream in(path);
    // EXPECT records a failure without stopping, so an unreadable file still returns, with empty
    // text.
    EXPECT_TRUE(in.good()) << path;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string layoutModules() {
    static const std::string bundle = readText(TOVARIN_LAYOUT_ALONE_SCRIPT);
    return bundle;
}

std::string runAfterLayoutHalf(js_runtime::Realm& realm, const std::string& setup, const std::string& source,
                               const std::string& url) {
    (void)realm.evaluate("delete globalThis.__layoutBootstrap; delete globalThis.__layoutHost;\n" + setup,
                         url);
    (void)realm.evaluate(layoutModules(), "tovarin://dom-core/layout-alone.js");
    return realm.toString(realm.evaluate(source, url));
}

} // namespace tovarin::dom_core::test

#include "LayoutModules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tovarin::dom_core::test {

std::string readText(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string layoutModules() {
    const std::string folder = std::string(TOVARIN_DOM_SCRIPT_DIR) + "/layout/";
    std::istringstream manifest(readText(folder + "manifest.txt"));
    std::string source;
    for (std::string line; std::getline(manifest, line);) {
        if (line.empty() || line[0] == '#') continue;
        source += "// ---- " + line + "\n" + readText(folder + line) + "\n";
    }
    return source;
}

} // namespace tovarin::dom_core::test

// Where the tests find the fixture fonts the build made.
#pragma once

#include "ui_web/platform_fonts/FontReader.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

inline std::string fixture(const std::string& name) {
    return std::string(UI_FONTS_FIXTURES) + "/" + name;
}

inline std::vector<uint8_t> fixtureBytes(const std::string& name) {
    std::ifstream in(fixture(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline ui_web::platform_fonts::FontBytes sharedFixture(const std::string& name) {
    return ui_web::platform_fonts::fontBytes(fixtureBytes(name));
}

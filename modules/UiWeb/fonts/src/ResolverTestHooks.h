#pragma once

// The fontconfig loader's hook for tests: it changes which library the whole process loads, so it
// stays out of the public header.

#include <string>

namespace ui_web::platform_fonts::linux {

// The library the loader opens; tests point it at a missing library to see fontconfig's absence.
// Takes effect only while no table has been loaded.
void setLibraryNameForTesting(std::string name);

} // namespace ui_web::platform_fonts::linux

// libFuzzer entry over the web-font decoder and the font reader.
#include "ui_web/platform_fonts/FontReader.h"
#include "ui_web/web_fonts/FontDecode.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto result = ui_web::web_fonts::decodeWebFont({data, size});
    if (const auto* sfnt = std::get_if<std::vector<uint8_t>>(&result)) {
        if (auto face = ui_web::platform_fonts::FontFace::open(*sfnt, 0)) {
            face->glyphFor(U'A');
            face->variationAxes();
            face->familyNames();
        }
    }
    return 0;
}

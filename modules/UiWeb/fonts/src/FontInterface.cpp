/*
 * Offers the font store to callers through C functions. Pointers, lengths and text encoding are
 * checked before anything reaches the store, so a bad argument ends in a return code. The register
 * and generic-family calls report failure as -1, while the update call uses 0. Web font work goes
 * through one function with an operation number, and pending demands are fetched by a separate
 * copy-and-clear call.
 */
#include "FontStoreState.h"
#include "Utf8.h"
#include "ui_web/text/TextContext.h"

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

using ui_web::text::FontStore;

namespace {

constexpr size_t kMaxSnapshotText = 33554432; // 32 MiB
constexpr size_t kMaxOperationText = 1048576; // 1 MiB
constexpr size_t kMaxWebFontBytes = 33554432; // 32 MiB

std::optional<ui_web::font_families::CssGeneric> genericOfId(uint32_t id) {
    using G = ui_web::font_families::CssGeneric;
    // The position in this table is the id that callers pass, so reordering it would change the
    // meaning of existing ids. Ids from 8 up are refused.
    static constexpr G kIds[] = {G::SansSerif, G::Serif,    G::Monospace, G::Cursive,
                                 G::Fantasy,   G::SystemUi, G::Emoji,     G::Math};
    if (id >= std::size(kIds))
        return std::nullopt;
    return kIds[id];
}

// Returns 1 when the web-hidden ranges cover the whole text, and 0 otherwise, including for
// malformed JSON, missing fields or empty text.
int64_t blockedText(FontStore& store, std::string_view text) {
    // Declared out here because the view may point into it and has to stay valid while the parser
    // runs.
    std::string storage;
    const std::string_view readable = os::jsonForStrictReader(text, storage);
    // The last argument turns exceptions off; broken input gives a discarded value, which the
    // object test below rejects.
    nlohmann::json document = nlohmann::json::parse(readable.begin(), readable.end(), nullptr, false);
    if (!document.is_object())
        return 0;
    auto family = document.find("family");
    auto body = document.find("text");
    if (family == document.end() || body == document.end() || !family->is_string() || !body->is_string())
        return 0;
    auto number = [&](const char* key, double fallback) {
        auto it = document.find(key);
        return it != document.end() && it->is_number() ? it->get<double>() : fallback;
    };
    ui_web::text::RunStyle style;
    style.size = float(number("size", 16));
    style.weight = float(number("weight", 400));
    double styleNumber = number("style", 0);
    if (std::isnan(styleNumber))
        styleNumber = 0;
    // Casting a double outside the integer range is undefined, so the value is truncated and
    // clamped first. 1.9 becomes 1, and -1 passes through int32_t to become 4294967295.
    styleNumber = std::clamp(std::trunc(styleNumber), double(std::numeric_limits<int32_t>::min()),
                             double(std::numeric_limits<int32_t>::max()));
    style.style = uint32_t(int32_t(styleNumber));
    style.stretch = float(number("stretch", 100));
    style.obliqueAngle = float(number("oblique", 0));
    style.opticalSize = float(number("opticalSize", style.size));
    std::string content = body->get<std::string>();
    if (content.empty())
        return 0;
    // Lengths are added up and compared with the byte size, so for 5 bytes a range 0 to 5 gives 1
    // and 0 to 4 gives 0. The sum is right only while ranges do not overlap.
    size_t hidden = 0;
    for (auto [start, end] : store.webHiddenRanges(content, family->get<std::string>(), style))
        hidden += end - start;
    return hidden == content.size() ? 1 : 0;
}

} // namespace

extern "C" {

int64_t ui_text_register_font_file(UiTextContext* context, const char* path, size_t path_length) {
    if (!context || (!path && path_length != 0))
        return -1;
    std::string name(path ? path : "", path_length);
    // A zero byte inside the path would end it early once it is used as a C string, naming a
    // different file.
    if (!ui_web::detail::isValidUtf8(name) || name.find('\0') != std::string::npos)
        return -1;
    auto bytes = FontStore::readFontFile(name);
    if (!bytes)
        return -1;
    return context->fonts->registerFontBytes(bytes);
}

int64_t ui_text_set_generic_family(UiTextContext* context, uint32_t generic, const char* name,
                                   size_t name_length) {
    if (!context || (!name && name_length != 0))
        return -1;
    std::string family(name ? name : "", name_length);
    auto kind = genericOfId(generic);
    if (!kind || !ui_web::detail::isValidUtf8(family))
        return -1;
    return context->fonts->setGenericFamily(*kind, family) ? 0 : -1;
}

// The text pointer must be set even for operations that ignore the text. For most operations 1
// means done and 0 means refused or unknown.
int64_t ui_web_font_update(UiTextContext* context, uint32_t operation, const char* text, size_t text_length,
                           const uint8_t* bytes, size_t bytes_length) {
    if (!context || !text)
        return 0;
    // Operation 0 carries the full set of face descriptors, so it may use 32 MiB where the others
    // get 1 MiB.
    if (text_length > (operation == 0 ? kMaxSnapshotText : kMaxOperationText))
        return 0;
    if (bytes_length > kMaxWebFontBytes || (bytes_length != 0 && !bytes))
        return 0;
    FontStore& store = *context->fonts;
    // Operations 12 and 7 are answered before the UTF-8 check because they never read the text.
    // They return a quantity, so 0 need not mean failure.
    if (operation == 12)
        return int64_t(store.webFontMemory());
    if (operation == 7)
        return int64_t(store.demandGeneration());
    std::string_view body(text, text_length);
    if (!ui_web::detail::isValidUtf8(body))
        return 0;
    switch (operation) {
    case 0: {
        auto descriptors = ui_web::web_fonts::readFaceSnapshot(body);
        if (!descriptors)
            return 0;
        return store.reconcileWebFaces(std::move(*descriptors)) ? 1 : 0;
    }
    case 1:
        return store.prepareWebFace(body, std::span<const uint8_t>(bytes, bytes_length)) ? 1 : 0;
    case 2:
        return store.commitWebFace(body) ? 1 : 0;
    // Removes one face by reconciling the current set without it. An id that is not present just
    // reconciles the unchanged set.
    case 3: {
        auto descriptors = store.webDescriptors();
        std::erase_if(descriptors, [&](const auto& d) { return d.id == body; });
        return store.reconcileWebFaces(std::move(descriptors)) ? 1 : 0;
    }
    case 5:
        return store.markWebFaceFailed(body) ? 1 : 0;
    case 6:
        return blockedText(store, body);
    case 9:
        return store.beginWebFontTransaction() ? 1 : 0;
    case 10:
        return store.endWebFontTransaction(true) ? 1 : 0;
    case 11:
        return store.endWebFontTransaction(false) ? 1 : 0;
    default:
        return 0;
    }
}

// Always returns the size needed, and copies only when the buffer can hold all of it. A caller can
// ask with a null buffer and then call again. The document may have grown in between, so a result
// above buffer_length means nothing was copied. No terminating zero is added.
uint64_t ui_web_font_demands(UiTextContext* context, char* buffer, size_t buffer_length) {
    if (!context)
        return 0;
    std::string document = context->fonts->demandsJson();
    if (buffer && buffer_length >= document.size()) {
        std::memcpy(buffer, document.data(), document.size());
        // Demands are cleared only after they were handed over, so a buffer that is too small
        // loses none.
        context->fonts->clearDemands();
    }
    return document.size();
}

} // extern "C"

/*
 * Marks a cascade text with the SHA-256 of the prelude script source, so that a later read accepts
 * it only if it carries this build's hash. The writer puts a header comment before the CSS; the
 * reader compares that header exactly, strips it and otherwise returns null.
 */
#include "tovarin/dom_core/BuiltUserAgentCascade.h"

#include "DomCorePrelude.h"

#include <fstream>
#include <iterator>

namespace tovarin::dom_core {

namespace {

std::string builtCascadeHeader() {
    return "/* dom-script-sha256=" + std::string(detail::domCorePreludeSourceSha256()) + " */\n";
}

} // namespace

std::string builtUserAgentCascadeFile(std::string_view css) {
    return builtCascadeHeader() + std::string(css);
}

std::shared_ptr<const std::string> builtUserAgentCascadeFromText(std::string_view text) {
    // Another script's rewrite may differ: only this build's own is taken.
    const std::string header = builtCascadeHeader();
    // The <= also turns away a text that is only the header, so a non-null result is never empty.
    if (text.size() <= header.size() || text.substr(0, header.size()) != header) {
        return nullptr;
    }
    return std::make_shared<const std::string>(text.substr(header.size()));
}

std::shared_ptr<const std::string> readBuiltUserAgentCascade(const std::filesystem::path& file) {
    // Binary mode keeps line ends untouched, which the exact header comparison relies on.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return nullptr;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return nullptr;
    }
    return builtUserAgentCascadeFromText(text);
}

} // namespace tovarin::dom_core

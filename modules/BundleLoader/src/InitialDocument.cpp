// The installer's view of the initial document: a strict HTML subset read
// only as far as scripts and asset references go. The document's own
// rendering belongs to the bundle bootstrap.

#include "tovarin/bundle_loader/InitialDocument.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>

namespace tovarin::bundle_loader {
namespace {

// Only text is folded, so suffix must already be lowercase: "A.SVG" ends with ".svg", but a suffix
// of ".SVG" could never match.
bool endsWithFolded(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size())
        return false;
    // The size test above keeps this index from wrapping below zero.
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[text.size() - suffix.size() + i])) != suffix[i])
            return false;
    }
    return true;
}

bool contains(std::span<const std::string_view> list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// These elements have no closing tag, so parseInitialDocument must not push them; the next closing
// tag would otherwise look out of order. The name must already be lowercase.
bool isVoidElement(std::string_view name) {
    static constexpr std::string_view kVoid[] = {"area",  "base", "br",   "col",    "embed", "hr", "img",
                                                 "input", "link", "meta", "source", "track", "wbr"};
    return std::find(std::begin(kVoid), std::end(kVoid), name) != std::end(kVoid);
}

std::string lower(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// A reference to bundle content: relative, no scheme, no query.
bool isExternalReference(std::string_view reference) {
    // Such references need no packaged file. Anything else, a reference with another scheme
    // included, goes on to the asset lookup and is refused there unless it is declared.
    return reference.starts_with("data:") || reference.starts_with("#");
}

// Strips repeated prefixes, so "././a.png" becomes "a.png". A leading "../" stays and has to match
// a declared path as it is.
std::string_view trimReference(std::string_view reference) {
    while (reference.starts_with("./"))
        reference.remove_prefix(2);
    return reference;
}

} // namespace

// Needs no bytes, so either hint is enough here; isSvgImageSource asks for both and then looks at
// the content.
bool mayBeSvgImageSource(std::string_view path, std::string_view mime) noexcept {
    return mime == "image/svg+xml" || endsWithFolded(path, ".svg");
}

bool isSvgImageSource(std::string_view path, std::string_view mime, std::span<const std::byte> bytes) {
    if (mime != "image/svg+xml" || !endsWithFolded(path, ".svg"))
        return false;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::size_t root = text.find("<svg");
    // Scripted SVG is never an image source.
    return root != std::string_view::npos && text.find("<script") == std::string_view::npos;
}

// Walks the text once, with at moving forward past each text run, comment, declaration or tag. The
// stack of open elements checks the nesting and gives each node its position. Scripts are
// collected in document order, and the first problem found ends the parse with a refusal.
os::Expected<InitialDocumentPlan, InitialDocumentError>
parseInitialDocument(std::string_view text, const InitialDocumentParseOptions& options) {
    const auto refuse = [](std::string message) {
        return os::Unexpected(InitialDocumentError{std::move(message)});
    };
    std::vector<InitialDocumentScriptNode> scripts;
    InitialDocumentContractRequirement required;
    // Open elements: name, own index in the parent, and children seen so far.
    struct OpenElement {
        std::string name;
        std::uint64_t index = 0;
        std::uint64_t children = 0;
    };
    // The bottom entry stands for the document itself, so open.back() is valid throughout. Closing
    // tags may not pop it, which is why they require at least two entries.
    std::vector<OpenElement> open{{"#document", 0, 0}};
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] != '<') {
            const std::size_t end = std::min(text.find('<', at), text.size());
            const std::string_view run = text.substr(at, end - at);
            // A run with visible characters takes a child position; blank runs between tags do
            // not, so indentation leaves the node paths unchanged.
            if (run.find_first_not_of(" \t\r\n") != std::string_view::npos)
                ++open.back().children;
            at = end;
            continue;
        }
        if (text.substr(at).starts_with("<!--")) {
            // The search starts behind the opening four characters, so "<!-->" does not count as a
            // complete comment.
            const std::size_t end = text.find("-->", at + 4);
            if (end == std::string_view::npos)
                return refuse("Initial document has an unterminated comment");
            at = end + 3;
            continue;
        }
        // Comments also begin with these two characters and must have been handled before this
        // test.
        if (text.substr(at).starts_with("<!")) {
            const std::size_t end = text.find('>', at);
            if (end == std::string_view::npos || lower(text.substr(at, end - at)) != "<!doctype html") {
                return refuse("Initial document has an unsupported declaration");
            }
            at = end + 1;
            continue;
        }
        // The tag ends at the first ">", even inside quotes. For an img tag with alt="a>b" the
        // value is cut after "a" and refused as unterminated.
        const std::size_t close = text.find('>', at);
        if (close == std::string_view::npos)
            return refuse("Initial document has an unterminated tag");
        std::string_view tag = text.substr(at + 1, close - at - 1);
        at = close + 1;
        if (tag.starts_with("/")) {
            const std::string name = lower(tag.substr(1));
            // Only the innermost open element may be closed. The name is everything after the
            // slash, so a space before ">" is refused as well.
            if (open.size() < 2 || open.back().name != name)
                return refuse("Initial document closes <" + name + "> out of order");
            open.pop_back();
            continue;
        }
        bool selfClosing = tag.ends_with("/");
        if (selfClosing)
            tag.remove_suffix(1);
        const std::size_t nameEnd = std::min(tag.find_first_of(" \t\r\n"), tag.size());
        const std::string name = lower(tag.substr(0, nameEnd));
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
            })) {
            return refuse("Initial document has a malformed tag");
        }
        std::map<std::string, std::string> attributes;
        std::size_t pos = nameEnd;
        while (pos < tag.size()) {
            while (pos < tag.size() && std::isspace(static_cast<unsigned char>(tag[pos])))
                ++pos;
            if (pos >= tag.size())
                break;
            // A key without "=" ends at whitespace or at the end of the tag and is stored with an
            // empty value, as for defer.
            const std::size_t keyEnd = std::min(tag.find_first_of("= \t\r\n", pos), tag.size());
            const std::string key = lower(tag.substr(pos, keyEnd - pos));
            pos = keyEnd;
            std::string value;
            if (pos < tag.size() && tag[pos] == '=') {
                ++pos;
                if (pos >= tag.size() || (tag[pos] != '"' && tag[pos] != '\''))
                    return refuse("Initial document attribute values must be quoted");
                const char quote = tag[pos];
                const std::size_t valueEnd = tag.find(quote, pos + 1);
                if (valueEnd == std::string_view::npos)
                    return refuse("Initial document has an unterminated attribute value");
                value = std::string(tag.substr(pos + 1, valueEnd - pos - 1));
                pos = valueEnd + 1;
            }
            // Keys are lowercased first, so "SRC" and "src" count as the same attribute.
            if (!attributes.emplace(key, value).second)
                return refuse("Initial document repeats attribute " + key);
        }
        // The path starts below the document entry, whose index has no meaning. In
        // <html><head></head><body>hi<script> the body is child 1 of html and the text is child 0
        // of body, so the script gets 0, 1, 1.
        std::vector<std::uint64_t> nodePath;
        for (std::size_t i = 1; i < open.size(); ++i)
            nodePath.push_back(open[i].index);
        // Counted before the reference checks and the script branch, so void elements and scripts
        // take a position among their siblings too.
        const std::uint64_t ownIndex = open.back().children++;
        nodePath.push_back(ownIndex);

        for (const char* referenceAttribute : {"src", "href"}) {
            const auto found = attributes.find(referenceAttribute);
            if (found == attributes.end() || isExternalReference(found->second))
                continue;
            // Links are navigation targets, not files the page loads, so they need no declared
            // asset.
            if (name == "a")
                continue;
            const std::string_view reference = trimReference(found->second);
            if (name == "script" && std::string_view(referenceAttribute) == "src")
                continue; // graph-owned, checked by the plan
            if (!contains(options.assetPaths, reference)) {
                return refuse("Initial document references an undeclared asset: " +
                              std::string(found->second));
            }
            // The test on the generation leaves an equal or higher requirement in place, so
            // further SVG references change nothing.
            if (contains(options.svgImageAssetPaths, reference) && required.generation < 13) {
                required = {13, "OLV-1050 SVG images"};
            }
        }

        if (name == "script") {
            // The body is skipped as raw text, because a "<" in script code must not be read as a
            // tag. The script is therefore never pushed on the stack.
            const std::size_t end = text.find("</script>", at);
            if (end == std::string_view::npos)
                return refuse("Initial document has an unterminated script");
            InitialDocumentScriptNode node;
            node.nodePath = std::move(nodePath);
            const auto type = attributes.find("type");
            const auto src = attributes.find("src");
            // The type decides first: a module script is a module entry with or without src. Only
            // other scripts are split by the presence of src.
            if (type != attributes.end() && type->second == "module") {
                node.kind = "module-entry";
            } else {
                node.kind = src != attributes.end() ? "classic-src" : "classic-inline";
            }
            // Inline code has no file of its own and is attributed to the document.
            node.source = src != attributes.end() ? src->second : "index.html";
            node.inlineText = std::string(text.substr(at, end - at));
            scripts.push_back(std::move(node));
            // Nine is the length of "</script>".
            at = end + 9;
            continue;
        }
        if (!selfClosing && !isVoidElement(name))
            open.push_back({name, ownIndex, 0});
    }
    // Only the document entry may remain. HTML lets some closing tags be left out, such as the one
    // of a paragraph, but this subset does not.
    if (open.size() != 1)
        return refuse("Initial document leaves <" + open.back().name + "> open");
    return InitialDocumentPlan(std::move(scripts), std::move(required));
}

// Searches the plain text without tokenizing it. Unlike parseInitialDocument it reports problems
// by throwing; the return value only tells whether a reference names an SVG image.
bool validateCssReferences(std::string_view stylesheet, std::span<const std::string_view> assetPaths,
                           std::span<const std::string_view> svgImageAssetPaths) {
    if (stylesheet.find("@import") != std::string_view::npos) {
        throw std::runtime_error("Initial document CSS contains an unresolved @import");
    }
    bool usesSvg = false;
    std::size_t at = 0;
    while ((at = stylesheet.find("url(", at)) != std::string_view::npos) {
        const std::size_t end = stylesheet.find(')', at);
        if (end == std::string_view::npos)
            throw std::runtime_error("Initial document CSS contains an unterminated url()");
        // Four is the length of "url(". From url( "./a.png" ) the steps below remove the blanks,
        // then the quotes, then "./", leaving "a.png".
        std::string_view reference = stylesheet.substr(at + 4, end - at - 4);
        while (!reference.empty() && std::isspace(static_cast<unsigned char>(reference.front())))
            reference.remove_prefix(1);
        while (!reference.empty() && std::isspace(static_cast<unsigned char>(reference.back())))
            reference.remove_suffix(1);
        // The size test keeps a lone quote character from being taken as both the opening and the
        // closing one.
        if (reference.size() >= 2 && (reference.front() == '"' || reference.front() == '\'') &&
            reference.back() == reference.front()) {
            reference = reference.substr(1, reference.size() - 2);
        }
        // Moves on before the continue below; otherwise the search would find the same url( again.
        at = end + 1;
        if (isExternalReference(reference))
            continue;
        reference = trimReference(reference);
        if (!contains(assetPaths, reference)) {
            throw std::runtime_error("Initial document CSS references an undeclared asset: " +
                                     std::string(reference));
        }
        // The loop goes on after the first SVG, since later references still have to be checked.
        usesSvg = usesSvg || contains(svgImageAssetPaths, reference);
    }
    return usesSvg;
}

} // namespace tovarin::bundle_loader

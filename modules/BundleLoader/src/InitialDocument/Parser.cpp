// The initial document parser: byte checks, the strict syntax with its limits,
// character references, the document structure and head rules, the reference
// scan and the canonical check. Not a general HTML parser: the one accepted byte
// form of a tree is its own serialisation.

#include "InitialDocumentInternal.h"
#include "os/Utf8.h"

#include <algorithm>

namespace tovarin::bundle_loader {
namespace detail {

// Changes only the bytes A to Z and ignores the locale, so the bytes of multi-byte UTF-8
// characters pass through untouched. Tag and attribute names go through here while parsing, which
// is why later code can compare them with lowercase literals.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Compares whole words of a list separated by single spaces, so "lin" does not match "link". For
// "link" in "meta link br", the word "meta" fails, five bytes are dropped and the next word
// matches. An empty name is refused first, because two spaces in a row would yield an empty word
// equal to it.
bool containsName(std::string_view list, std::string_view name) noexcept {
    if (name.empty())
        return false;
    while (!list.empty()) {
        const std::size_t space = list.find(' ');
        if (list.substr(0, space) == name)
            return true;
        if (space == std::string_view::npos)
            break;
        list.remove_prefix(space + 1);
    }
    return false;
}

// Expects a lowercased name. "onclick" matches, while a bare "on" fails the length test and
// "on-click" fails the letter test.
bool eventHandlerAttribute(std::string_view name) noexcept {
    return name.size() > 2 && name.starts_with("on") &&
           std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The parser and the serialiser both ask this and have to agree: for these names element() looks
// for no closing tag and serialize() writes none.
bool voidElement(std::string_view name) noexcept {
    return containsName("meta link br hr img input col", name);
}

bool isWhitespace(char c) noexcept {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// The pointer leads into the node's own vector, so adding an attribute to the node can leave it
// dangling. In a parsed tree the first match is the sole one, since duplicates are rejected.
const InitialDocumentAttribute* attribute(const InitialDocumentNode& node, std::string_view name) {
    for (const auto& each : node.attributes) {
        if (each.name == name)
            return &each;
    }
    return nullptr;
}

// A module type wins over src, so type="Module" with a src is still "module-entry". The value
// needs lowering here because the parser lowercases names but keeps values as written.
std::string_view scriptKind(const InitialDocumentNode& node) {
    if (const auto* type = attribute(node, "type"); type != nullptr && lowerAscii(type->value) == "module")
        return "module-entry";
    if (attribute(node, "src") != nullptr)
        return "classic-src";
    return "classic-inline";
}

bool contains(std::span<const std::string_view> list, std::string_view value) noexcept {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Gives back the mixed-case SVG spelling that was lost when the parser lowercased the name, for
// instance "viewbox" to "viewBox". A name without a row comes back as the same view that was
// passed in, so its storage has to outlive the result.
std::string_view initialDocumentSvgName(std::string_view name) noexcept {
    struct Row {
        std::string_view lower;
        std::string_view mixed;
    };
    static constexpr Row rows[] = {
        {"lineargradient", "linearGradient"},
        {"radialgradient", "radialGradient"},
        {"viewbox", "viewBox"},
        {"preserveaspectratio", "preserveAspectRatio"},
        {"gradientunits", "gradientUnits"},
        {"gradienttransform", "gradientTransform"},
        {"spreadmethod", "spreadMethod"},
    };
    for (const auto& row : rows) {
        if (row.lower == name)
            return row.mixed;
    }
    return name;
}

// Appends the one accepted byte form of a subtree. The parser compares the result with its input,
// so a change to escaping, attribute order or spacing here also changes which documents are
// accepted.
void serialize(const InitialDocumentNode& node, std::string& out) {
    if (node.kind == InitialDocumentNodeKind::text) {
        for (const char c : node.value) {
            if (c == '&')
                out += "&amp;";
            else if (c == '<')
                out += "&lt;";
            else if (c == '>')
                out += "&gt;";
            else
                out += c;
        }
        return;
    }
    out += '<';
    out += node.value;
    // Pointers are sorted rather than the attributes, which leaves the const node as it is. Names
    // are unique within a parsed element, so the byte order of the names settles the output
    // completely.
    std::vector<const InitialDocumentAttribute*> sorted;
    sorted.reserve(node.attributes.size());
    for (const auto& each : node.attributes)
        sorted.push_back(&each);
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
    for (const auto* each : sorted) {
        out += ' ';
        out += each->name;
        out += "=\"";
        // Inside a quoted value the quote has to be escaped but '>' stays as it is, the reverse of
        // the text rule above. A value written with &gt; therefore does not match its own
        // serialisation.
        for (const char c : each->value) {
            if (c == '&')
                out += "&amp;";
            else if (c == '"')
                out += "&quot;";
            else if (c == '<')
                out += "&lt;";
            else
                out += c;
        }
        out += '"';
    }
    out += '>';
    if (voidElement(node.value))
        return;
    // Raw text is written back without escaping because element() stored it without decoding.
    // Escaping it here would turn a script's "a < b" into "a &lt; b".
    const bool rawText = node.value == "style" || node.value == "script";
    for (const auto& child : node.children) {
        if (rawText)
            out += child.value;
        else
            serialize(child, out);
    }
    out += "</";
    out += node.value;
    out += '>';
}

namespace {

// The limits are inclusive, as the checks use "greater than": 65536 bytes pass and 65537 do not.
// Depth starts at 1 for the root, so elements may nest 32 deep, which also bounds the recursion
// over the tree.
constexpr std::size_t kMaxDocumentBytes = 65536;
constexpr std::uint64_t kMaxDepth = 32;
constexpr std::uint64_t kMaxElements = 1024;
constexpr std::uint64_t kMaxAttributes = 4096;
constexpr std::size_t kMaxElementAttributes = 32;
constexpr std::string_view kDoctype = "<!doctype html>";

// ASCII only, so a non-ASCII byte ends a name. name() additionally demands a letter in first
// place.
bool markupNameCharacter(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == ':' || c == '-';
}
bool markupLetter(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Tab, line feed and carriage return are the control characters let through; checkBytes() has
// already refused the last of them. Surrogates are excluded because UTF-8 does not allow them.
bool validScalar(std::uint32_t value) noexcept {
    return !(value <= 8 || value == 11 || value == 12 || (value >= 14 && value <= 31) ||
             (value >= 127 && value <= 159) || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF);
}

// Runs before any parsing, so the parser can index bytes knowing that the input is bounded, valid
// UTF-8 and starts with the doctype. Size is tested first, which keeps the scans below short for
// oversized input.
void checkBytes(std::string_view input) {
    if (input.size() > kMaxDocumentBytes)
        reject("Initial document exceeds 64 KiB");
    if (input.empty())
        reject("Initial document requires canonical <!doctype html>");
    // Needs its own test: U+FEFF is a valid scalar and would pass the loop below.
    if (input.starts_with("\xEF\xBB\xBF"))
        reject("Initial document must not contain a UTF-8 BOM");
    if (input.find('\r') != std::string_view::npos)
        reject("Initial document contains a non-canonical carriage return");
    // Decodes one scalar per round. E2 82 AC starts with 2 from the lead byte, becomes 0x82 after
    // the second byte and 0x20AC after the third. Lead bytes C0 and C1 are missing from the ranges
    // because they could only start overlong forms.
    for (std::size_t i = 0; i < input.size();) {
        const auto lead = static_cast<unsigned char>(input[i]);
        std::size_t length = 0;
        std::uint32_t value = 0;
        if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            value = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            value = lead & 0x07;
        } else {
            reject("Initial document is not valid UTF-8");
        }
        // Has to come before the continuation loop, which reads input[i + k] without a bounds
        // check of its own.
        if (i + length > input.size())
            reject("Initial document ends inside a UTF-8 scalar");
        for (std::size_t k = 1; k < length; ++k) {
            const auto continuation = static_cast<unsigned char>(input[i + k]);
            if (continuation < 0x80 || continuation > 0xBF)
                reject("Initial document has an invalid UTF-8 continuation");
            value = (value << 6) | (continuation & 0x3F);
        }
        // Catches overlong forms, where a short value is spread over too many bytes: E0 80 AF
        // decodes to 0x2F, which is not above 0x7FF. F4 90 80 80 gives 0x110000 and fails in
        // validScalar().
        if ((length == 3 && value <= 0x7FF) || (length == 4 && value <= 0xFFFF) || !validScalar(value))
            reject("Initial document contains an invalid Unicode scalar");
        i += length;
    }
    if (!input.starts_with(kDoctype))
        reject("Initial document requires canonical <!doctype html>");
    // More than 8 bytes left means at least the 9 that "<!doctype" takes. A doctype further inside
    // the document is refused by element(), which accepts no "<!".
    if (input.size() - kDoctype.size() > 8 && input.substr(kDoctype.size(), 9) == "<!doctype")
        reject("Initial document rejects a second doctype");
}

// Decodes text and attribute values, but not style or script content. It accepts more than the
// canonical form does: &apos;, &nbsp; and numeric references decode here, yet serialize() writes
// the plain character, so the final comparison turns such a document down.
std::string decodeEntities(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        // A bare ampersand is an error even with a semicolon further on: in "a & b; c" the
        // reference would be " b", which is unknown.
        const std::size_t semicolon = raw.find(';', i + 1);
        if (i + 1 >= raw.size() || semicolon == std::string_view::npos)
            reject("Initial document contains a malformed entity");
        const std::string_view reference = raw.substr(i + 1, semicolon - i - 1);
        // Leaves the index on the semicolon, and the loop's increment then steps past it.
        i = semicolon;
        if (reference == "amp") {
            out += '&';
        } else if (reference == "lt") {
            out += '<';
        } else if (reference == "gt") {
            out += '>';
        } else if (reference == "quot") {
            out += '"';
        } else if (reference == "apos") {
            out += '\'';
        } else if (reference == "nbsp") {
            out += "\xC2\xA0";
        } else if (reference.starts_with('#')) {
            if (reference.size() == 1)
                reject("Initial document contains a malformed entity");
            const bool hex = reference[1] == 'x' || reference[1] == 'X';
            const std::string_view digits = reference.substr(hex ? 2 : 1);
            const auto invalid = [] { reject("Initial document entity is not a valid non-control Unicode scalar"); };
            if (digits.empty())
                invalid();
            std::uint64_t value = 0;
            // Accumulates digit by digit: "#x41" gives 4, then 4 * 16 + 1 = 65, the letter A. The
            // 32-bit cap is tested after each digit, so the 64-bit value cannot overflow however
            // many digits follow.
            for (const char c : digits) {
                int digit = -1;
                if (c >= '0' && c <= '9')
                    digit = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    digit = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    digit = c - 'A' + 10;
                if (digit < 0)
                    invalid();
                value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
                if (value > 0xFFFFFFFFu)
                    invalid();
            }
            // Stricter than validScalar(): tab and line feed may appear as raw bytes but not as
            // references.
            if (value < 32 || (value >= 127 && value <= 159) || (value >= 0xD800 && value <= 0xDFFF) ||
                value > 0x10FFFF) {
                invalid();
            }
            os::appendUtf8(out, static_cast<char32_t>(value));
        } else {
            reject("Initial document contains an unknown entity");
        }
    }
    return out;
}

// Recursive descent over one document. The position, the counters, the SVG flag and the element
// rules build up during the parse and are not reset, so an object serves a single parse() call.
class Parser {
public:
    Parser(std::string_view bytes, InitialDocumentParseOptions options) : input(bytes), options(options) {
        rules.packagedAssets = options.packagedAssets;
    }

    // The steps depend on their order: the byte checks make indexing valid, the tree is built
    // next, the structure check makes children[0] and children[1] exist, and the comparison comes
    // last. A failing step throws, so a plan exists only for a document that passed them all.
    InitialDocumentPlan parse() {
        checkBytes(input);
        position = kDoctype.size();
        InitialDocumentNode root = element(1);
        // Lets whitespace through here, but the canonical form ends in exactly one line feed, so a
        // missing or second one still fails at the comparison.
        while (position < input.size() && isWhitespace(input[position]))
            ++position;
        if (position < input.size())
            reject("Initial document contains bytes after html");
        validateStructure(root);
        validateHead(root.children[0]);
        rules.validateBody(root.children[1], false);
        validateDocument(root);
        std::string canonical(kDoctype);
        serialize(root, canonical);
        canonical += '\n';
        // Catches the spellings that the syntax above tolerates: uppercase names, unsorted
        // attributes, extra spaces and needless references. For instance, <p id="b" class="a">
        // serialises with class first and is rejected.
        if (canonical != input)
            reject("Initial document bytes are not canonical");
        auto data = std::make_shared<InitialDocumentPlan::Data>();
        data->canonicalBytes = std::move(canonical);
        data->root = std::move(root);
        data->usesSvgImages = usesSvgImages;
        return InitialDocumentPlan(std::move(data));
    }

private:
    // Relies on position not exceeding the input size. substr() throws beyond the end, and inside
    // a noexcept function that would terminate the process. At the very end the remainder is empty
    // and the answer is false.
    [[nodiscard]] bool at(std::string_view text) const noexcept {
        return input.substr(position).starts_with(text);
    }

    // Consumes the longest run of name characters and lowercases it. Uppercase input parses, then
    // fails the canonical comparison.
    std::string name() {
        const std::size_t start = position;
        while (position < input.size() && markupNameCharacter(input[position]))
            ++position;
        if (position == start || !markupLetter(input[start]))
            reject("Initial document contains a malformed name");
        return lowerAscii(input.substr(start, position - start));
    }

    // Expects the position on the opening '<' and leaves it just past the element. The node owns
    // copies of its text, so the tree does not depend on the input's lifetime.
    InitialDocumentNode element(std::uint64_t depth) {
        if (depth > kMaxDepth)
            reject("Initial document exceeds maximum depth");
        // Comments are refused here as well, since they begin with "<!".
        if (position >= input.size() || input[position] != '<' || at("</") || at("<!"))
            reject("Initial document expected an element");
        ++position;
        InitialDocumentNode node;
        node.value = name();
        // Counts before comparing, so the 1024th element passes and the next one is rejected.
        if (++elementCount > kMaxElements)
            reject("Initial document exceeds maximum element count");
        attributes(node);
        if (voidElement(node.value))
            return node;
        const std::string close = "</" + node.value + ">";
        // Content runs to the first exact closing tag and is kept verbatim, so '<' and '&' need no
        // escaping in it. An empty element gets no child rather than an empty text node, which
        // code reading a script's body has to allow for.
        if (node.value == "style" || node.value == "script") {
            const std::size_t end = input.find(close, position);
            if (end == std::string_view::npos)
                reject("Initial document contains an unclosed raw-text element");
            if (end > position)
                node.children.push_back({InitialDocumentNodeKind::text, std::string(input.substr(position, end - position)), {}, {}});
            position = end + close.size();
            return node;
        }
        for (;;) {
            // The expected closing tag is tried first, so a "</" seen further down must belong to
            // another element. The end test sits between the two because input[position] is not
            // readable at the end.
            if (at(close)) {
                position += close.size();
                return node;
            }
            if (position >= input.size())
                reject("Initial document contains an unclosed element");
            if (input[position] == '<') {
                if (at("</"))
                    reject("Initial document contains a mismatched closing tag");
                node.children.push_back(element(depth + 1));
                continue;
            }
            // Text extends to the next '<', so it is not empty here and two text nodes cannot be
            // neighbours. If no '<' follows, min() turns the failed search into the input's end
            // and the next round reports the unclosed element.
            const std::size_t end = std::min(input.find('<', position), input.size());
            node.children.push_back(
                {InitialDocumentNodeKind::text, decodeEntities(input.substr(position, end - position)), {}, {}});
            position = end;
        }
    }

    // Reads up to and including the '>' of the opening tag. No space is demanded between
    // attributes here; a="1"b="2" parses and is then refused by the canonical comparison.
    void attributes(InitialDocumentNode& node) {
        for (;;) {
            while (position < input.size() && isWhitespace(input[position]))
                ++position;
            if (position >= input.size())
                reject("Initial document contains a malformed name");
            if (input[position] == '>') {
                ++position;
                return;
            }
            if (at("/>"))
                reject("Initial document canonical form forbids />");
            std::string attributeName = name();
            // Compared after lowercasing, so "ID" and "id" on one element count as duplicates.
            if (attribute(node, attributeName) != nullptr)
                reject("Initial document contains duplicate attribute " + attributeName);
            if (!at("=\""))
                reject("Initial document canonical attributes are double quoted");
            position += 2;
            // The first quote ends the value, so a quote inside it has to be written as &quot;.
            // The search runs on the raw bytes, before decoding could produce one.
            const std::size_t end = input.find('"', position);
            if (end == std::string_view::npos)
                reject("Initial document contains an unterminated attribute");
            std::string value = decodeEntities(input.substr(position, end - position));
            position = end + 1;
            if (++attributeCount > kMaxAttributes)
                reject("Initial document exceeds maximum total attributes");
            // The new attribute is not stored yet, hence the + 1: with 32 present the sum is 33
            // and the element is refused.
            if (node.attributes.size() + 1 > kMaxElementAttributes)
                reject("Initial document exceeds maximum attributes");
            node.attributes.push_back({std::move(attributeName), std::move(value)});
        }
    }

    // Guarantees to later code that the root has exactly two children, head and then body, and
    // that head holds elements only. Whitespace between those tags counts as text and is refused.
    void validateStructure(const InitialDocumentNode& root) {
        if (root.value != "html")
            reject("Initial document root is not html");
        for (const auto& child : root.children) {
            if (child.kind == InitialDocumentNodeKind::text)
                reject("Initial document canonical html contains separator text");
        }
        if (root.children.size() != 2 || root.children[0].value != "head" || root.children[1].value != "body")
            reject("Initial document requires exact head then body");
        for (const auto& child : root.children[0].children) {
            if (child.kind == InitialDocumentNodeKind::text)
                reject("Initial document canonical head contains separator text");
        }
        rules.validateAttributes(root, false);
        rules.validateAttributes(root.children[0], false);
        rules.validateAttributes(root.children[1], false);
    }

    // Treats child.value as an element name, which is valid only because validateStructure() has
    // excluded text children. The flags stop repeats but demand nothing: a head without a title or
    // charset passes.
    void validateHead(const InitialDocumentNode& head) {
        bool title = false;
        bool icon = false;
        bool charset = false;
        bool viewport = false;
        bool themeColor = false;
        for (const auto& child : head.children) {
            const std::string& name = child.value;
            if (name == "title") {
                const bool elementChild = std::any_of(child.children.begin(), child.children.end(), [](const auto& c) {
                    return c.kind == InitialDocumentNodeKind::element;
                });
                if (title || elementChild)
                    reject("Initial document title is invalid or duplicate");
                title = true;
                rules.validateAttributes(child, false);
            } else if (name == "style" || name == "script") {
                rules.validateAttributes(child, false);
            } else if (name == "link") {
                const auto* rel = attribute(child, "rel");
                if (rel != nullptr && rel->value == "stylesheet")
                    reject("Initial document rejects stylesheet links");
                const auto* href = attribute(child, "href");
                // Event handler attributes are left out of this test; besides them only href, type
                // and rel may appear. Rel and href have to be present, with rel exactly "icon".
                const bool others = std::any_of(child.attributes.begin(), child.attributes.end(), [](const auto& a) {
                    return !containsName("href type rel", a.name) && !eventHandlerAttribute(a.name);
                });
                if (icon || rel == nullptr || href == nullptr || rel->value != "icon" || others)
                    reject("Initial document icon is invalid or duplicate");
                icon = true;
                if (!contains(options.packagedAssets, href->value))
                    reject("Initial document favicon " + href->value + " is not a declared packaged asset");
            } else if (name == "meta") {
                // Event handlers are left out of the count, so a charset meta with an onload still
                // counts as one attribute. One counted attribute has to be charset, two have to be
                // name and content.
                std::vector<const InitialDocumentAttribute*> counted;
                for (const auto& each : child.attributes) {
                    if (!eventHandlerAttribute(each.name))
                        counted.push_back(&each);
                }
                if (counted.size() == 1) {
                    if (counted[0]->name != "charset")
                        reject("Initial document meta is not canonical");
                    if (counted[0]->value != "utf-8" || charset)
                        reject("Initial document has invalid or duplicate charset");
                    charset = true;
                } else if (counted.size() == 2) {
                    // With two counted attributes and unique names, finding both name and content
                    // proves that there is no third kind.
                    const auto* metaName = attribute(child, "name");
                    if (metaName == nullptr || attribute(child, "content") == nullptr)
                        reject("Initial document meta is not canonical");
                    if (metaName->value == "viewport") {
                        if (viewport)
                            reject("Initial document duplicates viewport");
                        viewport = true;
                    } else if (metaName->value == "theme-color") {
                        if (themeColor)
                            reject("Initial document duplicates theme-color");
                        themeColor = true;
                    } else {
                        reject("Initial document rejects meta name");
                    }
                } else {
                    reject("Initial document meta is not canonical");
                }
            } else {
                reject("Initial document rejects head element " + name);
            }
        }
    }

    // The reference scan over the whole tree, in pre-order.
    void validateDocument(const InitialDocumentNode& node) {
        if (node.kind != InitialDocumentNodeKind::element)
            return;
        if (node.value == "img") {
            if (const auto* src = attribute(node, "src"); src != nullptr && svgImageReference(src->value, options.svgImages))
                usesSvgImages = true;
        }
        if (const auto* style = attribute(node, "style");
            style != nullptr && validateStyleReferences(style->value, options.packagedAssets, options.svgImages)) {
            usesSvgImages = true;
        }
        if (node.value == "style") {
            // Joins the children so that the check sees the sheet as one string; a parsed style
            // element has at most one text child.
            std::string css;
            for (const auto& child : node.children)
                css += child.value;
            if (validateStyleReferences(css, options.packagedAssets, options.svgImages))
                usesSvgImages = true;
        }
        for (const auto& child : node.children)
            validateDocument(child);
    }

    // A view of the caller's bytes, as are the spans in the options: both have to stay alive until
    // parse() returns.
    std::string_view input;
    InitialDocumentParseOptions options;
    std::size_t position = 0;
    std::uint64_t elementCount = 0;
    std::uint64_t attributeCount = 0;
    bool usesSvgImages = false;
    ElementRules rules;
};

} // namespace
} // namespace detail

// Turns exceptions into an error value. The handler takes std::exception, so besides a rejection
// other standard exceptions, such as a failed allocation, are also reported through their what()
// text.
os::Expected<InitialDocumentPlan, InitialDocumentError> parseInitialDocument(std::string_view bytes,
                                                                              InitialDocumentParseOptions options) {
    try {
        return detail::Parser(bytes, options).parse();
    } catch (const std::exception& error) {
        return os::Unexpected(InitialDocumentError{error.what()});
    }
}

} // namespace tovarin::bundle_loader

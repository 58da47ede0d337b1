// The element and attribute vocabulary of the initial document: the body's
// content model, the inline SVG subset, attributes per element and the rules of
// script elements.

#include "InitialDocumentInternal.h"

#include <algorithm>
#include <array>

namespace tovarin::bundle_loader::detail {
namespace {

// Consulted last in validateBody, for an HTML child whose parent has no fixed child list. Names
// below svg never reach this table, as svgChildren judges them. The size must match the entries: a
// larger number would leave empty views at the end that match an empty name.
constexpr std::array<std::string_view, 62> Allowed = {
    "div",     "span",   "main",     "section", "p",     "button",   "canvas", "style",  "script",     "h1",
    "h2",      "h3",     "h4",       "h5",      "h6",    "b",        "strong", "i",      "em",         "small",
    "s",       "u",      "mark",     "sub",     "sup",   "br",       "hr",     "ul",     "ol",         "li",
    "dl",      "dt",     "dd",       "a",       "img",   "label",    "input",  "header", "footer",     "nav",
    "article", "aside",  "figure",   "figcaption", "kbd", "code",    "pre",    "blockquote", "select", "option",
    "optgroup", "table", "caption",  "colgroup", "col",  "thead",    "tbody",  "tfoot",  "tr",         "td",
    "th",      "svg"};

// Compared with a trimmed, lower-cased type, so entries must be lower case. The empty entry covers
// a missing type as well as an empty or blank one.
constexpr std::array<std::string_view, 9> ClassicTypes = {
    "",
    "text/javascript",
    "application/javascript",
    "text/ecmascript",
    "application/ecmascript",
    "text/x-javascript",
    "application/x-javascript",
    "text/jscript",
    "text/livescript"};

// Union of the lists returned by childElements, to be kept in step with them. A name added there
// but not here would be judged by Allowed alone when it turns up under another parent.
constexpr std::string_view FixedParentChildren = "caption colgroup col thead tbody tfoot tr td th option optgroup";
// Adjacent literals are joined, so the space ending each piece is needed; without it
// stroke-linecap and stroke-linejoin would become one name.
constexpr std::string_view Presentation = "fill fill-rule fill-opacity stroke stroke-width stroke-linecap "
                                          "stroke-linejoin stroke-miterlimit stroke-opacity stroke-dasharray "
                                          "stroke-dashoffset opacity color transform";
// Accepted on every element, SVG ones too, except script, which has its own shorter list.
constexpr std::string_view GlobalAttributes = "id class role is customelementregistry hidden style title lang dir tabindex";
// Grants nothing by itself: the attribute must first be accepted for its element. It then requires
// an empty value, so disabled="" passes and disabled="disabled" does not.
constexpr std::string_view BooleanAttributes = "hidden disabled checked selected multiple required";

// Child names permitted under an SVG parent. An empty result means no element children at all.
std::string_view svgChildren(std::string_view parent) noexcept {
    if (parent == "title" || parent == "desc" || parent == "stop")
        return {};
    if (parent == "lineargradient" || parent == "radialgradient")
        return "stop title desc";
    // Default for svg, g, defs and also the shapes, so a rect may hold a title. As svg and stop
    // are absent, an svg cannot nest and a stop needs a gradient parent.
    return "g defs title desc path rect circle ellipse line polyline polygon lineargradient radialgradient";
}

// Attributes an HTML element takes beyond the shared ones. An element without a row yields an
// empty view, which is no error. The min, max and step of a range input are not listed, since they
// depend on the type value and are handled in validateAttributes.
std::string_view htmlAttributes(std::string_view element) noexcept {
    struct Row {
        std::string_view element;
        std::string_view attributes;
    };
    static constexpr Row rows[] = {
        {"a", "href"},
        {"button", "type disabled"},
        {"canvas", "width height"},
        {"col", "span"},
        {"colgroup", "span"},
        {"img", "src alt width height"},
        {"input", "type name value checked disabled"},
        {"label", "for"},
        {"optgroup", "label disabled"},
        {"option", "value label selected disabled"},
        {"select", "name disabled multiple size required"},
        {"style", "type"},
        {"td", "colspan rowspan headers"},
        {"th", "colspan rowspan headers scope abbr"},
    };
    for (const auto& row : rows) {
        if (row.element == element)
            return row.attributes;
    }
    return {};
}

// Looked up only inside SVG, which includes the svg element itself. Elements without a row, such
// as g, are left with the presentation and shared attributes.
std::string_view svgAttributes(std::string_view element) noexcept {
    struct Row {
        std::string_view element;
        std::string_view attributes;
    };
    static constexpr Row rows[] = {
        {"svg", "width height viewbox preserveaspectratio focusable xmlns"},
        {"path", "d"},
        {"rect", "x y width height rx ry"},
        {"circle", "cx cy r"},
        {"ellipse", "cx cy rx ry"},
        {"line", "x1 y1 x2 y2"},
        {"polyline", "points"},
        {"polygon", "points"},
        {"lineargradient", "x1 y1 x2 y2 gradientunits gradienttransform spreadmethod"},
        {"radialgradient", "cx cy r fx fy fr gradientunits gradienttransform spreadmethod"},
        {"stop", "offset stop-color stop-opacity"},
    };
    for (const auto& row : rows) {
        if (row.element == element)
            return row.attributes;
    }
    return {};
}

bool onlyWhitespace(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(), isWhitespace);
}

// Returns a view into the caller's characters, so the result must not outlive them. Blank input
// gives an empty view.
std::string_view trimWhitespace(std::string_view text) noexcept {
    while (!text.empty() && isWhitespace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isWhitespace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Expects the text before a colon, without the colon. A letter must come first, so "http" matches
// while "1a" and "js/a" do not.
bool urlScheme(std::string_view text) noexcept {
    if (text.empty() || !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')))
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
               c == '-' || c == '.';
    });
}

bool safeLocalScriptPath(std::string_view src) noexcept {
    if (src.empty() || src == "." || src.starts_with("//") || src.ends_with('/'))
        return false;
    // A percent escape could hide a dot or slash from the segment checks below, and a backslash
    // can act as a slash in URLs.
    if (src.find_first_of("%?#\\") != std::string_view::npos)
        return false;
    const std::size_t colon = src.find(':');
    // Only a colon preceded by a well-formed scheme is refused: "data:x" fails, while "js/a:b.js"
    // goes on because "js/a" contains a slash.
    if (colon != std::string_view::npos && urlScheme(src.substr(0, colon)))
        return false;
    std::size_t start = 0;
    for (bool first = true;; first = false) {
        const std::size_t slash = src.find('/', start);
        // With no further slash, npos as the length takes the rest of the string as the last
        // segment.
        const std::string_view segment = src.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (segment == "..")
            return false;
        // The first segment may be empty or a dot, so "/js/a.js" and "./a.js" pass, while
        // "js//a.js" and "js/./a.js" fail.
        if (!first && (segment.empty() || segment == "."))
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

// A colour or keyword, or a fragment-local url(#id).
bool acceptablePaint(std::string_view value) {
    const std::string folded = lowerAscii(value);
    bool hasUrl = false;
    // Looks at each "url" in turn, since an earlier one without a parenthesis, as in "curl
    // url(x)", must not hide a later reference.
    for (std::size_t at = folded.find("url"); at != std::string::npos; at = folded.find("url", at + 1)) {
        std::size_t p = at + 3;
        while (p < folded.size() && isWhitespace(folded[p]))
            ++p;
        if (p < folded.size() && folded[p] == '(') {
            hasUrl = true;
            break;
        }
    }
    // A CSS backslash escape can spell "url" without the search above seeing it, so a value with
    // one is never taken as a plain keyword.
    const bool plain = std::none_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c == '\\' || byte < 32 || byte == 127;
    });
    if (!hasUrl && plain)
        return true;
    // The whole value must be a single url(...), so a fallback colour after it, as in "url(#a)
    // red", is refused. Five characters, the length of "url()", keep the subtraction below from
    // wrapping.
    if (!folded.starts_with("url(") || !folded.ends_with(')') || value.size() < 5)
        return false;
    // Drops the four characters of "url(" and the closing parenthesis. For "url( '#g1' )", 12
    // characters long, this takes 7, trims them to '#g1' in quotes, and the next step leaves #g1.
    std::string_view inner = trimWhitespace(value.substr(4, value.size() - 5));
    char quote = 0;
    if (inner.size() >= 2 && (inner.front() == '"' || inner.front() == '\'') && inner.back() == inner.front()) {
        quote = inner.front();
        inner = inner.substr(1, inner.size() - 2);
    }
    // A lone "#" names no id and fails here.
    if (inner.size() < 2 || inner.front() != '#')
        return false;
    return std::none_of(inner.begin() + 1, inner.end(), [quote](char c) {
        // The unsigned cast lets non-ASCII bytes through; as negative chars they would fall under
        // the limit of 32 and be refused.
        const auto byte = static_cast<unsigned char>(c);
        const bool quoteByte = quote == 0 ? (c == '"' || c == '\'') : c == quote;
        return byte <= 32 || byte == 127 || c == '(' || c == ')' || c == '\\' || quoteByte;
    });
}

// Accepts plain decimal numbers from 0 to 16384. "0" passes; "007", "+5", "10px" and "16385" fail.
bool canonicalDimension(std::string_view value) noexcept {
    // At most five digits means at most 99999, which std::stoul can hold. Together with the digit
    // check this keeps it from throwing, which would end the program in a noexcept function.
    if (value.empty() || value.size() > 5)
        return false;
    if (!std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    if (value.size() > 1 && value[0] == '0')
        return false;
    return std::stoul(std::string(value)) <= 16384;
}

} // namespace

// Three outcomes matter to callers: a list of names, an empty list meaning no element children,
// and nullopt meaning the parent has no fixed list and the general vocabulary applies.
std::optional<std::string_view> childElements(std::string_view name) noexcept {
    if (name == "table")
        return "caption colgroup thead tbody tfoot tr";
    if (name == "thead" || name == "tbody" || name == "tfoot")
        return "tr";
    if (name == "tr")
        return "td th";
    if (name == "select")
        return "option optgroup";
    if (name == "optgroup")
        return "option";
    if (name == "colgroup")
        return "col";
    if (name == "option")
        return std::string_view{};
    return std::nullopt;
}

// Checks the children of node, not node itself, and recurses depth first, so the starting
// element's own attributes are not examined here. inSvg says whether node's content is SVG.
void ElementRules::validateBody(const InitialDocumentNode& node, bool inSvg) {
    const auto fixed = childElements(node.value);
    for (const auto& child : node.children) {
        if (child.kind == InitialDocumentNodeKind::text) {
            // In SVG only title and desc hold text. In HTML, parents with a fixed child list take
            // only whitespace, such as line breaks between table rows; option is the exception,
            // with no element children but free text.
            const bool whitespaceOnly = inSvg ? !(node.value == "title" || node.value == "desc")
                                              : fixed.has_value() && node.value != "option";
            if (whitespaceOnly && !onlyWhitespace(child.value))
                reject("Initial document rejects text in " + node.value);
            continue;
        }
        bool childInSvg = inSvg;
        if (inSvg) {
            if (!containsName(svgChildren(node.value), child.value))
                reject("Initial document rejects SVG child " + child.value);
        } else {
            if (fixed) {
                // A fixed list decides alone: a div directly in a tr is refused although Allowed
                // contains it.
                if (!containsName(*fixed, child.value))
                    reject("Initial document rejects " + child.value + " in " + node.value);
            } else if (containsName(FixedParentChildren, child.value)) {
                // Must precede the Allowed lookup, because Allowed also contains tr, td and the
                // like and would let them through under a div.
                reject("Initial document rejects misplaced " + child.value);
            } else if (std::find(Allowed.begin(), Allowed.end(), child.value) == Allowed.end()) {
                reject("Initial document rejects body element " + child.value);
            }
            // Classic scripts may sit deeper in the tree; only the module type is tied to the
            // body.
            if (child.value == "script" && node.value != "body") {
                const auto* type = attribute(child, "type");
                if (type != nullptr && lowerAscii(type->value) == "module")
                    reject("Initial document module entry marker must be a direct body child");
            }
            // The switch happens at the svg element, so its own attributes already follow the SVG
            // rules, and every descendant inherits the flag.
            childInSvg = child.value == "svg";
        }
        validateAttributes(child, childInSvg);
        // Style and script content is not walked as markup.
        if (child.value != "style" && child.value != "script")
            validateBody(child, childInSvg);
    }
}

// Checks one element's attributes, independent of its children except for script. moduleEntryCount
// and ids persist between calls, which is how duplicates are found across the whole tree.
void ElementRules::validateAttributes(const InitialDocumentNode& node, bool inSvg) {
    const std::string& name = node.value;
    if (name == "script") {
        const auto* type = attribute(node, "type");
        const auto* src = attribute(node, "src");
        // The temporary string made for a missing type lives until the end of this statement, long
        // enough for the trimmed view to be folded and stored.
        const std::string trimmedType = lowerAscii(trimWhitespace(type != nullptr ? type->value : std::string()));
        const auto sourceRule = [&] {
            if (!safeLocalScriptPath(src->value))
                reject("Initial document script source must be a safe local path");
        };
        if (scriptKind(node) == "module-entry") {
            // The count rises only when a source is present and the body is empty, so a second
            // well-formed marker makes it 2 and is refused. The code relies on reject not
            // returning, as sourceRule dereferences src.
            if (src == nullptr || !node.children.empty() || ++moduleEntryCount != 1)
                reject("Initial document module entry marker is invalid or duplicate");
            sourceRule();
        } else {
            if (std::find(ClassicTypes.begin(), ClassicTypes.end(), trimmedType) == ClassicTypes.end())
                reject("Initial document rejects script type");
            if (src != nullptr) {
                // HTML ignores inline content once a script has a src, so having both is refused.
                if (!node.children.empty())
                    reject("Initial document external classic script has a body");
                sourceRule();
            }
        }
        for (const auto& each : node.attributes) {
            if (each.name != "type" && each.name != "src")
                reject("Initial document rejects script attribute " + each.name);
        }
        // Leaves before the general rules, so a script cannot carry an id, data- attribute or
        // event handler.
        return;
    }

    // Fetched before the loop because min, max and step are accepted only for a range input,
    // wherever type stands among the attributes.
    const auto* inputType = name == "input" ? attribute(node, "type") : nullptr;
    const bool rangeInput = inputType != nullptr && lowerAscii(inputType->value) == "range";
    for (const auto& each : node.attributes) {
        const std::string_view attributeName = each.name;
        const bool accepted =
            containsName(GlobalAttributes, attributeName) || attributeName.starts_with("aria-") ||
            attributeName.starts_with("data-") || containsName(htmlAttributes(name), attributeName) ||
            (rangeInput && containsName("min max step", attributeName)) ||
            (inSvg && (containsName(Presentation, attributeName) || containsName(svgAttributes(name), attributeName))) ||
            eventHandlerAttribute(attributeName);
        // The colon test overrides every acceptance above, so "data-x:y" is refused despite its
        // prefix.
        if (!accepted || attributeName.find(':') != std::string_view::npos)
            reject("Initial document rejects body attribute " + each.name);
        if (containsName(BooleanAttributes, attributeName) && !each.value.empty())
            reject("Initial document boolean attribute is not canonical");
    }

    if (inSvg) {
        // A missing xmlns is fine; one that is present must match exactly.
        if (const auto* xmlns = attribute(node, "xmlns"); xmlns != nullptr && xmlns->value != InitialDocumentSvgNamespace)
            reject("Initial document SVG xmlns must be " + std::string(InitialDocumentSvgNamespace));
        for (const std::string_view paint : {"fill", "stroke"}) {
            if (const auto* value = attribute(node, paint); value != nullptr && !acceptablePaint(value->value))
                reject("Initial document SVG paint requires a fragment-local url(#id)");
        }
    }
    if (name == "style") {
        if (const auto* type = attribute(node, "type"); type != nullptr && lowerAscii(type->value) != "text/css")
            reject("Initial document style type must be text/css");
    }
    if (name == "img") {
        // An image without src passes. Otherwise the value must equal a declared asset or be an
        // SVG reference in data: form; both halves of that second test are needed.
        if (const auto* src = attribute(node, "src"); src != nullptr && !contains(packagedAssets, src->value)) {
            const bool svgDataUrl = svgImageReference(src->value, {}) && lowerAscii(src->value).starts_with("data:");
            if (!svgDataUrl)
                reject("Initial document img src is not a declared packaged asset");
        }
    }
    if (name == "a") {
        if (const auto* href = attribute(node, "href")) {
            std::string folded;
            // Whitespace is dropped throughout, not just at the ends, so a scheme name broken up
            // by it still matches.
            for (const char c : lowerAscii(href->value)) {
                if (!isWhitespace(c))
                    folded += c;
            }
            if (folded.starts_with("javascript:"))
                reject("Initial document rejects unsafe javascript: URL");
        }
    }
    if (name == "input") {
        static constexpr std::string_view types = "hidden button submit reset checkbox radio range";
        // The type is compulsory, because HTML treats an input without one as a text field, which
        // is not in the list.
        if (inputType == nullptr || !containsName(types, inputType->value))
            reject("Initial document input type is unsupported");
    }
    if (const auto* id = attribute(node, "id")) {
        // insert reports false for an id already seen, so HTML and SVG elements share one set of
        // names.
        if (id->value.empty() || !ids.insert(id->value).second)
            reject("Initial document contains duplicate or empty id");
    }
    if (name == "button") {
        if (const auto* type = attribute(node, "type"); type != nullptr && !containsName("button submit reset", type->value))
            reject("Initial document button type must be button, submit or reset");
    }
    if (name == "canvas" || name == "img") {
        // Each dimension is optional and checked separately.
        for (const std::string_view dimension : {"width", "height"}) {
            if (const auto* value = attribute(node, dimension); value != nullptr && !canonicalDimension(value->value))
                reject("Initial document canvas dimension is invalid");
        }
    }
}

} // namespace tovarin::bundle_loader::detail

#pragma once

// The initial document of a bundle: a strict, canonical subset of HTML with
// inline SVG and CSS. One parser serves the installer, the bundle bootstrap and
// the materialisation JSON; a document is accepted only when its bytes are the
// canonical serialisation of its own tree. Pure functions; any thread. A plan is
// immutable and may be shared between threads.

#include "os/Expected.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::bundle_loader {

struct InitialDocumentParseOptions {
    std::span<const std::string_view> packagedAssets; // every path the document may reference
    std::span<const std::string_view> svgImages;      // the paths among them that are SVG images
};

namespace detail {

enum class InitialDocumentNodeKind : std::int32_t {
    element = 0,
    text = 1,
};

struct InitialDocumentAttribute {
    std::string name; // lowercased, unique within its element
    std::string value;
};

struct InitialDocumentNode {
    InitialDocumentNodeKind kind = InitialDocumentNodeKind::element;
    std::string value; // the lowercased tag name, or the text
    std::vector<InitialDocumentAttribute> attributes;
    std::vector<InitialDocumentNode> children;
};

inline constexpr std::string_view InitialDocumentSvgNamespace = "http://www.w3.org/2000/svg";

// The mixed-case SVG form of a lowercased SVG name ("lineargradient" gives "linearGradient").
[[nodiscard]] std::string_view initialDocumentSvgName(std::string_view name) noexcept;

class InitialDocumentRealmAccess;

} // namespace detail

struct InitialDocumentError {
    std::string message;
};

struct InitialDocumentContractRequirement {
    enum class Kind : std::int32_t {
        Element = 0,
        InputType = 1,
        Attribute = 2,
        ElementWithoutAttribute = 3,
        ElementCountAbove = 4,
        EventHandlerAttribute = 5,
    };
    Kind kind = Kind::Element;
    std::string_view name;
    std::uint64_t threshold = 0;
    std::uint32_t version = 1;
    std::string_view reason;
    std::string_view element;
    std::string_view value;
    bool hasValue = false;
};

struct InitialDocumentRequiredContract {
    std::uint32_t version = 1;
    std::string_view reason; // empty when no rule raised the version
};

class InitialDocumentPlan {
public:
    struct Data {
        std::string canonicalBytes;
        detail::InitialDocumentNode root; // the html element: head, then body
        bool usesSvgImages = false;
    };

    struct ScriptNode {
        std::vector<std::uint64_t> nodePath; // child indices from the html element, text nodes counted
        std::string kind;                    // "module-entry", "classic-src" or "classic-inline"
        std::string sourceUrl;               // the src attribute, or "index.html"
        std::string text;                    // the first child's text; empty when none
    };

    InitialDocumentPlan() = default;
    explicit InitialDocumentPlan(std::shared_ptr<const Data> data) noexcept : m_data(std::move(data)) {}

    [[nodiscard]] bool empty() const noexcept { return m_data == nullptr; }
    [[nodiscard]] std::string_view canonicalBytes() const noexcept;
    [[nodiscard]] bool usesSvgImages() const noexcept;
    [[nodiscard]] std::vector<ScriptNode> scripts() const;
    // The built-in rules and the SVG-image rule.
    [[nodiscard]] InitialDocumentRequiredContract requiredContract() const;
    // The given rules only.
    [[nodiscard]] InitialDocumentRequiredContract
    requiredContract(std::span<const InitialDocumentContractRequirement> rules) const;
    // Compact JSON of the tree; std::logic_error on an empty plan.
    [[nodiscard]] std::string materializationJson() const;

private:
    friend class detail::InitialDocumentRealmAccess;
    std::shared_ptr<const Data> m_data;
};

// The plan, or the first rejection with its fixed message. Never throws for a bad document.
[[nodiscard]] os::Expected<InitialDocumentPlan, InitialDocumentError>
parseInitialDocument(std::string_view bytes, InitialDocumentParseOptions options);

// Judged by the MIME type, the path's ".svg" ending, then the bytes. Never fails.
[[nodiscard]] bool isSvgImageSource(std::string_view path, std::string_view mimeType,
                                    std::span<const std::byte> bytes);
// Whether the MIME type or path alone makes isSvgImageSource true; the installer reads only such
// assets.
[[nodiscard]] bool mayBeSvgImageSource(std::string_view path, std::string_view mimeType) noexcept;

// True when an accepted reference names an SVG image; throws std::runtime_error with the
// rejection's message.
[[nodiscard]] bool validateCssReferences(std::string_view css, std::span<const std::string_view> packagedAssets,
                                         std::span<const std::string_view> svgImages);

} // namespace tovarin::bundle_loader

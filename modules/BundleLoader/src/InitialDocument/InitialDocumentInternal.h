#pragma once

// Shared pieces of the initial-document parser, its element rules, the CSS
// reference checks and the plan.

#include "tovarin/bundle_loader/InitialDocument.h"

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovarin::bundle_loader::detail {

// A rejection with its fixed message; caught at the parse's edge and returned as the error.
class InitialDocumentRejection : public std::runtime_error {
public:
    explicit InitialDocumentRejection(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] inline void reject(const std::string& message) {
    throw InitialDocumentRejection(message);
}

[[nodiscard]] std::string lowerAscii(std::string_view text);
[[nodiscard]] bool containsName(std::string_view list, std::string_view name) noexcept;
[[nodiscard]] bool eventHandlerAttribute(std::string_view name) noexcept;
[[nodiscard]] bool voidElement(std::string_view name) noexcept;
[[nodiscard]] bool isWhitespace(char c) noexcept;
[[nodiscard]] const InitialDocumentAttribute* attribute(const InitialDocumentNode& node, std::string_view name);
[[nodiscard]] std::string_view scriptKind(const InitialDocumentNode& node);
void serialize(const InitialDocumentNode& node, std::string& out);

[[nodiscard]] bool contains(std::span<const std::string_view> list, std::string_view value) noexcept;

// CSS references and SVG images.
[[nodiscard]] bool validateStyleReferences(std::string_view css, std::span<const std::string_view> packagedAssets,
                                           std::span<const std::string_view> svgImages);
[[nodiscard]] bool svgImageReference(std::string_view reference, std::span<const std::string_view> svgImages);
[[nodiscard]] bool dataMimeToken(std::string_view text) noexcept;

// The element and attribute rules; `moduleEntryCount` belongs to the parse.
struct ElementRules {
    std::span<const std::string_view> packagedAssets;
    std::set<std::string, std::less<>> ids;
    std::uint64_t moduleEntryCount = 0;

    void validateBody(const InitialDocumentNode& node, bool inSvg);
    void validateAttributes(const InitialDocumentNode& node, bool inSvg);
};

[[nodiscard]] std::optional<std::string_view> childElements(std::string_view name) noexcept;

} // namespace tovarin::bundle_loader::detail

#pragma once

// The initial document of a bundle (a strict HTML subset) and its stylesheets,
// as far as the installer checks them: which scripts the document runs, which
// declared assets it and its stylesheets reference, and which host generation
// that needs. Pure functions; any thread.

#include "os/Expected.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::bundle_loader {

struct InitialDocumentParseOptions {
    std::span<const std::string_view> assetPaths;
    std::span<const std::string_view> svgImageAssetPaths;
};

struct InitialDocumentScriptNode {
    std::vector<std::uint64_t> nodePath; // child indexes from the document root
    std::string kind;                    // "module-entry", "classic-src" or "classic-inline"
    std::string source;                  // the src attribute, or "index.html"
    std::string inlineText;              // the element's text; empty when none
};

struct InitialDocumentContractRequirement {
    std::uint32_t generation = 1;
    std::string label;
};

class InitialDocumentPlan {
public:
    InitialDocumentPlan(std::vector<InitialDocumentScriptNode> scripts,
                        InitialDocumentContractRequirement required)
        : m_scripts(std::move(scripts)), m_required(std::move(required)) {}

    [[nodiscard]] const std::vector<InitialDocumentScriptNode>& scripts() const noexcept { return m_scripts; }
    [[nodiscard]] const InitialDocumentContractRequirement& requiredContract() const noexcept {
        return m_required;
    }

private:
    std::vector<InitialDocumentScriptNode> m_scripts;
    InitialDocumentContractRequirement m_required;
};

struct InitialDocumentError {
    std::string message;
};

// Judged by MIME type, the ".svg" extension and the bytes.
[[nodiscard]] bool isSvgImageSource(std::string_view path, std::string_view mime,
                                    std::span<const std::byte> bytes);
// Whether reading the bytes could make isSvgImageSource true at all.
[[nodiscard]] bool mayBeSvgImageSource(std::string_view path, std::string_view mime) noexcept;

[[nodiscard]] os::Expected<InitialDocumentPlan, InitialDocumentError>
parseInitialDocument(std::string_view text, const InitialDocumentParseOptions& options);

// True when the stylesheet references an SVG image asset; throws
// std::runtime_error naming the first invalid reference.
[[nodiscard]] bool validateCssReferences(std::string_view stylesheet,
                                         std::span<const std::string_view> assetPaths,
                                         std::span<const std::string_view> svgImageAssetPaths);

} // namespace tovarin::bundle_loader

/*
 * Builds the JSON that describes a bundle's initial document together with the texts of its
 * stylesheets. The document is read and parsed first, its JSON becomes the base object, and the
 * styles are added to it. Read and parse failures come back as error strings.
 */
#include "tovarin/bundle_loader/InitialDocumentJson.h"

#include "tovarin/bundle_loader/InitialDocument.h"

#include <nlohmann/json.hpp>

namespace tovarin::bundle_loader {

os::Expected<std::optional<std::string>, std::string> initialDocumentMaterializationJson(const InstalledBundle& bundle) {
    const auto* document = bundle.initialDocument();
    const auto styles = bundle.styles();
    // An empty optional means there is nothing to materialize, which is a success and not an
    // error.
    if (document == nullptr && styles.empty())
        return std::optional<std::string>();
    nlohmann::json result = nlohmann::json::object();
    if (document != nullptr) {
        auto bytes = bundle.readContent(document->path);
        if (!bytes)
            return os::Unexpected("initial document read failed: " + bytes.error().message);
        std::vector<std::string_view> assets;
        for (const auto& asset : bundle.manifest().assets)
            assets.push_back(asset.path);
        const auto& data = **bytes;
        // The empty second list names no SVG images, so this parse raises no requirement for them.
        auto plan = parseInitialDocument(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                                         {assets, {}});
        if (!plan)
            return os::Unexpected("initial document parse failed: " + plan.error().message);
        result = nlohmann::json::parse(plan->materializationJson());
    }
    nlohmann::json texts = nlohmann::json::array();
    for (const auto& style : styles) {
        auto bytes = bundle.readContent(style.path);
        if (!bytes)
            return os::Unexpected("stylesheet read failed: " + bytes.error().message);
        texts.push_back(std::string(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size()));
    }
    // The key is left out when there are no stylesheets.
    if (!texts.empty())
        result["styles"] = std::move(texts);
    return std::optional<std::string>(result.dump());
}

} // namespace tovarin::bundle_loader

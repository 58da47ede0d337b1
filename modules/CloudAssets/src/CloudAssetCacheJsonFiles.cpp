/*
 * Reads and writes the cache's JSON documents and offers typed field readers for the parsers built
 * on top. Failures come back as ManifestResult errors rather than JSON exceptions, and the caller
 * picks the error code, so the same readers serve manifests and pointers alike.
 */
#include <tovarin/cloud_assets/CloudAssetCacheDocuments.h>

#include "os/AtomicFile.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

namespace tovarin::cloud_assets {

namespace {

using Code = CloudAssetCacheManifestErrorCode;

// Gives null both for a missing key and for a value that is not an object, so readers need one
// test. The pointer refers into json and must not outlive it.
nlohmann::json const* member(nlohmann::json const& json, char const* key) {
    if (!json.is_object()) return nullptr;
    auto it = json.find(key);
    return it == json.end() ? nullptr : &*it;
}

} // namespace

ManifestResult<nlohmann::json> readJsonFile(std::filesystem::path const& path, Code missingCode) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code ec;
        auto status = std::filesystem::status(path, ec);
        // Separates a file that exists but will not open from one that is absent; if the status
        // query itself fails, the file counts as missing.
        if (!ec && std::filesystem::exists(status))
            return manifestFailure(Code::IoFailed, "failed to open cache manifest file", path);
        return manifestFailure(missingCode, "cache manifest file is missing", path);
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // The two false arguments turn off exceptions and comment support, so bad text yields a
    // discarded value to test for.
    auto document = nlohmann::json::parse(text, nullptr, false, false);
    if (document.is_discarded()) return manifestFailure(Code::ParseFailed, "cache manifest JSON parse failed", path);
    return document;
}

ManifestResult<void> writeJsonFile(std::filesystem::path const& path, nlohmann::ordered_json const& document) {
    std::string text;
    try {
        text = document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (nlohmann::json::exception const&) {
        // Invalid UTF-8 cannot be stored; nothing has been touched yet.
        return manifestFailure(Code::InvalidManifest, "cache manifest text is not valid UTF-8", path);
    }
    text.push_back('\n');
    auto parent = path.parent_path();
    std::error_code ec;
    // A bare file name has an empty parent, and there is no directory to create.
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, ec);
        if (ec) return manifestFailure(Code::IoFailed, "failed to create cache manifest directory", parent);
    }
    auto written = os::writeTextFileAtomically(path, text);
    if (!written) return manifestFailure(Code::IoFailed, written.error().message(), path);
    return {};
}

ManifestResult<std::string> readString(nlohmann::json const& json, char const* key, Code code, char const* message) {
    auto const* value = member(json, key);
    if (!value || !value->is_string()) return manifestFailure(code, message);
    return value->get<std::string>();
}

ManifestResult<std::uint64_t> readUint64(nlohmann::json const& json, char const* key, Code code,
                                         char const* message) {
    auto const* value = member(json, key);
    if (value && value->is_number_unsigned()) return value->get<std::uint64_t>();
    // Covers integers held as signed, such as those set from code. -1 is refused, and so is 5.0,
    // which is stored as a float.
    if (value && value->is_number_integer()) {
        auto signedValue = value->get<std::int64_t>();
        if (signedValue >= 0) return static_cast<std::uint64_t>(signedValue);
    }
    return manifestFailure(code, message);
}

ManifestResult<double> readDouble(nlohmann::json const& json, char const* key, Code code, char const* message) {
    auto const* value = member(json, key);
    if (!value || !value->is_number()) return manifestFailure(code, message);
    double number = value->get<double>();
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused along with infinity.
    if (!(std::fabs(number) <= std::numeric_limits<double>::max())) return manifestFailure(code, message);
    return number;
}

ManifestResult<void> validateVersion(nlohmann::json const& json, Code code, char const* missingMessage) {
    auto version = readUint64(json, "version", code, missingMessage);
    if (!version) return os::Unexpected(version.error());
    // The writers store 1, so a new format number has to be changed here and there together.
    if (*version != 1) return manifestFailure(code, "cache manifest version is unsupported");
    return {};
}

// Looks at the top level of the given object and not inside nested ones, which is why file records
// need their own call.
bool hasForbiddenPersistedField(nlohmann::json const& json) {
    if (!json.is_object()) return false;
    for (char const* name : {"downloadURL", "downloadUrl", "cacheRoot", "verified"}) {
        if (json.contains(name)) return true;
    }
    return false;
}

} // namespace tovarin::cloud_assets

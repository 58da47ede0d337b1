/*
 * Keeps a queue of pending downloads in a JSON file. Loading parses the file strictly into entries
 * and also keeps its raw text in `sourceText`; record and remove then change memory only.
 * Serializing lays the entries over the document parsed again from `sourceText`, so members this
 * code does not know survive a load and a save. Nothing reaches the disk before save is called,
 * and a file that breaks a rule is refused whole instead of being read in part.
 */
#include "tovarin/ota_delivery/OtaPendingDownloads.h"

#include "StateFileText.h"

#include "os/AtomicFile.h"
#include "os/Sha256.h"
#include "tovarin/bundle_loader/ContentPaths.h"
#include "tovarin/bundle_loader/StrictJson.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

namespace tovarin::ota_delivery {
namespace {

using nlohmann::json;

using state_file::member;

// One bad field gives null, and that makes load refuse the whole file. Unknown members are passed
// over here; serialize brings them back from `sourceText`.
std::optional<OtaPendingDownload> readEntry(const json& element) {
    if (!element.is_object()) return std::nullopt;
    OtaPendingDownload entry;
    const json* id = member(element, "gameId");
    const json* counter = member(element, "releaseCounter");
    const json* digests = member(element, "contentDigests");
    const json* required = member(element, "required");
    // The type test has to come before get_ref, which throws when the value is not a string.
    if (id == nullptr || !id->is_string() || !bundle_loader::isStableBundleId(id->get_ref<const std::string&>()))
        return std::nullopt;
    // Accepts non-negative integers only, so -1 and 1.0 are both refused.
    if (counter == nullptr || !counter->is_number_unsigned()) return std::nullopt;
    if (digests == nullptr || !digests->is_array() || digests->size() > kMaxPendingDigests) return std::nullopt;
    // `required` may be missing and then reads as false, but a present value of another type, null
    // included, refuses the entry.
    if (required != nullptr && !required->is_boolean()) return std::nullopt;
    entry.gameId = id->get<std::string>();
    entry.releaseCounter = counter->get<std::uint64_t>();
    entry.contentDigests.reserve(digests->size());
    for (const json& digest : *digests) {
        if (!digest.is_string() || !os::isLowercaseHex(digest.get_ref<const std::string&>(), 64)) return std::nullopt;
        entry.contentDigests.push_back(digest.get<std::string>());
    }
    entry.required = required != nullptr && required->get<bool>();
    return entry;
}

} // namespace

os::Expected<OtaPendingDownloads, OtaPendingDownloadsErrorCode> OtaPendingDownloads::load(const std::filesystem::path& file) {
    const auto unusable = [] { return os::Unexpected(OtaPendingDownloadsErrorCode::Unusable); };
    std::error_code error;
    // symlink_status does not follow a final link, so a dangling link does not count as a missing
    // file. It goes on to the read, fails to open and ends as Unusable instead of as an empty
    // queue.
    if (std::filesystem::symlink_status(file, error).type() == std::filesystem::file_type::not_found)
        return OtaPendingDownloads{};
    OtaPendingDownloads queue;
    std::string text;
    if (!state_file::readWholeFile(file, kMaxPendingDownloadsBytes, text)) return unusable();
    const std::optional<json> document = bundle_loader::parseStrictJson(text);
    if (!document || !document->is_object()) return unusable();
    const json* schema = member(*document, "schemaVersion");
    if (schema == nullptr || !schema->is_number_unsigned()) return unusable();
    // A higher version is tested first so that the caller can tell it from damage: 2 gives
    // NewerSchema, 0 gives Unusable.
    if (schema->get<std::uint64_t>() > 1) return os::Unexpected(OtaPendingDownloadsErrorCode::NewerSchema);
    if (schema->get<std::uint64_t>() != 1) return unusable();
    const json* pending = member(*document, "pending");
    if (pending == nullptr || !pending->is_array() || pending->size() > kMaxPendingDownloads) return unusable();
    std::set<std::string, std::less<>> seen;
    for (const json& element : *pending) {
        std::optional<OtaPendingDownload> entry = readEntry(element);
        // insert reports false for a gameId already seen, so a file listing one game twice is
        // unusable. record depends on this, as it replaces only the first match.
        if (!entry || !seen.insert(entry->gameId).second) return unusable();
        queue.downloads.push_back(std::move(*entry));
    }
    queue.sourceText = std::move(text);
    return queue;
}

// Replaces a listed game's entry as a whole and in place; digests of the older entry are not
// merged in.
void OtaPendingDownloads::record(OtaPendingDownload download) {
    for (OtaPendingDownload& entry : downloads) {
        if (entry.gameId == download.gameId) {
            entry = std::move(download);
            return;
        }
    }
    // Reached only for a game not yet listed. A full queue leaves it out without telling the
    // caller, while replacing a listed game still works at the limit.
    if (downloads.size() >= kMaxPendingDownloads) return;
    downloads.push_back(std::move(download));
}

bool OtaPendingDownloads::remove(std::string_view gameId) {
    return std::erase_if(downloads, [&](const OtaPendingDownload& entry) { return entry.gameId == gameId; }) > 0;
}

// Digests come in queue order, and one shared by two games appears twice.
std::vector<std::string> OtaPendingDownloads::contentDigests() const {
    std::vector<std::string> all;
    for (const OtaPendingDownload& entry : downloads) all.insert(all.end(), entry.contentDigests.begin(), entry.contentDigests.end());
    return all;
}

std::string OtaPendingDownloads::serialize() const {
    json root = json::object();
    if (!sourceText.empty()) {
        if (std::optional<json> source = bundle_loader::parseStrictJson(sourceText); source && source->is_object())
            root = std::move(*source);
    }
    std::map<std::string, json, std::less<>> previous;
    if (const json* list = member(root, "pending"); list != nullptr && list->is_array()) {
        for (const json& element : *list) {
            if (!element.is_object()) continue;
            // Old elements are only looked up by gameId, never copied wholesale, so a removed game
            // does not return from the old text.
            if (const json* id = member(element, "gameId"); id != nullptr && id->is_string())
                previous[id->get<std::string>()] = element;
        }
    }
    std::vector<const OtaPendingDownload*> sorted;
    for (const OtaPendingDownload& entry : downloads) sorted.push_back(&entry);
    // Sorts pointers, which leaves `downloads` in its own order. Games recorded as "b" then "a"
    // are written as "a", "b", so the output does not depend on the order of recording.
    std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->gameId < b->gameId; });
    json list = json::array();
    for (const OtaPendingDownload* entry : sorted) {
        const auto found = previous.find(entry->gameId);
        // Starting from the old element keeps its extra members; the four known ones are then
        // overwritten.
        json element = found == previous.end() ? json::object() : found->second;
        element["gameId"] = entry->gameId;
        element["releaseCounter"] = entry->releaseCounter;
        element["contentDigests"] = entry->contentDigests;
        element["required"] = entry->required;
        list.push_back(std::move(element));
    }
    root["schemaVersion"] = 1;
    root["pending"] = std::move(list);
    return state_file::pretty(root);
}

bool OtaPendingDownloads::save(const std::filesystem::path& file) const {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return false;
    const std::string text = serialize();
    // A queue the loader would refuse is never written: the next change would drop every entry.
    if (text.size() > kMaxPendingDownloadsBytes) return false;
    return static_cast<bool>(os::writeTextFileAtomically(file, text));
}

std::filesystem::path otaPendingDownloadsPath(const std::filesystem::path& root) { return root / "downloads.json"; }

// Only names the path: load and save take no lock themselves, so a caller that loads, changes and
// saves has to hold it across all three steps.
std::filesystem::path otaPendingDownloadsLockPath(const std::filesystem::path& root) { return root / "downloads.lock"; }

} // namespace tovarin::ota_delivery

#include "tovarin/ota_delivery/BootRecords.h"

#include "os/AtomicFile.h"
#include "tovarin/bundle_loader/StrictJson.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

namespace tovarin::ota_delivery {
namespace {

constexpr std::uintmax_t kMaxRecordBytes = 65536;

std::optional<std::filesystem::path> pathFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

bool tokenChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool token(const std::string& text) {
    if (text.size() < 8 || text.size() > 64) {
        return false;
    }
    for (char c : text) {
        if (!tokenChar(c)) {
            return false;
        }
    }
    return true;
}

bool nativeSlotId(const std::string& text) {
    if (text.size() < 4 || text.size() > 64) {
        return false;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

bool attemptSlot(const std::string& text) {
    return text == "seed" || nativeSlotId(text);
}

os::Expected<nlohmann::json, std::string> readJson(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > kMaxRecordBytes) {
        return os::Unexpected(std::string("Boot record missing or too large."));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return os::Unexpected("Cannot read " + path.native());
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::optional<nlohmann::json> value = bundle_loader::parseStrictJson(text);
    if (!value || !value->is_object()) {
        return os::Unexpected(std::string("Invalid boot JSON."));
    }
    return std::move(*value);
}

os::Expected<void, std::string> write(const std::filesystem::path& path, const nlohmann::json& record) {
    const std::string text = record.dump();
    if (text.size() > kMaxRecordBytes) {
        return os::Unexpected(std::string("Boot record too large."));
    }
    auto written = os::writePrivateTextFileDurablyStrict(path, text);
    if (!written) {
        return os::Unexpected(written.error().message());
    }
    return {};
}

os::Expected<void, std::string> writeMarker(const std::filesystem::path& attemptDir,
                                            const BootAttempt& attempt, const char* name) {
    if (!attemptSlot(attempt.slot) || !token(attempt.nonce)) {
        return os::Unexpected(std::string("Invalid boot attempt."));
    }
    // The object keeps its keys sorted, which is the marker's fixed order.
    const nlohmann::json record = {{"nonce", attempt.nonce}, {"schemaVersion", 1}, {"slot", attempt.slot}};
    return write(attemptDir / name, record);
}

} // namespace

std::optional<std::filesystem::path> bootStateRootFromEnvironment() {
    return pathFromEnvironment("TOVARIN_BOOT_STATE_ROOT");
}

std::optional<std::filesystem::path> bootAttemptDirFromEnvironment() {
    return pathFromEnvironment("TOVARIN_BOOT_ATTEMPT_DIR");
}

os::Expected<BootAttempt, std::string> readBootAttempt(const std::filesystem::path& attemptDir) {
    auto record = readJson(attemptDir / "boot-v1.json");
    if (!record) {
        return os::Unexpected(record.error());
    }
    const nlohmann::json& object = *record;
    const auto version = object.find("schemaVersion");
    if (version == object.end() || !version->is_number_unsigned() || version->get<std::uint64_t>() != 1) {
        return os::Unexpected(std::string("Unsupported boot attempt version."));
    }
    const auto slot = object.find("slot");
    const auto nonce = object.find("nonce");
    const auto startedAt = object.find("startedAt");
    if (slot == object.end() || !slot->is_string() || !attemptSlot(slot->get<std::string>()) ||
        nonce == object.end() || !nonce->is_string() || !token(nonce->get<std::string>()) ||
        startedAt == object.end() || !startedAt->is_number_unsigned()) {
        return os::Unexpected(std::string("Invalid boot attempt."));
    }
    return BootAttempt{slot->get<std::string>(), nonce->get<std::string>()};
}

os::Expected<void, std::string> writeBootReady(const std::filesystem::path& attemptDir,
                                               const BootAttempt& attempt) {
    return writeMarker(attemptDir, attempt, "ready-v1");
}

os::Expected<void, std::string> writeBootHealthy(const std::filesystem::path& attemptDir,
                                                 const BootAttempt& attempt) {
    return writeMarker(attemptDir, attempt, "healthy-v1");
}

} // namespace tovarin::ota_delivery

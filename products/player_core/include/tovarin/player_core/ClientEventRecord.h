#pragma once

// Anonymous client events: the record, its closed vocabularies and its checks. Pure functions;
// any thread.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovarin::player_core {

enum class ClientEventType : std::uint32_t {
    appLaunch = 0,
    launcherReady = 1,
    signinViewShown = 2,
    signinTapApple = 3,
    signinTapSteam = 4,
    signinAutoSteam = 5,
    signinTapEmail = 6,
    signinStart = 7,
    signinResult = 8,
    appleSheetPresented = 9,
    appleSheetCancelled = 10,
    appleSheetTimeout = 11,
    appInactive = 12,
    appActive = 13,
    hostReadStale = 14,
    gateErrorShown = 15,
    runtimeFailure = 16,
    restartRequested = 17,
    preloginHeartbeat = 18,
    textInputState = 19,
    textInputDesync = 20,
    windowLayoutChanged = 21,
    processCrash = 22,
    processHang = 23,
};

// Strings are byte strings; empty means absent.
struct ClientEventRecord {
    ClientEventType type = ClientEventType::appLaunch;
    std::optional<std::int64_t> elapsedMs; // milliseconds
    std::string method;
    std::string code;
    std::string reason;
    std::string supportCode;
    std::string screen;
};

[[nodiscard]] std::optional<ClientEventType> clientEventTypeFromName(std::string_view name) noexcept;
// "app_launch" ... "process_hang"; empty for a value outside the table.
[[nodiscard]] std::string_view clientEventTypeName(ClientEventType type) noexcept;
[[nodiscard]] bool clientEventRecordValid(const ClientEventRecord& record) noexcept;
[[nodiscard]] ClientEventRecord normalizeClientEventRecord(ClientEventRecord record);
// The stricter rule for events the launcher script records.
[[nodiscard]] bool launcherClientEventRecordValid(const ClientEventRecord& record);

// How every stored or sent event writes its fields: each key only when the field is present. The
// type is the caller's to write.
void writeClientEventFields(nlohmann::json& object, const ClientEventRecord& record);

} // namespace tovarin::player_core

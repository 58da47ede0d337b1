#include "tovarin/player_core/ClientEventRecord.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

namespace tovarin::player_core {
namespace {

constexpr std::array<std::string_view, 24> kTypeNames = {
    "app_launch",        "launcher_ready",        "signin_view_shown",     "signin_tap_apple",
    "signin_tap_steam",  "signin_auto_steam",     "signin_tap_email",      "signin_start",
    "signin_result",     "apple_sheet_presented", "apple_sheet_cancelled", "apple_sheet_timeout",
    "app_inactive",      "app_active",            "host_read_stale",       "gate_error_shown",
    "runtime_failure",   "restart_requested",     "prelogin_heartbeat",    "text_input_state",
    "text_input_desync", "window_layout_changed", "process_crash",         "process_hang"};

using Words = std::initializer_list<std::string_view>;

const Words kClientEventCodes = {"ok",          "refused",       "unreachable",  "timeout",
                                     "stale",       "busy",          "cancelled",    "unknown",
                                     "not_accepted", "pending",      "unsupported",  "invalid",
                                     "engine_thread_timeout", "email_taken", "email_unverified",
                                     "apple_account_exists", "storage", "signed_out", "rate_limited", "conflict"};
const Words kClientEventMethods = {"apple", "password", "register", "steam"};
const Words kClientEventScreens = {"sign_in", "catalog", "account", "install_gate", "choice", "email", "verify"};
const Words kLifecycleReasons = {"inactive", "background", "terminate"};
const Words kActiveReasons = {"inactive", "background"};
const Words kHostReadStaleReasons = {"installedGames", "installStates", "account",    "launcherUpdate",
                                         "channel",        "storageUsage",  "myFeedback", "inputBindings"};
const Words kRuntimeFailureReasons = {"frame_pump", "init",           "guest_error",         "watchdog",
                                          "unknown",    "runtime_failed", "runtime_start_failed"};
const Words kTextInputStateReasons = {"focus_acquired", "keyboard_shown", "keyboard_hidden", "focus_lost"};
const Words kTextInputDesyncReasons = {"host_unfocused"};
const Words kWindowLayoutReasons = {"resize", "safe_area", "orientation"};
const Words kProcessCrashReasons = {"sigabrt", "sigbus",  "sigfpe",   "sigill",   "sigkill",  "sigpipe",  "sigsegv",
                                        "sigsys",  "sigterm", "sigtrap", "watchdog", "memory",   "resource", "unknown"};
const Words kLauncherCodes = {"refused",     "email_taken", "email_unverified", "unreachable", "invalid",
                                  "storage",     "unsupported", "busy",             "stale",       "signed_out",
                                  "cancelled",   "timeout",     "unknown",          "apple_account_exists"};
const Words kLauncherScreens = {"choice", "email", "verify"};

bool in(Words words, std::string_view word) { return std::find(words.begin(), words.end(), word) != words.end(); }

bool supportCodeValid(std::string_view code) {
    return code.size() == 8 &&
           std::all_of(code.begin(), code.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

enum Presence { absent, optional, required };

// Which fields a type names; a named field with a vocabulary must be one of its words.
struct Rule {
    Presence elapsed = absent;
    Presence method = absent;
    Presence code = absent;
    Presence reason = absent;
    Presence supportCode = absent;
    Presence screen = absent;
    Words methods{};
    Words codes{};
    Words reasons{};
    Words screens{};
};

Rule ruleFor(ClientEventType type) {
    Rule rule;
    switch (type) {
    case ClientEventType::appLaunch:
    case ClientEventType::launcherReady:
    case ClientEventType::appleSheetPresented:
    case ClientEventType::appleSheetCancelled:
    case ClientEventType::appleSheetTimeout:
        rule.elapsed = optional;
        break;
    case ClientEventType::signinViewShown:
        rule.screen = required;
        rule.screens = kClientEventScreens;
        break;
    case ClientEventType::signinTapApple:
    case ClientEventType::signinTapSteam:
    case ClientEventType::signinAutoSteam:
    case ClientEventType::signinTapEmail:
    case ClientEventType::restartRequested:
        break;
    case ClientEventType::signinStart:
        rule.method = required;
        rule.methods = kClientEventMethods;
        break;
    case ClientEventType::signinResult:
        rule.elapsed = required;
        rule.method = required;
        rule.methods = kClientEventMethods;
        rule.code = required;
        rule.codes = kClientEventCodes;
        break;
    case ClientEventType::appInactive:
        rule.reason = required;
        rule.reasons = kLifecycleReasons;
        break;
    case ClientEventType::appActive:
        rule.elapsed = required;
        rule.reason = required;
        rule.reasons = kActiveReasons;
        break;
    case ClientEventType::hostReadStale:
        rule.reason = required;
        rule.reasons = kHostReadStaleReasons;
        break;
    case ClientEventType::gateErrorShown:
        rule.code = required;
        rule.codes = kClientEventCodes;
        break;
    case ClientEventType::runtimeFailure:
        rule.reason = required;
        rule.reasons = kRuntimeFailureReasons;
        rule.supportCode = required;
        break;
    case ClientEventType::preloginHeartbeat:
        rule.elapsed = required;
        break;
    case ClientEventType::textInputState:
        rule.elapsed = required;
        rule.reason = required;
        rule.reasons = kTextInputStateReasons;
        break;
    case ClientEventType::textInputDesync:
        rule.elapsed = required;
        rule.reason = required;
        rule.reasons = kTextInputDesyncReasons;
        break;
    case ClientEventType::windowLayoutChanged:
        rule.elapsed = optional;
        rule.reason = required;
        rule.reasons = kWindowLayoutReasons;
        break;
    case ClientEventType::processCrash:
        rule.reason = required;
        rule.reasons = kProcessCrashReasons;
        rule.supportCode = required;
        break;
    case ClientEventType::processHang:
        rule.elapsed = required;
        rule.supportCode = required;
        break;
    }
    return rule;
}

bool fieldValid(Presence presence, std::string_view value, Words words) {
    switch (presence) {
    case absent:
        return value.empty();
    case optional:
        return value.empty() || words.size() == 0 || in(words, value);
    case required:
        return !value.empty() && (words.size() == 0 || in(words, value));
    }
    return false;
}

} // namespace

std::string_view clientEventTypeName(ClientEventType type) noexcept {
    const auto index = static_cast<std::size_t>(type);
    return index < kTypeNames.size() ? kTypeNames[index] : std::string_view{};
}

void writeClientEventFields(nlohmann::json& object, const ClientEventRecord& record) {
    if (record.elapsedMs) {
        object["elapsedMs"] = *record.elapsedMs;
    }
    const std::pair<const char*, const std::string*> texts[] = {
        {"method", &record.method}, {"code", &record.code},     {"reason", &record.reason},
        {"supportCode", &record.supportCode}, {"screen", &record.screen},
    };
    for (const auto& [key, value] : texts) {
        if (!value->empty()) {
            object[key] = *value;
        }
    }
}

std::optional<ClientEventType> clientEventTypeFromName(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kTypeNames.size(); ++i) {
        if (kTypeNames[i] == name) {
            return static_cast<ClientEventType>(i);
        }
    }
    return std::nullopt;
}

bool clientEventRecordValid(const ClientEventRecord& record) noexcept {
    // 1. General limits.
    if (record.elapsedMs && *record.elapsedMs < 0) {
        return false;
    }
    if (record.method.size() > 16 || record.code.size() > 64 || record.reason.size() > 64 ||
        record.supportCode.size() > 16 || record.screen.size() > 32 || static_cast<std::uint32_t>(record.type) > 23) {
        return false;
    }
    // 2. The fields the type names, and nothing else.
    const Rule rule = ruleFor(record.type);
    if ((rule.elapsed == absent && record.elapsedMs) || (rule.elapsed == required && !record.elapsedMs)) {
        return false;
    }
    if (rule.supportCode == required ? !supportCodeValid(record.supportCode) : !record.supportCode.empty()) {
        return false;
    }
    return fieldValid(rule.method, record.method, rule.methods) && fieldValid(rule.code, record.code, rule.codes) &&
           fieldValid(rule.reason, record.reason, rule.reasons) && fieldValid(rule.screen, record.screen, rule.screens);
}

ClientEventRecord normalizeClientEventRecord(ClientEventRecord record) {
    if (record.type != ClientEventType::gateErrorShown) {
        return record;
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kLegacyCodes = {{
        {"email-taken", "email_taken"},
        {"email-unverified", "email_unverified"},
        {"apple-account-exists", "apple_account_exists"},
        {"signed-out", "signed_out"},
        {"rate-limited", "rate_limited"},
    }};
    for (const auto& [legacy, kept] : kLegacyCodes) {
        if (record.code == legacy) {
            record.code = std::string(kept);
            break;
        }
    }
    return record;
}

bool launcherClientEventRecordValid(const ClientEventRecord& record) {
    const ClientEventRecord normalized = normalizeClientEventRecord(record);
    if (!clientEventRecordValid(normalized)) {
        return false;
    }
    switch (normalized.type) {
    case ClientEventType::signinViewShown:
        return in(kLauncherScreens, normalized.screen);
    case ClientEventType::signinTapApple:
    case ClientEventType::signinTapSteam:
    case ClientEventType::signinAutoSteam:
    case ClientEventType::signinTapEmail:
        return true;
    case ClientEventType::gateErrorShown:
        return in(kLauncherCodes, normalized.code);
    default:
        return false;
    }
}

} // namespace tovarin::player_core

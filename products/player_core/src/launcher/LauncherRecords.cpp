/*
 * Holds the small helpers behind the launcher ingress: text names for enum values, Steam Deck
 * detection, the results given for a stale launcher, and readers that copy Steam and desktop data
 * into the launcher's own snapshot types. The stale plans carry an immediate result and no work,
 * so the request controls settle them without starting a thread.
 */
#include "tovarin/player_core/LauncherIngress.h"
#include "tovarin/player_core/LauncherRecords.h"

#include "os/KeyboardLayouts.h"
#include "tovarin/steamworks/ProcessRuntime.h"
#include "tovarin/steamworks/SteamSession.h"

#include <fstream>
#include <string>

namespace tovarin::player_core {

// The cases are the enum's numeric values, so reordering the enum would silently change the names.
// Values from 4 up, including ones outside the enum, read as "failed". The views point at string
// literals and never dangle.
std::string_view installPhaseName(InstallPhase phase) noexcept {
    switch (static_cast<std::uint32_t>(phase)) {
    case 0:
        return "queued";
    case 1:
        return "downloading";
    case 2:
        return "installing";
    case 3:
        return "installed";
    default:
        return "failed";
    }
}

std::string_view launcherUpdatePhaseName(LauncherUpdatePhase phase) noexcept {
    switch (static_cast<std::uint32_t>(phase)) {
    case 0:
        return "disabled";
    case 1:
        return "checking";
    case 2:
        return "up-to-date";
    case 3:
        return "offered";
    case 4:
        return "downloading";
    case 5:
        return "ready";
    default:
        return "failed";
    }
}

std::string_view launcherUpdatePolicyName(LauncherUpdatePolicy policy) noexcept {
    // Only the value 1 makes an update required; an unexpected value falls back to "optional".
    return static_cast<std::uint32_t>(policy) == 1 ? "required" : "optional";
}

std::string_view accountStatusName(AccountStatus status) noexcept {
    switch (static_cast<std::uint32_t>(status)) {
    case 1:
        return "anonymous";
    case 2:
        return "signed-in";
    case 3:
        return "unreachable";
    // Value 0 and any value above 3 end here.
    default:
        return "unknown";
    }
}

std::string_view contentStateName(ContentState state) noexcept {
    // Anything but 0 counts as needing content, so an unexpected value is not reported as ready.
    return static_cast<std::uint32_t>(state) == 0 ? "ready" : "needs-content";
}

std::string_view openUrlErrorCodeName(OpenUrlErrorCode code) noexcept {
    return static_cast<std::uint32_t>(code) == 1 ? "unsupported" : "refused";
}

namespace {

// A missing or unreadable file gives an empty string rather than an error, so hosts without these
// entries simply fail the comparison below.
std::string firstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool steamDeckHardware() {
    // Valve's handheld boards: the LCD model and the OLED model.
    const std::string vendor = firstLine("/sys/devices/virtual/dmi/id/sys_vendor");
    const std::string product = firstLine("/sys/devices/virtual/dmi/id/product_name");
    return vendor == "Valve" && (product == "Jupiter" || product == "Galileo");
}

} // namespace

bool steamDeckHost() {
    // The board cannot change while the process runs, so the files are read once, on the first
    // call. The Steam session is asked again on later calls because it may appear after that.
    static const bool hardware = steamDeckHardware();
    if (hardware) {
        return true;
    }
    const std::shared_ptr<steamworks::SteamSession> session = steamworks::ProcessRuntime::session();
    return session != nullptr && session->onSteamDeck();
}

namespace internal {

LaunchRequestResult staleLaunchResult() {
    return LaunchRequestResult{false, LaunchErrorCode::Unknown, std::string(kLauncherStaleMessage), std::nullopt};
}

InstallRequestResult staleInstallResult() {
    return InstallRequestResult{false, "UNKNOWN", std::string(kLauncherStaleMessage)};
}

AccountActionPlan staleAccountPlan() {
    // With no work set, the account control takes its immediate path and rejects the promise with
    // code "stale".
    return AccountActionPlan{AccountActionResult{false, "stale", std::string(kLauncherStaleMessage), {}}, {}};
}

BindExternalContentPlan staleBindPlan() {
    // The picker, prepare and work steps stay empty, which sends the bind control straight to the
    // immediate result.
    BindExternalContentPlan plan;
    plan.immediate = BindExternalContentResult{false, "stale", std::string(kLauncherStaleMessage), {}, {}};
    return plan;
}

NativeUpdateSnapshot staleNativeUpdate() { return NativeUpdateSnapshot{"checking", false, {}}; }

ActionBindingSnapshot steamInputBindings(std::string_view name) {
    ActionBindingSnapshot snapshot;
    // Holding the shared pointer keeps the session alive while its bindings are copied.
    const std::shared_ptr<steamworks::SteamSession> session = steamworks::ProcessRuntime::session();
    if (session == nullptr) {
        return snapshot;
    }
    for (const steamworks::InputActionBinding& binding : session->inputBindings(std::string(name))) {
        snapshot.bindings.push_back(ActionBinding{binding.action, binding.label, binding.image});
    }
    return snapshot;
}

KeyboardLayoutSnapshot desktopKeyboardLayouts() {
    // The two snapshot types share a name but live in different namespaces, so the fields are
    // copied one by one.
    const os::KeyboardLayoutSnapshot desktop = os::keyboardLayouts();
    KeyboardLayoutSnapshot snapshot;
    snapshot.available = desktop.available;
    snapshot.coverage = desktop.coverage;
    snapshot.activeLayoutId = desktop.activeLayoutId;
    for (const os::KeyboardLayout& layout : desktop.layouts) {
        snapshot.layouts.push_back(KeyboardLayout{layout.id, layout.language, layout.label});
    }
    return snapshot;
}

} // namespace internal

} // namespace tovarin::player_core

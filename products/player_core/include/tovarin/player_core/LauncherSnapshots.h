#pragma once

// The values the launcher script reads and receives through its session callbacks: the delivery
// channel, install progress, disk use, the delivered launcher's update, external content binding
// plans, and the records of the account, feedback, report, device-diagnostics and client-event
// services; and what the session factory prepares for one content binding. Plain values; any
// thread.

#include "os/Expected.h"
#include "tovarin/player_core/ChannelSnapshot.h"
#include "tovarin/player_core/ClientEventRecord.h"
#include "tovarin/player_core/ExternalDestination.h"
#include "tovarin/player_core/LauncherRecords.h"
#include "tovarin/player_core/LauncherRequests.h"

#include <filesystem>
#include <functional>
#include <stop_token>

namespace tovarin::player_core {

using PickContentFolder = std::function<os::Expected<std::filesystem::path, BindExternalContentResult>(std::stop_token)>;
using PlanContentBindingWork = std::function<BindExternalContentWorkPlan(const std::filesystem::path&)>;

// What the session factory prepares for one binding: on refusal only the result.
struct ExternalContentBindPreparation {
    BindExternalContentResult result;
    PickContentFolder pickFolder;
    PlanContentBindingWork planWork;
};

} // namespace tovarin::player_core

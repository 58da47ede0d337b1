// Withdrawing one source's pending diagnostics while other threads keep reporting.

#include "VadiDadiImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace tovarin::game_host {
namespace {

GuestDiagnostic fromSource(std::string source, std::string message) {
    GuestDiagnostic diagnostic;
    diagnostic.category = "compilation";
    diagnostic.source = std::move(source);
    diagnostic.message = std::move(message);
    return diagnostic;
}

TEST(PendingDiagnostics, WithdrawDropsOnlyTheExactSourceAndKeepsOrderAndGpuRecords) {
    PendingDiagnostics pending;
    pending.guest = {fromSource("tovarin://agent-eval", "a"), fromSource("game.js", "b"),
                     fromSource("tovarin://agent-eval2", "c"), fromSource("tovarin://agent-eval", "d"),
                     fromSource("tovarin://agent-eva", "e")};
    pending.gpu.push_back(PendingDiagnostics::Gpu{GuestRealmEpoch{1, 2}, webgpu::SessionDiagnostic{}});

    pending.withdrawFrom("tovarin://agent-eval");
    ASSERT_EQ(pending.guest.size(), 3u);
    EXPECT_EQ(pending.guest[0].message, "b");
    EXPECT_EQ(pending.guest[1].message, "c");
    EXPECT_EQ(pending.guest[2].message, "e");
    EXPECT_EQ(pending.gpu.size(), 1u);

    pending.withdrawFrom("nothing-pending");
    EXPECT_EQ(pending.guest.size(), 3u);
    EXPECT_EQ(pending.gpu.size(), 1u);
}

TEST(PendingDiagnostics, ReportsDuringWithdrawalAreKept) {
    PendingDiagnostics pending;
    constexpr int reports = 2000;
    std::atomic<bool> done{false};
    std::thread reporter([&] {
        for (int i = 0; i < reports; ++i) {
            const std::lock_guard lock(pending.mutex);
            pending.guest.push_back(fromSource("game.js", std::to_string(i)));
        }
        done = true;
    });
    while (!done.load()) {
        {
            const std::lock_guard lock(pending.mutex);
            pending.guest.push_back(fromSource("tovarin://agent-eval", "gone"));
        }
        pending.withdrawFrom("tovarin://agent-eval");
    }
    reporter.join();
    pending.withdrawFrom("tovarin://agent-eval");
    ASSERT_EQ(pending.guest.size(), static_cast<std::size_t>(reports));
    for (const GuestDiagnostic& diagnostic : pending.guest) {
        EXPECT_EQ(diagnostic.source, "game.js");
    }
}

} // namespace
} // namespace tovarin::game_host

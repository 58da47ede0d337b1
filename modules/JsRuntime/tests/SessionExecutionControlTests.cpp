/*
 * Drives a shared SessionExecutionControl through its pause flags and watches which
 * SessionExecutionScope objects it admits, what the session clock shows and who is notified. A
 * scope asks for admission when it is built and gives up its share of the running count when it is
 * destroyed, so the braces in these tests decide when work ends. Admission depends on the thread:
 * a scope inside an admitted one on the same thread gets in where a new thread is turned away.
 * Counters, the clock's paused state and the subscriber list are read under the control's mutex.
 */
#include "tovarin/js_runtime/SessionExecutionControl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tovarin::js_runtime {
namespace {

using Reason = bool SessionExecutionControl::*;

// The member pointer lets one loop body set, clear and check whichever flag the row names. The
// last field is the expected clock state straight after the flag is set while a scope is still
// open.
struct ReasonCase {
    const char* name;
    Reason reason;
    bool clockStopsWhileWorkRuns;
};

// A session pause lets the clock run on until the last open work ends, while the other two reasons
// stop it at once.
const ReasonCase kReasons[] = {
    {"session pause", &SessionExecutionControl::sessionPaused, false},
    {"system suspension", &SessionExecutionControl::systemSuspended, true},
    {"graphics recovery", &SessionExecutionControl::graphicsRecovery, true},
};

// Asks from a fresh thread, because a scope built on the caller's thread could be admitted merely
// for being nested there. The temporary scope ends with its statement, so nothing stays counted,
// and join orders the write of admitted before the read.
bool admittedOnOtherThread(const std::shared_ptr<SessionExecutionControl>& control, bool recovery = false) {
    bool admitted = false;
    std::thread([&] { admitted = SessionExecutionScope(control, false, recovery).admitted(); }).join();
    return admitted;
}

TEST(SessionExecutionControlTest, EachReasonRefusesNewWorkUntilClearedAndHidesPausedTime) {
    for (const ReasonCase& c : kReasons) {
        SCOPED_TRACE(c.name);
        auto control = std::make_shared<SessionExecutionControl>();
        EXPECT_TRUE(SessionExecutionScope(control).admitted());
        EXPECT_FALSE(control->anyPauseReason());

        // The expression names the flag inside this very control, so the call changes the state
        // that the later scopes consult.
        control->setPauseReason((*control).*c.reason, true);
        EXPECT_TRUE(control->anyPauseReason());
        EXPECT_TRUE(control->quiescent());
        EXPECT_FALSE(SessionExecutionScope(control).admitted());
        EXPECT_FALSE(SessionExecutionScope(control, true, false).admitted()) << "nothing runs to join";

        // The session clock stands still while paused.
        const auto frozen = control->sessionNow();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Exact equality is intended: a clock still running would have moved on by at least the 2
        // ms slept.
        EXPECT_EQ(control->sessionNow(), frozen);

        control->setPauseReason((*control).*c.reason, false);
        EXPECT_TRUE(SessionExecutionScope(control).admitted());
        EXPECT_GE(control->sessionNow(), frozen) << "the clock resumes where it stopped";
        std::lock_guard lock(control->mutex);
        // The sleep lies wholly between setting and clearing the reason, so at least its 2 ms must
        // have been booked as paused.
        EXPECT_GE(control->pausedTotal, std::chrono::milliseconds(2)) << "the paused time is never visible";
        EXPECT_EQ(control->runningWork, 0u);
    }
}

TEST(SessionExecutionControlTest, PauseWhileWorkRunsAdmitsNestedWorkAndStopsTheClockPerReason) {
    for (const ReasonCase& c : kReasons) {
        SCOPED_TRACE(c.name);
        auto control = std::make_shared<SessionExecutionControl>();
        {
            // Must open before the reason is set; afterwards a top-level scope would be refused
            // and there would be no running work to nest in.
            SessionExecutionScope outer(control);
            ASSERT_TRUE(outer.admitted());
            control->setPauseReason((*control).*c.reason, true);
            {
                std::lock_guard lock(control->mutex);
                // Here paused describes the clock and not the flag: with outer still open it is
                // false for the session pause and true for the other reasons.
                EXPECT_EQ(control->paused, c.clockStopsWhileWorkRuns);
            }
            SessionExecutionScope nested(control);
            EXPECT_TRUE(nested.admitted()) << "script already running may finish its work";
            {
                SessionExecutionScope inner(control);
                EXPECT_TRUE(inner.admitted()) << "nested twice, past a scope that counts nothing";
                std::lock_guard lock(control->mutex);
                // Outer brings the count to 1, and nested and inner add nothing, so it is still 1
                // two levels down.
                EXPECT_EQ(control->runningWork, 1u) << "nested work joins the outer count";
            }
            EXPECT_FALSE(admittedOnOtherThread(control)) << "a new top-level entry is refused";
            EXPECT_TRUE(SessionExecutionScope(control, true, false).admitted()) << "joining running work";
            EXPECT_FALSE(control->quiescent());
        }
        // Outer has been destroyed by now, taking the count from 1 to 0, which is the moment a
        // session pause finally stops the clock.
        std::lock_guard lock(control->mutex);
        EXPECT_TRUE(control->paused) << "the clock stops once the last running work ended";
        EXPECT_EQ(control->runningWork, 0u);
    }
}

TEST(SessionExecutionControlTest, RecoveryWorkRunsAloneUnderGraphicsRecovery) {
    auto control = std::make_shared<SessionExecutionControl>();
    // Recovery work needs the graphicsRecovery flag to be set; with no reason at all it is
    // refused, although ordinary work would get in.
    EXPECT_FALSE(SessionExecutionScope(control, false, true).admitted()) << "no reason set";
    {
        SessionExecutionScope ordinary(control);
        control->setPauseReason(control->graphicsRecovery, true);
        // The flag alone is not enough: recovery has to wait until ordinary has ended, which
        // happens at the closing brace.
        EXPECT_FALSE(admittedOnOtherThread(control, true)) << "ordinary work still runs";
    }
    {
        SessionExecutionScope recovery(control, false, true);
        ASSERT_TRUE(recovery.admitted());
        {
            SessionExecutionScope nested(control);
            EXPECT_TRUE(nested.admitted()) << "a realm call inside recovery counts as recovery work";
            std::lock_guard lock(control->mutex);
            // Unlike ordinary nesting, a scope nested in recovery raises the count, here from 1 to
            // 2, and leaves runningWork untouched.
            EXPECT_EQ(control->runningRecoveryWork, 2u);
            EXPECT_EQ(control->runningWork, 0u);
        }
        EXPECT_FALSE(admittedOnOtherThread(control)) << "ordinary work stays out";
        control->setPauseReason(control->graphicsRecovery, false);
        // Even with the flag cleared, this thread gets no further scope while recovery is open;
        // admission returns once that block has ended.
        EXPECT_FALSE(SessionExecutionScope(control).admitted()) << "nested in recovery after it was cleared";
    }
    EXPECT_TRUE(SessionExecutionScope(control).admitted());
    EXPECT_TRUE(SessionExecutionScope(nullptr, false, true).admitted()) << "no control always admits";
}

TEST(SessionExecutionControlTest, SubscribersSeeChangesOnlyWhileHeldAndInOrder) {
    auto control = std::make_shared<SessionExecutionControl>();
    std::vector<std::string> calls;
    auto first = control->subscribe([&] { calls.push_back("first"); });
    auto second = control->subscribe([&] { calls.push_back("second"); });

    control->setPauseReason(control->sessionPaused, true);
    control->setPauseReason(control->sessionPaused, true); // unchanged: no call, no accounting
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));

    first.reset();
    control->setPauseReason(control->sessionPaused, false);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "second"}));
    {
        std::lock_guard lock(control->mutex);
        EXPECT_EQ(control->subscribers.size(), 1u) << "the dropped subscription's entry is gone";
    }

    // A callback may call back into the control without deadlock.
    auto reentrant = control->subscribe([&] {
        // The callback runs on other changes too, so the guard limits the nested calls to the time
        // when systemSuspended is set. The inner subscription is added and dropped in the middle
        // of a notification.
        if (!control->systemSuspended) {
            return;
        }
        EXPECT_TRUE(control->anyPauseReason());
        auto inner = control->subscribe([] {});
    });
    control->setPauseReason(control->systemSuspended, true);

    // Teardown order: each reason that was set calls the subscribers once.
    calls.clear();
    control->setPauseReason(control->graphicsRecovery, true);
    control->setPauseReason(control->sessionPaused, true);
    calls.clear();
    control->setPauseReason(control->systemSuspended, false);
    control->setPauseReason(control->graphicsRecovery, false);
    control->setPauseReason(control->sessionPaused, false);
    // First was dropped earlier and the reentrant callback records nothing, so three cleared flags
    // leave exactly three entries from second.
    EXPECT_EQ(calls, (std::vector<std::string>{"second", "second", "second"}));
}

TEST(SessionExecutionControlTest, CountsScopesOpenedOnManyThreads) {
    auto control = std::make_shared<SessionExecutionControl>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                SessionExecutionScope scope(control);
                SessionExecutionScope nested(control);
                // Written as an implication because the main thread toggles the pause meanwhile:
                // scope may be refused, but once it is admitted, nested must be too, even if the
                // pause falls between the two lines.
                EXPECT_TRUE(!scope.admitted() || nested.admitted());
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        // Even steps set the flag and odd ones clear it, so the last step, 199, leaves it cleared.
        control->setPauseReason(control->sessionPaused, i % 2 == 0);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    control->setPauseReason(control->sessionPaused, false);
    std::lock_guard lock(control->mutex);
    EXPECT_EQ(control->runningWork, 0u);
    EXPECT_FALSE(control->paused);
}

TEST(SessionExecutionControlTest, PausedExceptionCarriesTheFixedText) {
    const SessionExecutionPaused paused;
    EXPECT_STREQ(paused.what(), "Session execution is paused");
    // A non-null cast shows that the exception derives from std::logic_error, so handlers for that
    // type catch it as well.
    EXPECT_NE(dynamic_cast<const std::logic_error*>(&paused), nullptr);
}

TEST(SessionExecutionControlTest, RealmClockChoice) {
    auto control = std::make_shared<SessionExecutionControl>();
    const auto fixed = std::chrono::steady_clock::time_point(std::chrono::seconds(42));
    const auto optionClock = [fixed] { return fixed; };
    EXPECT_EQ(detail::chooseRealmClock(nullptr, optionClock)(), fixed);
    control->setPauseReason(control->systemSuspended, true);
    // The suspension set above freezes the session clock, so two separate readings can be compared
    // for equality.
    EXPECT_EQ(detail::chooseRealmClock(control, optionClock)(), control->sessionNow())
        << "a session control wins over the option clock";
    const auto before = std::chrono::steady_clock::now();
    // With neither a control nor an option clock, the result must still be callable and must not
    // read earlier than the steady clock did just before.
    EXPECT_GE(detail::chooseRealmClock(nullptr, {})(), before);
}

} // namespace
} // namespace tovarin::js_runtime

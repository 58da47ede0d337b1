/*
 * Exercises the session's bookkeeping for asynchronous results with hand-made operations, without
 * ever starting a device. Completing an operation only queues its result; draining the realm's
 * mailbox is what runs it, so the tests check the log before and after a drain. Two counts are
 * followed: the completions the host still has pending, which fall on delivery or cancellation,
 * and those Dawn still owes, which fall when the completing call is processed.
 */
#include "SessionTestSupport.h"

#include <stdexcept>
#include <string>

namespace tovarin::webgpu::testing {
namespace {

using Impl = GuestGpuSession::Impl;
using Task = Impl::Task;
using Operation = std::shared_ptr<Impl::PendingAsyncOperation<int>>;

class CompletionTest : public SessionTest {
protected:
    // A registered operation whose delivery and cancellation write into `log_`.
    Operation request(const std::string& name, Task afterLoss = nullptr) {
        // The status is captured by value in the returned task, so a task run by a later drain
        // still logs the number its completion carried.
        auto op = impl().makeAsync<int>(
            "queue.onSubmittedWorkDone", [this, name](js_runtime::Realm&) { log_ += "cancel " + name + ";"; },
            std::function<Task(int)>([this, name](int status) {
                return Task([this, name, status](js_runtime::Realm&) {
                    log_ += name + "=" + std::to_string(status) + ";";
                });
            }));
        // False when the session is torn down or its device is lost. The operation is returned
        // either way, so tests read this flag to tell whether it was accepted.
        registered_ = impl().registerAsync(op, std::move(afterLoss));
        return op;
    }
    void pump() { (void)realm_->drainMailbox(); }

    std::string log_;
    bool registered_ = false;
};

TEST_F(CompletionTest, ResultsAreDeliveredOnceInTheOrderTheyArrived) {
    const Operation a = request("a");
    const Operation b = request("b");
    EXPECT_EQ(session_->pendingHostCompletions(), 2u);
    EXPECT_EQ(session_->guestCompletionsOwedByDawn(), 2u);
    // Completed in reverse of registration, so the expected "b=7;a=1;" shows that arrival order
    // decides. The refused status 2 for a must not replace its 1.
    EXPECT_TRUE(impl().completeAsync(b, 7));
    EXPECT_TRUE(impl().completeAsync(a, 1));
    EXPECT_FALSE(impl().completeAsync(a, 2)); // a second callback changes nothing
    EXPECT_FALSE(impl().completeAsync(Operation{}, 0));
    EXPECT_EQ(log_, "") << "nothing runs inside the completing call";
    // A completed but undelivered operation is still listed.
    EXPECT_EQ(session_->outstandingHostCompletions().size(), 2u);
    pump();
    EXPECT_EQ(log_, "b=7;a=1;");
    EXPECT_EQ(session_->pendingHostCompletions(), 0u);
    EXPECT_EQ(session_->guestCompletionsOwedByDawn(), 0u);
    EXPECT_TRUE(session_->outstandingHostCompletions().empty());
}

TEST_F(CompletionTest, TeardownCancelsWhatIsPendingOrAcceptedAndLateCallbacksAreRefused) {
    const Operation accepted = request("accepted");
    const Operation waiting = request("waiting");
    EXPECT_TRUE(impl().completeAsync(accepted, 1));
    const std::vector<PendingHostCompletion> rows = session_->outstandingHostCompletions();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].operation, "queue.onSubmittedWorkDone");
    // Rows come in registration order, so the first is at least as old; equality is allowed
    // because both may be registered within the same clock tick.
    EXPECT_GE(rows[0].ageMs, rows[1].ageMs);
    // Cancels both in registration order. The accepted operation already has its result queued,
    // yet it logs a cancellation and never "accepted=1".
    impl().teardownOwned("bye", false);
    EXPECT_EQ(log_, "cancel accepted;cancel waiting;");
    EXPECT_EQ(session_->pendingHostCompletions(), 0u);
    EXPECT_EQ(session_->guestCompletionsOwedByDawn(), 1u) << "the library still owes the waiting one";
    pump(); // the accepted result's queued task finds it finished
    // Refused because the operation was cancelled, but the call still settles the debt: the owed
    // count goes from 1 to 0 with nothing logged.
    EXPECT_FALSE(impl().completeAsync(waiting, 3));
    EXPECT_EQ(session_->guestCompletionsOwedByDawn(), 0u);
    pump();
    EXPECT_EQ(log_, "cancel accepted;cancel waiting;");
    // A torn-down session answers nothing.
    (void)request("late", [this](js_runtime::Realm&) { log_ += "late;"; });
    // Unlike after a device loss, the fallback task is dropped too, so the drain below adds
    // nothing to the log.
    EXPECT_FALSE(registered_);
    pump();
    EXPECT_EQ(log_, "cancel accepted;cancel waiting;");
}

TEST_F(CompletionTest, RequestsAfterALossAreAnsweredThroughTheQueueInsteadOfHanging) {
    for (const GuestGpuSessionState lost : {GuestGpuSessionState::DeviceLost, GuestGpuSessionState::RecoveryPrepared}) {
        log_.clear();
        impl().state = lost;
        (void)request("x", [this](js_runtime::Realm&) { log_ += "answered after loss;"; });
        EXPECT_FALSE(registered_);
        EXPECT_EQ(log_, "") << "never inside the request";
        EXPECT_EQ(session_->pendingHostCompletions(), 0u);
        pump();
        EXPECT_EQ(log_, "answered after loss;");
    }
    impl().state = GuestGpuSessionState::NoDevice;
}

TEST_F(CompletionTest, HeldCompletionsReplayInHoldOrder) {
    const Operation a = request("a");
    const Operation b = request("b");
    session_->holdGuestCompletionsForTesting(true);
    EXPECT_TRUE(impl().completeAsync(b, 2));
    EXPECT_TRUE(impl().completeAsync(a, 1));
    // While held, a completion is accepted but not counted as arrived, so both stay owed and the
    // drain finds nothing to run.
    EXPECT_EQ(session_->guestCompletionsOwedByDawn(), 2u);
    pump();
    EXPECT_EQ(log_, "");
    session_->holdGuestCompletionsForTesting(false);
    // Releasing the hold settles both debts at once; delivery still waits for the next drain.
    EXPECT_EQ(session_->guestCompletionsOwedByDawn(), 0u);
    pump();
    EXPECT_EQ(log_, "b=2;a=1;");
}

TEST_F(CompletionTest, DeferredResultsRunInTheNextDrainAndAThrowingOneDoesNotStrandTheRest) {
    impl().deferAsync([this](js_runtime::Realm&) { log_ += "first;"; }, nullptr);
    impl().deferAsync([](js_runtime::Realm&) { throw std::runtime_error("callback failed"); }, nullptr);
    impl().deferAsync([this](js_runtime::Realm&) { log_ += "third;"; }, nullptr);
    EXPECT_EQ(log_, "");
    // Deferred results have no library callback behind them, so they count as pending for the host
    // but not as owed.
    EXPECT_EQ(session_->guestCompletionsOwedByDawn(), 0u);
    EXPECT_EQ(session_->pendingHostCompletions(), 3u);
    // The realm reports the failure of its completion; the re-posted drain delivers the rest.
    pump();
    pump();
    EXPECT_EQ(log_, "first;third;");
    // The task that threw is counted out as well, so a failure leaves nothing pending.
    EXPECT_EQ(session_->pendingHostCompletions(), 0u);
}

} // namespace
} // namespace tovarin::webgpu::testing

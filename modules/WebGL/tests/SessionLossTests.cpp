#include "SessionTestSupport.h"

#include <gtest/gtest.h>

#include <future>

namespace tovarin::webgl {
namespace {

using test::chromium;
using test::clearDefault;
using test::firstPixel;
using test::mesaOptions;
using test::onGl;
using test::thrown;

class LossForms : public ::testing::TestWithParam<bool> {
protected:
    // Events as the host sees them: inline ones at once, threaded ones when dispatched.
    std::vector<bool> deliver(GuestGlSession& session) {
        session.dispatchContextEvents();
        return std::exchange(events, {});
    }
    void listen(GuestGlSession& session) {
        session.setContextLossHandler([this](bool lost) { events.push_back(lost); });
    }
    std::vector<bool> events;
};

// Chromium: the context reads lost as soon as loseContext returns, the loss event comes later, and
// after the restoration the drawing buffer reads cleared (recorded with WEBGL_lose_context).
TEST_P(LossForms, LossAndRestorationFollowChromium) {
    const auto& log = chromium().at("loss");
    ASSERT_EQ(log.at(0).get<std::string>(), "after loseContext isContextLost=true");
    ASSERT_EQ(log.at(4).get<std::string>(), "restored pixel=0,0,0,0");

    GuestGlSession session(mesaOptions(2, 2, GetParam()));
    session.manageRestoration();
    listen(session);
    clearDefault(session, {1, 0, 0, 1});
    session.loseContext(true);
    EXPECT_TRUE(session.isContextLost());
    if (GetParam()) {
        EXPECT_TRUE(events.empty()); // delivered only at the next dispatch
    }
    EXPECT_EQ(deliver(session), std::vector<bool>{true});
    // The host cancelled the loss event; the script asks for the context back.
    session.allowRestoration(true);
    EXPECT_FALSE(session.restorationReady());
    session.restoreContext();
    EXPECT_FALSE(session.isContextLost());
    EXPECT_EQ(deliver(session), std::vector<bool>{false});
    const auto image = snapshotDrawingBuffer(session);
    ASSERT_TRUE(image);
    EXPECT_EQ(firstPixel(*image), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_FALSE(session.sourceCancelFlag()->load());
}

TEST_P(LossForms, SecondLossOnlyUpdatesTheRequestFlag) {
    GuestGlSession session(mesaOptions(2, 2, GetParam()));
    listen(session);
    session.loseContext(false);
    const std::uint64_t generation = session.sourceCancellationGeneration();
    EXPECT_TRUE(session.restorationReady());
    session.loseContext(true);
    EXPECT_EQ(deliver(session), std::vector<bool>{true});
    EXPECT_GT(session.sourceCancellationGeneration(), generation);
    EXPECT_FALSE(session.restorationReady()); // now waits for a request
    EXPECT_EQ(thrown([&] { session.makeCurrent(); }), "WebGL context is lost");
    EXPECT_EQ(session.drawingBufferBytes(), 0u);
    EXPECT_FALSE(snapshotDrawingBuffer(session));
}

// Readiness by policy: without management a loss is ready unless it waits for a request; with it,
// nothing is ready before the host allows it, and a request made earlier is remembered.
TEST_P(LossForms, RestorationReadinessFollowsThePolicy) {
    struct Case {
        const char* name;
        bool managed;
        bool needsRequest;
        bool allow;
        bool requestFirst;
        bool readyAfterLoss;
        bool readyAfterAllow;
    };
    const Case cases[] = {
        {"unmanaged detected loss", false, false, false, false, true, true},
        {"unmanaged lose_context", false, true, false, false, false, false},
        {"managed, allowed", true, false, true, false, false, true},
        {"managed lose_context, allowed", true, true, true, false, false, false},
        {"managed, request before allowing", true, true, true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuestGlSession session(mesaOptions(2, 2, GetParam()));
        listen(session);
        if (c.managed) {
            session.manageRestoration();
        }
        session.loseContext(c.needsRequest);
        EXPECT_EQ(session.restorationReady(), c.readyAfterLoss);
        if (c.requestFirst) {
            session.restoreContext(); // not allowed yet: only remembered
            EXPECT_TRUE(session.isContextLost());
        }
        if (c.allow) {
            session.allowRestoration(true);
        }
        EXPECT_EQ(session.restorationReady(), c.readyAfterAllow);
        events.clear();
    }
}

TEST_P(LossForms, RestoreOfALiveOrClosedContextDoesNothing) {
    GuestGlSession session(mesaOptions(2, 2, GetParam()));
    listen(session);
    session.restoreContext();
    EXPECT_FALSE(session.isContextLost());
    EXPECT_TRUE(deliver(session).empty());
    session.close();
    session.restoreContext();
    EXPECT_TRUE(session.isContextLost());
    EXPECT_TRUE(deliver(session).empty());
}

// A loss found by the session itself mid-frame: the frame ends quietly, queued GL work is dropped
// by its own lost test, and restoration brings back a working context at the last size.
TEST_P(LossForms, DetectedLossMidFrameIsClean) {
    GuestGlSession session(mesaOptions(4, 4, GetParam()));
    listen(session);
    clearDefault(session, {0, 1, 0, 1});
    session.notifyDetectedLossForTesting();
    session.resize(6, 3); // recorded for the reopening only
    session.endFrame(1, 0, 0);
    EXPECT_FALSE(session.takePresentedFrame());
    EXPECT_EQ(deliver(session), std::vector<bool>{true});
    session.restoreContext();
    EXPECT_EQ(deliver(session), std::vector<bool>{false});
    EXPECT_EQ(session.drawingBufferWidth(), 6u);
    EXPECT_EQ(session.drawingBufferHeight(), 3u);
    clearDefault(session, {0, 0, 1, 1});
    const auto image = snapshotDrawingBuffer(session);
    ASSERT_TRUE(image);
    EXPECT_EQ(firstPixel(*image), (std::vector<int>{0, 0, 255, 255}));
}

INSTANTIATE_TEST_SUITE_P(Mesa, LossForms, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Threaded" : "Inline"; });

// Queued events go to whoever handles them at dispatch time; none are kept without a handler, and a
// handler cleared by one event stops the rest.
TEST(ThreadedLoss, EventsAreDeliveredByDispatchOnly) {
    GuestGlSession session(mesaOptions(2, 2, true));
    std::atomic<int> wakes{0};
    session.loseContext(false);
    session.restoreContext();
    session.dispatchContextEvents(); // no handler: dropped
    std::vector<bool> seen;
    session.setContextLossHandler([&](bool lost) {
        seen.push_back(lost);
        session.setContextLossHandler({});
    });
    session.loseContext(false);
    session.restoreContext();
    session.dispatchContextEvents();
    EXPECT_EQ(seen, std::vector<bool>{true});
    (void)wakes;
}

// A loss on the GL thread shows in the realm thread's mirror at once; the owner is woken.
TEST(ThreadedLoss, LossOnTheGlThreadWakesTheOwner) {
    GuestGlSessionOptions options = mesaOptions(2, 2, true);
    std::atomic<int> wakes{0};
    options.ownerWake = [&] { ++wakes; };
    GuestGlSession session(std::move(options));
    std::vector<bool> seen;
    session.setContextLossHandler([&](bool lost) { seen.push_back(lost); });
    session.commandQueue()->post(0, [&] { return GlCommandQueue::Job([&] { session.loseContext(false); }); });
    ASSERT_TRUE(test::eventually([&] { return session.isContextLost(); }));
    ASSERT_TRUE(test::eventually([&] { return wakes.load() == 1; }));
    EXPECT_TRUE(seen.empty());
    session.dispatchContextEvents();
    EXPECT_EQ(seen, std::vector<bool>{true});
}

} // namespace
} // namespace tovarin::webgl

namespace tovarin::webgl {
namespace {

// A failure left by earlier posted work surfaces from close, but only after the context is closed:
// it must not leave the session open.
TEST(ThreadedClose, StoredFailureDoesNotKeepTheSessionOpen) {
    GuestGlSession session(test::mesaOptions(2, 2, true));
    session.commandQueue()->post(0, [] { return GlCommandQueue::Job([] { throw std::runtime_error("posted"); }); });
    EXPECT_EQ(test::thrown([&] { session.close(); }), "posted");
    EXPECT_TRUE(session.isContextLost());
    EXPECT_EQ(session.drawingBufferBytes(), 0u);
    session.restoreContext();
    EXPECT_TRUE(session.isContextLost());
}

} // namespace
} // namespace tovarin::webgl

namespace tovarin::webgl {
namespace {

// Each host-facing operation of a session whose GL thread is held past its deadline (as a driver
// slowed by load holds it): the context is lost at the deadline, and the operation returns, or
// throws the loss only where its caller is told to expect it. Many times over, each on a fresh
// session; the GL thread is held by an event released after the operation, never by a sleep.
TEST(ThreadedStall, HostOperationsOfAContextLostAtTheDeadlineReturn) {
    struct Case {
        const char* name;
        bool mayThrowLoss;
        std::function<void(GuestGlSession&)> operation;
    };
    const Case cases[] = {
        {"close", false, [](GuestGlSession& s) { s.close(); }},
        {"allowRestoration", false, [](GuestGlSession& s) { s.allowRestoration(true); }},
        {"manageRestoration", false, [](GuestGlSession& s) { s.manageRestoration(); }},
        {"snapshot", false, [](GuestGlSession& s) { EXPECT_FALSE(snapshotDrawingBuffer(s).has_value()); }},
        {"dispatchContextEvents", false, [](GuestGlSession& s) { s.dispatchContextEvents(); }},
        {"resize", true, [](GuestGlSession& s) { s.resize(3, 3); }},
        {"endFrame", true,
         [](GuestGlSession& s) {
             s.endFrame(1, 0, 0);
             s.endFrame(2, 0, 0);
         }},
        {"finish", true, [](GuestGlSession& s) { s.finish(); }},
    };
    constexpr int kRounds = 6;
    for (const Case& c : cases) {
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            auto session = std::make_unique<GuestGlSession>(mesaOptions(2, 2, true));
            session->commandQueue()->setWaitDeadline(std::chrono::milliseconds(20));
            auto release = std::make_shared<std::promise<void>>();
            std::shared_future<void> released = release->get_future().share();
            auto holding = std::make_shared<std::promise<void>>();
            std::future<void> held = holding->get_future();
            session->commandQueue()->post(0, [&] {
                return GlCommandQueue::Job([released, holding] {
                    holding->set_value();
                    released.wait();
                });
            });
            held.wait();
            const std::string failure = thrown([&] {
                try {
                    c.operation(*session);
                } catch (const GlContextLost&) {
                    if (!c.mayThrowLoss) {
                        throw;
                    }
                }
            });
            EXPECT_EQ(failure, "(nothing thrown)");
            // The held GL thread is past its deadline once the operation waited on it.
            if (std::string(c.name) != "dispatchContextEvents") {
                EXPECT_TRUE(session->isContextLost());
            }
            release->set_value();
            EXPECT_EQ(thrown([&] { session.reset(); }), "(nothing thrown)");
        }
    }
}

} // namespace
} // namespace tovarin::webgl

/*
 * Pins down that an emitter keeps one handler per event type and calls it before publish returns,
 * passing the event and the publishing object. Source passes itself as the template argument, so
 * handlers receive it as a Source and can read its name.
 */
#include "os/Emitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Ping {
    int value = 0;
};
struct Pong {
    std::string text;
};

class Source : public os::Emitter<Source> {
public:
    std::string name = "source";
};

TEST(Emitter, OneHandlerPerTypeAndSubscribingReplaces) {
    Source source;
    std::vector<std::string> calls;
    source.on<Ping>([&](Ping& e, Source& s) { calls.push_back("first " + std::to_string(e.value) + " " + s.name); });
    source.on<Pong>([&](Pong& e, Source&) { calls.push_back("pong " + e.text); });
    source.publish(Ping{1});
    source.on<Ping>([&](Ping& e, Source&) { calls.push_back("second " + std::to_string(e.value)); });
    source.publish(Ping{2});
    source.publish(Pong{"x"});
    EXPECT_EQ(calls, (std::vector<std::string>{"first 1 source", "second 2", "pong x"}));

    // A handler gets the event by reference: the publisher sees what it changed.
    source.on<Ping>([](Ping& e, Source&) { e.value = 42; });
    // A named object, because a change made to a temporary could not be examined afterwards.
    Ping ping{0};
    source.publish(ping);
    EXPECT_EQ(ping.value, 42);

    source.erase<Ping>();
    EXPECT_FALSE(source.contains<Ping>());
    EXPECT_TRUE(source.contains<Pong>());
    source.publish(Ping{3}); // nobody listens: nothing happens
    source.on<Pong>(nullptr); // an empty handler erases
    EXPECT_TRUE(source.empty());
}

TEST(Emitter, HandlerMayReplaceItselfOrClearWhileRunning) {
    Source source;
    int afterReplace = 0;
    std::string capturedText = "kept alive";
    source.on<Ping>([&, capturedText](Ping&, Source& s) {
        // The replacement must not run during the publish already under way, and clear then
        // removes it too, so the counter stays 0.
        s.on<Ping>([&](Ping&, Source&) { ++afterReplace; });
        s.clear();
        // Still running on the replaced and cleared handler: its captures must be intact.
        EXPECT_EQ(capturedText, "kept alive");
    });
    source.publish(Ping{});
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(afterReplace, 0);
}

TEST(Emitter, MovingTakesTheHandlersAlongAndPublishesAsTheNewObject) {
    Source first;
    first.name = "first";
    std::string seen;
    first.on<Ping>([&](Ping&, Source& s) { seen = s.name; });
    Source second = std::move(first);
    // Renamed after the move: seeing "second" shows that the handler gets the object publishing
    // now, not the one it was registered on.
    second.name = "second";
    second.publish(Ping{});
    EXPECT_EQ(seen, "second");

    Source third;
    third.swap(second);
    EXPECT_TRUE(second.empty());
    EXPECT_TRUE(third.contains<Ping>());
}

} // namespace

#include "platform/event.hpp"

#include "tests/support/temp_dir.hpp"

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using platform::Event;
using platform::EventWaiter;

// Unnamed and named events must keep the same contract; each test runs against both kinds.
class EventContract : public ::testing::TestWithParam<bool> {
protected:
    std::shared_ptr<Event> make(Event::Reset reset, bool initially_set) {
        if (!GetParam()) return Event::create(reset, initially_set);
        const std::string name = "ev" + std::to_string(counter_++);
        return *Event::createNamed(temp_.path() / "events", name, reset, initially_set, Event::Access::owner);
    }
    tests::TempDir temp_;
    int counter_ = 0;
};

TEST_P(EventContract, ManualResetStaysSetAndWakesEveryWaiter) {
    auto event = make(Event::Reset::manual, false);
    asio::io_context io;
    EventWaiter first(io.get_executor(), event), second(io.get_executor(), event);
    int woken = 0;
    first.asyncWait([&](std::error_code ec) { woken += !ec; });
    second.asyncWait([&](std::error_code ec) { woken += !ec; });
    EXPECT_EQ(io.poll(), 0u);  // a pending wait is outstanding work, nothing ran yet
    event->set();
    io.run();
    EXPECT_EQ(woken, 2);
    EXPECT_TRUE(event->isSet());
    event->reset();
    EXPECT_FALSE(event->isSet());
}

TEST_P(EventContract, AutomaticResetWakesOneWaiterPerSet) {
    auto event = make(Event::Reset::automatic, false);
    asio::io_context io;
    EventWaiter first(io.get_executor(), event), second(io.get_executor(), event);
    int woken = 0;
    first.asyncWait([&](std::error_code ec) { woken += !ec; });
    second.asyncWait([&](std::error_code ec) { woken += !ec; });
    event->set();
    io.poll();
    EXPECT_EQ(woken, 1);
    EXPECT_FALSE(event->isSet());
    event->set();
    io.poll();
    EXPECT_EQ(woken, 2);
}

TEST_P(EventContract, CancelCompletesTheWaitWithOperationAborted) {
    auto event = make(Event::Reset::manual, false);
    asio::io_context io;
    std::error_code result;
    {
        EventWaiter waiter(io.get_executor(), event);
        waiter.asyncWait([&](std::error_code ec) { result = ec; });
        waiter.cancel();
    }
    io.run();
    EXPECT_EQ(result, asio::error::operation_aborted);
    event->set();  // a cancelled wait does not come back
    EXPECT_EQ(io.poll(), 0u);
}

TEST_P(EventContract, AlreadySetEventCompletesAWaitAtOnce) {
    auto event = make(Event::Reset::manual, true);
    asio::io_context io;
    EventWaiter waiter(io.get_executor(), event);
    bool done = false;
    waiter.asyncWait([&](std::error_code ec) { done = !ec; });
    io.run();
    EXPECT_TRUE(done);
    EXPECT_TRUE(event->waitFor(std::chrono::milliseconds(0)));
}

INSTANTIATE_TEST_SUITE_P(Kinds, EventContract, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Named" : "Unnamed"; });

TEST(NamedEvent, ASetThroughAnotherHandleWakesAnAsyncWait) {
    tests::TempDir temp;
    const auto dir = temp.path() / "events";
    auto owner = *Event::createNamed(dir, "shared", Event::Reset::manual, false, Event::Access::owner);
    auto other = Event::openNamed(dir, "shared");
    ASSERT_TRUE(other);
    asio::io_context io;
    EventWaiter waiter(io.get_executor(), owner);
    bool done = false;
    waiter.asyncWait([&](std::error_code ec) { done = !ec; });
    std::thread setter([&] { (*other)->set(); });
    io.run();  // returns once the wait completed
    setter.join();
    EXPECT_TRUE(done);
}

// With no inotify instance to be had (the user's limit reached; here no descriptor is left when
// the first named event is made), a set through another handle still wakes the wait. The wait
// runs in a fresh process, whose first named event is this one.
TEST(NamedEventDeathTest, ASetWakesTheWaitWithoutInotify) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tests::TempDir temp;
    const auto dir = temp.path() / "events";
    const auto waitWithoutInotify = [&dir] {
        // The sanitizers' type check needs descriptors of its own the first time it meets a type:
        // an event's state is made and let go here, while there are some.
        Event::create(Event::Reset::manual, false).reset();
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        const rlimit kept = limit;
        const int lowest_free = ::dup(0);
        ::close(lowest_free);
        limit.rlim_cur = static_cast<rlim_t>(lowest_free) + 1;  // the event's file takes the last one
        ::setrlimit(RLIMIT_NOFILE, &limit);
        auto owner = Event::createNamed(dir, "shared", Event::Reset::manual, false, Event::Access::owner);
        ::setrlimit(RLIMIT_NOFILE, &kept);
        auto other = Event::openNamed(dir, "shared");
        if (!owner || !other) std::_Exit(2);
        asio::io_context io;
        EventWaiter waiter(io.get_executor(), *owner);
        bool done = false;
        waiter.asyncWait([&](std::error_code ec) { done = !ec; });
        (*other)->set();
        // Bounds a wait that never ends; a woken one ends long before.
        io.run_for(std::chrono::seconds(30));
        std::_Exit(done ? 0 : 1);
    };
    EXPECT_EXIT(waitWithoutInotify(), ::testing::ExitedWithCode(0), "inotify unavailable");
}

TEST(NamedEvent, LivesOnlyWhileSomeoneHoldsIt) {
    tests::TempDir temp;
    const auto dir = temp.path() / "events";
    EXPECT_FALSE(Event::openNamed(dir, "gone"));
    {
        auto held = *Event::createNamed(dir, "gone", Event::Reset::manual, true, Event::Access::owner);
        EXPECT_TRUE(Event::openNamed(dir, "gone"));
    }
    // Nobody holds it: like Windows, the event is gone, and a new one of that name starts from its
    // own initial state.
    EXPECT_FALSE(Event::openNamed(dir, "gone"));
    auto fresh = *Event::createNamed(dir, "gone", Event::Reset::manual, false, Event::Access::owner);
    EXPECT_FALSE(fresh->isSet());
    // Creating a live event again opens it and keeps its state.
    fresh->set();
    auto again = *Event::createNamed(dir, "gone", Event::Reset::manual, false, Event::Access::owner);
    EXPECT_TRUE(again->isSet());
}

TEST(NamedEvent, ItsFileGoesWithItsLastHolder) {
    tests::TempDir temp;
    const auto dir = temp.path() / "events";
    const auto file = dir / "held";
    auto creator = *Event::createNamed(dir, "held", Event::Reset::manual, false, Event::Access::localUsers);
    auto opener = *Event::openNamed(dir, "held");
    auto again = *Event::createNamed(dir, "held", Event::Reset::manual, false, Event::Access::owner);
    creator.reset();  // the holder that made it goes first
    EXPECT_TRUE(std::filesystem::exists(file));
    opener->set();
    again.reset();
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE((*Event::openNamed(dir, "held"))->isSet());  // a holder that comes and goes
    EXPECT_TRUE(std::filesystem::exists(file));
    opener.reset();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(NamedEvent, AFileLeftByAProcessThatEndedIsNoEventAndGoesWhenLookedUp) {
    tests::TempDir temp;
    const auto dir = temp.path() / "events";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "left") << '1';  // as a holder killed with SIGKILL leaves it
    auto opened = Event::openNamed(dir, "left");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(std::filesystem::exists(dir / "left"));
}

// Holders come and go at once on several threads, each with a file description of its own, as
// processes do. Whoever holds the event must find it by its name, and none of its files outlives
// the last holder: an opener never keeps a file that its last holder removed under it.
TEST(NamedEvent, HoldersComingAndGoingAtOnceKeepOneLiveFile) {
    tests::TempDir temp;
    const auto dir = temp.path() / "events";
    std::atomic<int> lost{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 300; ++round) {
                auto held = (t + round) % 2 == 0
                                ? Event::createNamed(dir, "busy", Event::Reset::manual, false, Event::Access::owner)
                                : Event::openNamed(dir, "busy");
                if (!held) continue;  // opened between two lives of the event
                (*held)->set();
                auto same = Event::openNamed(dir, "busy");
                if (!same || !(*same)->isSet()) ++lost;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(lost, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST(NamedEvent, RefusesNamesThatAreNotFileNames) {
    tests::TempDir temp;
    for (const char* name : {"", ".", "..", "a/b"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Event::createNamed(temp.path(), name, Event::Reset::manual, false, Event::Access::owner));
        EXPECT_FALSE(Event::openNamed(temp.path(), name));
    }
}

}  // namespace

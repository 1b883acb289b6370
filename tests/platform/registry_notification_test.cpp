#include "platform/registry.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

class RegistryNotificationTest : public ::testing::Test {
protected:
    RegistryNotificationTest() : registry_(temp_.path() / "registry"), key_(key()) {}
    platform::Registry::Key key() const { return *registry_.create(platform::Registry::Hive::localMachine, "SYSTEM\\Watched"); }
    static std::shared_ptr<platform::Event> newEvent() {
        return platform::Event::create(platform::Event::Reset::manual, false);
    }
    // A subtree watch on the key, armed with the one under test: once it has fired for a change,
    // every watch has seen that change.
    std::pair<std::unique_ptr<platform::RegistryNotification>, std::shared_ptr<platform::Event>> barrier() {
        auto event = newEvent();
        return {key_.notify(true, event).value(), event};
    }

    tests::TempDir temp_;
    platform::Registry registry_;
    platform::Registry::Key key_;
};

TEST_F(RegistryNotificationTest, AValueChangeSetsTheEventOnce) {
    auto event = newEvent();
    auto armed = key_.notify(false, event);
    ASSERT_TRUE(armed);
    ASSERT_TRUE(key_.setDword("Count", 1));
    ASSERT_TRUE(event->waitFor(10s));

    event->reset();
    auto [watch, fired] = barrier();
    ASSERT_TRUE(key_.setDword("Count", 2));
    ASSERT_TRUE(fired->waitFor(10s));
    EXPECT_FALSE(event->isSet()) << "a fired registration stays over until armed again";
}

TEST_F(RegistryNotificationTest, TheSubtreeFlagDecidesWhetherDeeperKeysCount) {
    auto deep = *registry_.create(platform::Registry::Hive::localMachine, "SYSTEM\\Watched\\A\\B");
    auto shallow_event = newEvent();
    auto tree_event = newEvent();
    auto shallow = key_.notify(false, shallow_event);
    auto tree = key_.notify(true, tree_event);
    ASSERT_TRUE(shallow && tree);
    ASSERT_TRUE(deep.setString("Name", "pen"));
    ASSERT_TRUE(tree_event->waitFor(10s));
    EXPECT_FALSE(shallow_event->isSet());

    // A new subkey is a change of the key itself.
    auto renewed = key_.notify(false, shallow_event);
    ASSERT_TRUE(registry_.create(platform::Registry::Hive::localMachine, "SYSTEM\\Watched\\C"));
    EXPECT_TRUE(shallow_event->waitFor(10s));
}

TEST_F(RegistryNotificationTest, DroppingTheRegistrationEndsIt) {
    auto event = newEvent();
    auto armed = key_.notify(true, event);
    ASSERT_TRUE(armed);
    armed->reset();
    auto [watch, fired] = barrier();
    ASSERT_TRUE(key_.deleteValue("Missing").error().code == std::errc::no_such_file_or_directory);
    ASSERT_TRUE(key_.setBinary("Key", std::vector<std::uint8_t>{1, 2}));
    ASSERT_TRUE(fired->waitFor(10s));
    EXPECT_FALSE(event->isSet());
}

TEST_F(RegistryNotificationTest, AMissingKeyCannotBeWatched) {
    auto gone = *registry_.create(platform::Registry::Hive::localMachine, "SYSTEM\\Gone");
    std::filesystem::remove_all(gone.dir());
    EXPECT_FALSE(gone.notify(true, newEvent()));
}

// A process holds more registrations than a user may have inotify instances: they all hear
// their change.
TEST_F(RegistryNotificationTest, MoreRegistrationsThanInotifyInstancesAllFire) {
    std::size_t instances = 128;
    std::ifstream("/proc/sys/fs/inotify/max_user_instances") >> instances;
    std::vector<std::unique_ptr<platform::RegistryNotification>> armed;
    std::vector<std::shared_ptr<platform::Event>> events;
    for (std::size_t i = 0; i <= instances; ++i) {
        events.push_back(newEvent());
        auto registration = key_.notify(i % 2 == 0, events.back());
        ASSERT_TRUE(registration) << "registration " << i << ": " << registration.error().message();
        armed.push_back(std::move(*registration));
    }
    ASSERT_TRUE(key_.setDword("Count", 1));
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_TRUE(events[i]->waitFor(10s)) << "registration " << i;
}


// Re-arming the way the watchers do it: the new registration is made before the spent one is
// dropped, and it may get the spent one's descriptor number. Dropping the spent one must leave
// the new one armed; a few rounds make the number's reuse likely.
TEST_F(RegistryNotificationTest, DroppingASpentRegistrationLeavesItsSuccessorArmed) {
    auto spent_event = newEvent();
    auto spent = key_.notify(false, spent_event).value();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(key_.setDword("Count", static_cast<std::uint32_t>(round)));
        ASSERT_TRUE(spent_event->waitFor(10s));
        auto next_event = newEvent();
        auto next = key_.notify(false, next_event).value();
        spent.reset();
        ASSERT_TRUE(key_.setDword("Other", static_cast<std::uint32_t>(round)));
        ASSERT_TRUE(next_event->waitFor(10s));
        spent = std::move(next);
        spent_event = next_event;
    }
}

}  // namespace

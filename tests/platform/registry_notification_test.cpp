#include "platform/registry.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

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

}  // namespace

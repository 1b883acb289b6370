#include "universe/engine/hid/registry_key_watch.hpp"

#include "platform/ui/clock.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <chrono>
#include <thread>

// Its own namespace: the test program is built as one unit with its neighbours.
namespace registry_key_watch_test {
namespace {

using Velmar::Kvm::RegistryKeyWatch;
using namespace std::chrono_literals;

constexpr const char* kKey = "SYSTEM\\CurrentControlSet\\services\\BthEnum\\Enum";

class RegistryKeyWatchTest : public ::testing::Test {
protected:
    std::shared_ptr<RegistryKeyWatch> makeWatch(std::function<bool()> pass) {
        RegistryKeyWatch::Options options;
        options.executor = io_.get_executor();
        options.clock = clock_;
        return RegistryKeyWatch::create(registry_, kKey, waiter_, std::move(pass), options);
    }
    // Runs the context until the condition holds or a few seconds went by; change notifications
    // come from another thread.
    bool runUntil(const std::function<bool()>& done, int rounds = 1000) {
        for (int i = 0; i < rounds && !done(); ++i) {
            io_.restart();
            if (io_.poll() == 0) std::this_thread::sleep_for(5ms);
        }
        return done();
    }
    // Gives a change that must not be heard the time to arrive.
    void drain() { runUntil([] { return false; }, 40); }
    void change(std::uint32_t value) {
        ASSERT_TRUE(registry_.create(platform::Registry::Hive::localMachine, kKey)->setDword("Count", value));
    }

    tests::TempDir temp_;
    platform::Registry registry_{temp_.path()};
    asio::io_context io_;
    std::shared_ptr<platform::ui::ManualClock> clock_ = std::make_shared<platform::ui::ManualClock>();
    platform::EventWaiter waiter_{io_.get_executor(), platform::Event::create(platform::Event::Reset::manual, false)};
    int passes_ = 0;
};

TEST_F(RegistryKeyWatchTest, AMissingKeyIsTriedAgainEverySecondAndEachChangeRunsAPass) {
    auto watch = makeWatch([this] {
        ++passes_;
        return true;
    });
    watch->Start();
    drain();
    clock_->advance(1s);
    drain();
    EXPECT_EQ(passes_, 0);
    change(0);
    clock_->advance(1s);
    ASSERT_TRUE(runUntil([&] { return passes_ == 1; }));
    EXPECT_TRUE(watch->watching());
    change(1);
    ASSERT_TRUE(runUntil([&] { return passes_ == 2; }));
    change(2);
    ASSERT_TRUE(runUntil([&] { return passes_ == 3; }));

    watch->Stop();
    ASSERT_TRUE(runUntil([&] { return !watch->watching(); }));
    change(3);
    clock_->advance(5s);
    drain();
    EXPECT_EQ(passes_, 3);
}

TEST_F(RegistryKeyWatchTest, AChangeMadeWhileAPassReadsRunsAnotherPass) {
    change(0);
    // The first pass has read the key when another program changes it.
    auto watch = makeWatch([this] {
        if (++passes_ == 1) change(1);
        return true;
    });
    watch->Start();
    EXPECT_TRUE(runUntil([&] { return passes_ == 2; }));
    drain();
    EXPECT_EQ(passes_, 2);
    watch->Stop();
    ASSERT_TRUE(runUntil([&] { return !watch->watching(); }));
}

TEST_F(RegistryKeyWatchTest, APassThatEndsTheWatchLeavesNothingArmed) {
    change(0);
    auto watch = makeWatch([this] {
        ++passes_;
        return false;
    });
    watch->Start();
    EXPECT_EQ(passes_, 1);
    EXPECT_FALSE(watch->watching());
    change(1);
    drain();
    EXPECT_EQ(passes_, 1);
}

TEST_F(RegistryKeyWatchTest, AStopBeforeTheKeyExistsEndsTheRetries) {
    auto watch = makeWatch([this] {
        ++passes_;
        return true;
    });
    watch->Start();
    watch->Stop();
    change(0);
    clock_->advance(5s);
    drain();
    EXPECT_EQ(passes_, 0);
}

}  // namespace
}  // namespace registry_key_watch_test

#include "platform/sim/simulated_auth_agent.hpp"

#include "platform/sim/simulated_bluetooth.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

const core::RadioAddress kAgentRadio{0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
const core::RadioAddress kAskingPhone{0x06, 0x05, 0x04, 0x03, 0x02, 0xA1};

// A world with a radio and a registered callback that records each request and the thread it
// ran on; the phone asks from a thread of the test.
class SimulatedAuthAgentTest : public ::testing::Test {
protected:
    SimulatedAuthAgentTest() : root_(temp_.path()), world_(root_) {
        EXPECT_TRUE(world_.setRadio(platform::BluetoothRadio{kAgentRadio, "DESK", 0}));
    }

    void registerRecorder(bool take = true) {
        auto registration = world_.registerForAuthentication([this, take](const platform::BluetoothAuthRequest& request) {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            callback_threads_.push_back(std::this_thread::get_id());
            return take;
        });
        ASSERT_TRUE(registration) << registration.error().message();
        registration_ = std::move(*registration);
    }
    std::future<core::Result<platform::BluetoothAuthResponse>> ask(std::uint32_t method, std::uint32_t number) {
        const platform::BluetoothAuthRequest request{kAskingPhone, "Mina's phone", method, number};
        return std::async(std::launch::async, [this, request] {
            auto answer = platform::sim::askForAuthentication(root_, request, 30s);
            paired_when_answered_ = world_.deviceInfo(kAskingPhone).has_value();
            return answer;
        });
    }
    bool requestArrived() {
        return tests::eventually([&] {
            std::lock_guard lock(mutex_);
            return !requests_.empty();
        }, 30s);
    }

    tests::TempDir temp_;
    platform::Root root_;
    platform::sim::SimulatedBluetooth world_;
    std::unique_ptr<platform::BluetoothAuthRegistration> registration_;
    std::mutex mutex_;
    std::vector<platform::BluetoothAuthRequest> requests_;
    std::vector<std::thread::id> callback_threads_;
    std::atomic<bool> paired_when_answered_{false};
};

TEST_F(SimulatedAuthAgentTest, TheAnswerReachesThePhoneAndOnlyAPositiveOnePairs) {
    registerRecorder();
    for (const std::uint8_t negative : {1, 0}) {
        SCOPED_TRACE(static_cast<int>(negative));
        requests_.clear();
        auto phone = ask(3, 123456);
        ASSERT_TRUE(requestArrived());
        {
            std::lock_guard lock(mutex_);
            EXPECT_EQ(requests_.front(), (platform::BluetoothAuthRequest{kAskingPhone, "Mina's phone", 3, 123456}));
            EXPECT_NE(callback_threads_.back(), std::this_thread::get_id());
        }
        platform::BluetoothAuthResponse response;
        response.address = kAskingPhone;
        response.method = 3;
        response.setNumber(123456);
        response.negative = negative;
        ASSERT_TRUE(world_.sendAuthenticationResponse(response));
        auto answer = phone.get();
        ASSERT_TRUE(answer) << answer.error().message();
        EXPECT_EQ(*answer, response);
        // Paired by the time the phone read its answer, not some time after.
        EXPECT_EQ(paired_when_answered_, negative == 0);
        const auto paired = world_.deviceInfo(kAskingPhone);
        EXPECT_EQ(paired.has_value(), negative == 0);
        if (paired) {
            EXPECT_EQ(paired->name, "Mina's phone");
            EXPECT_EQ(paired->class_of_device, platform::sim::SimulatedBluetooth::kSmartphoneClass);
        }
    }
    platform::BluetoothAuthResponse unasked;
    unasked.address = kAskingPhone;
    EXPECT_EQ(world_.sendAuthenticationResponse(unasked).error().code, std::errc::no_such_device_or_address);
}

TEST_F(SimulatedAuthAgentTest, ARequestTheCallbackDoesNotTakeIsRefused) {
    registerRecorder(false);
    auto answer = ask(1, 0).get();
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->negative, 1);
    EXPECT_FALSE(world_.deviceInfo(kAskingPhone));
}

TEST_F(SimulatedAuthAgentTest, OneRegistrationAtATimeAndNoneMeansNoAnswer) {
    EXPECT_EQ(platform::sim::askForAuthentication(root_, {kAskingPhone, "x", 3, 1}, 30s).error().code,
              std::errc::no_such_file_or_directory);
    registerRecorder();
    platform::sim::SimulatedBluetooth other_instance(root_);
    auto second = other_instance.registerForAuthentication([](const platform::BluetoothAuthRequest&) { return true; });
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, std::errc::address_in_use);
    registration_.reset();
    auto again = other_instance.registerForAuthentication([](const platform::BluetoothAuthRequest&) { return true; });
    EXPECT_TRUE(again);
}

}  // namespace

#pragma once

#include "center/core/core_engine.hpp"
#include "platform/sim/simulated_auth_agent.hpp"
#include "platform/sim/simulated_bluetooth.hpp"
#include "tests/center/ui/settings_dialog_fixture.hpp"
#include "tests/support/child_process.hpp"

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace center_ui_tests {

inline const core::RadioAddress kPairingPhone{0x06, 0x05, 0x04, 0x03, 0x02, 0xA1};

// The server's main window with the world's radio at the configured address, and a phone that
// pairs with it from a thread of the test, as velmar-sim does from another process.
class PairingFixture : public SettingsDialogFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(world_.setRadio(platform::BluetoothRadio{center_tests::kRadio, "DESK", 0x1C010C}));
        startServer();
    }

    // The phone's request; its future holds the answer the phone reads.
    std::future<core::Result<platform::BluetoothAuthResponse>> phoneAsks(std::uint32_t method, std::uint32_t number) {
        const platform::BluetoothAuthRequest request{kPairingPhone, "Mina's phone", method, number};
        return std::async(std::launch::async, [root = root_, request] {
            return platform::sim::askForAuthentication(root, request, std::chrono::seconds(30));
        });
    }
    // Every job posted to the Bluetooth dialog strand before this has run.
    void drainDialogJobs() {
        auto done = std::make_shared<std::promise<void>>();
        auto ran = done->get_future();
        asio::post(engine_->bluetoothDialogStrand(), [done] { done->set_value(); });
        ASSERT_EQ(ran.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
    // The 48 bytes the phone was answered with, or nothing.
    static std::optional<std::array<std::uint8_t, 48>> bytesOf(std::future<core::Result<platform::BluetoothAuthResponse>>& answer) {
        if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
        auto response = answer.get();
        if (!response) return std::nullopt;
        std::array<std::uint8_t, 48> bytes{};
        platform::writeBluetoothAuthResponse(*response, bytes);
        return bytes;
    }

    platform::sim::SimulatedBluetooth world_{root_};
};

}  // namespace center_ui_tests

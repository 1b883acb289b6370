#pragma once

#include "center/core/core_engine.hpp"
#include "platform/rfcomm.hpp"
#include "platform/sim/simulated_auth_agent.hpp"
#include "platform/sim/simulated_bluetooth.hpp"
#include "tests/center/ui/settings_dialog_fixture.hpp"
#include "tests/support/child_process.hpp"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>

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

// The phone's RFCOMM channel 10, which old Macs and iOS devices wait for the PC to open: counts
// the connections made to it and keeps the side that made the last.
class OldDeviceChannel {
public:
    explicit OldDeviceChannel(const platform::Root& root) {
        EXPECT_TRUE(platform::enableRfcommIncomingConnections(root, true));
        auto listener = platform::RfcommListener::listen(io_.get_executor(), root, kPairingPhone, 10, 4);
        EXPECT_TRUE(listener) << listener.error().message();
        if (listener) listener_ = std::move(*listener);
        acceptNext();
    }
    // Waits for the first connection.
    bool connected() {
        return tests::eventually([&] {
            io_.poll();
            io_.restart();
            return accepted_ > 0;
        }, std::chrono::seconds(30));
    }
    // Every connection already made, counted (call once the jobs that connect have run).
    int count() {
        while (io_.poll() > 0) io_.restart();
        io_.restart();
        return accepted_;
    }
    const std::optional<platform::RfcommEndpoint>& lastFrom() const { return from_; }

private:
    void acceptNext() {
        if (!listener_) return;
        listener_->asyncAccept([this](std::error_code ec, platform::RfcommSocket, platform::RfcommEndpoint endpoint) {
            if (ec) return;
            ++accepted_;
            from_ = endpoint;
            acceptNext();
        });
    }

    asio::io_context io_;
    std::unique_ptr<platform::RfcommListener> listener_;
    int accepted_ = 0;
    std::optional<platform::RfcommEndpoint> from_;
};

}  // namespace center_ui_tests

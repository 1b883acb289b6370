#include "platform/rfcomm.hpp"
#include "platform/sim/driver_backend.hpp"
#include "platform/sim/simulated_bluetooth.hpp"

#include "tests/support/hex.hpp"
#include "tests/support/io_steps.hpp"
#include "tests/universe/engine/running_server_engine.hpp"

#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

namespace {

using tests::eventually;
using tests::onContextA;

constexpr int kLeftSlot = 1;  // placed at position 0 by RunningServerEngine
constexpr int kTopSlot = 3;

// A device of a slot with its end of the RFCOMM link to the running server engine.
class ScriptedDevice {
public:
    ScriptedDevice(const platform::Root& root, const core::RadioAddress& address) : root_(root), address_(address) {}

    // Connects to the first channel of the server's radio once the server listens there.
    bool connect() {
        return tests::eventually([&] {
            auto socket = platform::connectRfcomm(io_.get_executor(), root_, address_, {tests::kServerRadio, {}, 1});
            if (!socket) return false;
            socket_.emplace(std::move(*socket));
            return true;
        });
    }

    // Exactly n bytes of the server; fewer when the link ended or nothing came within 10 s.
    core::Bytes read(std::size_t n) {
        core::Bytes got(n);
        bool done = false;
        std::size_t count = 0;
        asio::async_read(*socket_, asio::buffer(got), [&](std::error_code ec, std::size_t read) {
            last_error_ = ec;
            count = read;
            done = true;
        });
        if (!tests::runIoUntil(io_, [&] { return done; })) socket_->cancel();
        tests::runIoUntil(io_, [&] { return done; });
        got.resize(count);
        return got;
    }

    // The server closed its end: the next read ends the stream (not merely times out).
    bool closedByServer() { return read(1).empty() && last_error_ == asio::error::eof; }

    void write(const core::Bytes& bytes) { asio::write(*socket_, asio::buffer(bytes)); }

private:
    const platform::Root& root_;
    core::RadioAddress address_;
    asio::io_context io_;
    std::optional<platform::RfcommSocket> socket_;
    std::error_code last_error_;
};

// The engine with the server's radio in its Bluetooth world and the simulated drivers: the RFCOMM
// server listens only once the HID profile driver has taken the emulation's descriptor and the
// service record stands.
class ServerEngineRfcommTest : public ::testing::Test {
protected:
    ServerEngineRfcommTest() : bluetooth_(server_.root) {
        EXPECT_TRUE(bluetooth_.setRadio(platform::BluetoothRadio{tests::kServerRadio, "server", 0x1C010C}));
        server_.context.bluetooth = &bluetooth_;
    }
    void SetUp() override {
        server_.start();
        desktop_program_ = server_.desktopProgram();
        ASSERT_TRUE(desktop_program_);
    }
    void TearDown() override { server_.stop(); }

    void setHidLinked(int slot) {
        onContextA(server_, [&] {
            server_.engine->OnHidChannelState(static_cast<core::DeviceSlot>(slot), true);
            return 0;
        });
    }
    // The next device state of the slot sent to the desktop program.
    std::optional<std::uint8_t> nextDeviceState(int slot) {
        while (auto frame = tests::nextEvent(*desktop_program_, core::PipeEvent::PIPE_EVT_DEVICE_STATE))
            if (frame->parameter == slot && frame->payload.size() == 1) return frame->payload[0];
        return std::nullopt;
    }

    platform::sim::DriverBackend backend_;
    tests::RunningServerEngine server_;
    platform::sim::SimulatedBluetooth bluetooth_;
    std::optional<tests::PipeTestClient> desktop_program_;
};

TEST_F(ServerEngineRfcommTest, APlacedDeviceWithoutHidLinkIsCutAtOnce) {
    ScriptedDevice device(server_.root, tests::slotDevice(kLeftSlot));
    ASSERT_TRUE(device.connect());
    EXPECT_TRUE(device.closedByServer());
    // The devices find the listening channel through the record the server put up for it.
    const auto records = bluetooth_.serviceRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].channel, 1);
    EXPECT_TRUE(records[0].instance_name.ends_with(" Velmar RFCOMM Server")) << records[0].instance_name;
}

TEST_F(ServerEngineRfcommTest, ALinkedDeviceGetsTheHelloAndItsFramesReachTheEngine) {
    setHidLinked(kLeftSlot);
    ASSERT_EQ(nextDeviceState(kLeftSlot), Velmar::Kvm::ServerEngine::kHidLinked);
    ScriptedDevice device(server_.root, tests::slotDevice(kLeftSlot));
    ASSERT_TRUE(device.connect());
    // Position 0, return at the edge, clipboard shared; nobody holds the input; version 21.
    EXPECT_EQ(device.read(8), tests::hex("FE E4 11 03 00 30 00 15"));
    EXPECT_EQ(nextDeviceState(kLeftSlot), Velmar::Kvm::ServerEngine::kHidLinked | Velmar::Kvm::ServerEngine::kSessionLinked);

    // A client PC's hello: kind C0, Windows 10.0, no Korean layout, 1920 x 1080.
    device.write(tests::hex("FE 4E 31 08 00 C0 0A 00 00 80 07 38 04"));
    const auto info = tests::nextEvent(*desktop_program_, core::PipeEvent::PIPE_EVT_DEVICE_INFO);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->parameter, kLeftSlot);
    EXPECT_EQ(info->payload, tests::hex("80 07 38 04 00 C0"));
    EXPECT_TRUE(tests::eventually([&] {
        const auto record = server_.slotRecord(kLeftSlot);
        return core::Bytes(record.begin() + 7, record.begin() + 17) == tests::hex("01 80 07 38 04 00 00 C0 0A 00");
    }));

    // Frames of the engine's other parts go to the slot's session, none to a slot without one.
    EXPECT_TRUE(server_.engine->SendRfcommMessage(kLeftSlot, tests::hex("FE E4 94")));
    EXPECT_EQ(device.read(3), tests::hex("FE E4 94"));
    EXPECT_FALSE(server_.engine->SendRfcommMessage(kTopSlot, tests::hex("FE E4 94")));

    // The device's clipboard text is owed to the other devices, not back to it.
    device.write(tests::hex("FE 4E 73 02 00 68 69"));
    core::Bytes kept;
    EXPECT_TRUE(tests::eventually([&] { return !(kept = server_.engine->channels().TakeKeptClipboardText(kTopSlot)).empty(); }));
    EXPECT_EQ(kept, (core::Bytes{'h', 'i'}));
    EXPECT_EQ(server_.engine->channels().TakeKeptClipboardText(kLeftSlot), core::Bytes{});

    device.write(tests::hex("B0"));  // no magic: skipped
    device.write(tests::hex("FE 4E B0"));
    EXPECT_TRUE(device.closedByServer());
    EXPECT_EQ(nextDeviceState(kLeftSlot), Velmar::Kvm::ServerEngine::kHidLinked);
}

TEST_F(ServerEngineRfcommTest, FocusFramesCarryTheClipboardTheDeviceIsOwed) {
    setHidLinked(kLeftSlot);
    ScriptedDevice device(server_.root, tests::slotDevice(kLeftSlot));
    ASSERT_TRUE(device.connect());
    ASSERT_EQ(device.read(8).size(), 8u);
    onContextA(server_, [&] {
        server_.engine->channels().StoreClipboardTextAndNotify(core::Bytes{'o', 'k'}, -1, false);
        return 0;
    });
    EXPECT_TRUE(onContextA(server_, [&] { return server_.engine->hidOutput().sendFocusIn(kLeftSlot, 0x1234, false); }));
    EXPECT_EQ(device.read(8), tests::hex("FE E4 12 03 00 30 34 12"));
    EXPECT_EQ(device.read(7), tests::hex("FE E4 57 02 00 6F 6B"));
    // Sent whole once: the next focus frame comes alone.
    EXPECT_TRUE(onContextA(server_, [&] { return server_.engine->hidOutput().sendFocusIn(kLeftSlot, 0x1234, false); }));
    EXPECT_EQ(device.read(8), tests::hex("FE E4 12 03 00 30 34 12"));
    EXPECT_FALSE(onContextA(server_, [&] { return server_.engine->hidOutput().sendFocusIn(kTopSlot, 0, false); }))
        << "no session for the top slot";
}

TEST_F(ServerEngineRfcommTest, ASlotLeavingThePlacesLosesItsSession) {
    setHidLinked(kLeftSlot);
    ScriptedDevice device(server_.root, tests::slotDevice(kLeftSlot));
    ASSERT_TRUE(device.connect());
    ASSERT_EQ(device.read(8).size(), 8u);
    onContextA(server_, [&] {
        server_.engine->pipeCommands().ChangeLayout({-1, -1, kTopSlot, -1});
        return 0;
    });
    EXPECT_TRUE(device.closedByServer());
}

}  // namespace

#include "platform/rfcomm.hpp"
#include "platform/sim/driver_backend.hpp"
#include "platform/sim/simulated_bluetooth.hpp"

#include "core/pipe_frame.hpp"
#include "universe/host/certificates/certificate_files.hpp"

#include "tests/support/hex.hpp"
#include "tests/support/io_steps.hpp"
#include "tests/universe/engine/running_server_engine.hpp"

#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace {

using tests::eventually;
using tests::onContextA;

constexpr int kSessionLeftSlot = 1;  // placed at position 0 by RunningServerEngine
constexpr int kSessionTopSlot = 3;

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

    // Exactly n bytes of the server; fewer when the link ended or nothing came within 30 s (a
    // certificate is made by the real tool, which a loaded machine slows down).
    core::Bytes read(std::size_t n) {
        core::Bytes got(n);
        bool done = false;
        std::size_t count = 0;
        asio::async_read(*socket_, asio::buffer(got), [&](std::error_code ec, std::size_t read) {
            last_error_ = ec;
            count = read;
            done = true;
        });
        if (!tests::runIoUntil(io_, [&] { return done; }, std::chrono::seconds(30))) socket_->cancel();
        tests::runIoUntil(io_, [&] { return done; });
        got.resize(count);
        return got;
    }

    // The next whole frame of the server: its type and payload; nothing when the link ended.
    std::optional<std::pair<std::uint8_t, core::Bytes>> readFrame() {
        const auto head = read(core::kSessionShortFrameSize);
        if (head.size() != core::kSessionShortFrameSize || head[0] != core::kSessionMagic) return std::nullopt;
        if (core::sessionTypeIsShort(head[2])) return std::pair{head[2], core::Bytes{}};
        const auto length = read(2);
        if (length.size() != 2) return std::nullopt;
        const std::size_t size = core::loadLe16(length.data());
        auto payload = read(size);
        if (payload.size() != size) return std::nullopt;
        return std::pair{head[2], std::move(payload)};
    }

    std::optional<std::uint8_t> readFrameType() {
        const auto frame = readFrame();
        if (!frame) return std::nullopt;
        return frame->first;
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

    // A linked device of the slot that has read its hello.
    std::unique_ptr<ScriptedDevice> helloedDevice(int slot) {
        setHidLinked(slot);
        auto device = std::make_unique<ScriptedDevice>(server_.root, tests::slotDevice(slot));
        EXPECT_TRUE(device->connect());
        EXPECT_EQ(device->read(8).size(), 8u);
        return device;
    }
    // The real tool, run in the root (the cwd also picks this overload of tests::openssl).
    platform::ProcessOutcome openssl(std::vector<std::string> args) {
        return tests::openssl(std::move(args), server_.prepared.root.path());
    }
    std::filesystem::path caFile() const { return Velmar::Host::certificateFolders(server_.root).value().ca / "ca.crt"; }
    // The certificate data of a certificate frame, in a file for the real tool, which must find
    // it issued by the authority.
    std::filesystem::path verifiedCertificate(std::uint8_t type, const core::Bytes& payload, const std::string& name) {
        const auto data = core::certificateFrameData(type, payload);
        EXPECT_TRUE(data) << "the frame ends in its proof tag";
        const auto file = server_.prepared.root.path() / name;
        std::ofstream out(file, std::ios::binary);
        if (data) out.write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
        out.close();
        const auto verified = openssl({"verify", "-CAfile", caFile().string(), file.string()});
        EXPECT_EQ(verified.exit_code, 0) << verified.output << verified.errors;
        return file;
    }

    platform::sim::DriverBackend backend_;
    tests::RunningServerEngine server_;
    platform::sim::SimulatedBluetooth bluetooth_;
    std::optional<tests::PipeTestClient> desktop_program_;
};

TEST_F(ServerEngineRfcommTest, APlacedDeviceWithoutHidLinkIsCutAtOnce) {
    ScriptedDevice device(server_.root, tests::slotDevice(kSessionLeftSlot));
    ASSERT_TRUE(device.connect());
    EXPECT_TRUE(device.closedByServer());
    // The devices find the listening channel through the record the server put up for it.
    const auto records = bluetooth_.serviceRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].channel, 1);
    EXPECT_TRUE(records[0].instance_name.ends_with(" Velmar RFCOMM Server")) << records[0].instance_name;
}

TEST_F(ServerEngineRfcommTest, ALinkedDeviceGetsTheHelloAndItsFramesReachTheEngine) {
    setHidLinked(kSessionLeftSlot);
    ASSERT_EQ(nextDeviceState(kSessionLeftSlot), Velmar::Kvm::ServerEngine::kHidLinked);
    ScriptedDevice device(server_.root, tests::slotDevice(kSessionLeftSlot));
    ASSERT_TRUE(device.connect());
    // Position 0, return at the edge, clipboard shared; nobody holds the input; version 21.
    EXPECT_EQ(device.read(8), tests::hex("FE E4 11 03 00 30 00 15"));
    EXPECT_EQ(nextDeviceState(kSessionLeftSlot), Velmar::Kvm::ServerEngine::kHidLinked | Velmar::Kvm::ServerEngine::kSessionLinked);

    // A client PC's hello: kind C0, Windows 10.0, no Korean layout, 1920 x 1080.
    device.write(tests::hex("FE 4E 31 08 00 C0 0A 00 00 80 07 38 04"));
    const auto info = tests::nextEvent(*desktop_program_, core::PipeEvent::PIPE_EVT_DEVICE_INFO);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->parameter, kSessionLeftSlot);
    EXPECT_EQ(info->payload, tests::hex("80 07 38 04 00 C0"));
    EXPECT_TRUE(tests::eventually([&] {
        const auto record = server_.slotRecord(kSessionLeftSlot);
        return core::Bytes(record.begin() + 7, record.begin() + 17) == tests::hex("01 80 07 38 04 00 00 C0 0A 00");
    }));

    // Frames of the engine's other parts go to the slot's session, none to a slot without one.
    EXPECT_TRUE(server_.engine->SendRfcommMessage(kSessionLeftSlot, tests::hex("FE E4 94")));
    EXPECT_EQ(device.read(3), tests::hex("FE E4 94"));
    EXPECT_FALSE(server_.engine->SendRfcommMessage(kSessionTopSlot, tests::hex("FE E4 94")));

    // The device's clipboard text is owed to the other devices, not back to it.
    device.write(tests::hex("FE 4E 73 02 00 68 69"));
    core::Bytes kept;
    EXPECT_TRUE(tests::eventually([&] { return !(kept = server_.engine->channels().TakeKeptClipboardText(kSessionTopSlot)).empty(); }));
    EXPECT_EQ(kept, (core::Bytes{'h', 'i'}));
    EXPECT_EQ(server_.engine->channels().TakeKeptClipboardText(kSessionLeftSlot), core::Bytes{});

    device.write(tests::hex("B0"));  // no magic: skipped
    device.write(tests::hex("FE 4E B0"));
    EXPECT_TRUE(device.closedByServer());
    EXPECT_EQ(nextDeviceState(kSessionLeftSlot), Velmar::Kvm::ServerEngine::kHidLinked);
}

TEST_F(ServerEngineRfcommTest, FocusFramesCarryTheClipboardTheDeviceIsOwed) {
    setHidLinked(kSessionLeftSlot);
    ScriptedDevice device(server_.root, tests::slotDevice(kSessionLeftSlot));
    ASSERT_TRUE(device.connect());
    ASSERT_EQ(device.read(8).size(), 8u);
    onContextA(server_, [&] {
        server_.engine->channels().StoreClipboardTextAndNotify(core::Bytes{'o', 'k'}, -1, false);
        return 0;
    });
    EXPECT_TRUE(onContextA(server_, [&] { return server_.engine->hidOutput().sendFocusIn(kSessionLeftSlot, 0x1234, false); }));
    EXPECT_EQ(device.read(8), tests::hex("FE E4 12 03 00 30 34 12"));
    EXPECT_EQ(device.read(7), tests::hex("FE E4 57 02 00 6F 6B"));
    // Sent whole once: the next focus frame comes alone.
    EXPECT_TRUE(onContextA(server_, [&] { return server_.engine->hidOutput().sendFocusIn(kSessionLeftSlot, 0x1234, false); }));
    EXPECT_EQ(device.read(8), tests::hex("FE E4 12 03 00 30 34 12"));
    EXPECT_FALSE(onContextA(server_, [&] { return server_.engine->hidOutput().sendFocusIn(kSessionTopSlot, 0, false); }))
        << "no session for the top slot";
}

TEST_F(ServerEngineRfcommTest, ASlotLeavingThePlacesLosesItsSession) {
    setHidLinked(kSessionLeftSlot);
    ScriptedDevice device(server_.root, tests::slotDevice(kSessionLeftSlot));
    ASSERT_TRUE(device.connect());
    ASSERT_EQ(device.read(8).size(), 8u);
    onContextA(server_, [&] {
        server_.engine->pipeCommands().ChangeLayout({-1, -1, kSessionTopSlot, -1});
        return 0;
    });
    EXPECT_TRUE(device.closedByServer());
}

// A device's certificate requests are answered by the engine's own authority: what the device is
// given verifies against the authority's certificate with the real tool.
TEST_F(ServerEngineRfcommTest, CertificateRequestsAreAnsweredByTheAuthority) {
    auto device = helloedDevice(kSessionLeftSlot);
    const auto ca = caFile();

    device->write(tests::hex("FE 4E 39 01 00 05"));
    const auto issued = device->readFrame();
    ASSERT_TRUE(issued);
    EXPECT_EQ(issued->first, core::BT_MSG_CERTIFICATE_STATE);
    const auto pem = verifiedCertificate(issued->first, issued->second, "issued.pem");
    const auto subject = openssl({"x509", "-noout", "-subject", "-nameopt", "RFC2253", "-in", pem.string()});
    EXPECT_NE(subject.output.find("CN=velmar" + Velmar::Host::deviceText(tests::slotDevice(kSessionLeftSlot), 5)),
              std::string::npos)
        << subject.output;
    EXPECT_NE(std::string(issued->second.begin(), issued->second.end()).find("PRIVATE KEY"), std::string::npos)
        << "the key comes with the certificate";

    device->write(tests::hex("FE 4E B8"));
    const auto authority = device->readFrame();
    ASSERT_TRUE(authority);
    EXPECT_EQ(authority->first, core::BT_MSG_CA_CERTIFICATE);
    const auto data = core::certificateFrameData(authority->first, authority->second);
    ASSERT_TRUE(data);
    EXPECT_EQ(core::Bytes(data->begin(), data->end()), Velmar::Host::ReadWholeFile(ca));

    // Above index 9 there is no certificate: the next answer is that of the following request.
    device->write(tests::hex("FE 4E 39 01 00 0A FE 4E B8"));
    EXPECT_EQ(device->readFrameType(), core::BT_MSG_CA_CERTIFICATE);
}

// A smart device is told where the mirroring receiver is at each hello, and gets its
// certificate bundle at the first hello of a session only.
TEST_F(ServerEngineRfcommTest, ASmartDevicesHelloBringsItsCertificateOnceAndTheReceiverAddressEachTime) {
    auto device = helloedDevice(kSessionLeftSlot);
    const auto smart_hello = tests::hex("FE 4E 31 08 00 43 01 02 00 38 04 80 07");

    device->write(smart_hello);
    std::map<std::uint8_t, core::Bytes> first;
    for (int i = 0; i < 2; ++i) {
        const auto frame = device->readFrame();
        ASSERT_TRUE(frame);
        first[frame->first] = frame->second;
    }
    ASSERT_EQ(first.count(core::BT_MSG_RECEIVER_ADDRESS), 1u);
    EXPECT_EQ(first[core::BT_MSG_RECEIVER_ADDRESS], core::Bytes(core::PeerAddressRecord::kSize, 0))
        << "the receiver is stopped";
    ASSERT_EQ(first.count(core::BT_MSG_CERTIFICATE_STATE), 1u);
    verifiedCertificate(core::BT_MSG_CERTIFICATE_STATE, first[core::BT_MSG_CERTIFICATE_STATE], "bundle.pem");

    // Again: only the receiver's address. A bundle would be on the certificate strand before
    // the answer to B8, so the answer to B8 coming next shows there is none.
    device->write(smart_hello);
    EXPECT_EQ(device->readFrameType(), core::BT_MSG_RECEIVER_ADDRESS);
    device->write(tests::hex("FE 4E B8"));
    EXPECT_EQ(device->readFrameType(), core::BT_MSG_CA_CERTIFICATE);
}

// The input router's switch to the device's place reaches the device's session as its focus
// frame: its position and options, and where along the edge the pointer comes in. A client PC
// (its hello says so) releases its buttons itself, so no HID report goes before the frame.
TEST_F(ServerEngineRfcommTest, ARouterSwitchToTheDevicesPlaceSendsItTheFocus) {
    auto device = helloedDevice(kSessionLeftSlot);
    device->write(tests::hex("FE 4E 31 08 00 C0 0A 00 00 80 07 38 04"));
    ASSERT_TRUE(tests::nextEvent(*desktop_program_, core::PipeEvent::PIPE_EVT_DEVICE_INFO));
    ASSERT_TRUE(onContextA(server_, [&] { return server_.engine->router()->SwitchToTarget(0, 0x4000, {1, 540}); }));
    const auto focus = device->readFrame();
    ASSERT_TRUE(focus);
    EXPECT_EQ(focus->first, core::BT_MSG_FOCUS_IN);
    EXPECT_EQ(focus->second, tests::hex("30 00 40"));
}

}  // namespace

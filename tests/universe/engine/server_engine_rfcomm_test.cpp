#include "platform/rfcomm.hpp"
#include "platform/sim/driver_backend.hpp"
#include "platform/sim/simulated_bluetooth.hpp"
#include "platform/sim/world_log.hpp"

#include "core/filter_driver_codes.hpp"
#include "core/pipe_frame.hpp"
#include "universe/engine/hid/rfcomm_service.hpp"
#include "universe/host/certificates/certificate_files.hpp"

#include "tests/support/hex.hpp"
#include "tests/support/io_steps.hpp"
#include "tests/universe/engine/running_server_engine.hpp"

#include <asio/read.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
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
        return tests::eventually(
            [&] {
                auto socket = platform::connectRfcomm(io_.get_executor(), root_, address_, {tests::kServerRadio, {}, 1});
                if (!socket) return false;
                socket_.emplace(std::move(*socket));
                return true;
            },
            std::chrono::seconds(30));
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

    // The slot's HID link as the engine keeps it: up once its channel connected the device.
    bool hidLinked(int slot) {
        return onContextA(server_, [&] {
            return (server_.engine->deviceState(static_cast<core::DeviceSlot>(slot)) &
                    Velmar::Kvm::ServerEngine::kHidLinked) != 0;
        });
    }
    // The listener connects the placed slots' HID links itself.
    bool waitForHidLink(int slot) { return eventually([&] { return hidLinked(slot); }, std::chrono::seconds(30)); }
    // Reads the device states sent to the desktop program until the slot's shows the state.
    bool deviceStateReaches(int slot, std::uint8_t state) {
        while (auto frame = tests::nextEvent(*desktop_program_, core::PipeEvent::PIPE_EVT_DEVICE_STATE))
            if (frame->parameter == slot && frame->payload == core::Bytes{state}) return true;
        return false;
    }

    // A linked device of the slot that has read its hello.
    std::unique_ptr<ScriptedDevice> helloedDevice(int slot) {
        EXPECT_TRUE(waitForHidLink(slot));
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

    // Byte 28 of Velmar.Cfg: the HID emulation's records are registered.
    static constexpr std::size_t kRegisteredOffset = 28;
    int registeredByte() const { return tests::readWholeFile(server_.dir() / "Velmar.Cfg").at(kRegisteredOffset); }

    platform::sim::DriverBackend backend_;
    tests::RunningServerEngine server_;
    platform::sim::SimulatedBluetooth bluetooth_;
    std::optional<tests::PipeTestClient> desktop_program_;
};

TEST_F(ServerEngineRfcommTest, ListeningConnectsTheHidLinksOfThePlacedSlots) {
    EXPECT_TRUE(waitForHidLink(kSessionLeftSlot));
    EXPECT_TRUE(waitForHidLink(kSessionTopSlot));
}

// While it listens the server keeps the USB filter's watch of the devices alive, every 5 s.
TEST_F(ServerEngineRfcommTest, ListeningKeepsTheUsbFilterAlive) {
    EXPECT_TRUE(eventually([&] { return backend_.usb().settings().pings >= 1; }, std::chrono::seconds(30)));
}

// The left slot's device does not answer its HID link, so the listener's opening of it gives up.
class ServerEngineRfcommUnlinkedTest : public ServerEngineRfcommTest {
protected:
    static constexpr int kHidProfileMembers = 5;

    ServerEngineRfcommUnlinkedTest() { setLeftDeviceReachable(false); }

    void setLeftDeviceReachable(bool reachable) {
        for (int member = 0; member < kHidProfileMembers; ++member)
            backend_.hidProfile(member).setReachable(core::driverAddress(tests::slotDevice(kSessionLeftSlot)), reachable);
    }
};

TEST_F(ServerEngineRfcommUnlinkedTest, APlacedDeviceWithoutHidLinkIsCutAtOnce) {
    // The listener's own attempts end first, so the link that follows is the refusal's doing.
    const int channel = onContextA(server_, [&] { return server_.engine->hidOutput().channelOfSlot(kSessionLeftSlot); });
    ASSERT_GE(channel, 0);
    auto& member = backend_.hidProfile(channel + 1);
    ASSERT_TRUE(eventually(
        [&] {
            const auto log = member.log();
            return std::count(log.begin(), log.end(), "device set events") == 3 && onContextA(server_, [&] {
                       auto& hid_channel = server_.engine->hidOutput().channel(channel);
                       return hid_channel.state() == Velmar::Kvm::HID_CHANNEL_IDLE && !hid_channel.openPending();
                   });
        },
        std::chrono::seconds(30)));
    setLeftDeviceReachable(true);

    ScriptedDevice device(server_.root, tests::slotDevice(kSessionLeftSlot));
    ASSERT_TRUE(device.connect());
    EXPECT_TRUE(device.closedByServer());
    // The devices find the listening channel through the record the server put up for it.
    const auto records = bluetooth_.serviceRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].channel, 1);
    EXPECT_TRUE(records[0].instance_name.ends_with(" Velmar RFCOMM Server")) << records[0].instance_name;

    // The refusal asked for the HID link; with it the device's next connection has its session.
    ASSERT_TRUE(waitForHidLink(kSessionLeftSlot));
    ScriptedDevice again(server_.root, tests::slotDevice(kSessionLeftSlot));
    ASSERT_TRUE(again.connect());
    EXPECT_EQ(again.read(8), tests::hex("FE E4 11 03 00 30 00 15"));
}

// The top slot's device said its hello in an earlier run: it runs a session program of its own.
class ServerEngineRfcommHelloedTest : public ServerEngineRfcommTest {
protected:
    ServerEngineRfcommHelloedTest() {
        auto peer = tests::readWholeFile(server_.peerFile());
        const auto record = static_cast<std::size_t>(kSessionTopSlot) * core::DeviceSlotRecord::kSize;
        peer.at(record + core::DeviceSlotRecord::kHelloOffset) = 1;
        peer.at(record + core::DeviceSlotRecord::kDeviceTypeOffset) = 0xC0;
        std::ofstream(server_.peerFile(), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(peer.data()), static_cast<std::streamsize>(peer.size()));
    }
};

TEST_F(ServerEngineRfcommHelloedTest, ADeviceThatSaidAHelloConnectsBeforeItsHidLink) {
    ASSERT_TRUE(waitForHidLink(kSessionLeftSlot));
    // Both would have been opened in the same pass: the left one's link took longer than an open.
    const int channel = onContextA(server_, [&] { return server_.engine->hidOutput().channelOfSlot(kSessionTopSlot); });
    ASSERT_GE(channel, 0);
    EXPECT_TRUE(backend_.hidProfile(channel + 1).log().empty());
    EXPECT_FALSE(hidLinked(kSessionTopSlot));

    // Its connection is refused and asks for the link.
    ScriptedDevice device(server_.root, tests::slotDevice(kSessionTopSlot));
    ASSERT_TRUE(device.connect());
    EXPECT_TRUE(device.closedByServer());
    EXPECT_TRUE(waitForHidLink(kSessionTopSlot));
}

// Channels 1 to 3 are held by other services of the radio before the engine starts.
class ServerEngineRfcommBusyChannelsTest : public ServerEngineRfcommTest {
protected:
    ServerEngineRfcommBusyChannelsTest() {
        for (std::uint32_t channel = 1; channel <= 3; ++channel) {
            auto listener = platform::RfcommListener::listen(other_services_.get_executor(), server_.root,
                                                             tests::kServerRadio, channel, 2);
            EXPECT_TRUE(listener);
            if (listener) held_.push_back(std::move(*listener));
        }
    }

    // Where each line stands in the world's sequence; -1 when it is not there.
    static std::vector<std::ptrdiff_t> positionsOf(const std::vector<std::string>& lines,
                                                   const std::vector<std::string>& wanted) {
        std::vector<std::ptrdiff_t> found;
        for (const auto& line : wanted) {
            const auto at = std::find(lines.begin(), lines.end(), line);
            found.push_back(at == lines.end() ? -1 : at - lines.begin());
        }
        return found;
    }

    asio::io_context other_services_;
    std::vector<std::unique_ptr<platform::RfcommListener>> held_;
    std::uint64_t world_mark_ = platform::sim::WorldLog::instance().mark();
};

// The devices reconnect afresh once the USB filter knows them and the profile driver carries the
// emulation's descriptor; only then may they find the record, and the HID links come last.
TEST_F(ServerEngineRfcommBusyChannelsTest, ListenStepsReachTheSimulatedWorldInOrder) {
    ASSERT_TRUE(waitForHidLink(kSessionLeftSlot));
    ASSERT_TRUE(waitForHidLink(kSessionTopSlot));
    const auto left = core::addressHex(tests::slotDevice(kSessionLeftSlot), true);
    const auto top = core::addressHex(tests::slotDevice(kSessionTopSlot), true);
    const std::string emulation = "bluetooth local service " + std::string(core::kHidEmulationServiceClass);
    const std::vector<std::string> steps = {
        // The stored flag said the HID emulation is not registered: its records go off, then on.
        emulation + " 0 off",
        emulation + " 4 off",
        emulation + " 0 on",
        emulation + " 4 on",
        "usb devices " + left + "," + top,
        "bluetooth disconnect " + left,
        "bluetooth disconnect " + top,
        "hid0 configure 532 bytes",
        std::string("bluetooth record ") + Velmar::Kvm::RfcommService::kServiceClass + " channel 4",
        "bluetooth incoming connections on",
    };
    const auto lines = platform::sim::WorldLog::instance().since(world_mark_);
    std::string seen;
    for (const auto& line : lines) seen += line + "\n";
    const auto positions = positionsOf(lines, steps);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i]);
        ASSERT_GE(positions[i], 0) << seen;
        if (i > 0) { EXPECT_GT(positions[i], positions[i - 1]) << seen; }
    }
    for (const auto& device : {left, top}) {
        SCOPED_TRACE(device);
        const auto connect = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with("hid") && line.ends_with(" device connect control " + device);
        });
        ASSERT_NE(connect, lines.end()) << seen;
        EXPECT_GT(connect - lines.begin(), positions.back()) << seen;
    }
    EXPECT_EQ(bluetooth_.serviceRecords().at(0).channel, 4);
    EXPECT_TRUE(eventually([&] { return registeredByte() == 1; }));
}

// The emulation's records stand from an earlier run: the listen leaves them alone.
class ServerEngineRfcommRegisteredTest : public ServerEngineRfcommTest {
protected:
    ServerEngineRfcommRegisteredTest() {
        auto main = tests::readWholeFile(server_.dir() / "Velmar.Cfg");
        main.at(kRegisteredOffset) = 1;
        std::ofstream(server_.dir() / "Velmar.Cfg", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(main.data()), static_cast<std::streamsize>(main.size()));
    }
    std::uint64_t world_mark_ = platform::sim::WorldLog::instance().mark();
};

TEST_F(ServerEngineRfcommRegisteredTest, AListenWithTheEmulationRegisteredLeavesItsRecordsAlone) {
    ASSERT_TRUE(waitForHidLink(kSessionLeftSlot));
    for (const auto& line : platform::sim::WorldLog::instance().since(world_mark_))
        EXPECT_FALSE(line.starts_with("bluetooth local service")) << line;
    EXPECT_EQ(registeredByte(), 1);
}

// Without the drivers the listen fails at the HID profile driver and is tried again every 2 s.
class ServerEngineRfcommNoDriversTest : public ::testing::Test {
protected:
    ServerEngineRfcommNoDriversTest() : bluetooth_(server_.root) {
        EXPECT_TRUE(bluetooth_.setRadio(platform::BluetoothRadio{tests::kServerRadio, "server", 0x1C010C}));
        server_.context.bluetooth = &bluetooth_;
    }
    void SetUp() override { server_.start(); }
    void TearDown() override { server_.stop(); }

    std::uint64_t world_mark_ = platform::sim::WorldLog::instance().mark();
    tests::RunningServerEngine server_;
    platform::sim::SimulatedBluetooth bluetooth_;
};

TEST_F(ServerEngineRfcommNoDriversTest, ARetriedListenRegistersTheEmulationOnce) {
    // Every attempt disconnects the slots' devices: two of them mean the listen was retried.
    const auto disconnect = "bluetooth disconnect " + core::addressHex(tests::slotDevice(kSessionLeftSlot), true);
    const auto count = [&](const std::string& wanted) {
        const auto lines = platform::sim::WorldLog::instance().since(world_mark_);
        return std::count(lines.begin(), lines.end(), wanted);
    };
    ASSERT_TRUE(eventually([&] { return count(disconnect) >= 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(count("bluetooth local service " + std::string(core::kHidEmulationServiceClass) + " 0 on"), 1);
    EXPECT_TRUE(eventually([&] { return tests::readWholeFile(server_.dir() / "Velmar.Cfg").at(28) == 1; }));
}

TEST_F(ServerEngineRfcommTest, ALinkedDeviceGetsTheHelloAndItsFramesReachTheEngine) {
    ASSERT_TRUE(waitForHidLink(kSessionLeftSlot));
    ScriptedDevice device(server_.root, tests::slotDevice(kSessionLeftSlot));
    ASSERT_TRUE(device.connect());
    // Position 0, return at the edge, clipboard shared; nobody holds the input; version 21.
    EXPECT_EQ(device.read(8), tests::hex("FE E4 11 03 00 30 00 15"));
    EXPECT_TRUE(deviceStateReaches(kSessionLeftSlot, Velmar::Kvm::ServerEngine::kHidLinked | Velmar::Kvm::ServerEngine::kSessionLinked));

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
    EXPECT_TRUE(deviceStateReaches(kSessionLeftSlot, Velmar::Kvm::ServerEngine::kHidLinked));
}

TEST_F(ServerEngineRfcommTest, FocusFramesCarryTheClipboardTheDeviceIsOwed) {
    ASSERT_TRUE(waitForHidLink(kSessionLeftSlot));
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
    ASSERT_TRUE(waitForHidLink(kSessionLeftSlot));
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

// The left slot's device is a client PC that has not yet confirmed what this PC announced to it
// for its slot: 10.0.0.1, fe80::1 and the engine's port.
class ServerEngineAddressExchangeTest : public ServerEngineRfcommTest {
protected:
    static constexpr const char* kAnnounced = "0A000001 FE800000000000000000000000000001";
    static constexpr const char* kClientRecord = "0A000002 FE800000000000000000000000000002 4C4F 00";  // port 20300

    ServerEngineAddressExchangeTest() {
        core::PeerAddressBlock block;
        block.local_ipv4 = {10, 0, 0, 1};
        block.local_ipv6 = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        block.pending = core::PeerAddressBlock::kIpv4Changed | core::PeerAddressBlock::kIpv6Changed |
                        core::PeerAddressBlock::kPortChanged;
        block.option = 1;
        auto peer = tests::readWholeFile(server_.peerFile());
        const auto bytes = core::serialize(block);
        std::copy(bytes.begin(), bytes.end(), peer.begin() + core::PeerConfigFile::slotDataOffset(kSessionLeftSlot));
        std::ofstream(server_.peerFile(), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(peer.data()), static_cast<std::streamsize>(peer.size()));
    }

    // The slot's network record as the per-radio file holds it.
    core::PeerAddressBlock slotData() const {
        const auto peer = tests::readWholeFile(server_.peerFile());
        const auto at = core::PeerConfigFile::slotDataOffset(kSessionLeftSlot);
        return *core::parsePeerAddressBlock(core::ByteView(peer).subspan(at, core::PeerAddressBlock::kSize));
    }
    // The engine's port as a record carries it.
    std::string port() const {
        const std::uint16_t value = server_.engine->configuredPort();
        return fmt::format("{:02X}{:02X}", value & 0xFF, value >> 8);
    }
};

TEST_F(ServerEngineAddressExchangeTest, AClientPcLearnsThisPcsAddressesAndTheyAreConfirmedByItsEcho) {
    auto device = helloedDevice(kSessionLeftSlot);
    // The hello's follow-up: the record form, all three values still pending.
    const auto announcement = device->read(28);
    EXPECT_EQ(announcement, tests::hex(std::string("FE E4 18 17 00 ") + kAnnounced + port() + "07"));
    const auto echo = fmt::format("{} {}", kAnnounced, port());

    // An echo of an older IPv4 address confirms only the IPv6 address and the port.
    device->write(tests::hex(fmt::format("FE 4E 37 2E 00 0A000009 {} 07 {}", echo.substr(9), kClientRecord)));
    ASSERT_TRUE(eventually([&] { return slotData().pending == core::PeerAddressBlock::kIpv4Changed; }))
        << int(slotData().pending);
    device->write(tests::hex(fmt::format("FE 4E 37 2E 00 {} 01 {}", echo, kClientRecord)));
    ASSERT_TRUE(eventually([&] { return slotData().pending == 0; }));
    const auto stored = slotData();
    EXPECT_EQ(stored.peer_ipv4, (std::array<std::uint8_t, 4>{10, 0, 0, 2}));
    EXPECT_EQ(stored.peer_ipv6[15], 2);
    EXPECT_EQ(stored.peer_port, 20300);
    // The HTTPS server admits the client from its address on the announced one.
    EXPECT_TRUE(eventually([&] {
        const auto table = server_.engine->channels().server()->CopyIPv4PeerTable();
        const auto entries = table.find({10, 0, 0, 1});
        return entries != table.end() && entries->second.size() == 1 &&
               entries->second[0].peer == std::array<std::uint8_t, 4>{10, 0, 0, 2} &&
               entries->second[0].slot == kSessionLeftSlot;
    }));

    // The client's own record is answered with both, whether or not it changed anything.
    const auto answer = tests::hex(fmt::format("FE E4 19 2E 00 {} {} {} 00", kClientRecord, kAnnounced, port()));
    for (const char* round : {"first", "unchanged"}) {
        SCOPED_TRACE(round);
        device->write(tests::hex(std::string("FE 4E 36 17 00 ") + kClientRecord));
        EXPECT_EQ(device->read(answer.size()), answer);
    }
    // A change of this PC's side announces the record again, now confirmed.
    server_.engine->ResendAddresses(kSessionLeftSlot);
    EXPECT_EQ(device->read(28), tests::hex(std::string("FE E4 18 17 00 ") + kAnnounced + port() + "00"));
}

// A smart device hears of the mirroring receiver whenever the desktop program reports its state.
TEST_F(ServerEngineRfcommTest, AReceiverStateReachesTheSmartDevices) {
    auto device = helloedDevice(kSessionLeftSlot);
    device->write(tests::hex("FE 4E 31 08 00 43 01 02 00 38 04 80 07"));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(device->readFrame());  // its bundle and the receiver's address
    desktop_program_->send(core::PipeCommand::PIPE_CMD_RECEIVER_STATE, 0);
    const auto frame = device->readFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->first, core::BT_MSG_RECEIVER_ADDRESS);
    EXPECT_EQ(frame->second, core::Bytes(core::PeerAddressRecord::kSize, 0));
}

}  // namespace

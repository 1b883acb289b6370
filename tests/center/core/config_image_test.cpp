#include "center/core/config_image.hpp"

#include "tests/support/temp_dir.hpp"
#include "universe/host/config_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using namespace Velmar::Center;

const core::RadioAddress kRadio{0x66, 0x55, 0x44, 0x33, 0x22, 0x11};

class ConfigImageTest : public ::testing::Test {
protected:
    ConfigImageTest() : root_(temp_.path()), engine_files_(root_, [this] { return radio_; }, [](std::uint16_t) { return true; }) {}

    // The engine program makes its files as it does at every start.
    void engineStarts() {
        std::uint8_t mode = 0;
        ASSERT_EQ(engine_files_.PrepareConfigAndGetMode(mode), 0);
    }
    std::filesystem::path peerPath() const { return temp_.path() / "ProgramData/Dorvex/Velmar/Velmar_11_22_33_44_55_66.Cfg"; }
    void patchPeerFile(std::size_t offset, const core::Bytes& bytes) {
        std::fstream file(peerPath(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(offset));
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    tests::TempDir temp_;
    platform::Root root_;
    core::RadioAddress radio_ = kRadio;
    Velmar::Host::ConfigFiles engine_files_;
};

TEST_F(ConfigImageTest, ReadsWhatTheEngineProgramWroteWhileItHoldsTheFiles) {
    engineStarts();
    Velmar::Host::ServerConfig engine;
    ASSERT_EQ(engine_files_.ReadServerConfig(engine), 0);  // the engine keeps both files open
    core::DeviceSlotRecord slot;
    slot.present = 1;
    slot.address = {1, 2, 3, 4, 5, 6};
    slot.width = 2560;
    slot.height = 1600;
    slot.device_type = 0xC1;
    slot.position = 2;
    slot.pointer_speed = 9;
    slot.sharing_policy = 4;
    ASSERT_EQ(Velmar::Host::WriteDeviceSlotRecord(engine.peer_file, 2, slot), 0);
    core::PeerAddressBlock data;
    data.peer_port = 4242;
    data.option = 1;
    ASSERT_EQ(Velmar::Host::WriteDeviceSlotData(engine.peer_file, 2, data), 0);
    core::KnownServerRecord server;
    server.address = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
    server.peer.peer_port = 555;
    ASSERT_EQ(Velmar::Host::WriteKnownServerRecord(engine.peer_file, 3, server), 0);
    Velmar::Host::ClientConfig client;
    client.peer_file = std::move(engine.peer_file);
    ASSERT_EQ(Velmar::Host::WriteCurrentServerAddress(client, server.address), 0);
    ASSERT_EQ(Velmar::Host::WriteKnownServerList(client, {server.address, {0xB1, 0, 0, 0, 0, 0}}), 0);

    ConfigImage image;
    ASSERT_EQ(ReadConfigFiles(root_, image), 0);
    EXPECT_EQ(image.radio, kRadio);
    EXPECT_EQ(image.mode, 0);
    EXPECT_TRUE(image.operation_enabled);
    EXPECT_TRUE(image.mouse_hotkey_enabled);
    EXPECT_EQ(image.second_modifier, 3);
    EXPECT_EQ(image.present_count, 1u);
    const auto& device = image.devices[2];
    EXPECT_TRUE(device.present);
    EXPECT_EQ(device.screen_width, 2560);
    EXPECT_EQ(device.deviceType(), 0xC1);
    EXPECT_EQ(device.position, 2);
    EXPECT_EQ(device.pointer_speed, 9);
    EXPECT_EQ(device.policy, 4);
    EXPECT_EQ(core::loadLe16(image.device_data[2].data() + 48), 4242);
    EXPECT_EQ(image.current_server, 0xA6A5A4A3A2A1u);
    EXPECT_EQ(image.known_servers[1], 0xB1u);
    EXPECT_EQ(image.current_server_index, 3);
    EXPECT_EQ(core::loadLe16(image.current_server_record.data() + 8 + 48), 555);
    EXPECT_EQ(image.active_position, 255);
}

TEST_F(ConfigImageTest, WithoutARadioThereAreNoDevices) {
    radio_ = {};
    engineStarts();
    ConfigImage image;
    image.present_count = 7;  // a full read starts from zero
    EXPECT_EQ(ReadConfigFiles(root_, image), 0);
    EXPECT_EQ(image.present_count, 0u);
    EXPECT_EQ(image.known_servers[0], 0u);
}

TEST_F(ConfigImageTest, FileRulesForRecordsAndTheServerList) {
    engineStarts();
    // Slot 0: byte 0 set but no address; slot 1: portrait stored as 2.
    core::Bytes slot0(43, 0);
    slot0[0] = 1;
    patchPeerFile(0, slot0);
    core::DeviceSlotRecord slot1;
    slot1.present = 1;
    slot1.address = {9, 9, 9, 9, 9, 9};
    auto bytes1 = core::serialize(slot1);
    bytes1[12] = 2;
    patchPeerFile(43, core::Bytes(bytes1.begin(), bytes1.end()));
    // Known servers: the second group is empty, the third is not.
    core::Bytes block(74, 0);
    block[6] = 0x21;
    block[18] = 0x31;
    patchPeerFile(594, block);

    ConfigImage image;
    ASSERT_EQ(ReadConfigFiles(root_, image), 0);
    EXPECT_FALSE(image.devices[0].present);
    EXPECT_TRUE(image.devices[1].present);
    EXPECT_TRUE(image.devices[1].portrait);
    EXPECT_EQ(image.known_servers[0], 0x21u);
    EXPECT_EQ(image.known_servers[1], 0u);
    EXPECT_EQ(image.known_servers[2], 0u);
}

TEST_F(ConfigImageTest, AFileCutInsideTheDataRecordsFailsButKeepsTheDevices) {
    engineStarts();
    core::DeviceSlotRecord slot;
    slot.present = 1;
    slot.address = {7, 7, 7, 7, 7, 7};
    const auto bytes = core::serialize(slot);
    patchPeerFile(5 * 43, core::Bytes(bytes.begin(), bytes.end()));
    std::filesystem::resize_file(peerPath(), 300);
    ConfigImage image;
    EXPECT_EQ(ReadConfigFiles(root_, image), -1);
    EXPECT_TRUE(image.devices[5].present);
}

TEST_F(ConfigImageTest, ReloadingOneSlotFollowsTheFile) {
    engineStarts();
    ConfigImage image;
    ASSERT_EQ(ReadConfigFiles(root_, image), 0);
    EXPECT_EQ(ReloadDeviceSlot(root_, image, 4), 0);
    EXPECT_FALSE(image.devices[4].present);

    core::DeviceSlotRecord slot;
    slot.present = 1;
    slot.address = {4, 4, 4, 4, 4, 4};
    const auto bytes = core::serialize(slot);
    patchPeerFile(4 * 43, core::Bytes(bytes.begin(), bytes.end()));
    patchPeerFile(258 + 4 * 56, core::Bytes(56, 0xEE));
    EXPECT_EQ(ReloadDeviceSlot(root_, image, 4), 1);
    EXPECT_EQ(image.present_count, 1u);
    EXPECT_EQ(image.device_data[4][0], 0xEE);
    EXPECT_EQ(ReloadDeviceSlot(root_, image, 6), -1);
}

}  // namespace

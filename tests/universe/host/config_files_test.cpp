#include "universe/host/config_files.hpp"

#include "platform/file.hpp"
#include "tests/support/temp_dir.hpp"

#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using Velmar::Host::ConfigFiles;

core::Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return core::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const core::Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class ConfigFilesTest : public ::testing::Test {
protected:
    std::filesystem::path velmarDir() const { return temp_.path() / "ProgramData" / "Dorvex" / "Velmar"; }
    std::filesystem::path mainPath() const { return velmarDir() / "Velmar.Cfg"; }
    ConfigFiles files() {
        return ConfigFiles(platform::Root(temp_.path()), [this] { return radio_; },
                           [this](std::uint16_t port) { return port_is_free_(port); });
    }
    int prepare(std::uint8_t& mode) { return files().PrepareConfigAndGetMode(mode); }

    tests::TempDir temp_;
    core::RadioAddress radio_{};
    std::function<bool(std::uint16_t)> port_is_free_ = [](std::uint16_t) { return true; };
};

TEST_F(ConfigFilesTest, FreshMachineWithoutRadioGetsDefaultMainFileOnly) {
    std::vector<std::uint16_t> probed;
    port_is_free_ = [&](std::uint16_t port) {
        probed.push_back(port);
        return probed.size() == 3;  // the first two draws are taken
    };
    std::uint8_t mode = 9;
    ASSERT_EQ(prepare(mode), 0);
    EXPECT_EQ(mode, 0);

    const auto bytes = readFile(mainPath());
    ASSERT_EQ(bytes.size(), 37u);
    ASSERT_EQ(probed.size(), 3u);
    const std::uint16_t port = core::loadLe16(bytes.data() + 10);
    EXPECT_EQ(port, probed.back());
    EXPECT_GE(port, 20119);
    EXPECT_LE(port, 65534);
    core::Bytes expected(37, 0);
    expected[8] = 1;   // operation on
    expected[20] = 1;  // mouse hotkey
    expected[22] = 3;  // second modifier Shift
    core::storeLe16(expected.data() + 10, port);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(velmarDir()), {}), 1);
}

TEST_F(ConfigFilesTest, FreshMachineWithRadioCreatesThePerRadioFileAndPurgesPeerCertificates) {
    radio_ = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    const auto cert = velmarDir() / "Cert";
    for (const char* name : {"velmar112233445566000a.pem", "velmar11223344556601.pem", "ca.key", "peer.pem.bak"})
        writeFile(cert / name, {1});
    std::uint8_t mode = 9;
    ASSERT_EQ(prepare(mode), 0);

    const auto main = readFile(mainPath());
    EXPECT_EQ(core::Bytes(main.begin() + 1, main.begin() + 7), core::Bytes(radio_.begin(), radio_.end()));
    const auto peer = readFile(velmarDir() / "Velmar_11_22_33_44_55_66.Cfg");
    ASSERT_EQ(peer.size(), 1308u);
    const auto slot = core::serialize(core::DeviceSlotRecord{});
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(std::equal(slot.begin(), slot.end(), peer.begin() + i * 43)) << "slot " << i;
    EXPECT_TRUE(std::all_of(peer.begin() + 258, peer.end(), [](std::uint8_t b) { return b == 0; }));

    EXPECT_TRUE(std::filesystem::exists(cert / "velmar112233445566000a.pem"));
    EXPECT_FALSE(std::filesystem::exists(cert / "velmar11223344556601.pem"));
    EXPECT_FALSE(std::filesystem::exists(cert / "peer.pem.bak"));  // contains ".pem"
    EXPECT_TRUE(std::filesystem::exists(cert / "ca.key"));
}

TEST_F(ConfigFilesTest, MainFileOfWrongSizeIsReplacedByDefaults) {
    for (std::size_t size : {0u, 36u, 38u}) {
        SCOPED_TRACE(size);
        writeFile(mainPath(), core::Bytes(size, 0x01));
        std::uint8_t mode = 9;
        ASSERT_EQ(prepare(mode), 0);
        EXPECT_EQ(mode, 0);
        const auto bytes = readFile(mainPath());
        ASSERT_EQ(bytes.size(), 37u);
        EXPECT_EQ(bytes[7], 0);
        EXPECT_EQ(bytes[20], 1);
    }
}

TEST_F(ConfigFilesTest, NoFreePortGivesUpWithoutTouchingTheFile) {
    int probes = 0;
    port_is_free_ = [&](std::uint16_t) {
        ++probes;
        return false;
    };
    std::uint8_t mode = 0;
    EXPECT_EQ(prepare(mode), -1);
    EXPECT_EQ(probes, ConfigFiles::kMaxPortDraws);
    EXPECT_FALSE(std::filesystem::exists(mainPath()));
}

TEST_F(ConfigFilesTest, RadioChangeRewritesTheAddressAndRestoresThatRadiosAuthority) {
    struct Case {
        const char* name;
        std::uint8_t stored_mode;
        core::RadioAddress stored;
        bool ca_copied;
    };
    const core::RadioAddress old_radio{1, 2, 3, 4, 5, 6};
    const Case cases[] = {
        {"server with an old radio", 1, old_radio, true},
        {"client with an old radio", 0, old_radio, false},
        {"server without an old radio", 1, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tests::TempDir temp;
        const platform::Root root(temp.path());
        const auto dir = temp.path() / "ProgramData" / "Dorvex" / "Velmar";
        core::MainConfigRecord record;
        record.general.radio = c.stored;
        record.general.mode = c.stored_mode;
        record.general.port = 30000;
        const auto original = core::serialize(record);
        writeFile(dir / "Velmar.Cfg", core::Bytes(original.begin(), original.end()));
        writeFile(dir / "Cert" / "CA" / "aabbccddeeff.key", {'K'});
        writeFile(dir / "Cert" / "CA" / "aabbccddeeff.crt", {'C'});
        writeFile(dir / "Cert" / "CA" / "ca.key", {'o'});

        const core::RadioAddress new_radio{0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA};
        ConfigFiles files(root, [&] { return new_radio; }, [](std::uint16_t) { return true; });
        std::uint8_t mode = 9;
        ASSERT_EQ(files.PrepareConfigAndGetMode(mode), 0);
        EXPECT_EQ(mode, c.stored_mode);
        const auto bytes = readFile(dir / "Velmar.Cfg");
        auto expected = core::Bytes(original.begin(), original.end());
        std::copy(new_radio.begin(), new_radio.end(), expected.begin() + 1);
        EXPECT_EQ(bytes, expected);
        EXPECT_EQ(readFile(dir / "Cert" / "CA" / "ca.key"), c.ca_copied ? core::Bytes{'K'} : core::Bytes{'o'});
        EXPECT_EQ(std::filesystem::exists(dir / "Cert" / "CA" / "ca.crt"), c.ca_copied);
        EXPECT_EQ(std::filesystem::file_size(dir / "Velmar_AA_BB_CC_DD_EE_FF.Cfg"), 1308u);
    }
}

TEST_F(ConfigFilesTest, RemovedRadioLeavesEverythingAlone) {
    core::MainConfigRecord record;
    record.general.radio = {1, 2, 3, 4, 5, 6};
    record.general.mode = 1;
    const auto original = core::serialize(record);
    writeFile(mainPath(), core::Bytes(original.begin(), original.end()));
    std::uint8_t mode = 9;
    ASSERT_EQ(prepare(mode), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(readFile(mainPath()), core::Bytes(original.begin(), original.end()));
    EXPECT_FALSE(std::filesystem::exists(velmarDir() / "Velmar_06_05_04_03_02_01.Cfg"));
}

TEST_F(ConfigFilesTest, PerRadioFileOfWrongSizeIsReplaced) {
    radio_ = {1, 2, 3, 4, 5, 6};
    writeFile(velmarDir() / "Velmar_06_05_04_03_02_01.Cfg", core::Bytes(1307, 0x77));
    std::uint8_t mode = 9;
    ASSERT_EQ(prepare(mode), 0);
    const auto peer = readFile(velmarDir() / "Velmar_06_05_04_03_02_01.Cfg");
    ASSERT_EQ(peer.size(), 1308u);
    EXPECT_EQ(peer[17], 255);
}

TEST(HotkeyMasks, FollowTheModifierCodes) {
    struct Case {
        std::uint8_t first, second;
        Velmar::Host::HotkeyMasks masks;
    };
    const Case cases[] = {
        {0, 3, {0x11, 0x21, 0x22}},  // Ctrl + Shift, the defaults
        {2, 1, {0x88, 0x48, 0x44}},  // Windows then Alt
        {1, 0, {0x44, 0x14, 0x11}},
        {3, 2, {0x22, 0x82, 0x88}},
        {9, 9, {0x11, 0x21, 0x11}},  // unknown codes fall back to Ctrl and Shift
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.first) << "," << int(c.second));
        core::HotkeySettingsBlock block;
        block.first_modifier = c.first;
        block.second_modifier = c.second;
        EXPECT_EQ(Velmar::Host::ComputeHotkeyMasks(block), c.masks);
    }
}

// A per-radio file with three slots: slot 0 right, slot 2 left, slot 4 right again (a duplicate
// claim), slot 5 at an invalid place.
class EngineReaderTest : public ConfigFilesTest {
protected:
    void SetUp() override {
        radio_ = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
        std::uint8_t mode = 0;
        ASSERT_EQ(prepare(mode), 0);
        peer_path_ = velmarDir() / "Velmar_60_50_40_30_20_10.Cfg";
        auto bytes = readFile(peer_path_);
        auto place = [&](int slot, std::uint8_t position, std::uint8_t first_address_byte) {
            core::DeviceSlotRecord record;
            record.present = 1;
            record.address = {first_address_byte, 0, 0, 0, 0, 0x77};
            record.index = static_cast<std::uint8_t>(slot);
            record.position = position;
            record.width = 800;
            const auto encoded = core::serialize(record);
            std::copy(encoded.begin(), encoded.end(), bytes.begin() + slot * 43);
        };
        place(0, 1, 0xA0);
        place(2, 0, 0xA2);
        place(4, 1, 0xA4);
        place(5, 7, 0xA5);
        bytes[258 + 2 * 56 + 51] = 1;  // slot 2's data record in use
        bytes[594] = 0x5E;               // current server
        bytes[594 + 6] = 0x5E;           // known servers: first and third entries
        bytes[594 + 18] = 0x5F;
        bytes[668 + 64 + 8 + 48] = 0x99;  // known-server record 1: peer port low byte
        writeFile(peer_path_, bytes);
    }
    std::filesystem::path peer_path_;
};

TEST_F(EngineReaderTest, ServerReaderDecodesSlotsAndGivesEachPlaceOneChannel) {
    Velmar::Host::ServerConfig config;
    ASSERT_EQ(files().ReadServerConfig(config), 0);
    EXPECT_TRUE(config.main_file.isOpen());
    EXPECT_TRUE(config.peer_file.isOpen());
    EXPECT_EQ(config.masks, (Velmar::Host::HotkeyMasks{0x11, 0x21, 0x22}));
    EXPECT_EQ(config.slots[0].position.load(), 1);
    EXPECT_EQ(config.slots[0].width, 800);
    EXPECT_TRUE(config.slots[0].present);
    EXPECT_EQ(config.identity[2].load(), 0x0002'7700'0000'00A2u);
    EXPECT_EQ(config.position_slot, (std::array<int, 4>{2, 0, -1, -1}));
    EXPECT_EQ(config.slot_channel, (std::array<int, 6>{0, -1, 1, -1, -1, -1}));
    EXPECT_EQ(config.position_channel, (std::array<int, 4>{1, 0, -1, -1}));
    EXPECT_EQ(config.slots[4].position.load(), 255);  // lost its duplicate claim
    EXPECT_EQ(config.slots[5].position.load(), 7);    // kept as stored, but no place and no channel
    EXPECT_EQ(config.slot_data[2].option, 1);
}

TEST_F(EngineReaderTest, ClientReaderTakesKnownServersAndTheHotkeyBlock) {
    Velmar::Host::ClientConfig config;
    ASSERT_EQ(files().ReadClientConfig(config), 0);
    EXPECT_EQ(config.current_server[0], 0x5E);
    ASSERT_EQ(config.known_servers.size(), 2u);
    EXPECT_EQ(config.known_servers[1][0], 0x5F);
    EXPECT_EQ(config.known_server_records[1].peer.peer_port, 0x99);
    EXPECT_EQ(config.hotkeys.second_modifier, 3);
}

TEST_F(EngineReaderTest, ReadersFailOnATruncatedPerRadioFile) {
    auto bytes = readFile(peer_path_);
    bytes.resize(600);
    writeFile(peer_path_, bytes);
    Velmar::Host::ClientConfig client;
    EXPECT_EQ(files().ReadClientConfig(client), -1);
    bytes.resize(100);
    writeFile(peer_path_, bytes);
    Velmar::Host::ServerConfig server;
    EXPECT_EQ(files().ReadServerConfig(server), -1);
}

TEST_F(EngineReaderTest, AnotherWriterMakesTheReaderFail) {
    using platform::File;
    auto holder = File::open(mainPath(), File::Access::readWrite, File::Share::read, File::Disposition::openExisting);
    ASSERT_TRUE(holder);
    Velmar::Host::ServerConfig config;
    EXPECT_EQ(files().ReadServerConfig(config), -1);
}

TEST_F(EngineReaderTest, WritersReplaceExactlyTheirRecord) {
    Velmar::Host::ClientConfig config;
    ASSERT_EQ(files().ReadClientConfig(config), 0);
    const auto before = readFile(peer_path_);

    core::DeviceSlotRecord slot;
    slot.present = 1;
    slot.address = {9, 9, 9, 9, 9, 9};
    ASSERT_EQ(Velmar::Host::WriteDeviceSlotRecord(config.peer_file, 3, slot), 0);
    core::PeerAddressBlock data;
    data.peer_port = 0x1234;
    ASSERT_EQ(Velmar::Host::WriteDeviceSlotData(config.peer_file, 1, data), 0);
    core::KnownServerRecord server;
    server.address = {7, 7, 7, 7, 7, 7};
    ASSERT_EQ(Velmar::Host::WriteKnownServerRecord(config.peer_file, 9, server), 0);
    ASSERT_EQ(Velmar::Host::WriteCurrentServerAddress(config, {0xC1, 2, 3, 4, 5, 6}), 0);
    ASSERT_EQ(Velmar::Host::WriteKnownServerList(config, {{0xD1, 0, 0, 0, 0, 1}}), 0);

    auto expected = before;
    const auto s = core::serialize(slot);
    std::copy(s.begin(), s.end(), expected.begin() + 3 * 43);
    const auto d = core::serialize(data);
    std::copy(d.begin(), d.end(), expected.begin() + 258 + 56);
    const auto k = core::serialize(server);
    std::copy(k.begin(), k.end(), expected.begin() + 668 + 9 * 64);
    core::KnownServerBlock block;
    block.current = {0xC1, 2, 3, 4, 5, 6};
    block.known = {{0xD1, 0, 0, 0, 0, 1}};
    const auto b = core::serialize(block);
    std::copy(b.begin(), b.end(), expected.begin() + 594);
    EXPECT_EQ(readFile(peer_path_), expected);

    core::GeneralSettingsBlock general = config.general;
    general.mode = 1;
    ASSERT_EQ(Velmar::Host::WriteGeneralSettingsBlock(config, general), 0);
    core::HotkeySettingsBlock hotkeys = config.hotkeys;
    hotkeys.ca_issued = 1;
    ASSERT_EQ(Velmar::Host::WriteHotkeySettingsBlock(config, hotkeys), 0);
    const auto main = readFile(mainPath());
    EXPECT_EQ(main[7], 1);
    EXPECT_EQ(main[26], 1);

    EXPECT_EQ(Velmar::Host::WriteDeviceSlotRecord(config.peer_file, 6, slot), -1);
    config.peer_file.close();
    EXPECT_EQ(Velmar::Host::WriteDeviceSlotRecord(config.peer_file, 0, slot), -1);
    EXPECT_EQ(Velmar::Host::WriteCurrentServerAddress(config, {}), -1);
}

TEST_F(EngineReaderTest, SettingASlotAddressResetsItAndRewritesItsRecordOnTheFileStrand) {
    Velmar::Host::ServerConfig config;
    ASSERT_EQ(files().ReadServerConfig(config), 0);
    asio::io_context io;
    auto strand = asio::make_strand(io);
    const core::RadioAddress address{1, 2, 3, 4, 5, 6};
    Velmar::Host::SetServerSlotAddress(config, strand, 0, address);
    EXPECT_EQ(config.slots[0].position.load(), 255);
    EXPECT_EQ(config.slots[0].width, 0);
    EXPECT_EQ(config.slots[0].pointer_speed, 6);
    EXPECT_EQ(config.identity[0].load(), 0x00FF'0605'0403'0201u);
    io.run();
    core::DeviceSlotRecord expected;
    expected.present = 1;
    expected.address = address;
    const auto encoded = core::serialize(expected);
    const auto bytes = readFile(peer_path_);
    EXPECT_TRUE(std::equal(encoded.begin(), encoded.end(), bytes.begin()));

    Velmar::Host::SetServerSlotAddress(config, strand, 2, {});
    io.restart();
    io.run();
    EXPECT_FALSE(config.slots[2].present);
    EXPECT_EQ(readFile(peer_path_)[2 * 43], 0);
}

}  // namespace

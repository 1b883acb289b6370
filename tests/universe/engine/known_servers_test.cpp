#include "universe/engine/known_servers.hpp"

#include "core/peer_config_file.hpp"
#include "core/peer_host_name.hpp"
#include "platform/sim/simulated_bluetooth.hpp"
#include "tests/support/temp_dir.hpp"

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using core::RadioAddress;
using Velmar::Kvm::KnownServers;
using Velmar::Kvm::PairedDevices;

constexpr RadioAddress kClientRadio{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};

RadioAddress serverPc(std::uint8_t n) { return {n, 0x00, 0x00, 0x00, 0xEE, 0xC0}; }

std::string serverPcHost(std::uint8_t n) { return core::FormatPeerHostName(serverPc(n), core::kServerHostIndex); }

// What the steps asked of the engine around them, in order.
class RecordingLinks : public Velmar::Kvm::KnownServerLinks {
public:
    void StopServerLinks() override { calls.push_back("stop"); }
    void SelectServerLinks(const RadioAddress& s, bool connect) override {
        calls.push_back((connect ? "connect " : "select ") + core::addressHex(s, false));
    }
    void RestartBluetoothClient() override { calls.push_back("restart bluetooth"); }
    void EnableBluetoothIncoming() override { calls.push_back("enable bluetooth"); }
    void RemoveServerCertificates(const RadioAddress& s, std::size_t index) override {
        calls.push_back("certificates " + core::addressHex(s, false) + " " + std::to_string(index));
    }
    void RemoveHostsEntry(const std::string& host_name) override { calls.push_back("hosts " + host_name); }
    void ReportServerList(const RadioAddress& current, const std::vector<RadioAddress>& list) override {
        reports.push_back(Velmar::Kvm::ServerListPayload(current, list));
    }

    std::vector<std::string> calls;
    std::vector<core::Bytes> reports;
};

// The known servers over a client PC's open per-radio file; the strands' jobs run when the test
// drains the io context, so the file shows every step's writes.
class KnownServersTest : public ::testing::Test {
protected:
    void SetUp() override { newPeerFile(); }

    // An empty per-radio file, open as the engine holds it; each case of a table starts on one.
    void newPeerFile() {
        config_.peer_file.close();
        core::Bytes peer(core::PeerConfigFile::kSize, 0);
        for (core::DeviceSlot slot = 0; slot < core::kDeviceSlotCount; ++slot) {
            const auto empty = core::serialize(core::DeviceSlotRecord{});
            std::copy(empty.begin(), empty.end(), peer.begin() + core::PeerConfigFile::slotOffset(slot));
        }
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(peer.data()), static_cast<std::streamsize>(peer.size()));
        auto file = platform::File::open(path_, platform::File::Access::readWrite, platform::File::Share::read,
                                         platform::File::Disposition::openExisting);
        ASSERT_TRUE(file);
        config_.peer_file = std::move(*file);
    }

    // The stored state a run starts with: the list, its records in order from record 0 and the
    // current server, all as the file and the engine's copy hold them.
    void store(const std::vector<RadioAddress>& list, const RadioAddress& current) {
        config_.known_servers = list;
        config_.current_server = current;
        core::KnownServerBlock block{current, list};
        config_.known_server_block_image = core::serialize(block);
        for (std::size_t i = 0; i < list.size(); ++i) config_.known_server_records[i].address = list[i];
    }

    KnownServers& servers() {
        if (!servers_) servers_ = std::make_unique<KnownServers>(config_, links_, record_strand_, file_strand_);
        return *servers_;
    }

    void drain() {
        io_.restart();
        io_.run();
    }

    core::Bytes fileBytes(std::size_t offset, std::size_t length) const {
        std::ifstream in(path_, std::ios::binary);
        core::Bytes bytes(length);
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
        return bytes;
    }
    // The block at 594 as written: current, then the list.
    core::KnownServerBlock storedBlock() const {
        const auto bytes = fileBytes(core::PeerConfigFile::kKnownServerBlockOffset, core::KnownServerBlock::kSize);
        core::KnownServerBlock block;
        std::copy_n(bytes.begin(), 6, block.current.begin());
        for (std::size_t i = 0; i < core::KnownServerBlock::kListCapacity; ++i) {
            RadioAddress entry;
            std::copy_n(bytes.begin() + 6 + static_cast<std::ptrdiff_t>(i * 6), 6, entry.begin());
            if (!core::isZero(entry)) block.known.push_back(entry);
        }
        return block;
    }
    // A record at 668 + 64 × index taken for a server: its address and 58 zero bytes.
    static core::Bytes takenRecord(const RadioAddress& address) {
        core::Bytes bytes(core::KnownServerRecord::kSize, 0);
        std::copy(address.begin(), address.end(), bytes.begin());
        return bytes;
    }
    core::Bytes storedRecord(std::size_t index) const {
        return fileBytes(core::PeerConfigFile::knownServerRecordOffset(index), core::KnownServerRecord::kSize);
    }

    tests::TempDir dir_;
    std::filesystem::path path_ = dir_.path() / "peer.cfg";
    Velmar::Host::ClientConfig config_;
    RecordingLinks links_;
    asio::io_context io_;
    asio::strand<asio::io_context::executor_type> record_strand_{io_.get_executor()};
    asio::strand<asio::io_context::executor_type> file_strand_{io_.get_executor()};
    std::unique_ptr<KnownServers> servers_;
};

TEST_F(KnownServersTest, PairedDevicesOfferingBothServiceClassesAreTheServers) {
    platform::Root root(dir_.path() / "root");
    platform::sim::SimulatedBluetooth world(root, dir_.path() / "air");
    ASSERT_TRUE(world.setRadio(platform::BluetoothRadio{kClientRadio, "PC", 0}));
    const struct {
        RadioAddress address;
        std::vector<std::string> classes;
    } devices[] = {
        {serverPc(1), {Velmar::Kvm::kServerHidServiceClass, Velmar::Kvm::kServerRfcommServiceClass}},
        {serverPc(2), {Velmar::Kvm::kServerHidServiceClass}},  // a keyboard
        {serverPc(3), {Velmar::Kvm::kServerRfcommServiceClass}},
        {serverPc(4), {Velmar::Kvm::kServerRfcommServiceClass, Velmar::Kvm::kServerHidServiceClass}},
    };
    for (const auto& device : devices) {
        platform::BluetoothDeviceInfo info;
        info.address = device.address;
        info.name = "device";
        info.service_classes = device.classes;
        ASSERT_TRUE(world.pair(info));
    }
    const auto found = Velmar::Kvm::EnumeratePairedServers(world, kClientRadio);
    ASSERT_TRUE(found);
    auto paired = found->paired;
    std::sort(paired.begin(), paired.end());
    EXPECT_EQ(paired, (std::vector{serverPc(1), serverPc(2), serverPc(3), serverPc(4)}));
    auto servers = found->servers;
    std::sort(servers.begin(), servers.end());
    EXPECT_EQ(servers, (std::vector{serverPc(1), serverPc(4)}));
    // The system leaves the session service of a server PC to this program, and only of one.
    for (std::uint8_t device = 1; device <= 4; ++device)
        EXPECT_EQ(world.disabledServices(serverPc(device)).size(), device == 1 || device == 4 ? 1u : 0u) << int(device);

    // Pairings of another radio say nothing about this one's.
    EXPECT_FALSE(Velmar::Kvm::EnumeratePairedServers(world, serverPc(9)));
    ASSERT_TRUE(world.setRadio(std::nullopt));
    EXPECT_FALSE(Velmar::Kvm::EnumeratePairedServers(world, kClientRadio));
}

TEST_F(KnownServersTest, StartKeepsThePairedStoredServersThenAddsTheNewOnes) {
    const struct Case {
        const char* name;
        std::vector<RadioAddress> stored;
        RadioAddress current;
        std::optional<PairedDevices> paired;
        std::vector<RadioAddress> list;
        RadioAddress expected_current;
    } cases[] = {
        {"unchanged", {serverPc(1), serverPc(2)}, serverPc(2),
         PairedDevices{{serverPc(2), serverPc(1)}, {serverPc(2), serverPc(1)}}, {serverPc(1), serverPc(2)}, serverPc(2)},
        {"new server appended", {serverPc(1)}, serverPc(1), PairedDevices{{serverPc(1), serverPc(3)}, {serverPc(3)}},
         {serverPc(1), serverPc(3)}, serverPc(1)},
        {"current unpaired: the first one left", {serverPc(1), serverPc(2)}, serverPc(1),
         PairedDevices{{serverPc(2)}, {}}, {serverPc(2)}, serverPc(2)},
        {"nothing paired", {serverPc(1)}, serverPc(1), PairedDevices{}, {}, RadioAddress{}},
        {"first pairing", {}, RadioAddress{}, PairedDevices{{serverPc(5), serverPc(6)}, {serverPc(5), serverPc(6)}},
         {serverPc(5), serverPc(6)}, serverPc(5)},
        {"radio not read: the stored list", {serverPc(1), serverPc(2)}, serverPc(2), std::nullopt,
         {serverPc(1), serverPc(2)}, serverPc(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        newPeerFile();
        config_.known_server_records = {};
        store(c.stored, c.current);
        servers_.reset();
        links_ = {};
        servers().Reconcile(c.paired);
        drain();
        EXPECT_EQ(config_.known_servers, c.list);
        EXPECT_EQ(config_.current_server, c.expected_current);
        EXPECT_EQ(servers().hasServer(), !c.list.empty());
        if (c.list != c.stored || c.expected_current != c.current) {
            EXPECT_EQ(storedBlock(), (core::KnownServerBlock{c.expected_current, c.list}));
        }
        // Every listed server has a record; the others lost theirs.
        std::vector<RadioAddress> recorded;
        for (const auto& record : config_.known_server_records)
            if (!core::isZero(record.address)) recorded.push_back(record.address);
        std::sort(recorded.begin(), recorded.end());
        auto listed = c.list;
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(recorded, listed);
        const std::string selected = "select " + core::addressHex(c.expected_current, false);
        EXPECT_EQ(std::count(links_.calls.begin(), links_.calls.end(), selected), c.list.empty() ? 0 : 1);
    }
}

TEST_F(KnownServersTest, AForgottenServersRecordCertificatesAndHostsLineGo) {
    store({serverPc(1), serverPc(2)}, serverPc(1));
    servers().Reconcile(PairedDevices{{serverPc(2)}, {serverPc(2)}});
    drain();
    EXPECT_EQ(storedRecord(0), core::Bytes(core::KnownServerRecord::kSize, 0));
    EXPECT_EQ(config_.known_server_records[0], core::KnownServerRecord{});
    EXPECT_EQ(links_.calls, (std::vector<std::string>{"select " + core::addressHex(serverPc(2), false),
                                                      "certificates " + core::addressHex(serverPc(1), false) + " 0",
                                                      "hosts " + serverPcHost(1)}));
    // The server kept its record: the one index of its relation is 1, not its place in the list.
    EXPECT_EQ(servers().currentIndex(), 1);
}

TEST_F(KnownServersTest, AServerThatIsAlsoAPresentDeviceSlotIsNotListed) {
    config_.slots[3].present = true;
    config_.slots[3].address = serverPc(2);
    store({}, RadioAddress{});
    servers().Reconcile(PairedDevices{{serverPc(1), serverPc(2)}, {serverPc(1), serverPc(2)}});
    drain();
    EXPECT_EQ(config_.known_servers, std::vector{serverPc(1)});

    servers().OnPairingChanged(PairedDevices{{serverPc(1), serverPc(2), serverPc(3)}, {serverPc(1), serverPc(2), serverPc(3)}});
    drain();
    EXPECT_EQ(config_.known_servers, (std::vector{serverPc(1), serverPc(3)}));
}

TEST_F(KnownServersTest, PairingTheFirstServerMakesItCurrentAndReportsTheList) {
    store({}, RadioAddress{});
    servers().OnPairingChanged(PairedDevices{{serverPc(7), serverPc(1)}, {serverPc(1)}});
    drain();
    EXPECT_EQ(storedBlock(), (core::KnownServerBlock{serverPc(1), {serverPc(1)}}));
    EXPECT_EQ(storedRecord(0), takenRecord(serverPc(1)));
    EXPECT_TRUE(servers().hasServer());
    EXPECT_EQ(servers().currentIndex(), 0);
    EXPECT_EQ(links_.calls,
              (std::vector<std::string>{"enable bluetooth", "connect " + core::addressHex(serverPc(1), false)}));
    const core::Bytes report = Velmar::Kvm::ServerListPayload(serverPc(1), {serverPc(1)});
    EXPECT_EQ(links_.reports, std::vector<core::Bytes>{report});

    // A second one is listed, the current one stays.
    links_ = {};
    servers().OnPairingChanged(PairedDevices{{serverPc(7), serverPc(1), serverPc(2)}, {serverPc(1), serverPc(2)}});
    drain();
    EXPECT_EQ(storedBlock(), (core::KnownServerBlock{serverPc(1), {serverPc(1), serverPc(2)}}));
    EXPECT_EQ(storedRecord(1), takenRecord(serverPc(2)));
    EXPECT_TRUE(links_.calls.empty());
    EXPECT_EQ(links_.reports.size(), 1u);
}

TEST_F(KnownServersTest, UnpairingTheCurrentServerSelectsTheNextThenNone) {
    store({serverPc(1), serverPc(2)}, serverPc(1));
    servers().OnPairingChanged(PairedDevices{{serverPc(2)}, {serverPc(2)}});
    drain();
    EXPECT_EQ(storedBlock(), (core::KnownServerBlock{serverPc(2), {serverPc(2)}}));
    EXPECT_EQ(storedRecord(0), core::Bytes(core::KnownServerRecord::kSize, 0));
    EXPECT_EQ(servers().currentServer(), serverPc(2));
    EXPECT_EQ(servers().currentIndex(), 1);
    EXPECT_EQ(links_.calls, (std::vector<std::string>{"stop", "connect " + core::addressHex(serverPc(2), false),
                                                      "restart bluetooth",
                                                      "certificates " + core::addressHex(serverPc(1), false) + " 0",
                                                      "hosts " + serverPcHost(1)}));
    EXPECT_EQ(links_.reports, std::vector<core::Bytes>{Velmar::Kvm::ServerListPayload(serverPc(2), {serverPc(2)})});

    links_ = {};
    servers().OnPairingChanged(PairedDevices{});
    drain();
    EXPECT_EQ(storedBlock(), core::KnownServerBlock{});
    EXPECT_FALSE(servers().hasServer());
    EXPECT_EQ(servers().currentServer(), RadioAddress{});
    EXPECT_EQ(servers().currentIndex(), KnownServers::kNoIndex);
    EXPECT_EQ(links_.calls, (std::vector<std::string>{"stop", "restart bluetooth",
                                                      "certificates " + core::addressHex(serverPc(2), false) + " 1",
                                                      "hosts " + serverPcHost(2)}));
}

TEST_F(KnownServersTest, AnEleventhServerIsIgnored) {
    std::vector<RadioAddress> ten;
    for (std::uint8_t n = 1; n <= 10; ++n) ten.push_back(serverPc(n));
    store(ten, serverPc(4));
    const auto block_before = fileBytes(core::PeerConfigFile::kKnownServerBlockOffset, core::KnownServerBlock::kSize);
    auto paired = ten;
    paired.push_back(serverPc(11));
    servers().OnPairingChanged(PairedDevices{paired, paired});
    drain();
    EXPECT_EQ(config_.known_servers, ten);
    EXPECT_EQ(fileBytes(core::PeerConfigFile::kKnownServerBlockOffset, core::KnownServerBlock::kSize), block_before);
    EXPECT_TRUE(links_.calls.empty());
    EXPECT_EQ(links_.reports, std::vector<core::Bytes>{Velmar::Kvm::ServerListPayload(serverPc(4), ten)});

    // At the start too: the list is cut at ten.
    servers().Reconcile(PairedDevices{paired, paired});
    drain();
    EXPECT_EQ(config_.known_servers, ten);
}

TEST_F(KnownServersTest, SelectingChangesTheCurrentServerOnlyToAnotherListedOne) {
    store({serverPc(1), serverPc(2)}, serverPc(1));
    EXPECT_FALSE(servers().Select(serverPc(1)));
    EXPECT_FALSE(servers().Select(serverPc(3)));
    drain();
    EXPECT_TRUE(links_.calls.empty());

    EXPECT_TRUE(servers().Select(serverPc(2)));
    drain();
    EXPECT_EQ(storedBlock().current, serverPc(2));
    EXPECT_EQ(config_.known_servers, (std::vector{serverPc(1), serverPc(2)}));
    EXPECT_EQ(servers().currentIndex(), 1);
    EXPECT_EQ(links_.calls, (std::vector<std::string>{"stop", "restart bluetooth",
                                                      "connect " + core::addressHex(serverPc(2), false)}));
}

TEST_F(KnownServersTest, UnpairedDeviceSlotsAreClearedWithTheirHostsLines) {
    const RadioAddress paired_device{0xA1, 0, 0, 0, 0, 0xA1};
    const RadioAddress gone{0xB2, 0, 0, 0, 0, 0xB2};
    const struct Case {
        const char* name;
        bool present;
        RadioAddress address;
        std::uint8_t host_index;
        bool cleared;
        bool hosts_line;
    } cases[] = {
        {"present without address", true, RadioAddress{}, 0, true, false},
        {"present and paired", true, paired_device, 0, false, false},
        {"present, unpaired", true, gone, 3, true, true},
        {"present, unpaired, no name of its own", true, gone, 10, true, false},
        {"absent without address", false, RadioAddress{}, 0, false, false},
        {"absent with an address", false, paired_device, 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        newPeerFile();
        links_ = {};
        store({}, RadioAddress{});
        auto& slot = config_.slots[4];
        slot.present = c.present;
        slot.address = c.address;
        slot.host_name_index = c.host_index;
        config_.slot_data[4].peer_port = 443;
        servers().OnPairingChanged(PairedDevices{{paired_device}, {}});
        drain();
        EXPECT_EQ(core::isZero(slot.address), c.cleared || core::isZero(c.address));
        EXPECT_EQ(config_.slot_data[4].peer_port, c.cleared ? 0 : 443);
        const bool removed = std::find(links_.calls.begin(), links_.calls.end(),
                                       "hosts " + core::FormatPeerHostName(c.address, c.host_index)) != links_.calls.end();
        EXPECT_EQ(removed, c.hosts_line);
        if (c.cleared) {
            const auto record = fileBytes(core::PeerConfigFile::slotOffset(4), core::DeviceSlotRecord::kSize);
            const auto empty = core::serialize(core::DeviceSlotRecord{});
            EXPECT_EQ(record, core::Bytes(empty.begin(), empty.end()));
        }
    }
}

}  // namespace

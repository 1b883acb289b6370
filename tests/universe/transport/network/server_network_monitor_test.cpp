#include "universe/transport/network/server_network_monitor.hpp"

#include "platform/sim/fake_net_info.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/universe/transport/http/fake_https_engine.hpp"
#include "tests/universe/transport/network/monitor_test_addresses.hpp"
#include "universe/transport/http/static_file_connection.hpp"
#include "universe/transport/network/firewall_rules.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <set>

namespace {

using namespace Velmar::Http;
using platform::IfType;
using Block = core::PeerAddressBlock;
using Monitor = ServerNetworkMonitor;

using tests::addressOf;
using tests::v4;
using tests::v6;

constexpr std::uint64_t kEth = (std::uint64_t{6} << 48) | (std::uint64_t{4} << 24);   // index 4
constexpr std::uint64_t kWifi = (std::uint64_t{71} << 48) | (std::uint64_t{5} << 24);  // index 5

// The engine as the monitor sees it: six records, the places, and what was asked of it.
class RecordingEngine : public ServerMonitorEngine {
public:
    bool operationEnabled() const override { return operation; }
    bool radioKnown() const override { return true; }
    std::uint16_t configuredPort() const override { return port; }
    void setConfiguredPort(std::uint16_t p) override { port = p; }
    Block& slotRecord(int slot) override { return records[static_cast<std::size_t>(slot)]; }
    void PostSlotRecordWrite(int slot, const Block& record) override { writes.push_back({slot, record}); }
    void ResendAddresses(int slot) override { resends.push_back(slot); }
    void CheckSmartDeviceShares() override { ++share_checks; }
    void StopBluetoothServer() override { ++bluetooth_stops; }
    void PostCertificateCheck(std::function<void(std::optional<std::filesystem::path>)> then) override {
        ++certificate_checks;
        then(certificate_good ? std::optional<std::filesystem::path>("device.pem") : std::nullopt);
    }
    void SendNetworkChanged() override { ++network_events; }

    bool operation = true;
    bool certificate_good = true;
    std::uint16_t port = 20119;
    std::array<Block, 6> records{};
    std::vector<std::pair<int, Block>> writes;
    std::vector<int> resends;
    int bluetooth_stops = 0;
    int share_checks = 0;
    int certificate_checks = 0;
    int network_events = 0;
};

// A monitor over a real HTTPS server that never gets to listen (its certificate does not exist),
// which is all the monitor's decisions need: its state and its peer tables.
class ServerNetworkMonitorTest : public ::testing::Test {
protected:
    ServerNetworkMonitorTest() {
        net_.setAdapters({{kEth, 4, IfType::ethernet, "veth0", "veth veth0", true, {addressOf("10.0.0.1"), addressOf("fe80::1")}},
                          {kWifi, 5, IfType::ieee80211, "wlan0", "Wi-Fi", true, {addressOf("192.168.1.2")}}});
    }
    ~ServerNetworkMonitorTest() override { server_->Stop(); }

    std::shared_ptr<Server> makeServer() {
        HttpsSettings settings;
        settings.listen_retry = std::chrono::hours(1);
        return Server::create(https_engine_, settings, {1 << 20, temp_.path() / "bodies"},
                              [](ConnectionContext context, ConnBase::TlsStream stream) {
                                  return std::make_shared<StaticFileConnection>(std::move(context), std::move(stream));
                              });
    }
    // A client PC in the slot as an address exchange over the Ethernet adapter leaves it.
    void seedSlot(int slot, const char* peer4, const char* peer6, bool placed = true) {
        auto& record = engine_.records[static_cast<std::size_t>(slot)];
        record.adapter_luid = kEth;
        record.local_ipv4 = v4("10.0.0.1");
        record.local_ipv6 = v6("fe80::1");
        record.peer_ipv4 = v4(peer4);
        record.peer_ipv6 = v6(peer6);
        record.peer_port = 20200;
        record.option = 1;
        if (placed) *std::find(positions_.begin(), positions_.end(), -1) = slot;
    }
    void start() {
        monitor_.PostConstruct(positions_);
        monitor_.PostAddressJob();
        io_.run();
        io_.restart();
        ASSERT_TRUE(monitor_.running());
    }
    std::optional<int> admits(const char* local, const char* remote) const {
        const auto l = addressOf(local), r = addressOf(remote);
        if (l.is_v4()) return FindPeerSlot(server_->CopyIPv4PeerTable(), l.to_v4().to_bytes(), r.to_v4().to_bytes());
        return FindPeerSlot(server_->CopyIPv6PeerTable(), l.to_v6().to_bytes(), r.to_v6().to_bytes());
    }
    std::vector<platform::FirewallRule> peerRules() const {
        std::vector<platform::FirewallRule> found;
        const auto rules = firewall_.list();
        for (const auto& rule : rules.value())
            if (rule.name == kPeerRuleName) found.push_back(rule);
        return found;
    }
    std::string peerRuleAddresses() const {
        const auto rules = peerRules();
        return rules.size() == 1 ? rules[0].remote_addresses : "<" + std::to_string(rules.size()) + " rules>";
    }

    tests::TempDir temp_;
    platform::Firewall firewall_{platform::Root(temp_.path())};
    platform::sim::FakeNetInfo net_;
    tests::FakeHttpsEngine https_engine_{temp_.path()};
    std::shared_ptr<Server> server_ = makeServer();
    RecordingEngine engine_;
    Monitor::Positions positions_{-1, -1, -1, -1};
    asio::io_context io_;
    Monitor monitor_{engine_, io_.get_executor(), server_, &net_, &firewall_};
};

TEST_F(ServerNetworkMonitorTest, StartAdmitsPlacedSlotsOnTheirAdapterAndOpensThePeerRuleToThem) {
    seedSlot(0, "10.0.0.2", "fe80::2");
    seedSlot(1, "10.0.0.3", "::", false);  // not placed: not admitted
    seedSlot(2, "10.0.0.4", "::");
    engine_.records[2].pending = Block::kIpv4Changed;  // its client has not echoed the address yet
    start();
    EXPECT_EQ(server_->state(), Server::State::starting);
    EXPECT_EQ(admits("10.0.0.1", "10.0.0.2"), 0);
    EXPECT_EQ(admits("fe80::1", "fe80::2"), 0);
    EXPECT_FALSE(admits("10.0.0.1", "10.0.0.3"));
    EXPECT_FALSE(admits("10.0.0.1", "10.0.0.4"));
    EXPECT_FALSE(admits("192.168.1.2", "10.0.0.2"));  // only on the chosen adapter's address
    EXPECT_EQ(peerRuleAddresses(), "10.0.0.2,fe80::2");
    EXPECT_EQ(peerRules()[0].local_ports, "20119");
    EXPECT_EQ(monitor_.slotAdapterState(0), Monitor::kAdapterFound);
    EXPECT_TRUE(engine_.writes.empty());  // the stored addresses were the adapter's

    monitor_.PostAddressJob2(true);
    io_.run();
    EXPECT_FALSE(monitor_.running());
    EXPECT_EQ(server_->state(), Server::State::idle);
    EXPECT_TRUE(peerRules().empty());
    EXPECT_EQ(engine_.bluetooth_stops, 1);
}

TEST_F(ServerNetworkMonitorTest, NothingStartsWithoutOperationGoodCertificatesOrAPort) {
    seedSlot(0, "10.0.0.2", "fe80::2");
    struct Case {
        const char* name;
        bool operation, certificate;
        std::uint16_t port;
    };
    for (const auto& c : {Case{"operation off", false, true, 20119}, Case{"bad certificates", true, false, 20119},
                          Case{"port 0", true, true, 0}}) {
        SCOPED_TRACE(c.name);
        engine_.operation = c.operation;
        engine_.certificate_good = c.certificate;
        engine_.port = c.port;
        monitor_.PostAddressJob();
        io_.run();
        io_.restart();
        EXPECT_FALSE(monitor_.running());
        EXPECT_EQ(server_->state(), Server::State::idle);
        EXPECT_TRUE(peerRules().empty());
    }
}

TEST_F(ServerNetworkMonitorTest, AdapterAddressesFoundAtStartAreStoredAndAwaitTheirEcho) {
    seedSlot(0, "10.0.0.2", "fe80::2");
    engine_.records[0].local_ipv4 = v4("10.9.9.9");  // the adapter had another address when last seen
    start();
    ASSERT_EQ(engine_.writes.size(), 1u);
    EXPECT_EQ(engine_.writes[0].second.local_ipv4, v4("10.0.0.1"));
    EXPECT_EQ(engine_.writes[0].second.pending, Block::kIpv4Changed);
    EXPECT_EQ(engine_.resends, std::vector<int>{0});
    EXPECT_FALSE(admits("10.0.0.1", "10.0.0.2"));  // not before the client echoes it
    EXPECT_EQ(admits("fe80::1", "fe80::2"), 0);
    EXPECT_EQ(peerRuleAddresses(), "fe80::2");
}

TEST_F(ServerNetworkMonitorTest, AddressesAnnouncedBeforeTheStartAndNotYetEchoedGoOutAgain) {
    // The listener can start after the client's hello, whose announcement the client could not
    // place yet: without another one the pair would never be admitted.
    seedSlot(0, "10.0.0.2", "fe80::2");
    seedSlot(1, "10.0.0.3", "fe80::3", false);
    engine_.records[0].pending = Block::kIpv4Changed | Block::kIpv6Changed;
    engine_.records[1].pending = Block::kIpv4Changed;
    start();
    EXPECT_TRUE(engine_.writes.empty()) << "nothing changed at this start";
    EXPECT_EQ(engine_.resends, std::vector<int>{0}) << "placed slots only";
    EXPECT_FALSE(admits("10.0.0.1", "10.0.0.2"));
    EXPECT_FALSE(admits("fe80::1", "fe80::2"));
}

TEST_F(ServerNetworkMonitorTest, PortChangeMarksRecordsInUseAndRestartsOnTheNewPort) {
    seedSlot(0, "10.0.0.2", "fe80::2");
    seedSlot(3, "10.0.0.5", "::", false);
    start();
    monitor_.PostPortChange(20119);  // the same port: nothing
    monitor_.PostPortChange(0);
    io_.run();
    io_.restart();
    EXPECT_TRUE(engine_.writes.empty());

    monitor_.PostPortChange(20500);
    io_.run();
    EXPECT_EQ(engine_.port, 20500);
    std::set<int> written;
    for (const auto& [slot, record] : engine_.writes) {
        EXPECT_TRUE(record.pending & Block::kPortChanged);
        written.insert(slot);
    }
    EXPECT_EQ(written, (std::set<int>{0, 3}));  // the records in use only
    EXPECT_EQ(engine_.resends, std::vector<int>{0});
    EXPECT_EQ(engine_.certificate_checks, 2);
    EXPECT_TRUE(monitor_.running());
    EXPECT_EQ(peerRules().at(0).local_ports, "20500");
    EXPECT_EQ(admits("10.0.0.1", "10.0.0.2"), 0);
}

TEST_F(ServerNetworkMonitorTest, ChoosingAnAdapterForASlot) {
    seedSlot(0, "10.0.0.2", "fe80::2");
    start();

    SCOPED_TRACE("the same adapter again changes and writes nothing");
    monitor_.RebuildListenersOnChange(0, kEth);
    EXPECT_TRUE(engine_.writes.empty());

    SCOPED_TRACE("no adapter: the pairs go, the empty addresses are written and announced");
    monitor_.RebuildListenersOnChange(0, 0);
    EXPECT_FALSE(admits("10.0.0.1", "10.0.0.2"));
    EXPECT_FALSE(admits("fe80::1", "fe80::2"));
    EXPECT_TRUE(peerRules().empty());  // an empty list never opens the port to everyone
    ASSERT_EQ(engine_.writes.size(), 1u);
    EXPECT_EQ(engine_.writes[0].second.adapter_luid, 0u);
    EXPECT_EQ(engine_.writes[0].second.local_ipv4, Ipv4Bytes{});
    EXPECT_EQ(engine_.writes[0].second.pending, Block::kIpv4Changed | Block::kIpv6Changed);
    EXPECT_EQ(engine_.resends, std::vector<int>{0});

    SCOPED_TRACE("the adapter again: its addresses stored, unacknowledged, nothing admitted yet");
    monitor_.RebuildListenersOnChange(0, kEth);
    ASSERT_EQ(engine_.writes.size(), 2u);
    EXPECT_EQ(engine_.writes[1].second.adapter_luid, kEth);
    EXPECT_EQ(engine_.writes[1].second.local_ipv4, v4("10.0.0.1"));
    EXPECT_EQ(engine_.writes[1].second.local_ipv6, v6("fe80::1"));
    EXPECT_EQ(engine_.writes[1].second.pending, Block::kIpv4Changed | Block::kIpv6Changed);
    EXPECT_EQ(engine_.resends, (std::vector<int>{0, 0}));
    EXPECT_FALSE(admits("10.0.0.1", "10.0.0.2"));

    SCOPED_TRACE("an adapter that is not there");
    monitor_.RebuildListenersOnChange(0, kEth + 1);
    EXPECT_EQ(monitor_.slotAdapterState(0), Monitor::kAdapterMissing);
    EXPECT_EQ(engine_.writes.back().second.adapter_luid, kEth + 1);
}

TEST_F(ServerNetworkMonitorTest, AdapterAddressChangesFollowTheInterface) {
    seedSlot(0, "10.0.0.2", "fe80::2");
    seedSlot(1, "10.0.0.3", "::");
    start();

    SCOPED_TRACE("another address on the adapter");
    net_.setAdapters({{kEth, 4, IfType::ethernet, "veth0", "veth veth0", true, {addressOf("10.0.1.1"), addressOf("fe80::1")}}});
    monitor_.PostInterfaceChange({kEth, platform::NetChange::Kind::parameter, AF_INET});
    io_.run();
    io_.restart();
    EXPECT_EQ(engine_.network_events, 1);
    EXPECT_EQ(engine_.records[0].local_ipv4, v4("10.0.1.1"));
    EXPECT_EQ(engine_.records[0].pending, Block::kIpv4Changed);
    EXPECT_FALSE(admits("10.0.0.1", "10.0.0.2"));
    EXPECT_FALSE(admits("10.0.0.1", "10.0.0.3"));
    EXPECT_EQ(admits("fe80::1", "fe80::2"), 0);  // the other family stays
    EXPECT_EQ(peerRuleAddresses(), "fe80::2");
    EXPECT_EQ(engine_.resends, (std::vector<int>{0, 1}));

    SCOPED_TRACE("the adapter gone, then back with the stored addresses");
    net_.setAdapters({});
    monitor_.ApplyNetworkSettings(kEth, AddressFamily::unspec);
    EXPECT_FALSE(admits("fe80::1", "fe80::2"));
    EXPECT_EQ(monitor_.slotAdapterState(0), Monitor::kAdapterMissing);
    net_.setAdapters({{kEth, 4, IfType::ethernet, "veth0", "veth veth0", true, {addressOf("10.0.1.1"), addressOf("fe80::1")}}});
    monitor_.ApplyNetworkSettings(kEth, AddressFamily::unspec);
    EXPECT_EQ(admits("fe80::1", "fe80::2"), 0);
    EXPECT_EQ(monitor_.slotAdapterState(0), Monitor::kAdapterFound);

    SCOPED_TRACE("an adapter that no slot uses");
    const auto writes = engine_.writes.size();
    monitor_.ApplyNetworkSettings(kWifi, AddressFamily::unspec);
    EXPECT_EQ(engine_.writes.size(), writes);
}

TEST_F(ServerNetworkMonitorTest, SmartDeviceSharesCheckTheirAddressWhenTheWifiAddressesChange) {
    start();
    const auto wifi = [](std::vector<asio::ip::address> addresses) {
        return platform::NetAdapter{kWifi, 5, IfType::ieee80211, "wlan0", "Wi-Fi", true, std::move(addresses), {}};
    };
    const auto ethernet = platform::NetAdapter{kEth, 4, IfType::ethernet, "veth0", "veth veth0", true,
                                               {addressOf("10.0.9.1"), addressOf("fe80::9")}, {}};
    struct Case {
        const char* name;
        std::vector<platform::NetAdapter> adapters;
        int checks;
    };
    const Case cases[] = {
        {"the same Wi-Fi address", {wifi({addressOf("192.168.1.2")})}, 0},
        {"another Ethernet address", {ethernet, wifi({addressOf("192.168.1.2")})}, 0},
        {"a Wi-Fi link-local address added", {wifi({addressOf("192.168.1.2"), addressOf("fe80::5")})}, 1},
        {"the Wi-Fi IPv4 address removed", {wifi({addressOf("fe80::5")})}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine_.share_checks = 0;
        net_.setAdapters(c.adapters);
        monitor_.ApplyNetworkSettings(kEth, AddressFamily::unspec);
        EXPECT_EQ(engine_.share_checks, c.checks);
    }
}

TEST_F(ServerNetworkMonitorTest, AnnouncedAddressesBelongToOneSlot) {
    seedSlot(0, "10.0.0.2", "fe80::2");
    seedSlot(1, "10.0.0.3", "fe80::3");
    start();
    EXPECT_EQ(monitor_.CollectPeerAddresses(6, {}), -1);
    EXPECT_EQ(monitor_.CollectPeerAddresses(1, {v4("10.0.0.3"), v6("fe80::3"), 20200, 0}), 0);  // nothing new
    EXPECT_EQ(monitor_.CollectPeerAddresses(1, {v4("10.0.0.3"), v6("fe80::3"), 20201, 0}), 0);  // the port only
    EXPECT_EQ(engine_.writes.back().second.peer_port, 20201);

    // Slot 1's client now has the address slot 0's client had: slot 0 loses it.
    EXPECT_EQ(monitor_.CollectPeerAddresses(1, {v4("10.0.0.2"), v6("fe80::3"), 20201, 0}), 1);
    EXPECT_EQ(engine_.records[0].peer_ipv4, Ipv4Bytes{});
    EXPECT_FALSE(admits("10.0.0.1", "10.0.0.2"));
    EXPECT_FALSE(admits("10.0.0.1", "10.0.0.3"));
    monitor_.UpdateAddressList(1, true);
    EXPECT_EQ(admits("10.0.0.1", "10.0.0.2"), 1);
    EXPECT_EQ(admits("fe80::1", "fe80::2"), 0);
    std::vector<std::string> strings = monitor_.peerAddressStrings();
    std::sort(strings.begin(), strings.end());
    EXPECT_EQ(strings, (std::vector<std::string>{"10.0.0.2", "fe80::2", "fe80::3"}));
}

TEST_F(ServerNetworkMonitorTest, LayoutChangesAdmitAndDropWholeSlots) {
    seedSlot(0, "10.0.0.2", "::");
    seedSlot(1, "10.0.0.3", "::", false);
    start();
    EXPECT_FALSE(admits("10.0.0.1", "10.0.0.3"));
    monitor_.PostLayoutChange({0, -1, -1, -1}, {1, 0, -1, -1});  // slot 0 moves, slot 1 comes
    io_.run();
    io_.restart();
    EXPECT_EQ(admits("10.0.0.1", "10.0.0.2"), 0);
    EXPECT_EQ(admits("10.0.0.1", "10.0.0.3"), 1);
    EXPECT_EQ(peerRuleAddresses(), "10.0.0.2,10.0.0.3");
    monitor_.PostLayoutChange({1, 0, -1, -1}, {1, -1, -1, 7});
    io_.run();
    EXPECT_FALSE(admits("10.0.0.1", "10.0.0.2"));
    EXPECT_EQ(peerRuleAddresses(), "10.0.0.3");
}

TEST_F(ServerNetworkMonitorTest, StoppedMonitorKeepsRecordsButTouchesNoTable) {
    seedSlot(0, "10.0.0.2", "fe80::2");
    monitor_.PostConstruct(positions_);
    io_.run();
    monitor_.RebuildListenersOnChange(0, 0);
    EXPECT_EQ(engine_.writes.size(), 1u);
    EXPECT_TRUE(peerRules().empty());
    monitor_.UpdatePeerAddresses({-1, -1, -1, -1}, {0, -1, -1, -1});
    EXPECT_TRUE(server_->CopyIPv4PeerTable().empty());
}

}  // namespace

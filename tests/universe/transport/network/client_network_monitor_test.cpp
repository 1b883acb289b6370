#include "universe/transport/network/client_network_monitor.hpp"

#include "platform/sim/fake_net_info.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/universe/transport/http/fake_https_engine.hpp"
#include "tests/universe/transport/network/monitor_test_addresses.hpp"
#include "universe/transport/http/static_file_connection.hpp"
#include "universe/transport/network/firewall_rules.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <future>

namespace {
// Names of their own: the test program compiles several files as one.
namespace client_monitor {

using namespace Velmar::Http;
using namespace std::chrono_literals;
using platform::IfType;
using Block = core::PeerAddressBlock;
using Monitor = ClientNetworkMonitor;

using tests::addressOf;
using tests::v4;
using tests::v6;

constexpr std::uint64_t kVeth = (std::uint64_t{6} << 48) | (std::uint64_t{4} << 24);  // index 4
constexpr std::uint64_t kOther = (std::uint64_t{6} << 48) | (std::uint64_t{7} << 24);  // index 7
const core::RadioAddress kServerRadio{0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
constexpr std::size_t kIndex = 3;  // the server's place among the known-server records

platform::NetAdapter veth(const char* ipv4, const char* ipv6 = "fe80::1") {
    std::vector<asio::ip::address> addresses{addressOf(ipv4)};
    if (ipv6) addresses.push_back(addressOf(ipv6));
    return {kVeth, 4, IfType::ethernet, "veth1", "veth veth1", true, addresses};
}

// The client engine as the monitor sees it: ten records, and what was asked of it.
class ClientRecordingEngine : public ClientMonitorEngine {
public:
    bool operationEnabled() const override { return operation; }
    bool radioKnown() const override { return true; }
    std::uint16_t configuredPort() const override { return port; }
    void setConfiguredPort(std::uint16_t p) override { port = p; }
    core::KnownServerRecord& serverRecord(std::size_t index) override { return records.at(index); }
    void PostServerRecordWrite(std::size_t index, const core::KnownServerRecord& record) override {
        writes.push_back({index, record.peer});
    }
    void setServerFlags(std::uint8_t option) override { server_flags = option; }
    CertificateCheck CheckCertificates(const core::RadioAddress& server, std::size_t index) override {
        checked.push_back({server, index});
        return {serial_ok, device_certificate_ok ? std::optional<std::filesystem::path>("device.pem") : std::nullopt};
    }
    void SendDeviceRecord(std::size_t index) override { device_records.push_back(index); }
    void StopBluetoothClient() override { ++bluetooth_stops; }
    void SendUnmapDrive() override { ++unmaps; }
    void SendMapHostRequest() override {}
    void SendNetworkChanged() override { ++network_events; }

    bool operation = true;
    bool serial_ok = true;
    bool device_certificate_ok = true;
    std::uint16_t port = 20300;
    std::array<core::KnownServerRecord, 10> records{};
    std::vector<std::pair<std::size_t, Block>> writes;
    std::vector<std::pair<core::RadioAddress, std::size_t>> checked;
    std::vector<std::size_t> device_records;
    std::uint8_t server_flags = 0;
    int bluetooth_stops = 0;
    int unmaps = 0;
    int network_events = 0;
};

// The peer link as the monitor drives it: the address it was handed, its stops, and the family
// its channels run over.
class RecordingLink : public PeerLinkControl {
public:
    bool SetPeerAddress(const PeerAddress& address) override {
        if (running) return false;
        running = true;
        given.push_back(address);
        return true;
    }
    void Stop() override {
        running = false;
        ++stops;
    }
    bool IsConnectedOverIPv4() const override { return running && family == 1; }
    bool IsConnectedOverIPv6() const override { return running && family == 2; }

    bool running = false;
    int family = 0;
    int stops = 0;
    std::vector<PeerAddress> given;
};

// A monitor over a real HTTPS server that never gets to listen (its certificate does not exist),
// which is all the monitor's decisions need: its state and its peer tables.
class ClientNetworkMonitorTest : public ::testing::Test {
protected:
    ClientNetworkMonitorTest() {
        net_.setAdapters({veth("10.0.0.2"), {kOther, 7, IfType::ethernet, "eth1", "eth1", true, {addressOf("192.168.5.2")}}});
        // A server met over the veth: both sides' addresses acknowledged.
        auto& record = engine_.records[kIndex];
        record.address = kServerRadio;
        record.peer.adapter_luid = kVeth;
        record.peer.local_ipv4 = v4("10.0.0.2");
        record.peer.local_ipv6 = v6("fe80::1");
        record.peer.peer_ipv4 = v4("10.0.0.1");
        record.peer.peer_ipv6 = v6("fe80::9");
        record.peer.peer_port = 20200;
        record.peer.option = 0x01;
        engine_.records[0].address = {1, 2, 3, 4, 5, 6};  // another known server
    }
    ~ClientNetworkMonitorTest() override { server_->Stop(); }

    std::shared_ptr<Server> makeServer() {
        HttpsSettings settings;
        settings.listen_retry = std::chrono::hours(1);
        return Server::create(https_engine_, settings, {1 << 20, temp_.path() / "bodies"},
                              [](ConnectionContext context, ConnBase::TlsStream stream) {
                                  return std::make_shared<StaticFileConnection>(std::move(context), std::move(stream));
                              });
    }
    void runJobs() {
        io_.run();
        io_.restart();
    }
    void connect(unsigned flags = Monitor::kConnectAll) {
        monitor_.PostSelectByAddress(kServerRadio);
        monitor_.PostSetFlag(flags);
        runJobs();
    }
    Block& record() { return engine_.records[kIndex].peer; }
    std::optional<int> admits(const char* local, const char* remote) const {
        const auto l = addressOf(local), r = addressOf(remote);
        if (l.is_v4()) return FindPeerSlot(server_->CopyIPv4PeerTable(), l.to_v4().to_bytes(), r.to_v4().to_bytes());
        return FindPeerSlot(server_->CopyIPv6PeerTable(), l.to_v6().to_bytes(), r.to_v6().to_bytes());
    }
    // The remote addresses of the one peer rule, "-" when there is none.
    std::string peerRule() const {
        std::vector<platform::FirewallRule> found;
        const auto rules = firewall_.list();
        for (const auto& rule : rules.value())
            if (rule.name == kPeerRuleName) found.push_back(rule);
        if (found.empty()) return "-";
        return found.size() == 1 ? found[0].remote_addresses + " port " + found[0].local_ports : "<several>";
    }

    tests::TempDir temp_;
    platform::Firewall firewall_{platform::Root(temp_.path())};
    platform::sim::FakeNetInfo net_;
    tests::FakeHttpsEngine https_engine_{temp_.path(), core::OperatingMode::MODE_CLIENT};
    std::shared_ptr<Server> server_ = makeServer();
    ClientRecordingEngine engine_;
    RecordingLink link_;
    asio::io_context io_;
    Monitor monitor_{engine_, io_.get_executor(), server_, link_, &net_, &firewall_};
};

TEST_F(ClientNetworkMonitorTest, ConnectAdmitsOnlyTheServerOnTheChosenAdapterAndHandsTheLinkItsAddresses) {
    connect();
    EXPECT_EQ(engine_.server_flags, 0x01);
    ASSERT_EQ(engine_.checked.size(), 1u);
    EXPECT_EQ(engine_.checked[0].second, kIndex);

    EXPECT_EQ(server_->state(), Server::State::starting);
    EXPECT_EQ(admits("10.0.0.2", "10.0.0.1"), Monitor::kServerSlot);
    EXPECT_EQ(admits("fe80::1", "fe80::9"), Monitor::kServerSlot);
    EXPECT_FALSE(admits("10.0.0.2", "10.0.0.3"));
    EXPECT_FALSE(admits("192.168.5.2", "10.0.0.1"));  // only on the chosen adapter's address
    EXPECT_EQ(peerRule(), "10.0.0.1,fe80::9 port 20300");

    ASSERT_EQ(link_.given.size(), 1u);
    const auto& given = link_.given[0];
    EXPECT_EQ(given.ipv4, v4("10.0.0.1"));
    EXPECT_EQ(given.ipv6, v6("fe80::9"));
    EXPECT_EQ(given.ipv6_scope, 4u);  // the veth's interface index
    EXPECT_EQ(given.port, 20200);
    EXPECT_TRUE(given.prefer_ipv6);
    EXPECT_EQ(given.peer, kServerRadio);
    EXPECT_EQ(given.index, kIndex);
    EXPECT_EQ(monitor_.adapterState(), Monitor::kAdapterFound);
    EXPECT_TRUE(monitor_.linkRunning());
    EXPECT_TRUE(monitor_.serverRunning());
    EXPECT_TRUE(engine_.writes.empty());  // the stored addresses were the adapter's

    // The pipe's final stop: both go with the peer rule, and nothing connects any more.
    monitor_.PostSetMode(Monitor::kStopBoth, true);
    monitor_.PostSetFlag(Monitor::kConnectAll);
    runJobs();
    EXPECT_EQ(server_->state(), Server::State::idle);
    EXPECT_FALSE(link_.running);
    EXPECT_EQ(peerRule(), "-");
    EXPECT_EQ(engine_.bluetooth_stops, 1);
    EXPECT_EQ(monitor_.adapterState(), Monitor::kNotLooked);
    EXPECT_EQ(link_.given.size(), 1u);
    EXPECT_EQ(server_->state(), Server::State::idle);
}

TEST_F(ClientNetworkMonitorTest, WhatStartsDependsOnOptionsAcknowledgementsAndCertificates) {
    struct Case {
        const char* name;
        std::uint8_t option = 0x01;
        std::uint8_t pending = 0;
        bool serial_ok = true, device_certificate_ok = true;
        bool server = true, link = true, prefer_ipv6 = true;
    };
    for (const auto& c : {Case{"IPv4 first", 0x11, 0, true, true, true, true, false},
                          Case{"port change not yet acknowledged", 0x01, Block::kPortChanged, true, true, false, true},
                          Case{"stale authority", 0x01, 0, false, true, true, false},
                          Case{"no device certificate", 0x01, 0, true, false, false, true},
                          Case{"IPv4 address not yet acknowledged", 0x01, Block::kIpv4Changed}}) {
        SCOPED_TRACE(c.name);
        record().option = c.option;
        record().pending = c.pending;
        engine_.serial_ok = c.serial_ok;
        engine_.device_certificate_ok = c.device_certificate_ok;
        link_.given.clear();
        connect();
        EXPECT_EQ(server_->state() == Server::State::starting, c.server);
        EXPECT_EQ(peerRule() != "-", c.server);
        EXPECT_EQ(link_.given.size(), c.link ? 1u : 0u);
        if (c.link) { EXPECT_EQ(link_.given[0].prefer_ipv6, c.prefer_ipv6); }
        if (c.pending == Block::kIpv4Changed) {
            EXPECT_FALSE(admits("10.0.0.2", "10.0.0.1"));
            EXPECT_EQ(admits("fe80::1", "fe80::9"), Monitor::kServerSlot);
        }
        monitor_.StopTransportThreads(Monitor::kStopBoth);
    }
}

TEST_F(ClientNetworkMonitorTest, NothingConnectsWithoutOperationAnAdapterChoiceOrItsAddresses) {
    struct Case {
        const char* name;
        bool operation;
        std::uint64_t adapter;
        int state;
    };
    for (const auto& c : {Case{"operation off", false, kVeth, Monitor::kNotLooked},
                          Case{"no adapter chosen", true, 0, Monitor::kNotLooked},
                          Case{"chosen adapter gone", true, 0x1234, Monitor::kAdapterMissing}}) {
        SCOPED_TRACE(c.name);
        engine_.operation = c.operation;
        record().adapter_luid = c.adapter;
        connect();
        EXPECT_EQ(monitor_.adapterState(), c.state);
        EXPECT_EQ(server_->state(), Server::State::idle);
        EXPECT_TRUE(link_.given.empty());
        EXPECT_TRUE(engine_.checked.empty());
    }
}

TEST_F(ClientNetworkMonitorTest, NewAdapterAddressFoundAtConnectIsAnnouncedAndNotUsedBeforeItsEcho) {
    net_.setAdapters({veth("10.0.0.5")});
    connect();
    ASSERT_EQ(engine_.writes.size(), 1u);
    EXPECT_EQ(engine_.writes[0].first, kIndex);
    EXPECT_EQ(engine_.writes[0].second.local_ipv4, v4("10.0.0.5"));
    EXPECT_EQ(engine_.writes[0].second.pending, Block::kIpv4Changed);
    EXPECT_EQ(engine_.device_records, std::vector<std::size_t>{kIndex});
    EXPECT_FALSE(admits("10.0.0.5", "10.0.0.1"));
    EXPECT_EQ(admits("fe80::1", "fe80::9"), Monitor::kServerSlot);
    EXPECT_EQ(peerRule(), "fe80::9 port 20300");  // the server's IPv4 address is in no table
}

TEST_F(ClientNetworkMonitorTest, AdapterChoiceOfTheCurrentServer) {
    connect();
    monitor_.PostPipeQuery(0, 0);  // another server's record: nothing
    monitor_.PostPipeQuery(kIndex, kVeth);  // the same adapter: nothing
    runJobs();
    EXPECT_TRUE(engine_.writes.empty());
    EXPECT_TRUE(monitor_.serverRunning());

    // No adapter: both stop, the addresses go and the server hears of it.
    monitor_.PostPipeQuery(kIndex, 0);
    runJobs();
    EXPECT_EQ(server_->state(), Server::State::idle);
    EXPECT_FALSE(link_.running);
    EXPECT_EQ(peerRule(), "-");
    ASSERT_EQ(engine_.writes.size(), 1u);
    const auto& cleared = engine_.writes[0].second;
    EXPECT_EQ(cleared.adapter_luid, 0u);
    EXPECT_EQ(cleared.local_ipv4, Ipv4Bytes{});
    EXPECT_EQ(cleared.pending, Block::kIpv4Changed | Block::kIpv6Changed);
    EXPECT_EQ(engine_.device_records, std::vector<std::size_t>{kIndex});

    // The veth again: its addresses are stored, await their echo, and are announced; nothing
    // is admitted until then.
    monitor_.PostPipeQuery(kIndex, kVeth);
    monitor_.PostSetFlag(Monitor::kConnectAll);
    runJobs();
    ASSERT_EQ(engine_.writes.size(), 2u);
    EXPECT_EQ(engine_.writes[1].second.adapter_luid, kVeth);
    EXPECT_EQ(engine_.writes[1].second.local_ipv4, v4("10.0.0.2"));
    EXPECT_EQ(engine_.writes[1].second.pending, Block::kIpv4Changed | Block::kIpv6Changed);
    EXPECT_EQ(engine_.device_records.size(), 2u);
    EXPECT_EQ(server_->state(), Server::State::idle);
    EXPECT_TRUE(server_->CopyIPv4PeerTable().empty());

    // An adapter that is gone: missing until the next interface change finds it.
    monitor_.PostPipeQuery(kIndex, 0x1234);
    runJobs();
    EXPECT_EQ(monitor_.adapterState(), Monitor::kAdapterMissing);
    EXPECT_EQ(engine_.writes.back().second.adapter_luid, 0x1234u);
    EXPECT_EQ(engine_.writes.back().second.local_ipv4, v4("10.0.0.2"));  // the stored ones stay
}

TEST_F(ClientNetworkMonitorTest, InterfaceChangesFollowTheChosenAdapter) {
    connect();
    link_.family = 2;  // both channels run over IPv6

    // Only the IPv4 address moves: the link over IPv6 stays, the new address is announced.
    net_.setAdapters({veth("10.0.0.7")});
    monitor_.PostInterfaceChange({kVeth, platform::NetChange::Kind::parameter, AF_INET});
    runJobs();
    EXPECT_EQ(engine_.network_events, 1);
    EXPECT_TRUE(link_.running);
    EXPECT_EQ(link_.stops, 0);
    ASSERT_EQ(engine_.writes.size(), 1u);
    EXPECT_EQ(engine_.writes[0].second.local_ipv4, v4("10.0.0.7"));
    EXPECT_EQ(engine_.writes[0].second.pending, Block::kIpv4Changed);
    EXPECT_EQ(engine_.device_records, std::vector<std::size_t>{kIndex});

    // The adapter goes: both stop.
    net_.setAdapters({});
    monitor_.PostInterfaceChange({kVeth, platform::NetChange::Kind::deleted, AF_UNSPEC});
    runJobs();
    EXPECT_EQ(monitor_.adapterState(), Monitor::kAdapterMissing);
    EXPECT_FALSE(link_.running);
    EXPECT_EQ(server_->state(), Server::State::idle);
    EXPECT_EQ(peerRule(), "-");

    // It comes back with the stored addresses: everything starts again.
    net_.setAdapters({veth("10.0.0.7")});
    record().pending = 0;  // the server echoed the new address meanwhile
    monitor_.PostInterfaceChange({kVeth, platform::NetChange::Kind::added, AF_UNSPEC});
    runJobs();
    EXPECT_EQ(monitor_.adapterState(), Monitor::kAdapterFound);
    EXPECT_TRUE(link_.running);
    EXPECT_EQ(admits("10.0.0.7", "10.0.0.1"), Monitor::kServerSlot);
}

TEST_F(ClientNetworkMonitorTest, ServerAnnouncementsAnswerWhatChanged) {
    struct Case {
        const char* name;
        const char* ipv4;
        const char* ipv6;
        std::uint16_t port;
        int family;  // of the running link's channels
        int answer;
        bool link_stopped;
    };
    for (const auto& c : {Case{"nothing new", "10.0.0.1", "fe80::9", 20200, 1, Monitor::kUnchanged, false},
                          Case{"port only", "10.0.0.1", "fe80::9", 20201, 1, Monitor::kPortChanged, true},
                          Case{"IPv4 while linked over IPv6", "10.0.0.8", "fe80::9", 20200, 2,
                               Monitor::kChangedWhileServing, false},
                          Case{"IPv4 while linked over IPv4", "10.0.0.8", "fe80::9", 20200, 1,
                               Monitor::kChangedWhileServing, true}}) {
        SCOPED_TRACE(c.name);
        record().peer_ipv4 = v4("10.0.0.1");
        record().peer_ipv6 = v6("fe80::9");
        record().peer_port = 20200;
        engine_.writes.clear();
        connect();
        link_.family = c.family;
        const int stops = link_.stops;
        int answer = 99;
        asio::post(io_, [&] { answer = monitor_.OnServerAddress({v4(c.ipv4), v6(c.ipv6), c.port, 0}); });
        runJobs();
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(link_.stops > stops, c.link_stopped);
        EXPECT_EQ(engine_.writes.size(), c.answer == Monitor::kUnchanged ? 0u : 1u);
        if (c.answer >= Monitor::kChangedWhileServing) { EXPECT_TRUE(server_->CopyIPv4PeerTable().empty()); }
        monitor_.StopTransportThreads(Monitor::kStopBoth);
    }
    int answer = 99;
    asio::post(io_, [&] { answer = monitor_.OnServerAddress({v4("10.0.0.9"), {}, 1, 0}); });
    runJobs();
    EXPECT_EQ(answer, Monitor::kChangedWhileIdle);
    monitor_.PostSelectByAddress({9, 9, 9, 9, 9, 9});  // a server without a record
    asio::post(io_, [&] { answer = monitor_.OnServerAddress({}); });
    runJobs();
    EXPECT_EQ(answer, Monitor::kNoServer);
}

TEST_F(ClientNetworkMonitorTest, PortChangeStopsTheServerAndMarksEveryKnownServer) {
    connect();
    monitor_.PostPortChange(20300);  // the configured port: nothing
    runJobs();
    EXPECT_TRUE(engine_.writes.empty());

    monitor_.PostPortChange(20400);
    runJobs();
    EXPECT_EQ(engine_.unmaps, 1);  // sent while the link ran
    EXPECT_EQ(engine_.port, 20400);
    EXPECT_EQ(server_->state(), Server::State::idle);
    EXPECT_EQ(peerRule(), "-");
    EXPECT_TRUE(link_.running);  // the link stays
    ASSERT_EQ(engine_.writes.size(), 2u);  // the two known servers' records
    for (const auto& [index, written] : engine_.writes) EXPECT_TRUE(written.pending & Block::kPortChanged);
    EXPECT_EQ(engine_.device_records, std::vector<std::size_t>{kIndex});

    // Until the server echoes the port, a new connect serves nothing.
    monitor_.PostSetFlag(Monitor::kStartServer);
    runJobs();
    EXPECT_EQ(server_->state(), Server::State::idle);
}

TEST_F(ClientNetworkMonitorTest, OptionOfTheCurrentServerIsStoredAndMirrored) {
    connect();
    monitor_.PostPipeRequest(0, 0x10);  // not the current server
    monitor_.PostPipeRequest(kIndex, 0x01);  // unchanged
    runJobs();
    EXPECT_TRUE(engine_.writes.empty());
    monitor_.PostPipeRequest(kIndex, 0x12);
    runJobs();
    EXPECT_EQ(engine_.server_flags, 0x12);
    ASSERT_EQ(engine_.writes.size(), 1u);
    EXPECT_EQ(engine_.writes[0].second.option, 0x12);
    EXPECT_EQ(link_.stops, 0);  // the links are not touched
}

// Stops run on threads of their own while the strand waits; they must not wait on the strand.
// Here the HTTPS server's listen retry is pending on it.
TEST(ClientNetworkMonitorStop, StopsWithRetriesPendingOnTheMonitorsStrandEnd) {
    tests::TempDir temp;
    asio::io_context io;
    auto strand = asio::make_strand(io.get_executor());

    class StrandHttpsEngine : public tests::FakeHttpsEngine {
    public:
        StrandHttpsEngine(std::filesystem::path root, asio::any_io_executor strand)
            : FakeHttpsEngine(std::move(root), core::OperatingMode::MODE_CLIENT), strand_(std::move(strand)) {}
        asio::any_io_executor executor() override { return strand_; }
        asio::any_io_executor strand_;
    } https(temp.path(), strand);
    auto server = Server::create(https, {}, {1 << 20, temp.path() / "bodies"},
                                 [](ConnectionContext context, ConnBase::TlsStream stream) {
                                     return std::make_shared<StaticFileConnection>(std::move(context), std::move(stream));
                                 });
    server->Start(temp.path() / "missing.pem");
    ASSERT_EQ(server->state(), Server::State::starting);

    RecordingLink link;
    ClientRecordingEngine engine;
    platform::Firewall firewall{platform::Root(temp.path())};
    Monitor monitor(engine, strand, server, link, nullptr, &firewall);
    link.running = true;

    std::promise<void> stopped;
    asio::post(strand, [&] {
        monitor.StopTransportThreads(Monitor::kStopBoth);
        stopped.set_value();
    });
    auto runner = std::async(std::launch::async, [&] { io.run_for(10s); });
    ASSERT_EQ(stopped.get_future().wait_for(10s), std::future_status::ready);
    io.stop();
    runner.wait();
    EXPECT_EQ(server->state(), Server::State::idle);
    EXPECT_FALSE(link.running);
}

}  // namespace client_monitor
}  // namespace

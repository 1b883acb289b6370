#include "center/receiver/connection.hpp"
#include "core/pipe_frame.hpp"
#include "platform/sim/fake_dns_sd.hpp"
#include "platform/sim/fake_net_info.hpp"
#include "tests/center/receiver/receiver_fixture.hpp"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <map>

namespace {

using Velmar::Http::Receiver::Connection;
using Velmar::Http::Receiver::ReceiverServer;
using State = ReceiverServer::State;
constexpr std::uint8_t kReceiverState = core::PipeCommand::PIPE_CMD_RECEIVER_STATE;

class ReceiverServerTest : public tests::ReceiverFixture {
protected:
    // Waits until the server has made at least `count` start attempts.
    void waitAttempts(std::uint32_t count) {
        for (;;) {
            std::uint32_t attempts = 0;
            onStrand([&] { attempts = context_.server->startAttempts(); });
            if (attempts >= count) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    State state() {
        State state{};
        onStrand([&] { state = context_.server->state(); });
        return state;
    }
    std::vector<std::uint8_t> stateParameters() {
        std::vector<std::uint8_t> parameters;
        for (const auto& command : commands()) {
            EXPECT_EQ(command.code, kReceiverState);
            parameters.push_back(command.parameter);
        }
        return parameters;
    }
};

TEST_F(ReceiverServerTest, RetriesUntilBothMirroringRulesExistThenReportsPortAndAdapter) {
    startServer();
    waitAttempts(3);
    addMirroringRules(true, false);
    const auto attempts_with_one_rule = context_.server->startAttempts();
    waitAttempts(attempts_with_one_rule + 3);
    EXPECT_EQ(state(), State::starting);
    EXPECT_TRUE(commands().empty());

    addMirroringRules(false, true);
    const auto port = waitRunning();
    EXPECT_EQ(state(), State::running);
    ASSERT_NE(port, 0);
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, kReceiverState);
    EXPECT_EQ(sent[0].parameter, 1);
    ASSERT_EQ(sent[0].payload.size(), 10u);
    EXPECT_EQ(core::loadLe16(sent[0].payload.data()), port);
    EXPECT_EQ(core::loadLe64(sent[0].payload.data() + 2), 0x0047'0000'0300'0000u);

    // Both families listen on the reported port.
    for (const char* address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        std::error_code error;
        socket.connect({asio::ip::make_address(address), port}, error);
        EXPECT_FALSE(error) << error.message();
    }
}

TEST_F(ReceiverServerTest, ReportStateRepeatsWhileRunningAndSaysStoppedOtherwise) {
    addMirroringRules(true, true);
    startServer();
    const auto port = waitRunning();
    onStrand([&] { context_.server->ReportState(); });
    stopServer();
    onStrand([&] {
        ReceiverServer never_started(context_, certificatePath());
        never_started.ReportState();
    });
    EXPECT_EQ(stateParameters(), (std::vector<std::uint8_t>{1, 1, 0, 0}));
    EXPECT_EQ(core::loadLe16(commands()[1].payload.data()), port);
    EXPECT_TRUE(commands()[3].payload.empty());
}

TEST_F(ReceiverServerTest, PortTakenOnEitherFamilyIsRetriedUntilFree) {
    addMirroringRules(true, true);
    for (const bool v6 : {false, true}) {
        SCOPED_TRACE(v6 ? "taken on IPv6" : "taken on IPv4");
        asio::io_context io;
        asio::ip::tcp::acceptor blocker(io);
        const auto protocol = v6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4();
        blocker.open(protocol);
        if (v6) blocker.set_option(asio::ip::v6_only(true));
        blocker.bind({protocol, 0});
        blocker.listen();
        context_.settings.port = blocker.local_endpoint().port();
        {
            std::lock_guard lock(mutex_);
            commands_.clear();
        }

        startServer();
        waitAttempts(3);
        EXPECT_EQ(state(), State::starting);
        EXPECT_TRUE(commands().empty());
        blocker.close();
        EXPECT_EQ(waitRunning(), context_.settings.port);
        stopServer();
    }
}

TEST_F(ReceiverServerTest, StopOfAServerThatNeverRanSendsNothingAndCancelsItsRetry) {
    // A retry far away: the core threads could only end early if Stop cancelled it.
    context_.settings.retry_delay = std::chrono::hours(1);
    startServer();
    EXPECT_EQ(state(), State::starting);
    stopServer();
    endThreads();
    EXPECT_TRUE(core_io_.stopped());
    EXPECT_TRUE(commands().empty());
}

// Sends a request that the connection answers.
void ask(asio::ip::tcp::socket& client) {
    asio::write(client, asio::buffer(std::string("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n")));
}

// Notes every sender's connection that was answered; each then waits for its next request.
class HoldingReader {
public:
    void install(Velmar::Http::Receiver::ReceiverContext& context) {
        context.dispatch = [this](Connection& connection, Velmar::Http::Receiver::HttpRequest&) {
            std::lock_guard lock(mutex_);
            held_.push_back(connection.shared_from_this());
            changed_.notify_all();
            return std::make_unique<Velmar::Http::Receiver::FeedbackResponse>();
        };
    }
    bool waitHeld(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return held_.size() >= count; });
    }
    std::size_t alive() {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(held_.begin(), held_.end(), [](const auto& weak) { return !weak.expired(); }));
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::weak_ptr<Connection>> held_;
};

TEST_F(ReceiverServerTest, StopClosesEveryConnectionAndReturnsAfterTheLastIsDestroyed) {
    HoldingReader reader;
    reader.install(context_);
    addMirroringRules(true, true);
    startServer();
    const auto port = waitRunning();

    asio::io_context io;
    std::vector<asio::ip::tcp::socket> clients;
    for (const char* address : {"127.0.0.1", "::1", "127.0.0.1"}) {
        clients.emplace_back(io);
        clients.back().connect({asio::ip::make_address(address), port});
        ask(clients.back());
    }
    ASSERT_TRUE(reader.waitHeld(3));

    stopServer();
    EXPECT_EQ(reader.alive(), 0u);
    EXPECT_EQ(stateParameters(), (std::vector<std::uint8_t>{1, 0}));
    for (auto& client : clients) {
        std::string reply;
        std::error_code error;
        asio::read(client, asio::dynamic_buffer(reply), error);  // the reply, then the end
        EXPECT_EQ(error, asio::error::eof);
    }
}

TEST_F(ReceiverServerTest, FiftyStartAndStopCyclesEachReportOnceAndLeaveNothing) {
    HoldingReader reader;
    reader.install(context_);
    addMirroringRules(true, true);
    asio::io_context io;
    for (int cycle = 0; cycle < 50; ++cycle) {
        SCOPED_TRACE(cycle);
        startServer();
        const auto port = waitRunning();
        asio::ip::tcp::socket client(io);
        client.connect({asio::ip::make_address("127.0.0.1"), port});
        ask(client);
        ASSERT_TRUE(reader.waitHeld(static_cast<std::size_t>(cycle) + 1));
        stopServer();
        EXPECT_EQ(reader.alive(), 0u);
    }
    const auto parameters = stateParameters();
    ASSERT_EQ(parameters.size(), 100u);
    for (std::size_t i = 0; i < parameters.size(); ++i) EXPECT_EQ(parameters[i], i % 2 == 0 ? 1 : 0);
}

TEST_F(ReceiverServerTest, HostWithoutIpv6RunsOnIpv4Alone) {
    context_.open_acceptor = [](asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp& protocol, std::error_code& error) {
        if (protocol == asio::ip::tcp::v6()) {
            error = asio::error::address_family_not_supported;
            return;
        }
        acceptor.open(protocol, error);
    };
    HoldingReader reader;
    reader.install(context_);
    addMirroringRules(true, true);
    startServer();
    const auto port = waitRunning();
    asio::io_context io;
    asio::ip::tcp::socket client(io);
    client.connect({asio::ip::make_address("127.0.0.1"), port});
    ask(client);
    EXPECT_TRUE(reader.waitHeld(1));
    stopServer();
    EXPECT_EQ(stateParameters(), (std::vector<std::uint8_t>{1, 0}));
}

TEST_F(ReceiverServerTest, AdvertisedOnItsPortOnlyWhileRunningAndAgainAfterANetworkChange) {
    auto dns_sd = std::make_shared<platform::sim::FakeDnsSd>();
    auto net_info = std::make_shared<platform::sim::FakeNetInfo>();
    const auto wifi = [](std::uint8_t last) {
        platform::NetAdapter adapter;
        adapter.type = platform::IfType::ieee80211;
        adapter.luid = platform::makeLuid(adapter.type, last);
        adapter.up = true;
        adapter.physical_address = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, last};
        return adapter;
    };
    net_info->setAdapters({wifi(0x5E)});
    context_.dns_sd = dns_sd;
    context_.net_info = net_info;
    context_.computer_name = "DESK";
    const auto ports = [&] {
        std::vector<std::string> found;
        for (const auto& registration : dns_sd->registrations())
            found.push_back(registration.type + " " + registration.name + " " + std::to_string(registration.port));
        return found;
    };

    // No mirroring rules yet: the server retries, and a network change announces nothing.
    startServer();
    waitAttempts(2);
    onStrand([&] { context_.server->RestartAdvertising(); });
    EXPECT_TRUE(dns_sd->calls().empty());

    addMirroringRules(true, true);
    const auto port = waitRunning();
    const auto on_port = " " + std::to_string(port);
    EXPECT_EQ(ports(), (std::vector<std::string>{"_raop._tcp 001A2B3C4D5E@DESK" + on_port, "_airplay._tcp DESK" + on_port}));
    // PIPE_CMD_RECEIVER_STATE names the advertised adapter.
    const auto sent = commands();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(core::loadLe64(sent.back().payload.data() + 2), wifi(0x5E).luid);

    net_info->setAdapters({wifi(0x77)});
    onStrand([&] { context_.server->RestartAdvertising(); });
    EXPECT_EQ(ports(), (std::vector<std::string>{"_raop._tcp 001A2B3C4D77@DESK" + on_port, "_airplay._tcp DESK" + on_port}));

    stopServer();
    EXPECT_TRUE(dns_sd->registrations().empty());
    EXPECT_EQ(dns_sd->liveTxtRecords(), 0u);
}

TEST_F(ReceiverServerTest, KeyPairIsTheInstallationsAcrossServers) {
    std::optional<Velmar::Http::Receiver::InstallationKey> first;
    onStrand([&] {
        ReceiverServer server(context_, certificatePath());
        ASSERT_TRUE(server.MakeKeyPair());
        first = context_.key();
    });
    ASSERT_TRUE(first);
    Velmar::Http::Receiver::ReceiverContext later(core_io_, strand_);
    later.key_seed_file = context_.key_seed_file;
    onStrand([&] {
        ReceiverServer server(later, certificatePath());
        ASSERT_TRUE(server.MakeKeyPair());
    });
    ASSERT_TRUE(later.key());
    EXPECT_EQ(later.key()->public_key, first->public_key);
    EXPECT_EQ(later.key()->secret_key, first->secret_key);
}

}  // namespace

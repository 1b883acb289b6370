// The real VelmarCenter against the real VelmarUniverse on one temporary root: the link comes up,
// the engine program's reports reach the hidden main window, and a lost engine program is found
// again when it comes back; in server mode its mirroring receiver listens on the port the engine
// program hears. What the desktop program saw is read from its log.
#include "platform/event.hpp"
#include "platform/firewall.hpp"
#include "platform/registry.hpp"
#include "platform/services.hpp"
#include "tests/e2e/installed_center.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/peer_seed.hpp"
#include "tests/support/temp_dir.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>

namespace {

using platform::Event;
using tests::builtProgram;
using tests::ChildProcess;

bool accepts(std::uint16_t port) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    std::error_code error;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, error);
    return !error;
}

class CenterLinkE2E : public ::testing::Test {
protected:
    CenterLinkE2E() { tests::installBuiltCenter(platform::Root(temp_.path())); }

    std::vector<std::string> env() const { return {"VELMAR_ROOT=" + temp_.path().string(), "VELMAR_LOG=info"}; }
    std::filesystem::path eventsDir() const { return temp_.path() / "run" / "events"; }
    std::filesystem::path centerLog() const { return temp_.path() / "center.log"; }

    std::unique_ptr<ChildProcess> startEngine() {
        return std::make_unique<ChildProcess>(builtProgram("VelmarUniverse"), std::vector<std::string>{"-x", "E", "-c", "C-1", "-p", "hp"},
                                              env(), engineLog(++engine_starts_));
    }
    // The mirroring receiver takes the port given, a free one for 0.
    std::unique_ptr<ChildProcess> startCenter(const std::filesystem::path& log, const std::string& receiver_port = "0") {
        auto center_env = env();
        center_env.push_back("VELMAR_RECEIVER_PORT=" + receiver_port);
        return std::make_unique<ChildProcess>(builtProgram("VelmarCenter"), std::vector<std::string>{}, center_env, log);
    }
    std::filesystem::path engineLog(int start) const { return temp_.path() / ("universe-" + std::to_string(start) + ".log"); }
    int sim(const std::vector<std::string>& args) {
        ChildProcess tool(builtProgram("velmar-sim"), args, env(), temp_.path() / "sim.log");
        return tool.waitFor(std::chrono::seconds(10)).value_or(-100);
    }
    std::shared_ptr<Event> hold(const std::string& name) {
        return *Event::createNamed(eventsDir(), name, Event::Reset::manual, false, Event::Access::owner);
    }
    std::size_t count(const std::string& text) const {
        std::ifstream in(centerLog());
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t found = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++found;
        return found;
    }
    bool logShows(const std::string& text, std::size_t times = 1) {
        return tests::eventually([&] { return count(text) >= times; }, std::chrono::seconds(15));
    }
    std::string logText(const std::filesystem::path& file) const {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string logText() const { return logText(centerLog()); }

    // The launcher's events, held while the engine program runs.
    struct LauncherEvents {
        std::shared_ptr<Event> exit, control, twin;
    };
    LauncherEvents holdLauncherEvents() { return {hold("E"), hold("C-1"), hold("C+1")}; }
    // Ends the desktop program as SIGTERM does, then the engine program as its launcher does.
    void endBoth(ChildProcess& center, ChildProcess& engine, Event& exit_event) {
        center.signal(SIGTERM);
        EXPECT_EQ(center.waitFor(std::chrono::seconds(10)), 0);
        exit_event.set();
        EXPECT_EQ(engine.waitFor(std::chrono::seconds(10)), 0);
    }

    // A server PC as its engine program leaves it once it has met a client PC: its configuration,
    // its certificate authority and its own certificate, which the receiver serves too.
    void seedServerPc() {
        const tests::TempDir client;
        tests::PeerSeed seed;
        seed.server_port = tests::freeLoopbackPort();
        seed.client_port = tests::freeLoopbackPort();
        const auto seeded = tests::seedPeers(platform::Root(temp_.path()), platform::Root(client.path()), seed);
        ASSERT_TRUE(seeded) << seeded.error().message();
    }

    // The mirroring rules the engine program's server engine keeps in the firewall while it runs;
    // written here until the engine adds them itself.
    void addMirroringRules() {
        platform::Firewall firewall{platform::Root(temp_.path())};
        for (const char* name : {"Velmar Center (Dorvex; TCP)", "Velmar Center (Dorvex; UDP)"}) {
            platform::FirewallRule rule;
            rule.name = name;
            ASSERT_TRUE(firewall.add(rule));
        }
    }

    // The receiver's port from the engine program's log of PIPE_CMD_RECEIVER_STATE 1, once it
    // shows there; nothing when it does not in time.
    std::optional<std::uint16_t> reportedReceiverPort(int engine_start) const {
        const std::regex report("mirroring receiver ([1-9][0-9]*) on adapter 0x[0-9a-f]+");
        std::smatch match;
        std::string log;
        if (!tests::eventually([&] { return std::regex_search(log = logText(engineLog(engine_start)), match, report); },
                               std::chrono::seconds(15)))
            return std::nullopt;
        return static_cast<std::uint16_t>(std::stoul(match[1].str()));
    }

    tests::TempDir temp_;
    int engine_starts_ = 0;
};

TEST_F(CenterLinkE2E, LinkComesUpIsLostWithTheEngineProgramAndComesBack) {
    auto exit_event = hold("E");
    auto control = hold("C-1");
    auto twin = hold("C+1");
    auto engine = startEngine();
    auto center = startCenter(centerLog());

    ASSERT_TRUE(logShows("engine program status: mode 0")) << logText();
    EXPECT_EQ(count("link to the engine program lost"), 0u);

    // A second start in the same session leaves at once.
    auto second = startCenter(temp_.path() / "second.log");
    EXPECT_EQ(second->waitFor(std::chrono::seconds(10)), 0);

    exit_event->set();
    EXPECT_EQ(engine->waitFor(std::chrono::seconds(10)), 0);
    ASSERT_TRUE(logShows("link to the engine program lost")) << logText();

    exit_event->reset();
    engine = startEngine();
    ASSERT_TRUE(logShows("engine program status: mode 0", 2)) << logText();
    EXPECT_EQ(count("link to the engine program lost"), 1u);

    center->signal(SIGTERM);
    EXPECT_EQ(center->waitFor(std::chrono::seconds(10)), 0);
    exit_event->set();
    EXPECT_EQ(engine->waitFor(std::chrono::seconds(10)), 0);
}

TEST_F(CenterLinkE2E, ServerModeReportsReachTheMainWindow) {
    // A server-mode installation with a radio and one paired device in slot 0.
    ASSERT_EQ(sim({"bt", "radio", "112233445566"}), 0);
    const auto velmar = temp_.path() / "ProgramData" / "Dorvex" / "Velmar";
    std::filesystem::create_directories(velmar);
    std::vector<char> main(37, 0);
    const char radio[6] = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    std::copy(radio, radio + 6, main.begin() + 1);
    main[7] = 1;  // server mode
    main[8] = 1;
    main[10] = 0x30;
    main[11] = 0x75;
    std::ofstream(velmar / "Velmar.Cfg", std::ios::binary).write(main.data(), 37);
    std::vector<char> peers(1308, 0);
    peers[0] = 1;
    const char device[6] = {0x13, 0x71, 0x00, 0x7D, 0x1A, 0x00};
    std::copy(device, device + 6, peers.begin() + 1);
    peers[27] = 1;  // right of the server
    std::ofstream(velmar / "Velmar_11_22_33_44_55_66.Cfg", std::ios::binary).write(peers.data(), 1308);

    auto exit_event = hold("E");
    auto control = hold("C-1");
    auto twin = hold("C+1");
    auto engine = startEngine();
    auto center = startCenter(centerLog());
    ASSERT_TRUE(logShows("engine program status: mode 1")) << logText();
    EXPECT_TRUE(logShows("device state: slot 0 state")) << logText();
    EXPECT_TRUE(logShows("input target: 255")) << logText();

    center->signal(SIGTERM);
    EXPECT_EQ(center->waitFor(std::chrono::seconds(10)), 0);
    exit_event->set();
    EXPECT_EQ(engine->waitFor(std::chrono::seconds(10)), 0);
}

TEST_F(CenterLinkE2E, ServerModeReceiverListensOnThePortTheEngineProgramHearsAfterEveryHello) {
    seedServerPc();
    addMirroringRules();
    const auto events = holdLauncherEvents();
    auto engine = startEngine();
    auto center = startCenter(centerLog());

    const auto port = reportedReceiverPort(1);
    ASSERT_TRUE(port) << logText(engineLog(1)) << logText();
    // Port 0 takes one from the ephemeral range, never the receiver's default.
    EXPECT_NE(*port, 17100);
    EXPECT_TRUE(accepts(*port));

    // A new engine program says hello again and hears the same receiver.
    events.exit->set();
    EXPECT_EQ(engine->waitFor(std::chrono::seconds(10)), 0);
    events.exit->reset();
    engine = startEngine();
    EXPECT_EQ(reportedReceiverPort(2), port) << logText(engineLog(2)) << logText();
    EXPECT_TRUE(accepts(*port));
    endBoth(*center, *engine, *events.exit);
}

TEST_F(CenterLinkE2E, ClientModeReceiverDoesNotListen) {
    // Everything a receiver needs is there; only the mode, byte 7 of Velmar.Cfg, says client.
    seedServerPc();
    std::fstream(temp_.path() / "ProgramData" / "Dorvex" / "Velmar" / "Velmar.Cfg", std::ios::in | std::ios::out | std::ios::binary)
        .seekp(7)
        .put(0);
    addMirroringRules();
    const auto events = holdLauncherEvents();
    auto engine = startEngine();
    const auto port = tests::freeLoopbackPort();
    auto center = startCenter(centerLog(), std::to_string(port));
    ASSERT_TRUE(logShows("engine program status: mode 0")) << logText();
    EXPECT_FALSE(accepts(port));

    endBoth(*center, *engine, *events.exit);
    // A receiver started by mistake would have run before the stop, which comes after its start.
    EXPECT_EQ(count("receiver listening"), 0u) << logText();
    EXPECT_EQ(logText(engineLog(1)).find("mirroring receiver"), std::string::npos);
}

TEST_F(CenterLinkE2E, ReceiverPortThatIsNoPortNumberEndsTheProgram) {
    for (const char* value : {"70000", "17100x", ""}) {
        SCOPED_TRACE(value);
        auto center = startCenter(centerLog(), value);
        EXPECT_EQ(center->waitFor(std::chrono::seconds(10)), 255);
    }
    EXPECT_EQ(count("VELMAR_RECEIVER_PORT holds no port number"), 3u);
}

}  // namespace

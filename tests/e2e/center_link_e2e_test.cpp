// The real VelmarCenter against the real VelmarUniverse on one temporary root: the link comes up,
// the engine program's reports reach the hidden main window, and a lost engine program is found
// again when it comes back; in server mode its mirroring receiver listens on the port the engine
// program hears. What the desktop program saw is read from its log.
#include "center/receiver/installation_key.hpp"
#include "platform/event.hpp"
#include "platform/firewall.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/services.hpp"
#include "tests/e2e/installed_center.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/peer_seed.hpp"
#include "tests/support/temp_dir.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::Event;

// How long a program may take to start and end, to end when told, or to log what its start
// does: loading the desktop program alone took five to ten seconds on a loaded machine, and a
// sanitized engine program wrote its first line after nineteen.
constexpr auto kProgramLimit = std::chrono::seconds(30);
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

    std::vector<std::string> env() const {
        std::vector<std::string> variables{"VELMAR_ROOT=" + temp_.path().string(), "VELMAR_LOG=info"};
        variables.insert(variables.end(), extra_env_.begin(), extra_env_.end());
        return variables;
    }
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
        return tests::eventually([&] { return count(text) >= times; }, kProgramLimit);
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
        EXPECT_EQ(center.waitFor(kProgramLimit), 0);
        exit_event.set();
        EXPECT_EQ(engine.waitFor(kProgramLimit), 0);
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

    // The mirroring rules a server PC's engine program keeps in the firewall while it runs, written
    // by the test where its engine program would not: so that nothing but the mode keeps a client
    // PC's receiver from listening.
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
                               kProgramLimit))
            return std::nullopt;
        return static_cast<std::uint16_t>(std::stoul(match[1].str()));
    }

    // Runs the test sender (tests/e2e/airplay_sender.py) against the receiver; what it reported.
    std::map<std::string, std::string> runSender(std::uint16_t port, const std::vector<std::string>& scenario) {
        std::vector<std::string> args{VELMAR_AIRPLAY_SENDER, "127.0.0.1", std::to_string(port)};
        args.insert(args.end(), scenario.begin(), scenario.end());
        const auto out = temp_.path() / ("sender-" + std::to_string(++sender_runs_) + ".out");
        // Debian's interpreter: one found earlier on PATH may not see Debian's python3-cryptography.
        ChildProcess sender("/usr/bin/python3", args, env(), out);
        EXPECT_EQ(sender.waitFor(std::chrono::seconds(30)), 0) << logText(out);
        std::map<std::string, std::string> facts;
        std::istringstream lines(logText(out));
        for (std::string line; std::getline(lines, line);)
            if (const auto at = line.find('='); at != std::string::npos) facts[line.substr(0, at)] = line.substr(at + 1);
        return facts;
    }

    tests::TempDir temp_;
    int engine_starts_ = 0;
    int sender_runs_ = 0;
    // Given to every program the test starts.
    std::vector<std::string> extra_env_;
};

// The desktop program and the DNS-SD daemons in a network and mount namespace of the test's own:
// loopback and a veth pair whose one end stands for the Wi-Fi adapter, a system bus that is the
// test's (its socket in the test's folder), an avahi-daemon on that end alone with its pid file and
// socket on a tmpfs. Nothing of it reaches the host's bus or network.
class CenterAdvertisingE2E : public CenterLinkE2E {
protected:
    static constexpr char kWifi[] = "veth0";

    // False (with the reason) when this host cannot give the test its namespaces.
    bool isolate(std::string& reason) {
        if (::geteuid() != 0) {
            reason = "needs root for its network and mount namespaces";
            return false;
        }
        if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
            reason = std::string("no namespaces here: ") + std::strerror(errno);
            return false;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 || ::mkdir("/run/avahi-daemon", 0755) != 0) {
            reason = std::string("no private /run: ") + std::strerror(errno);
            return false;
        }
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"ip", "link", "set", "lo", "up"},
                 {"ip", "link", "add", kWifi, "address", "00:1a:2b:3c:4d:5e", "type", "veth", "peer", "name", "veth1"},
                 {"ip", "addr", "add", "10.48.0.1/24", "dev", kWifi},
                 {"ip", "link", "set", kWifi, "up"},
                 {"ip", "link", "set", "veth1", "up"}}) {
            if (!run(args)) {
                reason = "no veth pair here";
                return false;
            }
        }
        return true;
    }

    bool run(const std::vector<std::string>& args) {
        platform::ProcessOptions options;
        options.timeout = std::chrono::seconds(10);
        const auto outcome = platform::runProcess(args, options);
        return outcome && outcome->exit_code == 0;
    }

    void startBus() {
        const auto bus = temp_.path() / "bus";
        std::ofstream(temp_.path() / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>unix:path=" << bus.string() << "</listen><auth>EXTERNAL</auth>"
               "<policy context=\"default\"><allow user=\"*\"/><allow own=\"org.freedesktop.Avahi\"/>"
               "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
        std::ofstream(temp_.path() / "avahi.conf") << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" << kWifi
                                                   << "\nenable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                                                      "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
        extra_env_ = {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + bus.string(), std::string("VELMAR_WIFI_INTERFACES=") + kWifi};
        bus_ = std::make_unique<ChildProcess>("/usr/bin/dbus-daemon",
                                              std::vector<std::string>{"--config-file=" + (temp_.path() / "bus.conf").string(),
                                                                       "--nofork", "--nopidfile"},
                                              env(), temp_.path() / "dbus.log");
        ASSERT_TRUE(tests::eventually([&] { return std::filesystem::exists(bus); }));
    }

    void startAvahi() {
        avahi_ = std::make_unique<ChildProcess>("/usr/sbin/avahi-daemon",
                                                std::vector<std::string>{"--no-chroot", "--no-drop-root", "--no-rlimits", "-f",
                                                                         (temp_.path() / "avahi.conf").string()},
                                                env(), temp_.path() / "avahi.log");
    }

    // The resolved services of one type as avahi-browse prints them ("=;if;IPv4;name;type;...").
    std::vector<std::vector<std::string>> browse(const std::string& type) {
        const auto out = temp_.path() / ("browse" + type + ".out");
        std::filesystem::remove(out);
        ChildProcess browser("/usr/bin/avahi-browse", {"-rtpk", type}, env(), out);
        browser.waitFor(std::chrono::seconds(10));
        std::vector<std::vector<std::string>> resolved;
        std::istringstream lines(logText(out));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("=;", 0) != 0) continue;
            std::vector<std::string> fields;
            std::istringstream parts(line);
            for (std::string field; fields.size() < 9 && std::getline(parts, field, ';');) fields.push_back(field);
            std::string txt;
            std::getline(parts, txt);
            fields.push_back(txt);
            resolved.push_back(fields);
        }
        return resolved;
    }

    // The TXT keys in the order the record holds them: avahi-browse prints its string list last
    // entry first.
    static std::vector<std::string> txtKeys(const std::string& txt) {
        std::vector<std::string> keys;
        const std::regex entry("\"([^=\"]+)=[^\"]*\"");
        for (auto it = std::sregex_iterator(txt.begin(), txt.end(), entry); it != std::sregex_iterator(); ++it)
            keys.insert(keys.begin(), (*it)[1].str());
        return keys;
    }

    // The daemons (avahi-daemon only `with_avahi`), then the engine program and the desktop program
    // of a server PC; the receiver's port, nothing when it never reported one.
    std::optional<std::uint16_t> startAdvertisedCenter(bool with_avahi = true) {
        startBus();
        if (with_avahi) startAvahi();
        seedServerPc();
        if (HasFatalFailure()) return std::nullopt;
        events_ = holdLauncherEvents();
        engine_ = startEngine();
        center_ = startCenter(centerLog());
        return reportedReceiverPort(1);
    }

    // Ends the desktop program as SIGTERM does, then the engine program as its launcher does.
    void stopCenter() {
        center_->signal(SIGTERM);
        EXPECT_EQ(center_->waitFor(kProgramLimit), 0) << logText();
        events_.exit->set();
        EXPECT_EQ(engine_->waitFor(kProgramLimit), 0);
    }

    static std::string hexText(const std::array<std::uint8_t, 32>& bytes) {
        std::string text;
        for (const auto byte : bytes) text += fmt::format("{:02x}", byte);
        return text;
    }

    void TearDown() override {
        center_.reset();
        engine_.reset();
        avahi_.reset();
        bus_.reset();
    }

    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> avahi_;
    LauncherEvents events_;
    std::unique_ptr<ChildProcess> engine_;
    std::unique_ptr<ChildProcess> center_;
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
    EXPECT_EQ(second->waitFor(kProgramLimit), 0);

    exit_event->set();
    EXPECT_EQ(engine->waitFor(kProgramLimit), 0);
    ASSERT_TRUE(logShows("link to the engine program lost")) << logText();

    exit_event->reset();
    engine = startEngine();
    ASSERT_TRUE(logShows("engine program status: mode 0", 2)) << logText();
    EXPECT_EQ(count("link to the engine program lost"), 1u);

    center->signal(SIGTERM);
    EXPECT_EQ(center->waitFor(kProgramLimit), 0);
    exit_event->set();
    EXPECT_EQ(engine->waitFor(kProgramLimit), 0);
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
    EXPECT_EQ(center->waitFor(kProgramLimit), 0);
    exit_event->set();
    EXPECT_EQ(engine->waitFor(kProgramLimit), 0);
}

TEST_F(CenterLinkE2E, ServerModeReceiverListensOnThePortTheEngineProgramHearsAfterEveryHello) {
    // The firewall has no rule of the receiver's: its gate opens on those the engine program adds.
    seedServerPc();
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
    EXPECT_EQ(engine->waitFor(kProgramLimit), 0);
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
        EXPECT_EQ(center->waitFor(kProgramLimit), 255);
    }
    EXPECT_EQ(count("VELMAR_RECEIVER_PORT holds no port number"), 3u);
}

TEST_F(CenterAdvertisingE2E, SendersOnTheNetworkFindBothServicesOnTheReceiversPort) {
    std::string reason;
    if (!isolate(reason)) GTEST_SKIP() << reason;
    const auto port = startAdvertisedCenter();
    ASSERT_TRUE(port) << logText(engineLog(1)) << logText();

    std::vector<std::vector<std::string>> raop;
    std::vector<std::vector<std::string>> airplay;
    ASSERT_TRUE(tests::eventually([&] { return !(raop = browse("_raop._tcp")).empty() && !(airplay = browse("_airplay._tcp")).empty(); },
                                  std::chrono::seconds(20)))
        << logText() << logText(temp_.path() / "avahi.log");
    const auto key = Velmar::Http::Receiver::loadInstallationKey(
        *platform::Root(temp_.path()).roamingAppData() / "Dorvex" / "Velmar" / "ReceiverKey.bin");
    ASSERT_TRUE(key);
    const auto key_text = hexText(key->public_key);

    // Fields: event, interface, protocol, name, type, domain, host, address, port, TXT.
    ASSERT_EQ(raop.front().size(), 10u);
    EXPECT_EQ(raop.front()[1], kWifi);
    // avahi-browse writes "@" as its decimal escape.
    EXPECT_EQ(raop.front()[3].substr(0, 16), "001A2B3C4D5E\\064");
    EXPECT_EQ(raop.front()[8], std::to_string(*port));
    EXPECT_EQ(txtKeys(raop.front()[9]),
              (std::vector<std::string>{"ch", "cn", "da", "et", "vv", "ft", "am", "md", "rhd", "pw", "sr", "ss", "sv", "tp",
                                        "txtvers", "sf", "vs", "vn", "pk"}));
    EXPECT_NE(raop.front()[9].find("\"pk=" + key_text + "\""), std::string::npos) << raop.front()[9];

    ASSERT_EQ(airplay.front().size(), 10u);
    EXPECT_EQ(airplay.front()[8], std::to_string(*port));
    EXPECT_EQ(txtKeys(airplay.front()[9]),
              (std::vector<std::string>{"deviceid", "features", "flags", "model", "pk", "pi", "srcvers", "vv"}));
    EXPECT_NE(airplay.front()[9].find("\"deviceid=00:1A:2B:3C:4D:5E\""), std::string::npos);
    EXPECT_NE(airplay.front()[9].find("\"pk=" + key_text + "\""), std::string::npos);
    EXPECT_NE(airplay.front()[9].find("\"pi=" + key->pairing_id + "\""), std::string::npos);

    // A new hardware address on the Wi-Fi adapter: the engine program hears of it from the kernel and
    // tells the desktop program, whose receiver advertises both services again under the new one.
    ASSERT_TRUE(run({"ip", "link", "set", "dev", kWifi, "address", "00:1a:2b:3c:4d:5f"}));
    const auto only_new = [](const std::vector<std::vector<std::string>>& services, const std::string& wanted, std::size_t field) {
        return !services.empty() && std::all_of(services.begin(), services.end(), [&](const auto& service) {
            return service.size() == 10u && service[field].find(wanted) != std::string::npos;
        });
    };
    EXPECT_TRUE(tests::eventually(
        [&] {
            return only_new(raop = browse("_raop._tcp"), "001A2B3C4D5F\\064", 3) &&
                   only_new(airplay = browse("_airplay._tcp"), "\"deviceid=00:1A:2B:3C:4D:5F\"", 9);
        },
        std::chrono::seconds(30)))
        << logText(engineLog(1)) << logText() << logText(temp_.path() / "avahi.log");
    EXPECT_EQ(raop.front()[8], std::to_string(*port));
    EXPECT_EQ(airplay.front()[8], std::to_string(*port));

    stopCenter();
}

TEST_F(CenterLinkE2E, SenderReadsTheCapabilitiesAndMethodsAndSetsTheMasterVolume) {
    // As root the computer gets a name that XML would have to escape.
    std::string name;
    if (::geteuid() == 0 && ::unshare(CLONE_NEWUTS) == 0 && ::sethostname("Kim&Lee<PC>", 11) == 0) name = "Kim&Lee<PC>";
    seedServerPc();
    const auto test_key = temp_.path() / "stream-test.key";
    std::ofstream(test_key, std::ios::binary) << std::string(16, '\x11');
    extra_env_.push_back("VELMAR_RECEIVER_TEST_KEY=" + test_key.string());
    const auto events = holdLauncherEvents();
    auto engine = startEngine();
    auto center = startCenter(centerLog());
    const auto port = reportedReceiverPort(1);
    ASSERT_TRUE(port) << logText(engineLog(1)) << logText();
    EXPECT_EQ(count("test senders' stream keys are read with the test key"), 1u) << logText();

    const auto info_file = temp_.path() / "info.bin";
    auto info = runSender(*port, {"info", info_file.string()});
    EXPECT_EQ(info["info_status"], "200");
    EXPECT_EQ(info["info_content_type"], "application/x-apple-binary-plist");
    if (!name.empty()) { EXPECT_EQ(info["info_name"], name); }
    ChildProcess plistutil("/usr/bin/plistutil", {"-i", info_file.string(), "-o", (temp_.path() / "info.xml").string()}, {},
                           temp_.path() / "plistutil.log");
    ASSERT_EQ(plistutil.waitFor(std::chrono::seconds(10)), 0) << logText(temp_.path() / "plistutil.log");
    const auto xml = logText(temp_.path() / "info.xml");
    // The root dictionary's keys are those indented by one tab.
    std::vector<std::string> keys;
    const std::regex top_key("\n\t<key>([^<]*)</key>");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), top_key); it != std::sregex_iterator(); ++it)
        keys.push_back((*it)[1].str());
    EXPECT_EQ(keys, (std::vector<std::string>{"audioFormats", "audioLatencies", "displays", "features",
                                              "keepAliveSendStatsAsBody", "deviceID", "model", "macAddress", "name", "pi",
                                              "sourceVersion", "statusFlags", "keepAliveLowPower", "vv", "txtAirPlay", "pk"}))
        << xml;
    EXPECT_NE(xml.find("<key>features</key>\n\t<integer>130367356919</integer>"), std::string::npos) << xml;

    // curl's RTSP request is OPTIONS.
    const auto curl_log = temp_.path() / "curl.log";
    ChildProcess curl("/usr/bin/curl", {"-sv", "--max-time", "10", "rtsp://127.0.0.1:" + std::to_string(*port) + "/"}, {},
                      curl_log);
    EXPECT_EQ(curl.waitFor(std::chrono::seconds(20)), 0) << logText(curl_log);
    const auto curl_text = logText(curl_log);
    EXPECT_NE(curl_text.find("< RTSP/1.0 200 OK"), std::string::npos) << curl_text;
    EXPECT_NE(curl_text.find("< Public: SETUP, RECORD, PAUSE, FLUSH, TEARDOWN, OPTIONS, GET_PARAMETER, SET_PARAMETER, POST, GET\r\n"),
              std::string::npos)
        << curl_text;

    struct Level {
        const char* level;
        const char* percent;
        const char* reported;
    };
    for (const auto& step : {Level{"-15", "50\n", "volume: -15.000"}, Level{"-40", "0\n", "volume: -144.000"},
                             Level{"0", "100\n", "volume: 0.000"}}) {
        SCOPED_TRACE(step.level);
        auto facts = runSender(*port, {"volume", step.level});
        EXPECT_EQ(facts["step_two_status"], "200");
        EXPECT_EQ(facts["setup_status"], "200");
        EXPECT_EQ(facts["setup_reply"], "{}");
        EXPECT_EQ(facts["set_status"], "200");
        EXPECT_EQ(facts["get"], step.reported);
        std::filesystem::remove(temp_.path() / "sim.log");
        ASSERT_EQ(sim({"volume"}), 0);
        EXPECT_EQ(logText(temp_.path() / "sim.log"), step.percent);
    }
    endBoth(*center, *engine, *events.exit);
}

TEST_F(CenterAdvertisingE2E, SendersPairWithTheAdvertisedKey) {
    std::string reason;
    if (!isolate(reason)) GTEST_SKIP() << reason;
    const auto port = startAdvertisedCenter();
    ASSERT_TRUE(port) << logText(engineLog(1)) << logText();
    std::vector<std::vector<std::string>> airplay;
    ASSERT_TRUE(tests::eventually([&] { return !(airplay = browse("_airplay._tcp")).empty(); }, std::chrono::seconds(20)))
        << logText() << logText(temp_.path() / "avahi.log");
    const auto key = Velmar::Http::Receiver::loadInstallationKey(
        *platform::Root(temp_.path()).roamingAppData() / "Dorvex" / "Velmar" / "ReceiverKey.bin");
    ASSERT_TRUE(key);
    const auto key_text = hexText(key->public_key);

    auto pair = runSender(*port, {"pair"});
    EXPECT_EQ(pair["setup_status"], "200");
    EXPECT_EQ(pair["setup_key"], key_text);
    EXPECT_EQ(pair["step_one_signature_verifies"], "True");
    EXPECT_EQ(pair["step_two_status"], "200");
    EXPECT_EQ(pair["step_two_length"], "0");
    // Verified, but without a stream key step the sender sets up nothing.
    EXPECT_EQ(pair["keyed_setup_status"], "500");
    EXPECT_EQ(pair["flipped_step_two_status"], "400");
    EXPECT_EQ(count("without a stream key step it cannot set up streams"), 1u) << logText();

    // avahi-browse prints the TXT strings last first.
    std::vector<std::string> advertised;
    const std::regex entry("\"([^\"]*)\"");
    const auto& txt = airplay.front()[9];
    for (auto it = std::sregex_iterator(txt.begin(), txt.end(), entry); it != std::sregex_iterator(); ++it)
        advertised.insert(advertised.begin(), (*it)[1].str());
    std::string advertised_text;
    for (const auto& field : advertised) advertised_text += (advertised_text.empty() ? "" : " ") + field;
    auto info = runSender(*port, {"info", (temp_.path() / "info.bin").string()});
    EXPECT_EQ(info["info_txt"], advertised_text);
    EXPECT_EQ(info["info_pk"], key_text + "00");

    stopCenter();
}

TEST_F(CenterAdvertisingE2E, ServicesAppearOnceTheDaemonComesUp) {
    std::string reason;
    if (!isolate(reason)) GTEST_SKIP() << reason;
    const auto port = startAdvertisedCenter(false);
    ASSERT_TRUE(port) << logText(engineLog(1)) << logText();
    // Without a daemon every attempt fails; the receiver serves all the same.
    EXPECT_EQ(count("advertised on"), 0u) << logText();
    EXPECT_TRUE(accepts(*port));

    startAvahi();
    std::vector<std::vector<std::string>> raop;
    std::vector<std::vector<std::string>> airplay;
    ASSERT_TRUE(tests::eventually([&] { return !(raop = browse("_raop._tcp")).empty() && !(airplay = browse("_airplay._tcp")).empty(); },
                                  std::chrono::seconds(30)))
        << logText() << logText(temp_.path() / "avahi.log");
    EXPECT_EQ(raop.front()[8], std::to_string(*port));
    EXPECT_EQ(airplay.front()[8], std::to_string(*port));
    stopCenter();
}

}  // namespace

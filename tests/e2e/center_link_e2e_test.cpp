// The real VelmarCenter against the real VelmarUniverse on one temporary root: the link comes up,
// the engine program's reports reach the hidden main window, and a lost engine program is found
// again when it comes back. What the desktop program saw is read from its log.
#include "platform/event.hpp"
#include "tests/e2e/installed_center.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

using platform::Event;
using tests::builtProgram;
using tests::ChildProcess;

class CenterLinkE2E : public ::testing::Test {
protected:
    CenterLinkE2E() { tests::installBuiltCenter(platform::Root(temp_.path())); }

    std::vector<std::string> env() const { return {"VELMAR_ROOT=" + temp_.path().string(), "VELMAR_LOG=info"}; }
    std::filesystem::path eventsDir() const { return temp_.path() / "run" / "events"; }
    std::filesystem::path centerLog() const { return temp_.path() / "center.log"; }

    std::unique_ptr<ChildProcess> startEngine() {
        return std::make_unique<ChildProcess>(builtProgram("VelmarUniverse"), std::vector<std::string>{"-x", "E", "-c", "C-1", "-p", "hp"},
                                              env(), temp_.path() / ("universe-" + std::to_string(++engine_starts_) + ".log"));
    }
    std::unique_ptr<ChildProcess> startCenter(const std::filesystem::path& log) {
        return std::make_unique<ChildProcess>(builtProgram("VelmarCenter"), std::vector<std::string>{}, env(), log);
    }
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
    std::string logText() const {
        std::ifstream in(centerLog());
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

}  // namespace

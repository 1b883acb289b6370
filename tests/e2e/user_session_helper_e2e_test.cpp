// The user-session helper as a program of its own: beside a real server PC whose client PC is
// linked over 127.0.0.1, and started with the worker by the launcher. Raw input is scripted into
// the helper's window through velmar-sim's "raw helper" commands.
#include "core/filter_driver_codes.hpp"
#include "core/keyboard_input_data.hpp"
#include "core/pipe_frame.hpp"
#include "platform/event.hpp"
#include "platform/sim/keyboard_filter_simulator.hpp"
#include "tests/support/peer_seed.hpp"
#include "tests/support/universe_pc.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>

namespace {

using core::KEYBOARD_INPUT_DATA;
using tests::ChildProcess;
using tests::eventually;

constexpr std::uint8_t kChannelsLinked = 0x0C;
constexpr std::uint8_t kHere = 255;
const std::string kKeyboardDriver = platform::sim::kKeyboardFilterName;
const std::string kMouseDriver = "DrqVelmarMouFilter";
const std::string kHelperInput = "helper-rawinput";
// The first raw devices the helper's process gets.
constexpr const char* kHelperKeyboard = "0x10001";
constexpr const char* kHelperMouse = "0x10002";

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A server PC with its client PC linked at the right place, and the server's user-session helper.
class UserSessionHelperE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = tests::VethPair::unavailableReason(); !reason.empty()) GTEST_SKIP() << reason;
        auto pair = tests::startLinkedOnVeth(server_, client_, seed_);
        ASSERT_TRUE(pair) << pair.error().message();
        veth_ = std::move(*pair);
        ASSERT_TRUE(server_.waitForDeviceState(seed_.slot, kChannelsLinked));
        using platform::Event;
        quit_ = *Event::createNamed(server_.root().runDir() / "events", "Q", Event::Reset::manual, false,
                                    Event::Access::owner);
        helper_ = std::make_unique<ChildProcess>(
            tests::builtProgram("VelmarUniverse"), std::vector<std::string>{"-q", "Q", "-c", "hp"},
            std::vector<std::string>{"VELMAR_ROOT=" + server_.root().dir().string(), "VELMAR_LOG=info"}, helperLog());
        ASSERT_TRUE(eventually([&] { return countOf(readWholeFile(helperLog()), "connected to the worker's helper pipe") == 1; }));
        ASSERT_EQ(sim({"raw", "helper", "add", "keyboard", "1", "6"}), 0);
        ASSERT_TRUE(server_.driver(kHelperInput, "add mouse 1 2"));
    }
    void TearDown() override {
        if (!veth_) return;
        if (helper_) {
            quit_->set();
            EXPECT_EQ(helper_->waitFor(std::chrono::seconds(10)), 0);
        }
        EXPECT_EQ(client_.stop(), 0);
        EXPECT_EQ(server_.stop(), 0);
        if (HasFailure())
            std::fprintf(stderr, "server:\n%s\nhelper:\n%s\n", server_.log().c_str(), readWholeFile(helperLog()).c_str());
    }

    std::filesystem::path helperLog() const { return temp_.path() / "helper.log"; }
    int sim(const std::vector<std::string>& words) {
        std::vector<std::string> args{"--root", server_.root().dir().string()};
        args.insert(args.end(), words.begin(), words.end());
        ChildProcess tool(tests::builtProgram("velmar-sim"), args, {}, temp_.path() / "sim.log");
        return tool.waitFor(std::chrono::seconds(10)).value_or(-100);
    }
    void helperKey(const std::string& words) { ASSERT_TRUE(server_.driver(kHelperInput, fmt::format("key {} {}", kHelperKeyboard, words))); }
    void helperMouse(const std::string& words) { ASSERT_TRUE(server_.driver(kHelperInput, fmt::format("mouse {} {}", kHelperMouse, words))); }
    int mouseActivity() const {
        const auto state = server_.driver(kMouseDriver, "state").value_or("");
        std::smatch match;
        return std::regex_search(state, match, std::regex("activity=(\\d+)")) ? std::stoi(match[1]) : -1;
    }
    std::string clientInjected(const std::string& driver) const { return client_.driver(driver, "injected").value_or("?"); }

    tests::TempDir temp_;
    std::unique_ptr<tests::VethPair> veth_;  // outlives the programs run in its namespaces
    tests::PeerSeed seed_;
    tests::UniversePc server_{"server"};
    tests::UniversePc client_{"client"};
    std::shared_ptr<platform::Event> quit_;
    std::unique_ptr<ChildProcess> helper_;
};

TEST_F(UserSessionHelperE2E, KeysReachTheClientOnlyWhileInputIsThereAndMovesAlwaysCount) {
    // Input is local: the key goes nowhere, the move still tells the mouse filter of activity.
    const int activity = mouseActivity();
    helperKey("0x1e 0x41");
    helperMouse("5 0");
    EXPECT_TRUE(eventually([&] { return mouseActivity() > activity; }));

    server_.send(core::PipeCommand::PIPE_CMD_SWITCH_INPUT, seed_.position);
    ASSERT_TRUE(client_.waitForEvent(core::PipeEvent::PIPE_EVT_TARGET_CHANGED,
                                     [](const tests::PipeTestClient::Frame& frame) { return frame.parameter != kHere; }));
    const auto cursor = server_.driver("desktop", "cursor");
    ASSERT_TRUE(cursor);
    // What the system injected is not forwarded: a tagged key and a re-injected move.
    helperKey(fmt::format("0x20 0x44 extra {:#x}", core::INJECTED_KEY_TAG));
    helperMouse(fmt::format("9 9 0 0 0 {:#x}", core::REINJECTED_MOUSE_TAG));
    helperKey("0 0x25");  // VK_LEFT without a make code
    helperMouse("6 -2");

    const auto left = platform::sim::describe(KEYBOARD_INPUT_DATA{0, 0x4B, KEYBOARD_INPUT_DATA::KEY_E0, 0, core::INJECTED_KEY_TAG});
    EXPECT_TRUE(client_.waitForDriverText(kKeyboardDriver, "injected", left));
    EXPECT_TRUE(client_.waitForDriverText(kMouseDriver, "injected", "x=6 y=-2"));
    EXPECT_EQ(clientInjected(kKeyboardDriver), left + "\n");
    EXPECT_EQ(clientInjected(kMouseDriver).find("x=9"), std::string::npos);
    EXPECT_EQ(server_.driver("desktop", "cursor"), cursor) << "the server's cursor stays parked";
}

TEST_F(UserSessionHelperE2E, TheHelperIsBackAfterTheWorkerRestartsAndTheHelperPipeClosesFirst) {
    server_.kill();
    ASSERT_TRUE(server_.start());
    EXPECT_TRUE(eventually([&] { return countOf(readWholeFile(helperLog()), "connected to the worker's helper pipe") == 2; },
                           std::chrono::seconds(6)));
    // The log goes on from the first run.
    ASSERT_TRUE(eventually([&] { return countOf(server_.log(), "user-session helper connected") == 2; }));

    // The exit event as the launcher sets it, while the desktop program stays connected: the
    // service pipe closes only after the helper pipe.
    const auto exit_event = platform::Event::openNamed(server_.root().runDir() / "events", "E");
    ASSERT_TRUE(exit_event);
    const auto before_stop = server_.log().size();
    (*exit_event)->set();
    const auto stop_log = [&] { return server_.log().substr(before_stop); };
    ASSERT_TRUE(eventually([&] { return stop_log().find("desktop program disconnected") != std::string::npos; }));
    const auto log = stop_log();
    const auto helper_gone = log.find("user-session helper disconnected");
    ASSERT_NE(helper_gone, std::string::npos);
    EXPECT_LT(helper_gone, log.find("desktop program disconnected"));
    EXPECT_EQ(server_.stop(), 0);
}

// The launcher's way: worker and helper started together, and both ended by the launcher's stop.
TEST(UserSessionHelperLauncherE2E, TheLauncherStartsTheHelperAndEndsBothWithZero) {
    tests::TempDir temp;
    const auto velmar = temp.path() / "ProgramData" / "Dorvex" / "Velmar";
    std::filesystem::create_directories(velmar);
    core::Bytes config(37, 0);
    config[7] = 1;  // server mode
    config[8] = 1;
    std::ofstream(velmar / "Velmar.Cfg", std::ios::binary)
        .write(reinterpret_cast<const char*>(config.data()), static_cast<std::streamsize>(config.size()));
    const auto log = temp.path() / "launch.log";
    ChildProcess launcher(tests::builtProgram("velmar-launch"), {"--helper"},
                          {"VELMAR_ROOT=" + temp.path().string(), "VELMAR_LOG=info"}, log);
    ASSERT_TRUE(eventually([&] { return readWholeFile(log).find("user-session helper connected") != std::string::npos; }));
    launcher.signal(SIGTERM);
    EXPECT_EQ(launcher.waitFor(std::chrono::seconds(15)), 0);
    const auto text = readWholeFile(log);
    EXPECT_NE(text.find("the user-session helper ended with exit code 0"), std::string::npos) << text;
    EXPECT_NE(text.find("worker ended with exit code 0"), std::string::npos) << text;
}

}  // namespace

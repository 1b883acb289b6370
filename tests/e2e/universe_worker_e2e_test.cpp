// The real VelmarUniverse program, started the way its launcher starts it, on a temporary root.
#include "core/bytes.hpp"
#include "core/pipe_frame.hpp"
#include "platform/event.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/pipe_test_client.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <unistd.h>

namespace {

using platform::Event;
using tests::builtProgram;
using tests::ChildProcess;

constexpr int kMinusOne = 255;  // -1 as a process exit status

constexpr const char* kServicePipe = "\\\\.\\pipe\\{D80D1A34-809A-420C-AA26-D3C494AC0649}\\1";

class UniverseE2E : public ::testing::Test {
protected:
    std::vector<std::string> env() const { return {"VELMAR_ROOT=" + root_.string(), "VELMAR_LOG=warn"}; }
    std::filesystem::path eventsDir() const { return root_ / "run" / "events"; }
    std::filesystem::path velmarDir() const { return root_ / "ProgramData" / "Dorvex" / "Velmar"; }
    std::filesystem::path log() const { return temp_.path() / "universe.log"; }

    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args) {
        return std::make_unique<ChildProcess>(builtProgram("VelmarUniverse"), args, env(), log());
    }
    int sim(const std::vector<std::string>& args) {
        ChildProcess tool(builtProgram("velmar-sim"), args, env(), temp_.path() / "sim.log");
        return tool.waitFor(std::chrono::seconds(10)).value_or(-100);
    }
    std::shared_ptr<Event> hold(const std::string& name) {
        return *Event::createNamed(eventsDir(), name, Event::Reset::manual, false, Event::Access::owner);
    }
    core::Bytes mainFile() const {
        std::ifstream in(velmarDir() / "Velmar.Cfg", std::ios::binary);
        return core::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // The engine has started once its service pipe answers a hello.
    bool pipeAnswers() {
        auto client = tests::PipeTestClient::connect(platform::Root(root_), kServicePipe);
        if (!client) return false;
        client->sendHello(core::PIPE_ID_VALUE);
        auto answer = client->receive();
        return answer && answer->code == core::PipeEvent::PIPE_EVT_HELLO;
    }

    tests::TempDir temp_;
    std::filesystem::path root_ = temp_.path();
};

TEST_F(UniverseE2E, NoArgumentsExitsMinusOneAtOnce) {
    auto universe = start({});
    EXPECT_EQ(universe->waitFor(std::chrono::seconds(10)), kMinusOne);
}

TEST_F(UniverseE2E, WorkerCreatesDefaultsAndEndsOnTheExitEvent) {
    auto exit_event = hold("E");
    auto control = hold("C-1");
    auto twin = hold("C+1");
    auto universe = start({"-x", "E", "-c", "C-1", "-p", "hp"});
    ASSERT_TRUE(tests::eventually([&] { return mainFile().size() == 37; }));
    const auto bytes = mainFile();
    EXPECT_EQ(bytes[8], 1);
    EXPECT_EQ(core::Bytes(bytes.begin() + 20, bytes.begin() + 23), (core::Bytes{1, 0, 3}));
    const auto port = core::loadLe16(bytes.data() + 10);
    EXPECT_GE(port, 20119);
    EXPECT_LE(port, 65534);
    EXPECT_FALSE(universe->waitFor(std::chrono::milliseconds(200)));  // keeps running

    EXPECT_EQ(sim({"event", "set", "E"}), 0);
    EXPECT_EQ(universe->waitFor(std::chrono::seconds(10)), 0);
}

// What a burst of connections freed goes back to the system while the program idles: the heap's
// own thread purges it, which a program linked without its allocator, or with the allocator on
// its defaults, does not have.
TEST_F(UniverseE2E, TheWorkerRunsOnAHeapThatPurgesFreedPagesByItself) {
#ifndef VELMAR_HEAP_PURGE_THREAD
    GTEST_SKIP() << "a sanitizer's allocator replaces the programs' own";
#else
    const auto threads = [](int pid) {
        std::set<std::string> names;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
            std::string name;
            std::getline(std::ifstream(task.path() / "comm"), name);
            names.insert(name);
        }
        return names;
    };
    auto exit_event = hold("E");
    auto control = hold("C-1");
    auto twin = hold("C+1");
    auto universe = start({"-x", "E", "-c", "C-1", "-p", "hp"});
    ASSERT_TRUE(tests::eventually([&] { return pipeAnswers(); }));
    EXPECT_TRUE(threads(universe->pid()).contains(VELMAR_HEAP_PURGE_THREAD));
    // This test program runs on the C library's heap.
    EXPECT_FALSE(threads(::getpid()).contains(VELMAR_HEAP_PURGE_THREAD));

    EXPECT_EQ(sim({"event", "set", "E"}), 0);
    EXPECT_EQ(universe->waitFor(std::chrono::seconds(10)), 0);
#endif
}

TEST_F(UniverseE2E, ServicePipeAnswersTheHelloAndComesBackAfterAClientDies) {
    auto exit_event = hold("E");
    auto control = hold("C-1");
    auto twin = hold("C+1");
    auto universe = start({"-x", "E", "-c", "C-1", "-p", "hp"});
    const std::string pipe = kServicePipe;
    const platform::Root root(temp_.path());
    {
        auto client = tests::PipeTestClient::connect(root, pipe);
        ASSERT_TRUE(client);
        client->sendHello(core::PIPE_ID_VALUE);
        auto answer = client->receive();
        ASSERT_TRUE(answer);
        const core::Bytes head{answer->code, answer->parameter, static_cast<std::uint8_t>(answer->payload.size())};
        EXPECT_EQ(head, (core::Bytes{0x0F, 0x00, 0x58}));
        auto block = core::parseServiceStatusBlock(answer->payload);
        ASSERT_TRUE(block);
        EXPECT_EQ(block->mode, 0);
        EXPECT_TRUE(Event::openNamed(eventsDir(), block->html_event_name));
        EXPECT_TRUE(Event::openNamed(eventsDir(), block->rich_text_event_name));
        client->sendRaw({0xEF, 0xCC, 31, 0, 6, 0});  // dies in the middle of a frame
    }
    auto again = tests::PipeTestClient::connect(root, pipe, std::chrono::seconds(6));
    ASSERT_TRUE(again);
    again->sendHello(core::PIPE_ID_VALUE);
    EXPECT_TRUE(again->receive());

    EXPECT_EQ(sim({"event", "set", "E"}), 0);
    EXPECT_EQ(universe->waitFor(std::chrono::seconds(10)), 0);
}

TEST_F(UniverseE2E, ServerModeReportsTheSecureDesktopThroughTheControlEvents) {
    core::Bytes config(37, 0);
    config[7] = 1;  // server mode
    config[8] = 1;
    config[10] = 0x30;
    config[11] = 0x75;
    std::filesystem::create_directories(velmarDir());
    std::ofstream(velmarDir() / "Velmar.Cfg", std::ios::binary).write(reinterpret_cast<const char*>(config.data()), 37);
    auto exit_event = hold("E");
    auto control = hold("C-1");
    auto twin = hold("C+1");
    auto universe = start({"-x", "E", "-c", "C-1", "-p", "hp"});
    const platform::Root root(temp_.path());
    auto client = tests::PipeTestClient::connect(root, "\\\\.\\pipe\\{D80D1A34-809A-420C-AA26-D3C494AC0649}\\1");
    ASSERT_TRUE(client);  // the engine runs
    EXPECT_EQ(sim({"desktop", "secure", "on"}), 0);
    EXPECT_TRUE(control->waitFor(std::chrono::seconds(5)));
    EXPECT_FALSE(twin->isSet());
    EXPECT_EQ(sim({"desktop", "secure", "off"}), 0);
    EXPECT_TRUE(twin->waitFor(std::chrono::seconds(5)));
    EXPECT_EQ(sim({"event", "set", "E"}), 0);
    EXPECT_EQ(universe->waitFor(std::chrono::seconds(10)), 0);
}

TEST_F(UniverseE2E, MissingControlTwinEndsTheWorkerAfterItsPause) {
    auto exit_event = hold("E");
    auto control = hold("C-1");
    const auto started = std::chrono::steady_clock::now();
    auto universe = start({"-x", "E", "-c", "C-1", "-p", "hp"});
    EXPECT_EQ(universe->waitFor(std::chrono::seconds(10)), kMinusOne);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900));
}

TEST_F(UniverseE2E, AConfigurationFolderReplacedByAFileEndsTheWorkerWithAnErrorLine) {
    const struct {
        const char* what;
        int levels_up;  // from the Velmar folder
    } cases[] = {{"the Velmar folder", 0}, {"the maker's folder", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tests::TempDir temp;
        root_ = temp.path();
        auto folder = velmarDir();
        for (int up = 0; up < c.levels_up; ++up) folder = folder.parent_path();
        std::filesystem::create_directories(folder.parent_path());
        std::ofstream(folder) << "a file";
        auto exit_event = hold("E");
        auto control = hold("C-1");
        auto twin = hold("C+1");
        std::filesystem::remove(log());
        auto universe = start({"-x", "E", "-c", "C-1", "-p", "hp"});
        EXPECT_EQ(universe->waitFor(std::chrono::seconds(10)), kMinusOne);
        std::ifstream in(log());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("error [config] no configuration folder: create folder " + velmarDir().string()), std::string::npos)
            << text;
    }
}

TEST_F(UniverseE2E, RemovalSwitchClearsOnlyByte28) {
    core::Bytes original(37, 0x5A);
    std::filesystem::create_directories(velmarDir());
    std::ofstream(velmarDir() / "Velmar.Cfg", std::ios::binary).write(reinterpret_cast<const char*>(original.data()), 37);
    auto universe = start({"-rd"});
    EXPECT_EQ(universe->waitFor(std::chrono::seconds(10)), 0);
    auto expected = original;
    expected[28] = 0;
    EXPECT_EQ(mainFile(), expected);
}

// A root below a deep home folder: every Unix socket's path passes the 107 bytes of an address.
TEST_F(UniverseE2E, WorkerOnALongRootOffersItsPipeAndEndsOnTheExitEvent) {
    root_ = tests::longPathBelow(temp_.path(), 200);
    auto exit_event = hold("E");
    auto control = hold("C-1");
    auto twin = hold("C+1");
    auto universe = start({"-x", "E", "-c", "C-1", "-p", "hp"});
    EXPECT_TRUE(pipeAnswers());
    EXPECT_EQ(sim({"event", "set", "E"}), 0);
    EXPECT_EQ(universe->waitFor(std::chrono::seconds(10)), 0);
}

TEST_F(UniverseE2E, LauncherCyclesLeaveNoEventFiles) {
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE(cycle);
        ChildProcess launcher(builtProgram("velmar-launch"), {}, env(), log());
        ASSERT_TRUE(pipeAnswers());
        ASSERT_FALSE(std::filesystem::is_empty(eventsDir()));  // its five events live while it runs
        launcher.signal(SIGINT);
        ASSERT_EQ(launcher.waitFor(std::chrono::seconds(10)), 0);
    }
    EXPECT_TRUE(std::filesystem::is_empty(eventsDir()));
}

TEST_F(UniverseE2E, LauncherEndsTheWorkerCleanlyOnInterrupt) {
    ChildProcess launcher(builtProgram("velmar-launch"), {}, env(), log());
    ASSERT_TRUE(tests::eventually([&] { return mainFile().size() == 37; }));
    launcher.signal(SIGINT);
    EXPECT_EQ(launcher.waitFor(std::chrono::seconds(10)), 0);
}

TEST_F(UniverseE2E, CtrlCAtTheLaunchersTerminalEndsItsProgramsAsTheExitEventDoes) {
    // The terminal signals its whole foreground group; the launcher alone is the control case.
    const struct {
        const char* what;
        bool whole_group;
    } cases[] = {{"the launcher", false}, {"the terminal's foreground group", true}};
    // The pipes' and the stand-ins' sockets, which a program removes as it ends.
    auto socketsLeft = [&] {
        std::vector<std::string> left;
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_ / "run", ec))
            if (entry.is_socket()) left.push_back(entry.path().string());
        return left;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChildProcess launcher(builtProgram("velmar-launch"), {"--helper"}, env(), log(), ChildProcess::Group::own);
        ASSERT_TRUE(pipeAnswers());
        ASSERT_TRUE(tests::eventually([&] { return !socketsLeft().empty(); }));
        if (c.whole_group) launcher.signalGroup(SIGINT);
        else launcher.signal(SIGINT);
        EXPECT_EQ(launcher.waitFor(std::chrono::seconds(10)), 0);  // the worker's exit code
        EXPECT_TRUE(std::filesystem::is_empty(eventsDir()));
        EXPECT_EQ(socketsLeft(), std::vector<std::string>{});
    }
}

}  // namespace

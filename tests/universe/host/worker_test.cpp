#include "universe/host/worker.hpp"

#include "platform/sim/virtual_desktop.hpp"
#include "platform/ui/window_system.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "universe/engine/client_engine.hpp"
#include "universe/engine/engine_window.hpp"
#include "universe/engine/server_engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>

namespace {

using namespace Velmar::Host;
using platform::Event;

core::Bytes readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return core::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A worker on a temporary root with the launcher's events held by the test, and the real
// placeholder run functions wrapped so the test sees each run's context.
class WorkerTest : public ::testing::Test {
protected:
    WorkerTest() : root_(temp_.path()) {
        services_.root = root_;
        services_.desktop = desktop_;
        services_.register_engine_window_class = Velmar::Kvm::RegisterEngineWindowClass;
        services_.find_local_radio = [] { return core::RadioAddress{}; };
        services_.port_is_free = [](std::uint16_t) { return true; };
        services_.run_user_session_helper = [](std::shared_ptr<Event>, const std::string& pipe) {
            return pipe == "helper-pipe" ? 7 : -1;
        };
        services_.run_server_engine = [this](RunContext& c) { return record('S', c, Velmar::Kvm::RunServerEngine); };
        services_.run_client_engine = [this](RunContext& c) { return record('C', c, Velmar::Kvm::RunClientEngine); };
    }

    void createLauncherEvents(bool with_twin = true) {
        const auto dir = root_.runDir() / "events";
        exit_ = *Event::createNamed(dir, "E", Event::Reset::manual, false, Event::Access::owner);
        control_ = *Event::createNamed(dir, "C-1", Event::Reset::manual, false, Event::Access::owner);
        if (with_twin) twin_ = *Event::createNamed(dir, "C+1", Event::Reset::manual, false, Event::Access::owner);
    }

    std::future<int> startWorker() {
        return std::async(std::launch::async, [this] {
            return VelmarUniverseMain({"VelmarUniverse", "-x", "E", "-c", "C-1", "-p", "hp"}, services_);
        });
    }

    int record(char mode, RunContext& context, int (*run)(RunContext&)) {
        {
            std::lock_guard lock(mutex_);
            runs_ += mode;
            running_ = &context;
        }
        const int result = run(context);
        std::lock_guard lock(mutex_);
        running_ = nullptr;
        return result;
    }

    // Waits for the n-th run to start and calls f with its context while it runs.
    template <class F>
    void whileRun(std::size_t n, F f) {
        ASSERT_TRUE(tests::eventually([&] {
            std::lock_guard lock(mutex_);
            return runs_.size() == n && running_ != nullptr;
        }));
        std::lock_guard lock(mutex_);
        f(*running_);
    }

    std::filesystem::path mainPath() const { return temp_.path() / "ProgramData" / "Dorvex" / "Velmar" / "Velmar.Cfg"; }

    void setStoredMode(std::uint8_t mode) {
        std::fstream file(mainPath(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(7);
        file.put(static_cast<char>(mode));
    }

    tests::TempDir temp_;
    platform::Root root_;
    std::unique_ptr<platform::ui::WindowSystem> windows_ = platform::ui::WindowSystem::create({}).value();
    std::shared_ptr<platform::sim::VirtualDesktop> desktop_ = std::make_shared<platform::sim::VirtualDesktop>();
    WorkerServices services_{platform::Root("/nonexistent")};
    std::shared_ptr<Event> exit_, control_, twin_;
    std::mutex mutex_;
    std::string runs_;
    RunContext* running_ = nullptr;
};

TEST_F(WorkerTest, WithoutArgumentsEndsAtOnce) { EXPECT_EQ(VelmarUniverseMain({"VelmarUniverse"}, services_), -1); }

TEST_F(WorkerTest, ExitEventEndsTheRunningEngineWithZero) {
    createLauncherEvents();
    auto result = startWorker();
    whileRun(1, [](RunContext&) {});
    exit_->set();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
    EXPECT_EQ(runs_, "C");
    EXPECT_EQ(std::filesystem::file_size(mainPath()), 37u);
}

TEST_F(WorkerTest, RestartRunsTheEngineOfTheNewlyStoredMode) {
    createLauncherEvents();
    auto result = startWorker();
    whileRun(1, [&](RunContext& context) {
        setStoredMode(1);
        RequestEngineRestart(*context.table, *context.restart_word);
    });
    whileRun(2, [&](RunContext& context) {
        // After a restart these start cleared; the others keep their state.
        EXPECT_FALSE((*context.table)[HostHandle::RestartEvent]->isSet());
        EXPECT_FALSE((*context.table)[HostHandle::EngineFinishedEvent]->isSet());
        setStoredMode(0);
        RequestEngineRestart(*context.table, *context.restart_word);
    });
    whileRun(3, [&](RunContext&) { exit_->set(); });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
    EXPECT_EQ(runs_, "CSC");
}

TEST_F(WorkerTest, TheGivenDragWaitReachesTheEngineOfEveryRun) {
    services_.drag_wait = std::chrono::milliseconds(30000);
    createLauncherEvents();
    auto result = startWorker();
    whileRun(1, [&](RunContext& context) {
        EXPECT_EQ(context.drag_wait, std::chrono::milliseconds(30000));
        setStoredMode(1);
        RequestEngineRestart(*context.table, *context.restart_word);
    });
    whileRun(2, [&](RunContext& context) {
        EXPECT_EQ(context.drag_wait, std::chrono::milliseconds(30000));
        exit_->set();
    });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
}

TEST_F(WorkerTest, ExitWinsOverARestartRequest) {
    createLauncherEvents();
    auto result = startWorker();
    whileRun(1, [&](RunContext& context) {
        context.restart_word->store(0);  // an exit is under way
        RequestEngineRestart(*context.table, *context.restart_word);
        EXPECT_EQ(context.restart_word->load(), 0);
    });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
    EXPECT_EQ(runs_, "C");
}

TEST_F(WorkerTest, ExitEventSetBeforeStartRunsNoEngine) {
    createLauncherEvents();
    exit_->set();
    EXPECT_EQ(startWorker().get(), 0);
    EXPECT_EQ(runs_, "");
}

TEST_F(WorkerTest, AnUnknownStoredModeEndsTheWorkerWithMinusOne) {
    createLauncherEvents();
    core::Bytes main(37, 0);
    main[7] = 2;
    std::filesystem::create_directories(mainPath().parent_path());
    std::ofstream(mainPath(), std::ios::binary).write(reinterpret_cast<const char*>(main.data()), 37);
    EXPECT_EQ(startWorker().get(), -1);
    EXPECT_EQ(runs_, "");
    EXPECT_EQ(readFileBytes(mainPath()), main);  // left for the user to mend, not replaced
}

TEST_F(WorkerTest, SharedEventsAreNamedByFreshUuidsAndOpenToLocalUsers) {
    createLauncherEvents();
    auto result = startWorker();
    std::string html, rich;
    whileRun(1, [&](RunContext& context) {
        html = context.html_event_name;
        rich = context.rich_text_event_name;
        for (const auto& name : {html, rich}) {
            const auto perms = std::filesystem::status(root_.runDir() / "events" / name).permissions();
            EXPECT_EQ(perms & std::filesystem::perms::all,
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                          std::filesystem::perms::group_read | std::filesystem::perms::group_write |
                          std::filesystem::perms::others_read | std::filesystem::perms::others_write);
        }
    });
    exit_->set();
    EXPECT_EQ(result.get(), 0);
    EXPECT_EQ(html.size(), 36u);
    EXPECT_NE(html, rich);
    // The worker was their only holder: they ended with it.
    for (const auto& name : {html, rich}) EXPECT_FALSE(std::filesystem::exists(root_.runDir() / "events" / name));
}

TEST_F(WorkerTest, HelperModeTakesItsSwitchesInAnyOrder) {
    const auto dir = root_.runDir() / "events";
    auto quit = *Event::createNamed(dir, "Q", Event::Reset::manual, false, Event::Access::owner);
    EXPECT_EQ(VelmarUniverseMain({"u", "-q", "Q", "-c", "helper-pipe"}, services_), 7);
    EXPECT_EQ(VelmarUniverseMain({"u", "-c", "helper-pipe", "-q", "Q"}, services_), 7);
    EXPECT_EQ(VelmarUniverseMain({"u", "-c", "helper-pipe", "-x", "Q"}, services_), -1);   // no -q
    EXPECT_EQ(VelmarUniverseMain({"u", "-q", "missing", "-c", "helper-pipe"}, services_), -1);
    EXPECT_EQ(VelmarUniverseMain({"u", "-c", "", "-q", "Q"}, services_), -1);  // empty pipe name
}

TEST_F(WorkerTest, InstallationStepSetsTheWebClientLimitWhenTheKeyExists) {
    platform::Registry registry(root_.registryDir());
    EXPECT_EQ(VelmarUniverseMain({"u", "-i"}, services_), 0);  // no key: nothing to set, still 0
    auto key = registry.create(platform::Registry::Hive::localMachine,
                               "SYSTEM\\CurrentControlSet\\Services\\WebClient\\Parameters");
    ASSERT_TRUE(key);
    EXPECT_EQ(VelmarUniverseMain({"u", "-i"}, services_), 0);
    EXPECT_EQ(key->getDword("FileSizeLimitInBytes"), 0xFFFFFFFFu);
}

TEST_F(WorkerTest, RemovalStepChangesOnlyTheEmulationByte) {
    bool removed = false;
    services_.remove_hid_emulation_service = [&] { removed = true; };
    EXPECT_EQ(VelmarUniverseMain({"u", "-rd"}, services_), 0);
    EXPECT_TRUE(removed);
    EXPECT_FALSE(std::filesystem::exists(mainPath()));

    core::Bytes original(37);
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(0x80 + i);
    std::filesystem::create_directories(mainPath().parent_path());
    std::ofstream(mainPath(), std::ios::binary).write(reinterpret_cast<const char*>(original.data()), 37);
    EXPECT_EQ(VelmarUniverseMain({"u", "-rd"}, services_), 0);
    auto expected = original;
    expected[28] = 0;
    EXPECT_EQ(readFileBytes(mainPath()), expected);
}

}  // namespace

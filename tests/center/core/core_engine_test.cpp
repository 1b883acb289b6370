#include "center/core/core_engine.hpp"

#include "tests/center/core/center_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Velmar::Center;
using center_tests::CenterFixture;
using center_tests::kRadio;

constexpr std::uint8_t kServer = 1;
constexpr std::uint8_t kClient = 0;

class CoreEngineTest : public CenterFixture {
protected:
    void placePack(const std::string& name) {
        std::ofstream(programDir() / (name + ".pack")) << "not a pack";
    }
    core::GeneralSettingsRecord cachedGeneral() const {
        const auto& image = engine_->configImage();
        return {image.mode, static_cast<std::uint8_t>(image.operation_enabled), image.tcp_port, image.autostart, 0};
    }
};

TEST_F(CoreEngineTest, StartsFromTheFilesAndTheUsersDefaults) {
    setMode(kServer);
    addSlot(3, 2, {1, 2, 3, 4, 5, 6});
    startEngine();
    EXPECT_EQ(engine_->languageCode(), "en");
    EXPECT_EQ(engine_->dpiScale(), 100);
    EXPECT_EQ(engine_->fontHeights(), (std::array<int, 4>{-9, -12, -15, -16}));
    EXPECT_EQ(engine_->configImage().radio, kRadio);
    EXPECT_EQ(engine_->slotPosition(3), 2);
    EXPECT_EQ(engine_->slotPosition(0), 255);
    EXPECT_FALSE(engine_->radioPresent());  // the simulated world has no radio
    EXPECT_FALSE(engine_->linkConnected());
    EXPECT_EQ(engine_->customInfo().user_preference, 0);
    EXPECT_EQ(engine_->customInfo().shared_folder_access, (std::vector<std::string>{"RO", "RO"}));
}

TEST_F(CoreEngineTest, LanguagePackIsTheFirstOfTheFixedOrder) {
    struct Case {
        std::vector<std::string> present;
        std::string code;
    };
    const Case cases[] = {
        {{}, "en"},
        {{"VelmarCenterDE", "VelmarCenterJA"}, "ja"},
        {{"VelmarCenterTR", "VelmarCenterKO"}, "ko"},
        {{"VelmarCenterZH_HANT"}, "zht"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::filesystem::remove_all(programDir());
        std::filesystem::create_directories(programDir());
        for (const auto& name : c.present) placePack(name);
        startEngine();
        // A pack that does not load still names the language; the own resources stay in use.
        EXPECT_EQ(engine_->languageCode(), c.code);
        EXPECT_EQ(engine_->languageLibrary(), platform::ui::ResourceModule::current());
        engine_->BeginShutdown(false);
        engine_.reset();
    }
}

TEST_F(CoreEngineTest, GeneralSettingsAreSentOnlyWhenTheyDiffer) {
    createWindow();
    acceptLink();
    answerHello(kClient);
    EXPECT_EQ(readFrame().first, core::PipeCommand::PIPE_CMD_SHARED_FOLDERS);

    auto record = cachedGeneral();
    EXPECT_TRUE(engine_->SendGeneralSettings(record));  // nothing differs: nothing sent
    record.port = 30000;
    EXPECT_TRUE(engine_->SendGeneralSettings(record));
    EXPECT_TRUE(engine_->SendGeneralSettings(record));
    EXPECT_TRUE(engine_->linkConnected());
    EXPECT_FALSE(engine_->switchPending());
    record.mode = kServer;
    EXPECT_TRUE(engine_->SendGeneralSettings(record));
    EXPECT_FALSE(engine_->linkConnected());
    EXPECT_TRUE(engine_->switchPending());

    auto first = readFrame();
    EXPECT_EQ(first.first, core::PipeCommand::PIPE_CMD_GENERAL_SETTINGS);
    EXPECT_EQ(core::loadLe16(first.second.data() + 2), 30000);
    auto second = readFrame();
    EXPECT_EQ(second.first, core::PipeCommand::PIPE_CMD_GENERAL_SETTINGS);
    EXPECT_EQ(second.second[0], kServer);
}

TEST_F(CoreEngineTest, ModeSwitchCompletesWithTheFirstHelloOfTheNewMode) {
    createWindow();
    acceptLink();
    answerHello(kClient);
    auto record = cachedGeneral();
    record.mode = kServer;
    ASSERT_TRUE(engine_->SendGeneralSettings(record));
    ASSERT_TRUE(engine_->switchPending());

    core::RadioAddress zero{};
    engine_->OnServiceStatus(kClient, zero);  // the old engine still answers
    EXPECT_FALSE(engine_->linkConnected());
    EXPECT_TRUE(engine_->switchPending());
    EXPECT_FALSE(engine_->receiverStarted());

    engine_->OnServiceStatus(kServer, zero);
    EXPECT_TRUE(engine_->linkConnected());
    EXPECT_FALSE(engine_->switchPending());
    EXPECT_EQ(engine_->configImage().mode, kServer);
    EXPECT_TRUE(engine_->receiverStarted());
}

TEST_F(CoreEngineTest, RefusedSettingsStayInTheCacheWithoutSwitching) {
    startEngine();  // no link
    auto record = cachedGeneral();
    record.mode = kServer;
    record.autostart = 1;
    EXPECT_FALSE(engine_->SendGeneralSettings(record));
    EXPECT_FALSE(engine_->switchPending());
    EXPECT_EQ(engine_->configImage().autostart, 1);
    EXPECT_EQ(engine_->configImage().mode, kClient);
}

TEST_F(CoreEngineTest, ServerListReloadsTheCurrentRecordOnlyWhenAsked) {
    startEngine();
    const std::uint64_t server = 0xA6A5A4A3A2A1;
    engine_->UpdateServerList({server, server}, false);
    EXPECT_EQ(engine_->configImage().current_server, server);
    engine_->configImage().current_server_index = 7;  // marks the record as read before
    engine_->UpdateServerList({server, server}, false);
    EXPECT_EQ(engine_->configImage().current_server_index, 7);
    engine_->UpdateServerList({server, server}, true);
    EXPECT_EQ(engine_->configImage().current_server_index, 0);
    EXPECT_EQ(engine_->configImage().current_server, server);
}

TEST_F(CoreEngineTest, ReceiverStartsOnceUntilStopped) {
    startEngine();
    engine_->StartReceiver();
    engine_->StartReceiver();
    EXPECT_TRUE(engine_->receiverStarted());
    engine_->StopReceiver();
    EXPECT_FALSE(engine_->receiverStarted());
}

TEST_F(CoreEngineTest, ShutdownEndsBothWorkersAndThenTheMainWindow) {
    createWindow();
    engine_->BeginShutdown(false);
    // The window is destroyed by the io-stopped message; the engine's destructor then joins.
    EXPECT_TRUE(pumpUntil([&] { return !windows().isWindow(hwnd_); }));
    engine_.reset();
}

}  // namespace

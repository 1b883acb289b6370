#include "core/utf16.hpp"
#include "platform/sessions.hpp"
#include "platform/registry.hpp"
#include "platform/sim/driver_backend.hpp"
#include "platform/sim/simulated_bluetooth.hpp"
#include "platform/sim/world_log.hpp"
#include "universe/engine/pipe_commands.hpp"

#include "tests/support/temp_dir.hpp"
#include "tests/universe/engine/running_server_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>

namespace {

using namespace core::PipeCommand;
using Velmar::Kvm::PipeDragReport;
using Velmar::Kvm::PointerEventRecord;

class RecordingInputJobs : public Velmar::Kvm::PipeInputJobs {
public:
    void ConnectDeviceJob(int slot) override { record("connect " + std::to_string(slot)); }
    void RunMultimediaKey(int slot, std::uint8_t key, bool down) override {
        record("media " + std::to_string(slot) + " " + std::to_string(key) + (down ? " down" : " up"));
    }
    void RunKeyEvent(std::uint8_t scan_code, std::uint8_t flags) override {
        record("key " + std::to_string(scan_code) + " " + std::to_string(flags));
    }
    void RunSwitchInput(std::uint8_t position) override { record("switch " + std::to_string(position)); }
    void RunPointerTarget(std::uint8_t position, std::int32_t x, std::int32_t y) override {
        record("target " + std::to_string(position) + " " + std::to_string(x) + " " + std::to_string(y));
    }
    void RunPointerEvent(const PointerEventRecord& event) override {
        record("pointer " + std::to_string(event[4]) + " " + std::to_string(event[12]));
    }
    void RunDragPosition(const PipeDragReport& report) override { record("drag " + std::to_string(report[1])); }
    void RunDragEnd() override { record("drag end"); }
    void RunDropEffect(int slot, bool accepted) override {
        record("drop " + std::to_string(slot) + (accepted ? " accepted" : " refused"));
    }

    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits for the event, then hands over and forgets everything recorded up to it.
    std::vector<std::string> takeThrough(const std::string& event) {
        std::vector<std::string> taken;
        tests::eventually([&] {
            std::lock_guard lock(mutex_);
            return std::find(events_.begin(), events_.end(), event) != events_.end();
        });
        std::lock_guard lock(mutex_);
        const auto end = std::find(events_.begin(), events_.end(), event);
        if (end == events_.end()) return {"missing: " + event};
        taken.assign(events_.begin(), end + 1);
        events_.erase(events_.begin(), end + 1);
        return taken;
    }

private:
    void record(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::mutex mutex_;
    std::vector<std::string> events_;
};

core::Bytes le32(std::int32_t value) {
    core::Bytes bytes(4);
    core::storeLe32(bytes.data(), static_cast<std::uint32_t>(value));
    return bytes;
}

core::Bytes concat(core::Bytes a, const core::Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class PipeCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.engine->pipeCommands().setInputJobs(&jobs_);
        server_.start();
        desktop_ = server_.desktopProgram();
        ASSERT_TRUE(desktop_);
    }

    // What the engine's io context A holds, read there.
    template <class Read>
    auto onContextA(Read read) {
        return tests::onContextA(server_, std::move(read));
    }

    // Commands are handled in order: once a later one acted, an earlier one has too. The marker is
    // slot 0's user option byte, written through the device settings path.
    void settle() {
        ++marker_;
        core::Bytes record(16, 0);
        record[7] = marker_;
        desktop_->send(PIPE_CMD_DEVICE_SETTINGS, 0, record);
        ASSERT_TRUE(tests::eventually([&] { return server_.slotRecord(0)[26] == marker_; }));
    }

    RecordingInputJobs jobs_;  // outlives the engine that calls it
    tests::RunningServerEngine server_{{5}};
    std::optional<tests::PipeTestClient> desktop_;
    std::uint8_t marker_ = 0;
};

TEST_F(PipeCommandsTest, InputCommandsReachTheirJobsAndMalformedOnesNothing) {
    PointerEventRecord event{};
    event[4] = 0x01;  // left button
    event[12] = 0x40;
    core::Bytes pointer(event.begin(), event.end());
    PipeDragReport report{};
    report[1] = 2;
    core::Bytes drag(report.begin(), report.end());
    const struct {
        const char* what;
        std::uint8_t code, parameter;
        core::Bytes payload;
        const char* expected;  // nothing for a refused command
    } cases[] = {
        {"multimedia key", PIPE_CMD_MULTIMEDIA_KEY, 3, {114, 1}, "media 3 114 down"},
        {"multimedia key of slot 6", PIPE_CMD_MULTIMEDIA_KEY, 6, {114, 1}, nullptr},
        {"multimedia key without state", PIPE_CMD_MULTIMEDIA_KEY, 3, {114}, nullptr},
        {"connect", PIPE_CMD_CONNECT_DEVICE, 1, {}, "connect 1"},
        {"connect slot 7", PIPE_CMD_CONNECT_DEVICE, 7, {}, nullptr},
        {"key event", PIPE_CMD_KEY_EVENT, 0, {0x1E, 0x01}, "key 30 1"},
        {"key event cut short", PIPE_CMD_KEY_EVENT, 0, {0x1E}, nullptr},
        {"switch to the top", PIPE_CMD_SWITCH_INPUT, 2, {}, "switch 2"},
        {"switch back", PIPE_CMD_SWITCH_INPUT, 255, {}, "switch 255"},
        {"switch to no place", PIPE_CMD_SWITCH_INPUT, 4, {}, nullptr},
        {"pointer target", PIPE_CMD_POINTER_TARGET, 1, concat(le32(-5), le32(700)), "target 1 -5 700"},
        {"pointer target without y", PIPE_CMD_POINTER_TARGET, 1, le32(3), nullptr},
        {"pointer event", PIPE_CMD_POINTER_EVENT, 0, pointer, "pointer 1 64"},
        {"pointer event cut short", PIPE_CMD_POINTER_EVENT, 0, core::Bytes(pointer.begin(), pointer.end() - 1), nullptr},
        {"drag position", PIPE_CMD_DRAG_POSITION, 0, drag, "drag 2"},
        {"drag position cut short", PIPE_CMD_DRAG_POSITION, 0, core::Bytes(35, 0), nullptr},
        {"drop effect", PIPE_CMD_DROP_EFFECT, 4, {7}, "drop 4 accepted"},
        {"drop effect of slot 6", PIPE_CMD_DROP_EFFECT, 6, {1}, nullptr},
        {"drop effect without byte", PIPE_CMD_DROP_EFFECT, 4, {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        desktop_->send(c.code, c.parameter, c.payload);
        desktop_->send(PIPE_CMD_DRAG_END, 0);
        std::vector<std::string> expected;
        if (c.expected) expected.push_back(c.expected);
        expected.push_back("drag end");
        EXPECT_EQ(jobs_.takeThrough("drag end"), expected);
    }
}

TEST_F(PipeCommandsTest, SwappedButtonsReachTheTargetExchanged) {
    PointerEventRecord event{};
    event[4] = 0x05;  // left and middle
    desktop_->send(PIPE_CMD_SWAP_BUTTONS, 1);
    desktop_->send(PIPE_CMD_POINTER_EVENT, 0, core::Bytes(event.begin(), event.end()));
    EXPECT_EQ(jobs_.takeThrough("pointer 6 0"), std::vector<std::string>{"pointer 6 0"});
    desktop_->send(PIPE_CMD_SWAP_BUTTONS, 0);
    desktop_->send(PIPE_CMD_POINTER_EVENT, 0, core::Bytes(event.begin(), event.end()));
    EXPECT_EQ(jobs_.takeThrough("pointer 5 0"), std::vector<std::string>{"pointer 5 0"});
}

TEST_F(PipeCommandsTest, DeviceSettingsRewriteExactlyTheirBytes) {
    const auto original = server_.slotRecord(1);
    const struct {
        const char* what;
        std::uint8_t slot;
        core::Bytes record;
        bool takes_size;
        bool acts;
    } cases[] = {
        {"full record", 1, {1, 0, 0x80, 0x07, 0x38, 0x04, 1, 9, 0, 2, 7, 0, 1, 1, 0x05, 0}, true, true},
        {"zero height keeps the size", 1, {1, 0, 0x00, 0x05, 0x00, 0x00, 0, 8, 1, 3, 4, 1, 0, 0, 0x01, 0}, false, true},
        {"slot 6", 6, core::Bytes(16, 1), false, false},
        {"cut short", 1, core::Bytes(15, 2), false, false},
        {"one byte too many", 1, core::Bytes(17, 2), false, false},
    };
    core::Bytes expected = original;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        desktop_->send(PIPE_CMD_DEVICE_SETTINGS, c.slot, c.record);
        settle();
        if (c.acts) {
            if (c.takes_size) std::copy_n(c.record.begin() + 2, 5, expected.begin() + 8);  // size and portrait
            expected[26] = c.record[7];
            std::copy_n(c.record.begin() + 8, 7, expected.begin() + 28);
        }
        EXPECT_EQ(server_.slotRecord(1), expected);
        // Memory and file never disagree on the size.
        const auto size = onContextA([&] {
            const auto& slot = server_.engine->config().slots[1];
            return std::make_pair(slot.width, slot.height);
        });
        EXPECT_EQ(size.first, core::loadLe16(expected.data() + 8));
        EXPECT_EQ(size.second, core::loadLe16(expected.data() + 10));
    }
}

TEST_F(PipeCommandsTest, HotkeySettingsLandInTheirBlockBytes) {
    const auto path = server_.dir() / "Velmar.Cfg";
    auto expected = tests::readWholeFile(path);
    desktop_->send(PIPE_CMD_HOTKEY_SETTINGS, 0, {2, 1, 2, 3, 1, 0});  // one byte short
    desktop_->send(PIPE_CMD_HOTKEY_SETTINGS, 0, {2, 1, 2, 3, 1, 0, 0});
    expected[20] = 2, expected[21] = 1, expected[22] = 2, expected[23] = 3, expected[29] = 1;
    ASSERT_TRUE(tests::eventually([&] { return tests::readWholeFile(path) == expected; }));
    const auto masks = onContextA([&] { return server_.engine->config().masks; });
    EXPECT_EQ(masks, Velmar::Host::ComputeHotkeyMasks(*core::parseHotkeySettingsBlock(core::ByteView(expected).subspan(20, 17))));
}

TEST_F(PipeCommandsTest, GeneralSettingsThatLaterStartsCouldNotUseAreRefusedWhole) {
    const auto path = server_.dir() / "Velmar.Cfg";
    const auto original = tests::readWholeFile(path);
    const struct {
        const char* what;
        core::Bytes record;
    } refused[] = {
        // Stored, such a mode would end the engine program at its next start.
        {"mode 2", {2, 1, 0x31, 0x75, 2, 0}},
        {"mode 0x80", {0x80, 1, 0x31, 0x75, 2, 0}},
        {"mode 0xFF", {0xFF, 1, 0x31, 0x75, 2, 0}},
        // Stored, port 0 would leave the peer link without a listener at every later start.
        {"port 0", {1, 0, 0, 0, 2, 0}},
        {"autostart 3", {1, 0, 0x31, 0x75, 3, 0}},
        {"autostart 9", {1, 0, 0x31, 0x75, 9, 0}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        desktop_->send(PIPE_CMD_GENERAL_SETTINGS, 0, c.record);
        settle();
        EXPECT_EQ(tests::readWholeFile(path), original);
    }
    // A record the engine can use lands whole, its operation byte as a flag.
    desktop_->send(PIPE_CMD_GENERAL_SETTINGS, 0, {1, 9, 0x31, 0x75, 2, 0});
    auto expected = original;
    expected[7] = 1, expected[8] = 1, expected[9] = 2, expected[10] = 0x31, expected[11] = 0x75;
    EXPECT_TRUE(tests::eventually([&] { return tests::readWholeFile(path) == expected; }));
}

TEST_F(PipeCommandsTest, LayoutSwapMovesChannelsWithTheDevicesAndTwoClaimsLeaveOneWinner) {
    // Slot 1 is at the left place with channel 0, slot 3 at the top with channel 1.
    desktop_->send(PIPE_CMD_LAYOUT, 0, {255, 2, 255, 0, 255});  // cut short
    desktop_->send(PIPE_CMD_LAYOUT, 0, {255, 2, 255, 0, 255, 255});
    ASSERT_TRUE(tests::eventually([&] { return server_.slotRecord(1)[27] == 2 && server_.slotRecord(3)[27] == 0; }));
    auto tables = onContextA([&] {
        const auto& config = server_.engine->config();
        return std::make_tuple(config.position_slot, config.position_channel, config.slot_channel);
    });
    EXPECT_EQ(std::get<0>(tables), (std::array<int, 4>{3, -1, 1, -1}));
    EXPECT_EQ(std::get<1>(tables), (std::array<int, 4>{1, -1, 0, -1}));
    EXPECT_EQ(std::get<2>(tables), (std::array<int, 6>{-1, 0, -1, 1, -1, -1}));

    // Slots 3 and 5 both ask for the right place: the later one gets it, slot 3 none.
    desktop_->send(PIPE_CMD_LAYOUT, 0, {255, 2, 255, 1, 255, 1});
    ASSERT_TRUE(tests::eventually([&] { return server_.slotRecord(5)[27] == 1; }));
    EXPECT_EQ(server_.slotRecord(3)[27], 255);
    EXPECT_EQ(server_.slotRecord(1)[27], 2);
    tables = onContextA([&] {
        const auto& config = server_.engine->config();
        return std::make_tuple(config.position_slot, config.position_channel, config.slot_channel);
    });
    EXPECT_EQ(std::get<0>(tables), (std::array<int, 4>{-1, 5, 1, -1}));
    // Slot 3 freed channel 1; the newcomer takes the lowest free one.
    EXPECT_EQ(std::get<1>(tables), (std::array<int, 4>{-1, 1, 0, -1}));
    EXPECT_EQ(std::get<2>(tables), (std::array<int, 6>{-1, 0, -1, -1, -1, 1}));
    EXPECT_EQ(onContextA([&] { return server_.engine->config().slots[3].position.load(); }), 255);
}

TEST_F(PipeCommandsTest, RenameStoresTheNameUnderTheDeviceKey) {
    const platform::Registry registry(server_.root.registryDir());
    const std::string key = "SYSTEM\\CurrentControlSet\\services\\VelmarServ\\Parameters\\Devices\\aabbccddee03";
    const struct {
        const char* what;
        std::uint8_t slot;
        core::Bytes payload;
        std::optional<core::Bytes> stored;
    } cases[] = {
        {"no name", 3, {}, std::nullopt},
        {"slot 6", 6, {'X', 0}, std::nullopt},
        {"name up to its NUL", 3, {'P', 'a', 'd', 0, 'z'}, core::Bytes{'P', 'a', 'd', 0}},
        {"name without NUL", 3, {0xC3, 0xA9, 'e'}, core::Bytes{0xC3, 0xA9, 'e', 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        desktop_->send(PIPE_CMD_RENAME_DEVICE, c.slot, c.payload);
        settle();
        const auto opened = registry.open(platform::Registry::Hive::localMachine, key);
        EXPECT_EQ(opened ? opened->getBinary("Name") : std::nullopt, c.stored);
    }
}

TEST_F(PipeCommandsTest, ReceiverStateAndScrollDirectionAreKept) {
    auto& commands = server_.engine->pipeCommands();
    desktop_->send(PIPE_CMD_RECEIVER_STATE, 1, {0x10, 0x27, 1, 2, 3, 4, 5, 6, 7});  // cut short
    desktop_->send(PIPE_CMD_RECEIVER_STATE, 1, {0x10, 0x27, 1, 2, 3, 4, 5, 6, 7, 8});
    desktop_->send(PIPE_CMD_SCROLL_DIRECTION, 1);
    settle();
    EXPECT_EQ(commands.receiverPort(), 10000);
    EXPECT_EQ(commands.receiverAdapter(), 0x0807060504030201ULL);
    EXPECT_TRUE(commands.scrollInverted());
    desktop_->send(PIPE_CMD_RECEIVER_STATE, 0);
    desktop_->send(PIPE_CMD_SCROLL_DIRECTION, 0);
    settle();
    EXPECT_EQ(commands.receiverPort(), 0);
    EXPECT_EQ(commands.receiverAdapter(), 0u);
    EXPECT_FALSE(commands.scrollInverted());
}

TEST_F(PipeCommandsTest, DisablingAutostartStopsTheServiceWithoutAShell) {
    const platform::Registry registry(server_.root.registryDir());
    const std::string run = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    ASSERT_TRUE(registry.create(platform::Registry::Hive::localMachine, run)->setString("Velmar Center", "x"));
    ASSERT_TRUE(server_.services.install("VelmarServ", {platform::Services::State::running,
                                                       platform::Services::StartType::automatic}));
    desktop_->send(PIPE_CMD_DISABLE_AUTOSTART, 0);
    settle();
    EXPECT_FALSE(registry.open(platform::Registry::Hive::localMachine, run)->getString("Velmar Center"));
    const auto status = server_.services.status("VelmarServ");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, platform::Services::State::stopped);
    EXPECT_EQ(status->start_type, platform::Services::StartType::demand);
}

// The engine with a Bluetooth world in which the configured radio is present, and the drivers
// its Bluetooth server needs: it listens once, so no retried listen switches the records again
// between the commands.
class ReinstallDriverCommandTest : public PipeCommandsTest {
protected:
    ReinstallDriverCommandTest() : bluetooth_(server_.root) {
        EXPECT_TRUE(bluetooth_.setRadio(platform::BluetoothRadio{tests::kServerRadio, "server", 0x1C010C}));
        server_.context.bluetooth = &bluetooth_;
    }
    void TearDown() override { server_.stop(); }

    std::string records() const {
        std::string states;
        for (std::uint32_t instance = 0; instance < 5; ++instance)
            states += bluetooth_.localServiceEnabled(std::string(core::kHidEmulationServiceClass), instance) ? '1' : '0';
        return states;
    }
    int registeredByte() const { return tests::readWholeFile(server_.dir() / "Velmar.Cfg").at(28); }
    // The records' switches from the mark on, in their order, a repeat of the same switch taken
    // once: "01" is off, then on.
    std::string switchesSince(std::uint64_t mark) const {
        std::string switches;
        for (const auto& line : platform::sim::WorldLog::instance().since(mark)) {
            if (!line.starts_with("bluetooth local service ")) continue;
            const char state = line.ends_with(" on") ? '1' : '0';
            if (switches.empty() || switches.back() != state) switches += state;
        }
        return switches;
    }

    platform::sim::DriverBackend backend_;
    platform::sim::SimulatedBluetooth bluetooth_;
};

TEST_F(ReinstallDriverCommandTest, SwitchesTheFiveServiceRecordsAndTheRegisteredFlag) {
    struct Case {
        std::uint8_t parameter;
        const char* switches;
        const char* records;
        int registered;
    };
    const Case cases[] = {
        {1, "01", "11111", 1},  // off, then on
        {2, "", "11111", 1},    // nothing
        {0, "0", "00000", 0},
        {255, "", "00000", 0},
        {1, "01", "11111", 1},
    };
    // The stored flag was clear: the Bluetooth server's listen registered the records.
    ASSERT_TRUE(tests::eventually([&] {
        return onContextA([&] { return server_.engine->rfcommServer()->state(); }) ==
               Velmar::Rfcomm::Server::State::Listening;
    }, std::chrono::seconds(30)));
    EXPECT_EQ(records(), "11111");
    ASSERT_TRUE(tests::eventually([&] { return registeredByte() == 1; }));
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.parameter));
        const auto mark = platform::sim::WorldLog::instance().mark();
        desktop_->send(PIPE_CMD_REINSTALL_DRIVER, c.parameter);
        settle();
        EXPECT_EQ(switchesSince(mark), c.switches);
        EXPECT_EQ(records(), c.records);
        EXPECT_EQ(registeredByte(), c.registered);
    }
}

// Every command code, well-formed or not, leaves the engine serving the pipe.
TEST_F(PipeCommandsTest, EveryCommandCodeIsTakenAndTheEngineGoesOn) {
    const std::uint8_t codes[] = {PIPE_CMD_PAIRING_START,   PIPE_CMD_PAIRING_STOP,     PIPE_CMD_SESSION_ID,
                                  PIPE_CMD_REINSTALL_DRIVER, PIPE_CMD_CLIPBOARD_FILES_OFFER, PIPE_CMD_GENERAL_SETTINGS,
                                  PIPE_CMD_HOTKEY_SETTINGS,  PIPE_CMD_DEVICE_SETTINGS,   PIPE_CMD_LAYOUT,
                                  PIPE_CMD_MULTIMEDIA_KEY,   PIPE_CMD_CONNECT_DEVICE,    PIPE_CMD_SELECT_SERVER,
                                  PIPE_CMD_NETWORK_ADAPTER,  PIPE_CMD_NETWORK_OPTION,    PIPE_CMD_SCROLL_DIRECTION,
                                  PIPE_CMD_KEY_EVENT,        PIPE_CMD_SWITCH_INPUT,      PIPE_CMD_RECEIVER_STATE,
                                  PIPE_CMD_POINTER_TARGET,   PIPE_CMD_POINTER_EVENT,     PIPE_CMD_SWAP_BUTTONS,
                                  PIPE_CMD_DRAG_POSITION,    PIPE_CMD_DRAG_END,          PIPE_CMD_DROP_EFFECT,
                                  PIPE_CMD_CLIPBOARD_DATA,   PIPE_CMD_RENAME_DEVICE,     PIPE_CMD_SHARED_FOLDERS,
                                  PIPE_CMD_DROP_FILES,       PIPE_CMD_DISABLE_AUTOSTART, 0x70};
    for (const std::uint8_t code : codes) {
        SCOPED_TRACE(static_cast<int>(code));
        desktop_->send(code, 9, core::Bytes{1});  // a parameter and a length that fit nothing
        desktop_->send(code, 0, core::Bytes(40, 0));
        settle();
    }
}

// The shared folders and drive links of a running engine, driven as the desktop program drives
// them.
class SharedFolderCommandsTest : public PipeCommandsTest {
protected:
    void SetUp() override {
        PipeCommandsTest::SetUp();
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(data_);
        std::filesystem::create_directories(home());  // as each run's start makes it
        desktop_->send(PIPE_CMD_SESSION_ID, 0, le32(static_cast<std::int32_t>(platform::sessions::consoleSession())));
        ASSERT_TRUE(tests::eventually([&] { return server_.engine->hasConsoleUserToken(); }));
    }

    void sendList(const std::string& text) {
        core::Bytes list = core::utf8ToUtf16Le(text);
        list.insert(list.end(), {0, 0});
        desktop_->send(PIPE_CMD_SHARED_FOLDERS, 0, list);
        settle();
    }
    void setDriveSharing(bool on) {
        core::Bytes record(16, 0);
        record[0] = 1;
        record[14] = on ? 0x04 : 0;
        desktop_->send(PIPE_CMD_DEVICE_SETTINGS, 1, record);
        settle();
    }

    std::filesystem::path home() const { return server_.dir() / "Home"; }

    tests::TempDir shared_;
    std::filesystem::path data_ = shared_.path() / "Data";
};

TEST_F(SharedFolderCommandsTest, ListLinksTheFoldersAndAnIncompleteListChangesNothing) {
    std::string data = "C:" + data_.string();
    std::replace(data.begin(), data.end(), '/', '\\');
    const auto link = home() / "root" / "C" / data_.relative_path();
    sendList(data + ";RO;");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    sendList(data + ";RW");  // no final ";": ignored
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    sendList("");
    EXPECT_FALSE(std::filesystem::exists(home() / "root"));
}

TEST_F(SharedFolderCommandsTest, DriveSharingLinksAMountedPeersDrive) {
    constexpr char kHost[] = "velmar0123456789ab01";
    server_.engine->driveMounts().write(1, {4431, 'Z', {}, 1, kHost});
    setDriveSharing(true);
    EXPECT_EQ(std::filesystem::read_symlink(home() / kHost), server_.root.drivesDir() / "Z");
    setDriveSharing(false);
    EXPECT_FALSE(std::filesystem::is_symlink(home() / kHost));

    server_.engine->driveMounts().write(1, {4431, 0, {}, 1, kHost});  // not mounted
    setDriveSharing(true);
    EXPECT_FALSE(std::filesystem::is_symlink(home() / kHost));
}

}  // namespace

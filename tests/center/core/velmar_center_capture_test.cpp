#include "center/core/velmar_center_wnd.hpp"

#include "center/core/clipboard_files.hpp"
#include "platform/drive_labels.hpp"
#include "platform/drive_mounter.hpp"
#include "platform/event.hpp"
#include "platform/process.hpp"
#include "platform/process_table.hpp"
#include "platform/ui/clipboard.hpp"
#include "platform/ui/drop_files.hpp"
#include "tests/center/core/center_fixture.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/recording_program.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace Velmar::Center;
using center_tests::CenterFixture;
using platform::ui::Clipboard;
using platform::ui::Point;
using platform::ui::Rect;
using Call = platform::sim::RecordingKbdHook::Call;

constexpr std::uint8_t kServerPc = 1;
constexpr std::uint8_t kClientPc = 0;
const core::RadioAddress kPeerPc{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
const core::RadioAddress kOtherPc{0x01, 0x02, 0x03, 0x04, 0x05, 0x07};

core::Bytes wideFileList(std::vector<std::wstring> paths, Point pt = {}) {
    return platform::ui::writeDropFiles({pt, false, std::move(paths)});
}

void putOnClipboard(std::initializer_list<std::pair<platform::ui::UINT, core::Bytes>> blocks) {
    ASSERT_TRUE(Clipboard::open({}));
    Clipboard::empty();
    for (const auto& [format, block] : blocks) Clipboard::setData(format, block);
    Clipboard::close();
}

// A remote name of a peer's share, as the drive table holds it.
std::string shareOf(const core::RadioAddress& address) {
    return std::string(PeerShareHostPrefix(address)) + "0a@SSL@7000\\DavWWWRoot";
}

// Another thread keeps the clipboard open until the object goes.
class ClipboardHolder {
public:
    ClipboardHolder() : thread_([this] {
        opened_ = Clipboard::open({});
        held_ = true;
        while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (opened_) Clipboard::close();
    }) {
        while (!held_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ClipboardHolder() {
        release_ = true;
        thread_.join();
    }
    bool opened() const { return opened_; }

private:
    std::atomic<bool> opened_{false};
    std::atomic<bool> held_{false};
    std::atomic<bool> release_{false};
    std::thread thread_;
};

class CaptureAndClipboardTest : public CenterFixture {
protected:
    void linkUp(std::uint8_t mode) {
        if (mode == kServerPc) setMode(kServerPc);
        createWindow();
        acceptLink();
        answerHello(mode);
        EXPECT_EQ(readFrame().first, core::PipeCommand::PIPE_CMD_SHARED_FOLDERS);
    }
    void mapDrive(char letter, const std::string& remote) {
        platform::DriveMounter drives({platform::DriveMounter::tableFile(root_.drivesDir()), {}, {}});
        ASSERT_TRUE(drives.markConnected(letter, remote));
    }
    void placeNetworkPc(core::DeviceSlot slot, const core::RadioAddress& address, std::uint8_t policy) {
        auto& device = engine_->configImage().devices[slot];
        device.present = true;
        device.address = address;
        device.bytes13to17[1] = 0x80;
        device.policy = policy;
    }
    struct Frame {
        std::uint8_t code = 0;
        std::uint8_t parameter = 0;
        core::Bytes payload;
    };
    // The next clipboard frame the engine program reads (a server's receiver reports its state
    // in between): code, parameter byte and payload.
    Frame nextFrame() {
        for (;;) {
            const auto frame = tests::readWholePipeFrame(*engine_end_);
            if (frame[2] == core::PipeCommand::PIPE_CMD_CLIPBOARD_DATA ||
                frame[2] == core::PipeCommand::PIPE_CMD_CLIPBOARD_FILES_OFFER)
                return {frame[2], frame[3], core::Bytes(frame.begin() + 7, frame.end())};
        }
    }
    // A copy of sleep under that path, running until it is ended; its process id once the system
    // records the path for it.
    std::optional<int> startSleeper(const std::filesystem::path& program) {
        std::filesystem::create_directories(program.parent_path());
        std::filesystem::copy_file("/bin/sleep", program);
        auto pid = platform::startProcess(root_, "\"" + program.string() + "\" 600");
        if (!pid || !tests::eventually([&] { return platform::ProcessTable::executablePath(*pid) == program.string(); }))
            return std::nullopt;
        return *pid;
    }
    // Handles the messages this thread has now, then a little longer.
    void settle() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        pumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
    }
    // The end marker of a rich exchange: a frame that comes after everything sent before it.
    void expectNothingSentBefore192() {
        send(WM_VELMAR_CLIPBOARD_RICH_REQUEST);
        const Frame frame = nextFrame();
        EXPECT_EQ(frame.code, core::PipeCommand::PIPE_CMD_CLIPBOARD_DATA);
        EXPECT_EQ(frame.parameter, 192);
    }
};

TEST_F(CaptureAndClipboardTest, FilesRequestAnswersWithTheListWhenAPeerCanReachItsFirstFileAndXOtherwise) {
    linkUp(kClientPc);
    window_->StopClipboardListener();  // each case's clipboard change is read by the request alone
    engine_->customInfo().shared_folder_paths = {"T:\\Data"};
    engine_->configImage().current_server = 0x060504030201;  // kPeerPc
    mapDrive('P', shareOf(kPeerPc));
    mapDrive('Q', shareOf(kOtherPc));
    const auto ansi = [] {
        core::Bytes block(platform::ui::kDropFilesHeaderSize, 0);
        core::storeLe32(block.data(), 20);
        const std::string list("T:\\Data\\a\0\0", 11);
        block.insert(block.end(), list.begin(), list.end());
        return block;
    }();
    auto unterminated = wideFileList({L"T:\\Data\\a"});
    unterminated.resize(unterminated.size() - 2);
    struct Case {
        const char* name;
        core::Bytes block;
        std::optional<std::int32_t> place;  // pt.x of the list sent, or nothing: 'X'
    };
    const Case cases[] = {
        {"wide list in a folder configured without its backslash", wideFileList({L"T:\\Data\\a", L"C:\\b"}, {5, 6}), 0},
        {"ANSI list", ansi, 0},
        {"a sibling folder with a longer name", wideFileList({L"T:\\Database\\a"}), std::nullopt},
        {"only the first path counts", wideFileList({L"C:\\b", L"T:\\Data\\a"}), std::nullopt},
        {"unterminated list", unterminated, std::nullopt},
        {"the selected server's drive", wideFileList({L"P:\\x"}), 1},
        {"another PC's drive", wideFileList({L"Q:\\x"}), std::nullopt},
    };
    std::int32_t parameter = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        putOnClipboard({{platform::ui::CF_HDROP, c.block}});
        send(WM_VELMAR_CLIPBOARD_FILES_REQUEST, 0, ++parameter);
        const Frame frame = nextFrame();
        EXPECT_EQ(frame.code, core::PipeCommand::PIPE_CMD_CLIPBOARD_DATA);
        EXPECT_EQ(frame.parameter, 1);
        if (!c.place) {
            EXPECT_EQ(frame.payload, core::Bytes{'X'});
            continue;
        }
        auto expected = c.block;
        core::storeLe32(expected.data() + 4, static_cast<std::uint32_t>(*c.place));
        core::storeLe32(expected.data() + 8, static_cast<std::uint32_t>(parameter));
        EXPECT_EQ(frame.payload, expected);
        // The clipboard keeps its own point.
        ASSERT_TRUE(Clipboard::open({}));
        EXPECT_EQ(Clipboard::data(platform::ui::CF_HDROP), c.block);
        Clipboard::close();
    }
}

TEST_F(CaptureAndClipboardTest, ClientOffersOncePerSeriesOfChangesAndTheRequestGetsTheListWithItsParameter) {
    linkUp(kClientPc);
    engine_->customInfo().shared_folder_paths = {"T:\\Data\\"};
    const auto list = wideFileList({L"T:\\Data\\a"});
    putOnClipboard({{platform::ui::CF_HDROP, list}});
    settle();
    putOnClipboard({{platform::ui::CF_HDROP, list}});
    settle();
    send(WM_VELMAR_CLIPBOARD_FILES_REQUEST, 0, 77);
    EXPECT_EQ(nextFrame().code, core::PipeCommand::PIPE_CMD_CLIPBOARD_FILES_OFFER);
    const Frame answer = nextFrame();
    ASSERT_EQ(answer.code, core::PipeCommand::PIPE_CMD_CLIPBOARD_DATA);
    ASSERT_EQ(answer.payload.size(), list.size());
    EXPECT_EQ(core::loadLe32(answer.payload.data() + 4), 0u);
    EXPECT_EQ(core::loadLe32(answer.payload.data() + 8), 77u);
    // The request allows the next offer.
    putOnClipboard({{platform::ui::CF_HDROP, list}});
    settle();
    EXPECT_EQ(nextFrame().code, core::PipeCommand::PIPE_CMD_CLIPBOARD_FILES_OFFER);
}

TEST_F(CaptureAndClipboardTest, ServerSendsTheListOfAChangeAndAPeerDriveCountsOnlyWithDriveSharing) {
    linkUp(kServerPc);
    mapDrive('P', shareOf(kPeerPc));
    mapDrive('Q', shareOf(kOtherPc));
    placeNetworkPc(2, kPeerPc, 0x04);
    placeNetworkPc(3, kOtherPc, 0x03);  // everything but drive sharing
    EXPECT_TRUE(window_->IsPeerShareDrive(L'P'));
    EXPECT_FALSE(window_->IsPeerShareDrive(L'Q'));
    EXPECT_FALSE(window_->IsPeerShareDrive(L'R'));  // no connection on the letter
    engine_->configImage().devices[2].bytes13to17[1] = 0x01;  // not a PC on the network
    EXPECT_FALSE(window_->IsPeerShareDrive(L'P'));
    engine_->configImage().devices[2].bytes13to17[1] = 0x80;

    const auto list = wideFileList({L"P:\\notes.txt"}, {3, 4});
    putOnClipboard({{platform::ui::CF_HDROP, list}});
    settle();
    const Frame frame = nextFrame();
    EXPECT_EQ(frame.code, core::PipeCommand::PIPE_CMD_CLIPBOARD_DATA);
    EXPECT_EQ(frame.parameter, 1);
    auto expected = list;
    core::storeLe32(expected.data() + 4, 1);
    EXPECT_EQ(frame.payload, expected);
    // A server ignores the client's request.
    send(WM_VELMAR_CLIPBOARD_FILES_REQUEST, 0, 5);
    expectNothingSentBefore192();
}

TEST_F(CaptureAndClipboardTest, AHeldClipboardIsAskedFiveTimesMoreForARequestAndThenLeftAlone) {
    linkUp(kClientPc);
    window_->StopClipboardListener();
    engine_->customInfo().shared_folder_paths = {"T:\\Data"};
    putOnClipboard({{platform::ui::CF_HDROP, wideFileList({L"T:\\Data\\a"})}});
    {
        ClipboardHolder holder;
        ASSERT_TRUE(holder.opened());
        send(WM_VELMAR_CLIPBOARD_FILES_REQUEST, 0, 3);
        EXPECT_TRUE(window_->clipboardRetryRunning());
        ASSERT_TRUE(pumpUntil([&] { return window_->clipboardRetries() == 6 && !window_->clipboardRetryRunning(); }));
        settle();
        EXPECT_EQ(window_->clipboardRetries(), 6);
    }
    // Free again: nobody asks any more, and the request stays unanswered.
    settle();
    expectNothingSentBefore192();
}

TEST_F(CaptureAndClipboardTest, RichBlocksBelowSixteenMebibytesAreSentAndTheEndMarkerAlwaysFollows) {
    linkUp(kClientPc);
    window_->StopClipboardListener();
    const auto html = Clipboard::registerFormat(L"HTML Format");
    const auto rtf = Clipboard::registerFormat(L"Rich Text Format");
    const core::Bytes small_html{'<', 'b', '>'};
    const core::Bytes small_rtf{'{', '\\', 'r', 't', 'f', '}'};
    const core::Bytes limit(CVelmarCenterWnd::kRichFormatLimit, 'h');
    const core::Bytes below(CVelmarCenterWnd::kRichFormatLimit - 1, 'r');
    struct Case {
        const char* name;
        core::Bytes html;
        core::Bytes rtf;
        std::vector<std::uint8_t> types;  // the CLIPBOARD_DATA frames, in order
    };
    const Case cases[] = {
        {"both", small_html, small_rtf, {4, 3, 192}},
        {"HTML of 16 MiB", limit, small_rtf, {3, 192}},
        {"RTF just below 16 MiB", small_html, below, {4, 3, 192}},
        {"none", {}, {}, {192}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Clipboard::open({}));
        Clipboard::empty();
        if (!c.html.empty()) Clipboard::setData(html, c.html);
        if (!c.rtf.empty()) Clipboard::setData(rtf, c.rtf);
        Clipboard::close();
        send(WM_VELMAR_CLIPBOARD_RICH_REQUEST);
        for (const std::uint8_t type : c.types) {
            const Frame frame = nextFrame();
            EXPECT_EQ(frame.code, core::PipeCommand::PIPE_CMD_CLIPBOARD_DATA);
            EXPECT_EQ(frame.parameter, type);
            const core::Bytes expected = type == 4 ? c.html : type == 3 ? c.rtf : core::Bytes{};
            EXPECT_TRUE(frame.payload == expected) << "payload of " << frame.payload.size() << " bytes";
        }
    }
    // A clipboard another thread holds gives the end marker alone.
    ClipboardHolder holder;
    send(WM_VELMAR_CLIPBOARD_RICH_REQUEST);
    EXPECT_EQ(nextFrame().parameter, 192);
}

TEST_F(CaptureAndClipboardTest, RichFormatsPresentSetTheEngineProgramsEvents) {
    const auto events = root_.eventsDir();
    auto html_event = platform::Event::createNamed(events, "html-event", platform::Event::Reset::manual, false,
                                                   platform::Event::Access::owner);
    auto rtf_event = platform::Event::createNamed(events, "rtf-event", platform::Event::Reset::manual, false,
                                                  platform::Event::Access::owner);
    ASSERT_TRUE(html_event && rtf_event);
    linkUp(kClientPc);
    putOnClipboard({{Clipboard::registerFormat(L"HTML Format"), {'<', 'b', '>'}}});
    send(WM_VELMAR_CLIPBOARD_FORMATS);
    EXPECT_TRUE((*html_event)->isSet());
    EXPECT_FALSE((*rtf_event)->isSet());
    (*html_event)->reset();
    putOnClipboard({{Clipboard::registerFormat(L"Rich Text Format"), {'{', '}'}}});
    send(WM_VELMAR_CLIPBOARD_FORMATS);
    EXPECT_FALSE((*html_event)->isSet());
    EXPECT_TRUE((*rtf_event)->isSet());
}

TEST_F(CaptureAndClipboardTest, APeersFileListGoesOnTheClipboardWithoutComingBackAsAnOffer) {
    linkUp(kClientPc);
    engine_->customInfo().shared_folder_paths = {"T:\\Data"};
    // Translated paths that would even count as this PC's shared files.
    const auto list = wideFileList({L"T:\\Data\\from-peer.txt"});
    sendRecord(COPYDATA_FILE_LIST, list);
    ASSERT_TRUE(Clipboard::open({}));
    EXPECT_EQ(Clipboard::data(platform::ui::CF_HDROP), list);
    EXPECT_EQ(Clipboard::countFormats(), 1);
    Clipboard::close();
    EXPECT_TRUE(window_->clipboardListening());
    settle();
    expectNothingSentBefore192();
}

TEST_F(CaptureAndClipboardTest, ParkedCursorHidesUnderTheOneByOneWindowAndTheHookFollowsInServerMode) {
    linkUp(kServerPc);
    const auto hwnd = hwnd_.value;
    send(WM_VELMAR_CAPTURE_STATE, 0, platform::ui::makeLParam(1917, static_cast<std::uint16_t>(-5)));
    EXPECT_EQ(window_->captureState(), 0);
    EXPECT_TRUE(windows().isWindowVisible(hwnd_));
    EXPECT_EQ(windows().getWindowRect(hwnd_), (Rect{1917, -5, 1918, -4}));
    EXPECT_EQ(windows().getCursor(), platform::ui::kNoCursor);
    EXPECT_EQ(send(platform::ui::WM_SETCURSOR), 1);
    EXPECT_EQ(kbd_hook_->calls(), (std::vector<Call>{{true, hwnd}}));

    send(WM_VELMAR_CAPTURE_STATE, 1, 0);
    EXPECT_EQ(window_->captureState(), 1);
    EXPECT_FALSE(windows().isWindowVisible(hwnd_));
    EXPECT_EQ(windows().getCursor(), platform::ui::IDC_ARROW);
    EXPECT_EQ(kbd_hook_->calls(), (std::vector<Call>{{true, hwnd}, {false, hwnd}}));

    // Away keeping the cursor: the drop strip takes the main window's corner, the window hides.
    window_->CreateDragWindows();
    send(WM_VELMAR_CAPTURE_STATE, 2, platform::ui::makeLParam(50, 60));
    EXPECT_FALSE(windows().isWindowVisible(hwnd_));
    EXPECT_TRUE(windows().isWindowVisible(window_->dropTargetWindow()));
    EXPECT_EQ(windows().getWindowRect(window_->dropTargetWindow()).right -
                  windows().getWindowRect(window_->dropTargetWindow()).left, 1);
    EXPECT_EQ(windows().getCursor(), platform::ui::IDC_ARROW);
    EXPECT_TRUE(window_->hookRegistered());
}

TEST_F(CaptureAndClipboardTest, FullScreenProgramKeepsTheStateAndALostLinkReleasesAParkedCursor) {
    struct FullScreen : platform::ui::ForegroundWindowQuery {
        bool on = true;
        std::optional<platform::ui::ForegroundWindow> foreground() override {
            if (!on) return std::nullopt;
            platform::ui::ForegroundWindow window;
            window.rect = Rect{0, 0, 1920, 1080};
            window.pid = ::getpid() + 1;
            window.executable = "player";
            return window;
        }
    };
    auto full_screen = std::make_shared<FullScreen>();
    foreground_ = full_screen;
    linkUp(kClientPc);
    send(WM_VELMAR_CAPTURE_STATE, 0, platform::ui::makeLParam(10, 10));
    EXPECT_EQ(window_->captureState(), 1);
    EXPECT_FALSE(windows().isWindowVisible(hwnd_));
    EXPECT_EQ(windows().getCursor(), platform::ui::IDC_ARROW);

    full_screen->on = false;
    send(WM_VELMAR_CAPTURE_STATE, 0, platform::ui::makeLParam(10, 10));
    EXPECT_EQ(window_->captureState(), 0);
    EXPECT_EQ(windows().getCursorPos(), (Point{10, 10}));
    // A client registers no hook.
    EXPECT_TRUE(kbd_hook_->calls().empty());
    send(WM_VELMAR_LINK_STATE, 0, 0);
    EXPECT_EQ(window_->captureState(), 1);
    EXPECT_FALSE(windows().isWindowVisible(hwnd_));
    EXPECT_FALSE(window_->cursorHidden());
    EXPECT_EQ(windows().getCursor(), platform::ui::IDC_ARROW);
}

TEST_F(CaptureAndClipboardTest, MountedPeerDriveTakesTheDevicesNameElseVelmarDrive) {
    linkUp(kServerPc);
    mapDrive('P', shareOf(kPeerPc));
    const platform::Registry registry(root_.registryDir());
    const auto label = [&] {
        const auto key = registry.open(platform::Registry::Hive::currentUser,
                                       std::string(platform::DriveLabels::kMountPointsKey) + "\\" +
                                           platform::DriveLabels::keyOf(shareOf(kPeerPc)));
        return key ? key->getString("_LabelFromReg").value_or("") : std::string("(none)");
    };
    placeNetworkPc(2, kPeerPc, 0x04);
    send(WM_VELMAR_DRIVE_MOUNTED, 2, 'P');
    EXPECT_EQ(label(), "Velmar Drive");
    ASSERT_TRUE(registry.create(platform::Registry::Hive::localMachine,
                                "SYSTEM\\CurrentControlSet\\services\\VelmarServ\\Parameters\\Devices\\" +
                                    core::addressHex(kPeerPc, false))
                    ->setBinary("Name", core::Bytes{'D', 'e', 's', 'k', 0}));
    send(WM_VELMAR_DRIVE_MOUNTED, 2, 'P');
    EXPECT_EQ(label(), "Desk");
    // A slot above 5 and a letter without a connection change nothing.
    send(WM_VELMAR_DRIVE_MOUNTED, 6, 'P');
    send(WM_VELMAR_DRIVE_MOUNTED, 2, 'R');
    EXPECT_EQ(label(), "Desk");
}

TEST_F(CaptureAndClipboardTest, PointingProgramEndsWhenTheInputLeavesAndStartsAgainWhenItReturns) {
    // The maker's program, in a folder of the maker.
    const auto program = temp_.path() / "Program Files" / "Microsoft IntelliPoint" / pointingProgramName();
    const auto first = startSleeper(program);
    ASSERT_TRUE(first);
    linkUp(kServerPc);

    send(WM_VELMAR_TARGET_CHANGED, 0, 0);
    EXPECT_TRUE(tests::eventually([&] { return !platform::ProcessTable::executablePath(*first); }));
    EXPECT_EQ(window_->pointingProgram().path(), program.string());
    // From one device to another the input stays away.
    send(WM_VELMAR_TARGET_CHANGED, 0, 1);
    EXPECT_EQ(window_->pointingProgram().path(), program.string());

    // The same path now holds a program that tells how it was started.
    std::filesystem::remove(program);
    const auto records = temp_.path() / "records";
    std::filesystem::create_directories(records);
    tests::RecordingProgram restarted(program, records);
    send(WM_VELMAR_TARGET_CHANGED, 0, 255);
    EXPECT_FALSE(window_->pointingProgram().path());
    const auto start = restarted.waitForStart();
    ASSERT_TRUE(start);
    EXPECT_TRUE(start->arguments.empty());
    EXPECT_TRUE(restarted.release());
}

TEST_F(CaptureAndClipboardTest, APointingProgramOutsideTheMakersFolderIsLeftRunning) {
    const auto program = temp_.path() / "Tools" / pointingProgramName();
    const auto pid = startSleeper(program);
    ASSERT_TRUE(pid);
    linkUp(kServerPc);
    send(WM_VELMAR_TARGET_CHANGED, 0, 0);
    EXPECT_FALSE(window_->pointingProgram().path());
    EXPECT_EQ(platform::ProcessTable::executablePath(*pid), program.string());
    send(WM_VELMAR_TARGET_CHANGED, 0, 255);
    EXPECT_TRUE(platform::ProcessTable::terminate(*pid));
}

}  // namespace

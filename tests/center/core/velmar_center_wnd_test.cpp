#include "center/core/velmar_center_wnd.hpp"

#include "center/receiver/player/mirror_screen.hpp"
#include "center/receiver/receiver_messages.hpp"
#include "center/receiver/receiver_session.hpp"
#include "center/ui/resource.h"
#include "core/pointer_event.hpp"
#include "core/utf16.hpp"
#include "platform/sim/simulated_bluetooth.hpp"
#include "platform/ui/clock.hpp"
#include "platform/ui/controls/menu.hpp"
#include "platform/ui/controls/tray_icon.hpp"
#include "tests/center/core/center_fixture.hpp"
#include "tests/center/core/tray_pictures.hpp"
#include "tests/support/recording_program.hpp"

#include <gtest/gtest.h>

#include <poll.h>

namespace {

using namespace Velmar::Center;
using center_tests::CenterFixture;
using center_tests::kRadio;
using platform::ui::Hwnd;

constexpr std::uint8_t kServer = 1;
constexpr std::uint8_t kClient = 0;

// A DROPFILES block: header (list offset, point, fNC, fWide) and a UTF-16 list.
core::Bytes dropFiles(std::uint32_t offset, std::uint32_t wide, const std::u16string& list) {
    core::Bytes block(20, 0);
    core::storeLe32(block.data(), offset);
    core::storeLe32(block.data() + 16, wide);
    block.resize(offset, 0);
    for (const char16_t unit : list) {
        block.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        block.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return block;
}

TEST(ParseDropFiles, AcceptsOnlyWellFormedWideLists) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        core::Bytes block;
        std::optional<std::vector<std::wstring>> expected;
    };
    auto withOffset = [](core::Bytes block, std::uint32_t offset) {
        core::storeLe32(block.data(), offset);
        return block;
    };
    const auto two = u"C:\\a.txt\0\\\\velmarfs@SSL@20120\\DavWWWRoot\\b\0\0"s;
    auto odd = dropFiles(20, 1, u"x\0\0"s);
    odd.push_back(0);  // a stray byte after the list's end
    auto cut = dropFiles(20, 1, u"x\0y"s);
    cut.pop_back();
    const Case cases[] = {
        {"two paths", dropFiles(20, 1, two), std::vector<std::wstring>{L"C:\\a.txt", L"\\\\velmarfs@SSL@20120\\DavWWWRoot\\b"}},
        {"later offset", dropFiles(24, 1, u"x\0\0"s), std::vector<std::wstring>{L"x"}},
        {"empty list", dropFiles(20, 1, u"\0\0"s), std::vector<std::wstring>{}},
        {"narrow list", dropFiles(20, 0, u"x\0\0"s), std::nullopt},
        {"offset inside the header", withOffset(dropFiles(20, 1, two), 12), std::nullopt},
        {"offset past the end", withOffset(dropFiles(20, 1, u"x\0\0"s), 40), std::nullopt},
        {"no double NUL", dropFiles(20, 1, u"abc\0def"s), std::nullopt},
        {"no NUL at all", dropFiles(20, 1, u"abc"s), std::nullopt},
        {"a stray byte after the end", odd, std::vector<std::wstring>{L"x"}},
        {"ends in half a character", cut, std::nullopt},
        {"short header", core::Bytes(12, 0), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseDropFiles(c.block), c.expected);
    }
}

class MainWindowTest : public CenterFixture {
protected:
    ConfigImage& image() { return engine_->configImage(); }
};

TEST_F(MainWindowTest, HelloAnswerMarksTheLinkUsableAndSendsTheSharedFolders) {
    createWindow();
    acceptLink();
    core::ServiceStatusBlock block;
    block.mode = kClient;
    block.radio = kRadio;
    auto bytes = core::serialize(block);
    // An event name that fills all 40 bytes keeps its first 39 characters.
    std::fill(bytes.begin() + 8, bytes.begin() + 48, 'h');
    std::copy_n("rtf", 3, bytes.begin() + 48);
    sendEvent(core::PipeEvent::PIPE_EVT_HELLO, 0, core::Bytes(bytes.begin(), bytes.end()));
    ASSERT_TRUE(pumpUntil([&] { return engine_->linkConnected(); }));
    EXPECT_EQ(window_->htmlEventName(), std::string(39, 'h'));
    EXPECT_EQ(window_->richTextEventName(), "rtf");
    EXPECT_TRUE(window_->clipboardListening());

    // The first start made CustomInfo.Ini with the profile and public folders, both read-only.
    const auto shared = readFrame();
    EXPECT_EQ(shared.first, core::PipeCommand::PIPE_CMD_SHARED_FOLDERS);
    const auto& info = engine_->customInfo();
    const auto expected = core::utf8ToUtf16Le(CustomInfo::joinSharedFolders(info.shared_folder_paths, info.shared_folder_access));
    ASSERT_EQ(shared.second.size(), expected.size() + 2);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), shared.second.begin()));
    EXPECT_EQ(info.shared_folder_paths.size(), 2u);
}

TEST_F(MainWindowTest, LinkLossClearsTheLinkTracesOnlyWhenTheLinkHasClosed) {
    setMode(kServer);
    createWindow();
    sendRecord(COPYDATA_STATUS, [] {
        core::ServiceStatusBlock block;
        block.mode = kServer;
        block.html_event_name = "h";
        auto bytes = core::serialize(block);
        return core::Bytes(bytes.begin(), bytes.end());
    }());
    // The engine program reports the live states after every hello.
    send(WM_VELMAR_DEVICE_STATE, 1, 0x0F);
    send(WM_VELMAR_TARGET_CHANGED, 0, 0x81);
    EXPECT_EQ(image().active_position, 0x81);
    ASSERT_TRUE(window_->dropTargetWindow());

    send(WM_VELMAR_LINK_STATE, 1, 0);  // the connected link starts closing
    EXPECT_FALSE(engine_->linkConnected());
    EXPECT_EQ(image().slot_state_sets, (std::array<std::uint8_t, 4>{2, 2, 2, 2}));
    EXPECT_TRUE(window_->clipboardListening());
    EXPECT_EQ(window_->htmlEventName(), "h");

    send(WM_VELMAR_LINK_STATE, 0, 0);  // closed
    EXPECT_EQ(image().slot_state_sets, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(image().active_position, 255);
    EXPECT_FALSE(window_->clipboardListening());
    EXPECT_EQ(window_->htmlEventName(), "");
    EXPECT_FALSE(window_->dropTargetWindow());
    EXPECT_FALSE(window_->dragSourceWindow());
}

TEST_F(MainWindowTest, DeviceStatesKeepTheMasksAndTheDragWindows) {
    struct Step {
        platform::ui::WParam slot;
        std::uint8_t state;
        std::array<std::uint8_t, 4> masks;
        bool drag_windows;
    };
    // Server mode: the drag windows live while any slot has its network link (bit 2).
    const Step steps[] = {
        {0, 0x01, {0x01, 0, 0, 0}, false},
        {3, 0x05, {0x09, 0, 0x08, 0}, true},
        {0, 0x0E, {0x08, 0x01, 0x09, 0x01}, true},
        {3, 0x00, {0x00, 0x01, 0x01, 0x01}, true},
        {0, 0x00, {0, 0, 0, 0}, false},
        {5, 0x04, {0, 0, 0x20, 0}, true},
    };
    setMode(kServer);
    createWindow();
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << "slot " << step.slot << " state " << int(step.state));
        send(WM_VELMAR_DEVICE_STATE, step.slot, step.state);
        EXPECT_EQ(image().slot_state_sets, step.masks);
        EXPECT_EQ(static_cast<bool>(window_->dropTargetWindow()), step.drag_windows);
        EXPECT_EQ(static_cast<bool>(window_->dragSourceWindow()), step.drag_windows);
    }
}

TEST_F(MainWindowTest, OwnLinkStateFollowsItsNetworkBit) {
    createWindow();  // client mode
    const std::pair<std::uint8_t, bool> steps[] = {{0x03, false}, {0x07, true}, {0x05, true}, {0x01, false}};
    for (const auto& [state, drag_windows] : steps) {
        SCOPED_TRACE(int(state));
        send(WM_VELMAR_DEVICE_STATE, 6, state);
        EXPECT_EQ(image().own_link_state, state);
        EXPECT_EQ(static_cast<bool>(window_->dropTargetWindow()), drag_windows);
    }
    const Hwnd drop = [&] {
        send(WM_VELMAR_DEVICE_STATE, 6, 0x04);
        return window_->dropTargetWindow();
    }();
    EXPECT_EQ(windows().getWindowText(drop), kDropTargetTitle);
    EXPECT_EQ(windows().exStyle(drop), kHiddenWindowExStyle);
    EXPECT_EQ(windows().getParent(drop), hwnd_);  // owned by the main window
}

TEST_F(MainWindowTest, DeviceInfoAndServerListRecordsUpdateTheImage) {
    createWindow();
    sendRecord(COPYDATA_DEVICE_INFO, {0x00, 0x0A, 0x40, 0x06, 1, 0xC1, 4, 0});
    const auto& device = image().devices[4];
    EXPECT_EQ(device.screen_width, 2560);
    EXPECT_EQ(device.screen_height, 1600);
    EXPECT_TRUE(device.portrait);
    EXPECT_TRUE(device.size_reported);
    EXPECT_EQ(device.deviceType(), 0xC1);
    const auto before = image().devices;
    EXPECT_EQ(sendRecord(COPYDATA_DEVICE_INFO, {1, 1, 1, 1, 1, 1, 6, 0}), 1);  // no such slot
    EXPECT_EQ(sendRecord(4, {1, 2, 3}), 1);                                    // unused type
    EXPECT_EQ(image().devices[0].screen_width, before[0].screen_width);

    // Two known servers, the second current: it becomes the current server.
    core::Bytes list = ServiceLink::BuildServerListRecord(
        core::Bytes{0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xA1, 0, 0, 0, 0, 0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6}, 0);
    sendRecord(COPYDATA_SERVER_LIST, list);
    EXPECT_EQ(image().current_server, 0xB6B5B4B3B2B1u);
    EXPECT_EQ(image().known_servers[0], 0xA1u);
    EXPECT_EQ(image().known_servers[1], 0xB6B5B4B3B2B1u);
    EXPECT_EQ(image().known_servers[2], 0u);

    // Only the current address: one zero entry, no current server.
    sendRecord(COPYDATA_SERVER_LIST, ServiceLink::BuildServerListRecord(core::Bytes(6, 0x11), 0));
    EXPECT_EQ(image().current_server, 0u);
    EXPECT_EQ(image().known_servers[0], 0u);
}

TEST_F(MainWindowTest, SlotReloadActsInServerModeForTheSixSlotsOnly) {
    const core::RadioAddress device{0x13, 0x71, 0xDA, 0x7D, 0x1A, 0x00};
    setMode(kServer);
    createWindow();
    EXPECT_EQ(engine_->slotPosition(2), 255);
    addSlot(2, 1, device);
    send(WM_VELMAR_SLOT_CHANGED, 7, 0);
    EXPECT_FALSE(image().devices[2].present);
    send(WM_VELMAR_SLOT_CHANGED, 2, 0);
    EXPECT_TRUE(image().devices[2].present);
    EXPECT_EQ(engine_->slotPosition(2), 1);
    // Neither the registry nor the paired devices name it: the address stands in.
    EXPECT_EQ(image().devices[2].display_name, L"00:1a:7d:da:71:13");
}

TEST_F(MainWindowTest, MirroringWindowOfASessionWithoutADisplayFailsToStart) {
    namespace receiver = Velmar::Http::Receiver;
    createWindow();
    image().devices[1].display_name = L"Tablet";
    asio::io_context io;
    receiver::ReceiverSession session{engine_->receiverContext(), io, {}, {}, "192.0.2.9", 1};
    const auto lparam = reinterpret_cast<platform::ui::LParam>(&session);

    SCOPED_TRACE("a session without a window");
    std::uint8_t started = 7;
    for (auto message : {receiver::WM_VELMAR_MIRROR_VIDEO_START, receiver::WM_VELMAR_MIRROR_VIDEO_STOP,
                         receiver::WM_VELMAR_MIRROR_STOP, receiver::WM_VELMAR_MIRROR_DESTROY}) {
        EXPECT_EQ(send(message, 0, lparam), 0);
    }
    send(receiver::WM_VELMAR_MIRROR_START, reinterpret_cast<platform::ui::WParam>(&started), lparam);
    EXPECT_EQ(started, 0);

    SCOPED_TRACE("made, hidden, and without a surface to draw on");
    send(receiver::WM_VELMAR_MIRROR_CREATE, 0, lparam);
    auto* screen = static_cast<receiver::MirrorScreen*>(session.mirror_window.get());
    ASSERT_NE(screen, nullptr);
    const platform::ui::Hwnd window = screen->m_hWnd;
    ASSERT_TRUE(windows().isWindow(window));
    EXPECT_FALSE(windows().isWindowVisible(window));
    started = 7;
    send(receiver::WM_VELMAR_MIRROR_START, reinterpret_cast<platform::ui::WParam>(&started), lparam);
    EXPECT_EQ(started, 0);
    EXPECT_FALSE(windows().isWindowVisible(window));

    SCOPED_TRACE("full screen of the window the pointer is in");
    send(WM_VELMAR_WINDOW_REQUEST, 0, 1);
    EXPECT_FALSE(screen->fullScreen());
    engine_->setMirroringScreen(screen);
    send(WM_VELMAR_WINDOW_REQUEST, 0, 1);
    EXPECT_TRUE(screen->fullScreen());
    send(WM_VELMAR_WINDOW_REQUEST, 0, 1);
    EXPECT_FALSE(screen->fullScreen());

    send(receiver::WM_VELMAR_MIRROR_STOP, 0, lparam);
    send(receiver::WM_VELMAR_MIRROR_DESTROY, 0, lparam);
    EXPECT_FALSE(windows().isWindow(window));
    EXPECT_EQ(engine_->mirroringScreen(), nullptr);
}

// The receiver's messages with the window model's time in the test's hand, and a model that
// other processes of the root can send to.
class ReceiverGlueTest : public CenterFixture {
protected:
    ReceiverGlueTest() {
        windows_.reset();
        auto options = platform::ui::WindowSystem::optionsFor(root_);
        options.clock = clock_;
        windows_ = platform::ui::WindowSystem::create(std::move(options)).value();
    }

    platform::ui::LParam lparamOf(const void* p) { return reinterpret_cast<platform::ui::LParam>(p); }
    // A present slot whose device has that address, least significant byte first, and type.
    void configure(std::size_t slot, const core::RadioAddress& address, std::uint8_t type) {
        auto& device = engine_->configImage().devices[slot];
        device.present = true;
        device.address = address;
        device.bytes13to17[1] = type;
    }
    // Whether the window's refresh tick fires when the model's time has moved on by `ms`.
    bool tickDueAfter(platform::ui::Hwnd screen, unsigned ms) {
        clock_->advance(std::chrono::milliseconds(ms));
        platform::ui::Msg msg;
        return windows().peekMessage(msg, screen, platform::ui::WM_TIMER, platform::ui::WM_TIMER);
    }

    std::shared_ptr<platform::ui::ManualClock> clock_ = std::make_shared<platform::ui::ManualClock>();
};

TEST_F(ReceiverGlueTest, ClassifyingAPeerFillsTheRecordOnlyForAConfiguredDevice) {
    namespace receiver = Velmar::Http::Receiver;
    createWindow();
    configure(4, {0x13, 0x71, 0xDA, 0x7D, 0x1A, 0x00}, receiver::kStreamingDeviceType);
    const std::uint8_t device_mac[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
    const std::uint8_t stranger_mac[6] = {0x00, 0x1A, 0x00, 0x00, 0x00, 0x00};
    receiver::PeerClassRecord record;
    send(receiver::WM_VELMAR_CLASSIFY_PEER, lparamOf(&record), lparamOf(stranger_mac));
    EXPECT_EQ(record.device_slot, -1);
    EXPECT_EQ(record.device_type, 0);
    send(receiver::WM_VELMAR_CLASSIFY_PEER, lparamOf(&record), lparamOf(device_mac));
    EXPECT_EQ(record.device_slot, 4);
    EXPECT_EQ(record.device_type, receiver::kStreamingDeviceType);
}

TEST_F(ReceiverGlueTest, ReceiverMessagesOfAnotherProcessAreAnsweredZeroAndIgnored) {
    namespace receiver = Velmar::Http::Receiver;
    createWindow();
    configure(0, {0x13, 0x71, 0xDA, 0x7D, 0x1A, 0x00}, receiver::kStreamingDeviceType);
    const std::uint8_t mac[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
    receiver::PeerClassRecord record;
    asio::io_context io;
    receiver::ReceiverSession session{engine_->receiverContext(), io, {}, {}, "192.0.2.9", 0};
    struct Case {
        platform::ui::UINT message;
        platform::ui::WParam wparam;
        platform::ui::LParam lparam;
    };
    // Addresses in this process, as a program that guessed them would send them.
    const Case cases[] = {
        {receiver::WM_VELMAR_CLASSIFY_PEER, static_cast<platform::ui::WParam>(lparamOf(&record)), lparamOf(mac)},
        {receiver::WM_VELMAR_MIRROR_CREATE, 0, lparamOf(&session)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        tests::ChildProcess sender(tests::builtProgram("velmar_receiver_message_sender"),
                                   {root_.runDir().string() + "/windows", std::to_string(c.message),
                                    std::to_string(c.wparam), std::to_string(c.lparam)},
                                   {}, temp_.path() / "sender.log");
        std::optional<int> exit_code;
        ASSERT_TRUE(pumpUntil([&] { return (exit_code = sender.waitFor(std::chrono::milliseconds(0))).has_value(); }));
        EXPECT_EQ(exit_code, 0);
    }
    EXPECT_EQ(record.device_slot, -1);
    EXPECT_EQ(session.mirror_window, nullptr);
}

TEST_F(ReceiverGlueTest, SecondCreateForASessionDestroysItsFirstWindow) {
    namespace receiver = Velmar::Http::Receiver;
    createWindow();
    asio::io_context io;
    receiver::ReceiverSession session{engine_->receiverContext(), io, {}, {}, "192.0.2.9", 1};
    const auto lparam = lparamOf(&session);
    send(receiver::WM_VELMAR_MIRROR_CREATE, 0, lparam);
    auto* first = static_cast<receiver::MirrorScreen*>(session.mirror_window.get());
    ASSERT_NE(first, nullptr);
    const platform::ui::Hwnd first_window = first->m_hWnd;
    engine_->setMirroringScreen(first);
    send(receiver::WM_VELMAR_MIRROR_CREATE, 0, lparam);
    EXPECT_FALSE(windows().isWindow(first_window));
    EXPECT_EQ(engine_->mirroringScreen(), nullptr);
    auto* second = static_cast<receiver::MirrorScreen*>(session.mirror_window.get());
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(windows().isWindow(second->m_hWnd));
    send(receiver::WM_VELMAR_MIRROR_DESTROY, 0, lparam);
}

TEST_F(ReceiverGlueTest, PauseAndResumeChangeTheRefreshOnlyWhenTheVideoStateChanges) {
    namespace receiver = Velmar::Http::Receiver;
    createWindow();
    asio::io_context io;
    receiver::ReceiverSession session{engine_->receiverContext(), io, {}, {}, "192.0.2.9", 1};
    const auto lparam = lparamOf(&session);
    send(receiver::WM_VELMAR_MIRROR_CREATE, 0, lparam);
    auto* screen = static_cast<receiver::MirrorScreen*>(session.mirror_window.get());
    ASSERT_NE(screen, nullptr);
    const platform::ui::Hwnd window = screen->m_hWnd;
    const unsigned tick = receiver::MirrorScreen::kRefreshMs;

    SCOPED_TRACE("made paused: no tick");
    EXPECT_TRUE(screen->pictures().aborted());
    EXPECT_FALSE(tickDueAfter(window, tick));

    SCOPED_TRACE("a second start neither restarts the tick nor opens anything more");
    send(receiver::WM_VELMAR_MIRROR_VIDEO_START, 0, lparam);
    EXPECT_FALSE(screen->pictures().aborted());
    EXPECT_FALSE(tickDueAfter(window, tick - 6));
    send(receiver::WM_VELMAR_MIRROR_VIDEO_START, 0, lparam);
    EXPECT_TRUE(tickDueAfter(window, 6));

    SCOPED_TRACE("stopped twice: closed, and the tick is gone");
    send(receiver::WM_VELMAR_MIRROR_VIDEO_STOP, 0, lparam);
    send(receiver::WM_VELMAR_MIRROR_VIDEO_STOP, 0, lparam);
    EXPECT_TRUE(screen->pictures().aborted());
    EXPECT_FALSE(tickDueAfter(window, tick * 2));
    send(receiver::WM_VELMAR_MIRROR_VIDEO_START, 0, lparam);
    EXPECT_TRUE(tickDueAfter(window, tick));

    SCOPED_TRACE("audio: the sample queue opens and closes, however often");
    EXPECT_TRUE(screen->samples().aborted());
    for (int i = 0; i < 2; ++i) {
        send(receiver::WM_VELMAR_AUDIO_START, 0, lparam);
        EXPECT_FALSE(screen->samples().aborted());
    }
    send(receiver::WM_VELMAR_AUDIO_STOP, 0, lparam);
    EXPECT_TRUE(screen->samples().aborted());
    EXPECT_FALSE(screen->pictures().aborted());

    send(receiver::WM_VELMAR_MIRROR_DESTROY, 0, lparam);
}

// The mouse over a client device's mirroring window, with the engine program's end of the link
// reading what the window sends.
class PointerForwardingTest : public ReceiverGlueTest {
protected:
    static constexpr std::uint8_t kLeftPosition = 0;

    // A session of slot 1, configured with that device type and placed left.
    void open(std::int32_t slot, std::uint8_t device_type) {
        createWindow();
        acceptLink();
        answerHello(kClient);
        EXPECT_EQ(readFrame().first, core::PipeCommand::PIPE_CMD_SHARED_FOLDERS);
        configure(1, {1, 2, 3, 4, 5, 6}, device_type);
        engine_->setSlotPosition(1, kLeftPosition);
        session_ = std::make_unique<Velmar::Http::Receiver::ReceiverSession>(engine_->receiverContext(), io_,
                                                                             asio::ip::tcp::endpoint{},
                                                                             asio::ip::tcp::endpoint{}, "192.0.2.9", slot);
        send(Velmar::Http::Receiver::WM_VELMAR_MIRROR_CREATE, 0, lparamOf(session_.get()));
        screen_ = static_cast<Velmar::Http::Receiver::MirrorScreen*>(session_->mirror_window.get());
        ASSERT_NE(screen_, nullptr);
        static_ = screen_->screenStatic().m_hWnd;
        ASSERT_TRUE(windows().isWindow(static_));
    }
    void tearDownSession() {
        if (session_) send(Velmar::Http::Receiver::WM_VELMAR_MIRROR_DESTROY, 0, lparamOf(session_.get()));
    }
    ~PointerForwardingTest() override { tearDownSession(); }

    // A mouse message at a point of the picture (client coordinates of the static).
    void mouse(platform::ui::UINT message, platform::ui::WParam keys, int x, int y) {
        windows().setCursorPos(windows().clientToScreen(static_, {x, y}));
        windows().sendMessage(static_, message, keys,
                              platform::ui::makeLParam(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y)));
        // The pointer strand sends what it has.
        io_.restart();
        io_.run_for(std::chrono::milliseconds(20));
    }
    // The pointer comes over the picture and rests there.
    void enter(int x, int y) {
        windows().setPointerWindow(static_);
        mouse(platform::ui::WM_MOUSEMOVE, 0, x, y);
        clock_->advance(std::chrono::milliseconds(1));
        platform::ui::Msg msg;
        while (windows().peekMessage(msg)) windows().dispatchMessage(msg);
    }
    // The pointer goes to another window at a screen point off the picture.
    void leaveTo(platform::ui::Point screen) {
        windows().setCursorPos(screen);
        windows().setPointerWindow(hwnd_);
        platform::ui::Msg msg;
        while (windows().peekMessage(msg)) windows().dispatchMessage(msg);
    }
    // The next frame of the link: code, parameter and payload.
    struct Frame {
        std::uint8_t code = 0;
        std::uint8_t parameter = 0;
        core::Bytes payload;
    };
    // A frame that never comes fails the test rather than hanging it.
    Frame next() {
        pollfd ready{engine_end_->native_handle(), POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1) {
            ADD_FAILURE() << "no frame from the desktop program";
            return {};
        }
        const auto whole = tests::readWholePipeFrame(*engine_end_);
        return Frame{whole[2], whole[3], core::Bytes(whole.begin() + 7, whole.end())};
    }
    core::Bytes point(std::int32_t x, std::int32_t y) {
        core::Bytes bytes(8);
        core::storeLe32(bytes.data(), static_cast<std::uint32_t>(x));
        core::storeLe32(bytes.data() + 4, static_cast<std::uint32_t>(y));
        return bytes;
    }
    core::PointerEvent nextPointerEvent() {
        const Frame frame = next();
        EXPECT_EQ(frame.code, core::PipeCommand::PIPE_CMD_POINTER_EVENT);
        EXPECT_EQ(frame.parameter, 0);
        if (frame.payload.size() != core::kPointerEventSize) {
            ADD_FAILURE() << "a pointer event of " << frame.payload.size() << " bytes";
            return {};
        }
        return core::readPointerEvent(std::span<const std::uint8_t, core::kPointerEventSize>(frame.payload.data(), 24));
    }
    // Nothing of the pointer was sent before a frame the test sends itself.
    void expectNoPointerCommand() {
        engine_->serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_HELLO, 9);
        for (Frame frame = next(); frame.code != core::PipeCommand::PIPE_CMD_HELLO && frame.code != 0; frame = next()) {
            EXPECT_NE(frame.code, core::PipeCommand::PIPE_CMD_POINTER_TARGET);
            EXPECT_NE(frame.code, core::PipeCommand::PIPE_CMD_POINTER_EVENT);
        }
    }

    asio::io_context io_;
    std::unique_ptr<Velmar::Http::Receiver::ReceiverSession> session_;
    Velmar::Http::Receiver::MirrorScreen* screen_ = nullptr;
    platform::ui::Hwnd static_;
};

TEST_F(PointerForwardingTest, EntryDragAndLeaveReachTheEngineProgram) {
    using namespace platform::ui;
    open(1, 0x43);
    const auto& picture = screen_->displayArea();
    enter(5, 5);
    Frame frame = next();
    EXPECT_EQ(frame.code, core::PipeCommand::PIPE_CMD_POINTER_TARGET);
    EXPECT_EQ(frame.parameter, kLeftPosition);
    EXPECT_EQ(frame.payload, point(0, 0));
    EXPECT_EQ(engine_->mirroringScreen(), screen_);

    SCOPED_TRACE("a drag: press, moves with the button held clipped to the picture, release");
    mouse(WM_LBUTTONDOWN, MK_LBUTTON, picture.x, picture.y);
    EXPECT_EQ(nextPointerEvent(), (core::PointerEvent{core::kPointerLeft, 0, 0, 0, false}));
    mouse(WM_MOUSEMOVE, MK_LBUTTON, picture.x + picture.width - 1, picture.y);
    EXPECT_EQ(nextPointerEvent(), (core::PointerEvent{core::kPointerLeft, 0, 0x7FFF, 0, true}));
    const Rect on_screen = windows().getWindowRect(static_);
    EXPECT_EQ(windows().getClipCursor(),
              (Rect{on_screen.left + picture.x, on_screen.top + picture.y, on_screen.left + picture.x + picture.width,
                    on_screen.top + picture.y + picture.height}));
    mouse(WM_LBUTTONUP, 0, picture.x + picture.width - 1, picture.y + picture.height - 1);
    EXPECT_EQ(nextPointerEvent(), (core::PointerEvent{0, 0, 0x7FFF, 0x7FFF, false}));
    // The next move sees no button: the cursor is free, and a plain move is not this device's.
    mouse(WM_MOUSEMOVE, 0, 9, 9);
    EXPECT_EQ(windows().getClipCursor(), std::nullopt);

    SCOPED_TRACE("the second wheel and the extra buttons");
    mouse(WM_XBUTTONDOWN, makeWParam(static_cast<std::uint16_t>(MK_XBUTTON2), 2), 0, 0);
    EXPECT_EQ(nextPointerEvent().buttons, core::kPointerX2);
    mouse(WM_XBUTTONUP, makeWParam(0, 2), 0, 0);
    EXPECT_EQ(nextPointerEvent().buttons, 0);
    const Point wheel_at = windows().clientToScreen(static_, {picture.x, picture.y});
    windows().sendMessage(static_, WM_MOUSEHWHEEL, makeWParam(0, static_cast<std::uint16_t>(-240)),
                          makeLParam(static_cast<std::uint16_t>(wheel_at.x), static_cast<std::uint16_t>(wheel_at.y)));
    io_.restart();
    io_.run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(nextPointerEvent(), (core::PointerEvent{core::kPointerHorizontalWheel, -120, 0, 0, false}));

    SCOPED_TRACE("leaving: the centre of the picture's control");
    leaveTo(windows().clientToScreen(static_, {picture.x + picture.width + 10, picture.y + picture.height + 10}));
    frame = next();
    EXPECT_EQ(frame.code, core::PipeCommand::PIPE_CMD_POINTER_TARGET);
    EXPECT_EQ(frame.parameter, 255);
    EXPECT_EQ(frame.payload, point((on_screen.left + on_screen.right) / 2, (on_screen.top + on_screen.bottom) / 2));
    EXPECT_EQ(engine_->mirroringScreen(), nullptr);
    expectNoPointerCommand();
}

// The pointer passes into a window in front of the picture, which is no leave; the moves that bring
// it back over the picture watch for the leave again, so the next real one hands the input back.
TEST_F(PointerForwardingTest, ALeaveOverThePictureIsNoneAndTheNextRealOneIsSeen) {
    using namespace platform::ui;
    open(1, 0x43);
    const auto& picture = screen_->displayArea();
    enter(5, 5);
    EXPECT_EQ(next().code, core::PipeCommand::PIPE_CMD_POINTER_TARGET);
    leaveTo(windows().clientToScreen(static_, {picture.x + 4, picture.y + 4}));
    EXPECT_TRUE(screen_->screenStatic().pointerInside());

    windows().setPointerWindow(static_);
    mouse(WM_MOUSEMOVE, 0, picture.x + 6, picture.y + 6);
    leaveTo(windows().clientToScreen(static_, {picture.x + picture.width + 10, picture.y + picture.height + 10}));
    const Frame frame = next();
    EXPECT_EQ(frame.code, core::PipeCommand::PIPE_CMD_POINTER_TARGET);
    EXPECT_EQ(frame.parameter, 255);
    EXPECT_FALSE(screen_->screenStatic().pointerInside());
}

TEST_F(PointerForwardingTest, PlaybackStopInsideLeavesWithoutAPointAndFreesTheCursor) {
    using namespace platform::ui;
    open(1, 0x43);
    enter(5, 5);
    EXPECT_EQ(next().code, core::PipeCommand::PIPE_CMD_POINTER_TARGET);
    mouse(WM_RBUTTONDOWN, MK_RBUTTON, 6, 6);
    EXPECT_EQ(nextPointerEvent().buttons, core::kPointerRight);
    mouse(WM_MOUSEMOVE, MK_RBUTTON, 7, 7);
    EXPECT_EQ(nextPointerEvent().held_move, true);
    ASSERT_TRUE(windows().getClipCursor().has_value());
    send(Velmar::Http::Receiver::WM_VELMAR_MIRROR_STOP, 0, lparamOf(session_.get()));
    const Frame frame = next();
    EXPECT_EQ(frame.code, core::PipeCommand::PIPE_CMD_POINTER_TARGET);
    EXPECT_EQ(frame.parameter, 255);
    EXPECT_EQ(frame.payload, point(0x7FFFFFFF, 0x7FFFFFFF));
    EXPECT_EQ(windows().getClipCursor(), std::nullopt);
    EXPECT_FALSE(screen_->screenStatic().pointerInside());
}

TEST_F(PointerForwardingTest, PlainMovesGoOnlyToAClientPc) {
    using namespace platform::ui;
    for (const std::uint8_t type : {std::uint8_t{0x43}, std::uint8_t{0xC1}}) {
        SCOPED_TRACE(type);
        tearDownSession();
        session_.reset();
        if (!engine_) {
            open(1, type);
        } else {
            configure(1, {1, 2, 3, 4, 5, 6}, type);
            session_ = std::make_unique<Velmar::Http::Receiver::ReceiverSession>(
                engine_->receiverContext(), io_, asio::ip::tcp::endpoint{}, asio::ip::tcp::endpoint{}, "192.0.2.9", 1);
            send(Velmar::Http::Receiver::WM_VELMAR_MIRROR_CREATE, 0, lparamOf(session_.get()));
            screen_ = static_cast<Velmar::Http::Receiver::MirrorScreen*>(session_->mirror_window.get());
            static_ = screen_->screenStatic().m_hWnd;
        }
        enter(5, 5);
        EXPECT_EQ(next().code, core::PipeCommand::PIPE_CMD_POINTER_TARGET);
        mouse(WM_MOUSEMOVE, 0, 8, 8);
        if (type == 0xC1) {
            EXPECT_EQ(nextPointerEvent().held_move, false);
        }
        send(Velmar::Http::Receiver::WM_VELMAR_MIRROR_STOP, 0, lparamOf(session_.get()));
        EXPECT_EQ(next().code, core::PipeCommand::PIPE_CMD_POINTER_TARGET);
        expectNoPointerCommand();
    }
}

TEST_F(PointerForwardingTest, WindowOfAnUnknownSenderNeverSendsAPointerCommand) {
    using namespace platform::ui;
    open(-1, 0xC1);
    enter(5, 5);
    mouse(WM_LBUTTONDOWN, MK_LBUTTON, 6, 6);
    mouse(WM_MOUSEMOVE, MK_LBUTTON, 7, 7);
    mouse(WM_LBUTTONUP, 0, 7, 7);
    leaveTo({-100, -100});
    send(Velmar::Http::Receiver::WM_VELMAR_MIRROR_STOP, 0, lparamOf(session_.get()));
    EXPECT_EQ(windows().getClipCursor(), std::nullopt);
    expectNoPointerCommand();
}

TEST_F(MainWindowTest, SlotReloadIsIgnoredInClientMode) {
    createWindow();
    addSlot(2, 1, {1, 2, 3, 4, 5, 6});
    send(WM_VELMAR_SLOT_CHANGED, 2, 0);
    EXPECT_FALSE(image().devices[2].present);
    EXPECT_EQ(engine_->slotPosition(2), 255);
}

TEST_F(MainWindowTest, MessageBoxesOfTheEngineProgramsReports) {
    createWindow();
    auto& boxes = windows().messageBoxes();
    send(WM_VELMAR_VERSION_MISMATCH);
    send(WM_VELMAR_VERSION_MISMATCH);  // once per server
    send(WM_VELMAR_INSTALL_PROBLEM, 0, 1);
    send(WM_VELMAR_INSTALL_PROBLEM, 0, 0);
    send(WM_VELMAR_BLUETOOTH_CHANGED);
    const auto records = boxes.records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].caption, L"Velmar Warning");
    EXPECT_EQ(records[0].type, platform::ui::MB_ICONWARNING);
    EXPECT_FALSE(records[0].owner);
    EXPECT_EQ(records[1].text, L"Some files of Velmar are missing. Please reinstall Velmar after complete removal.");
    EXPECT_EQ(records[1].owner, hwnd_);
    EXPECT_EQ(records[2].text, L"Some settings of Velmar have been repaired. Please restart your PC.");
    EXPECT_EQ(records[2].caption, L"Velmar Error");
    EXPECT_EQ(records[3].text,
              L"Some network settings changed. Please connect Bluetooth with Velmar Server to reflect the changed settings.");
}

TEST_F(MainWindowTest, PairingAndNetworkNewsReachTheRegisteredDialogs) {
    createWindow();
    std::vector<std::pair<platform::ui::UINT, platform::ui::LParam>> seen;
    windows().registerClass({L"DialogStandIn", [](Hwnd h, platform::ui::UINT m, platform::ui::WParam w, platform::ui::LParam l) {
                                 return platform::ui::system().defWindowProc(h, m, w, l);
                             }});
    const Hwnd dialog = windows().createWindowEx(0, L"DialogStandIn", L"", 0, 0, 0, 0, 0, Hwnd{}, 0);
    send(WM_VELMAR_PAIRING_DONE, 0, 3);  // nobody registered: dropped
    engine_->setPairingWindow(dialog);
    engine_->setSettingsWindow(dialog);
    send(WM_VELMAR_PAIRING_STARTED, 0, 1);
    send(WM_VELMAR_PAIRING_DONE, 0, 2);
    send(WM_VELMAR_NETWORK_CHANGED);
    platform::ui::Msg msg;
    while (windows().peekMessage(msg, dialog)) seen.emplace_back(msg.message, msg.lParam);
    const std::vector<std::pair<platform::ui::UINT, platform::ui::LParam>> expected{
        {WM_VELMAR_PAIRING_STARTED, 1}, {WM_VELMAR_PAIRING_DONE, 2}, {WM_VELMAR_NETWORK_CHANGED, 0}};
    EXPECT_EQ(seen, expected);
    windows().destroyWindow(dialog);
}

TEST_F(MainWindowTest, KeyEventsAndFileListsAreTakenFromTheEngineProgramOnly) {
    createWindow();
    const auto list = dropFiles(20, 1, std::u16string(u"D:\\x\0\0", 6));
    send(WM_VELMAR_KEY_EVENT, 0x1AE, 0x201);  // no link: nobody to trust
    sendRecord(COPYDATA_FILE_LIST, list);
    EXPECT_TRUE(window_->clipboardFiles().empty());

    // Linked to an engine end in this very process: its messages are the engine program's.
    acceptLink();
    answerHello(kClient);
    EXPECT_EQ(readFrame().first, core::PipeCommand::PIPE_CMD_SHARED_FOLDERS);
    send(WM_VELMAR_KEY_EVENT, 0x1AE, 0x201);
    const auto key = readFrame();
    EXPECT_EQ(key.first, core::PipeCommand::PIPE_CMD_KEY_EVENT);
    EXPECT_EQ(key.second, (core::Bytes{0xAE, 0x01}));
    sendRecord(COPYDATA_FILE_LIST, list);
    EXPECT_EQ(window_->clipboardFiles(), std::vector<std::wstring>{L"D:\\x"});
    auto broken = list;
    broken.resize(broken.size() - 2);  // no double NUL any more
    sendRecord(COPYDATA_FILE_LIST, broken);
    EXPECT_EQ(window_->clipboardFiles(), std::vector<std::wstring>{L"D:\\x"});
}

TEST_F(MainWindowTest, ExitAsksAboutAutostartAndSwitchesItOffOnNo) {
    createWindow();
    acceptLink();
    patch(velmarDir() / "Velmar.Cfg", 9, {2});  // ask at exit
    answerHello(kClient);
    EXPECT_EQ(readFrame().first, core::PipeCommand::PIPE_CMD_SHARED_FOLDERS);
    windows().messageBoxes().queueAnswer(platform::ui::IDNO);
    send(platform::ui::WM_COMMAND, 32775, 0);
    send(WM_VELMAR_SERVICE_QUIT);  // after the exit: the shutdown runs once
    EXPECT_TRUE(window_->exiting());
    EXPECT_TRUE(window_->quitRequested());
    const auto records = windows().messageBoxes().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, L"Do you want to keep autostart of Velmar enabled?");
    EXPECT_EQ(readFrame().first, core::PipeCommand::PIPE_CMD_DISABLE_AUTOSTART);
    // Both io threads end, and the window goes with them.
    EXPECT_TRUE(pumpUntil([&] { return !windows().isWindow(hwnd_); }));
    EXPECT_EQ(engine_->mainWindow(), nullptr);
}

TEST_F(MainWindowTest, QuitRequestSkipsTheAutostartQuestion) {
    createWindow();
    acceptLink();
    patch(velmarDir() / "Velmar.Cfg", 9, {2});
    answerHello(kClient);
    send(WM_VELMAR_SERVICE_QUIT);
    send(platform::ui::WM_COMMAND, 32775, 0);
    EXPECT_TRUE(windows().messageBoxes().records().empty());
    EXPECT_TRUE(pumpUntil([&] { return !windows().isWindow(hwnd_); }));
}

// The main window with a resource library beside the program whose tray icons are coloured by
// their ids, operation enabled, and (unless a test says otherwise) a radio present.
class TrayIconTest : public MainWindowTest {
protected:
    void writeResourceLibrary(std::optional<std::uint32_t> missing = std::nullopt) {
        platform::ui::ResourcePack pack;
        for (std::uint32_t id : {128u, 379u, 380u, 381u, 382u, 383u, 384u, 385u, 386u, 387u, 388u, 389u, 490u, 496u, 498u}) {
            if (id != missing) pack.icons[id] = center_tests::idColouredIcon(temp_.path(), id);
        }
        ASSERT_TRUE(platform::ui::saveResourcePackFile(pack, (programDir() / "VelmarCenterRes.pack").string()));
    }
    void start(std::uint8_t mode, bool radio = true) {
        setMode(mode);
        patch(velmarDir() / "Velmar.Cfg", 8, {1});  // operation enabled
        if (radio) {
            ASSERT_TRUE(bluetooth_.setRadio(platform::BluetoothRadio{kRadio, "radio", 0}));
        }
        createWindow();
    }
    platform::ui::NotifyIconData icon() {
        const auto shown = platform::ui::trayIcon(hwnd_, 0);
        EXPECT_TRUE(shown);
        return shown.value_or(platform::ui::NotifyIconData{});
    }
    // The colour and size of the icon the notification area shows; 0 x 0 for none.
    std::pair<std::uint32_t, int> picture() {
        const auto data = platform::ui::imageListData(icon().hIcon);
        if (!data || data->images.empty()) return {0, 0};
        return {data->images.front().pixels.front(), data->images.front().width};
    }
    void expectState(int state, std::uint32_t icon_id, const std::wstring& tip) {
        EXPECT_EQ(window_->trayState(), state);
        EXPECT_EQ(picture(), std::make_pair(center_tests::idColour(icon_id), 16));
        EXPECT_EQ(icon().szTip, tip);
    }

    platform::sim::SimulatedBluetooth bluetooth_{root_};
};

TEST_F(TrayIconTest, ServerIconFollowsConnectionsAndTheInputPosition) {
    writeResourceLibrary();
    start(kServer);
    const auto added = icon();
    EXPECT_EQ(added.uCallbackMessage, WM_VELMAR_TRAY);
    EXPECT_EQ(added.uFlags, 7u);
    expectState(2, 381, L"[Velmar Server Mode] No Bluetooth Connection");

    struct Step {
        const char* name;
        platform::ui::UINT message;
        platform::ui::WParam wparam;
        platform::ui::LParam lparam;
        int state;
        std::uint32_t icon;
        const wchar_t* tip;
    };
    const Step steps[] = {
        {"a device connects", WM_VELMAR_DEVICE_STATE, 1, 0x01, 3, 386, L"[Velmar Server Mode] Client Device(s) connected"},
        {"input goes right", WM_VELMAR_TARGET_CHANGED, 0, 1, 5, 383, L"[Velmar Server Mode] Right Client Device has input focus"},
        {"input goes top by hotkey", WM_VELMAR_TARGET_CHANGED, 0, 0x82, 6, 384, L"[Velmar Server Mode] Top Client Device has input focus"},
        {"input comes back", WM_VELMAR_TARGET_CHANGED, 0, 255, 3, 386, L"[Velmar Server Mode] Client Device(s) connected"},
        {"a PC links by network", WM_VELMAR_DEVICE_STATE, 2, 0x04, 3, 386, L"[Velmar Server Mode] Client Device(s) connected"},
        {"input goes bottom", WM_VELMAR_TARGET_CHANGED, 0, 3, 7, 385, L"[Velmar Server Mode] Bottom Client Device has input focus"},
        {"input goes left", WM_VELMAR_TARGET_CHANGED, 0, 0, 4, 382, L"[Velmar Server Mode] Left Client Device has input focus"},
        {"the link closes", WM_VELMAR_LINK_STATE, 0, 0, 2, 381, L"[Velmar Server Mode] No Bluetooth Connection"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        send(step.message, step.wparam, step.lparam);
        expectState(step.state, step.icon, step.tip);
    }
}

TEST_F(TrayIconTest, ReplacedIconIsDestroyedAndAnUnchangedStateTouchesNothing) {
    writeResourceLibrary();
    start(kServer);
    const auto first = icon().hIcon;
    send(WM_VELMAR_RADIO_STATE, 0, 1);
    send(WM_VELMAR_DEVICE_STATE, 1, 0x02);  // a bit that no state shows
    EXPECT_EQ(icon().hIcon, first);
    send(WM_VELMAR_DEVICE_STATE, 1, 0x01);
    EXPECT_NE(icon().hIcon, first);
    EXPECT_FALSE(platform::ui::imageListData(first));
}

TEST_F(TrayIconTest, StateWhoseIconIsMissingIsNotApplied) {
    writeResourceLibrary(386);
    start(kServer);
    send(WM_VELMAR_DEVICE_STATE, 1, 0x01);
    expectState(2, 381, L"[Velmar Server Mode] No Bluetooth Connection");
    send(WM_VELMAR_TARGET_CHANGED, 0, 0);
    expectState(4, 382, L"[Velmar Server Mode] Left Client Device has input focus");
}

TEST_F(TrayIconTest, WithoutTheResourceLibraryTheIconHasNoPictureAndTheProgramsName) {
    start(kServer);
    EXPECT_EQ(icon().hIcon, 0u);
    EXPECT_EQ(icon().szTip, L"Dorvex Velmar Center");
    EXPECT_EQ(window_->trayState(), -1);
}

TEST_F(TrayIconTest, ClientIconFollowsItsOwnLinkAndTheModeSwitch) {
    writeResourceLibrary();
    start(kClient, false);
    expectState(10, 387, L"[Velmar Client Mode] Bluetooth Controller Off");
    send(WM_VELMAR_DEVICE_STATE, 6, 0x04);
    expectState(12, 389, L"[Velmar Client Mode] Bluetooth Connected");

    acceptLink();
    answerHello(kClient);
    EXPECT_EQ(readFrame().first, core::PipeCommand::PIPE_CMD_SHARED_FOLDERS);
    core::GeneralSettingsRecord settings{kServer, 1, image().tcp_port, image().autostart, 0};
    ASSERT_TRUE(engine_->SendGeneralSettings(settings));
    EXPECT_EQ(readFrame().first, core::PipeCommand::PIPE_CMD_GENERAL_SETTINGS);
    window_->UpdateTrayIcon();
    expectState(13, 498, L"");

    // The engine program comes back in the new mode: the status record completes the switch.
    core::ServiceStatusBlock block;
    block.mode = kServer;
    block.radio = kRadio;
    const auto bytes = core::serialize(block);
    sendRecord(COPYDATA_STATUS, core::Bytes(bytes.begin(), bytes.end()));
    EXPECT_FALSE(engine_->switchPending());
    expectState(1, 379, L"[Velmar Server Mode] Bluetooth Controller Off");
}

TEST_F(TrayIconTest, ShellRestartPutsTheIconBackWithTheCurrentState) {
    writeResourceLibrary();
    start(kServer);
    send(WM_VELMAR_DEVICE_STATE, 1, 0x01);
    const auto before = icon().hIcon;
    platform::ui::restartTrayHost();
    ASSERT_TRUE(pumpUntil([&] { return platform::ui::trayIcon(hwnd_, 0).has_value(); }));
    // Had the state not been forgotten, the icon would still show the program's name.
    expectState(3, 386, L"[Velmar Server Mode] Client Device(s) connected");
    EXPECT_EQ(icon().uCallbackMessage, WM_VELMAR_TRAY);
    EXPECT_FALSE(platform::ui::imageListData(before));
}

TEST_F(TrayIconTest, DisplayChangeDrawsTheIconAgainForThePrimaryMonitorsDpi) {
    writeResourceLibrary();
    start(kServer);
    const platform::ui::Rect screen{0, 0, 1920, 1080};
    windows().setMonitors({platform::ui::MonitorInfo{screen, screen, 144, true, L"\\\\.\\DISPLAY1"}});
    ASSERT_TRUE(pumpUntil([&] { return picture().second == 24; }));
    EXPECT_EQ(picture().first, center_tests::idColour(381));
    EXPECT_EQ(window_->trayState(), 2);
}

TEST_F(TrayIconTest, DestroyedWindowTakesItsIconAway) {
    writeResourceLibrary();
    start(kServer);
    const auto shown = icon().hIcon;
    windows().destroyWindow(hwnd_);
    EXPECT_FALSE(platform::ui::trayIcon(hwnd_, 0));
    EXPECT_FALSE(platform::ui::imageListData(shown));
}

// The tray with the window model's time in the test's hand, so a click's wait for a double
// click passes when the test says.
class TrayMenuTest : public TrayIconTest {
protected:
    TrayMenuTest() {
        windows_.reset();
        platform::ui::WindowSystem::Options options;
        options.clock = clock_;
        windows_ = platform::ui::WindowSystem::create(options).value();
        windows_->setCursorPos({1800, 1060});
        platform::ui::MenuChooser::clear();
    }
    ~TrayMenuTest() override { platform::ui::MenuChooser::clear(); }

    void click(platform::ui::UINT mouse_message) { send(WM_VELMAR_TRAY, 0, mouse_message); }
    void passTime(unsigned ms) {
        clock_->advance(std::chrono::milliseconds(ms));
        // Handles what the move made due (the window's timers).
        platform::ui::Msg msg;
        while (windows().peekMessage(msg)) windows().dispatchMessage(msg);
    }
    std::size_t menusShown() const { return platform::ui::MenuChooser::shown().size(); }
    // The texts of the last menu's items, each with its grey state ("-" for a separator).
    std::vector<std::pair<std::wstring, bool>> lastMenu() const {
        std::vector<std::pair<std::wstring, bool>> out;
        const auto shown = platform::ui::MenuChooser::shown();
        if (shown.empty()) return out;
        for (const auto& item : shown.back().items) {
            if (item.flags & platform::ui::MF_SEPARATOR) continue;
            out.emplace_back(item.text, (item.flags & platform::ui::MF_GRAYED) != 0);
        }
        return out;
    }
    // The engine end after the hello of the given mode, with the shared folders read and, in
    // server mode, the receiver's state (stopped: the engine end adds no mirroring rules).
    void link(std::uint8_t mode) {
        acceptLink();
        answerHello(mode);
        EXPECT_EQ(readFrame().first, core::PipeCommand::PIPE_CMD_SHARED_FOLDERS);
        if (mode == kServer) {
            const auto state = readFrame();
            EXPECT_EQ(state.first, core::PipeCommand::PIPE_CMD_RECEIVER_STATE);
            EXPECT_TRUE(state.second.empty());
        }
    }

    std::shared_ptr<platform::ui::ManualClock> clock_ = std::make_shared<platform::ui::ManualClock>();
};

TEST_F(TrayMenuTest, ServerSingleClickOpensTheMenuAfterTheDoubleClickTimeAndADoubleClickOpensNone) {
    writeResourceLibrary();
    start(kServer);
    const unsigned double_click = windows().getDoubleClickTime();
    click(platform::ui::WM_LBUTTONUP);
    passTime(double_click - 1);
    EXPECT_EQ(menusShown(), 0u);
    passTime(1);
    ASSERT_EQ(menusShown(), 1u);
    const auto menu = platform::ui::MenuChooser::shown().back();
    EXPECT_EQ(menu.owner, hwnd_);
    EXPECT_EQ(menu.at, (platform::ui::Point{1800, 1060}));
    // No link yet: only opening the main window and leaving are offered.
    const std::vector<std::pair<std::wstring, bool>> expected{{L"&Multimedia-Key Input", true},
                                                              {L"Velmar O&peration", true},
                                                              {L"&Switch to Client Mode", true},
                                                              {L"&Open Velmar Center", false},
                                                              {L"E&xit", false}};
    EXPECT_EQ(lastMenu(), expected);

    // A double click: the pending single click is dropped, and so is the release after it.
    click(platform::ui::WM_LBUTTONUP);
    click(platform::ui::WM_LBUTTONDBLCLK);
    click(platform::ui::WM_LBUTTONUP);
    passTime(double_click * 2);
    EXPECT_EQ(menusShown(), 1u);
    // The next single click waits as before.
    click(platform::ui::WM_LBUTTONUP);
    passTime(double_click);
    EXPECT_EQ(menusShown(), 2u);
}

TEST_F(TrayMenuTest, ServerClickWhileADeviceHasTheInputBringsItBackAndOpensNoMenu) {
    writeResourceLibrary();
    start(kServer);
    link(kServer);
    send(WM_VELMAR_DEVICE_STATE, 0, 0x01);
    send(WM_VELMAR_TARGET_CHANGED, 0, 0x81);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        click(platform::ui::WM_LBUTTONUP);  // each click sends again
        EXPECT_EQ(readFrame().first, core::PipeCommand::PIPE_CMD_SWITCH_INPUT);
    }
    send(WM_VELMAR_TARGET_CHANGED, 0, 255);
    click(platform::ui::WM_LBUTTONUP);  // within the guard after the last send
    passTime(windows().getDoubleClickTime());
    EXPECT_EQ(menusShown(), 0u);
    passTime(1500);
    click(platform::ui::WM_LBUTTONUP);
    passTime(windows().getDoubleClickTime());
    EXPECT_EQ(menusShown(), 1u);
}

TEST_F(TrayMenuTest, ServerMenuTurnsOperationOffAndTheIconFollows) {
    writeResourceLibrary();
    start(kServer);
    link(kServer);
    send(WM_VELMAR_DEVICE_STATE, 0, 0x01);
    platform::ui::MenuChooser::queueChoice(32819);
    click(platform::ui::WM_RBUTTONUP);  // the right button opens the menu at once
    ASSERT_EQ(menusShown(), 1u);
    for (const auto& [text, grey] : lastMenu()) {
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        EXPECT_FALSE(grey);
    }
    ASSERT_TRUE(pumpUntil([&] { return !image().operation_enabled; }));
    const auto frame = readFrame();
    EXPECT_EQ(frame.first, core::PipeCommand::PIPE_CMD_GENERAL_SETTINGS);
    ASSERT_EQ(frame.second.size(), core::GeneralSettingsRecord::kSize);
    EXPECT_EQ(frame.second[0], kServer);
    EXPECT_EQ(frame.second[1], 0);
    expectState(0, 380, L"[Velmar Server Mode] Operation Disabled");
    send(platform::ui::WM_COMMAND, 32819, 0);  // already off: nothing goes out
    send(platform::ui::WM_COMMAND, 32818, 0);
    EXPECT_EQ(readFrame().second[1], 1);
}

TEST_F(TrayMenuTest, ServerMenuHoldsOperationAndModeWhileTheLayoutViewsDialogsRun) {
    writeResourceLibrary();
    start(kServer);
    link(kServer);
    send(WM_VELMAR_DEVICE_STATE, 0, 0x01);
    struct Case {
        std::uint8_t busy;
        bool operation_grey;
        bool switch_grey;
    };
    // A settings or unpair dialog (bit 0), the pairing wizard (bits 0 and 1), nothing open.
    for (const Case& c : {Case{CoreEngine::kDialogBusyModal, false, true},
                          Case{CoreEngine::kDialogBusyModal | CoreEngine::kDialogBusyPairing, true, true}, Case{0, false, false}}) {
        SCOPED_TRACE(static_cast<int>(c.busy));
        engine_->clearDialogBusy(0xFF);
        engine_->setDialogBusy(c.busy);
        click(platform::ui::WM_RBUTTONUP);
        const std::vector<std::pair<std::wstring, bool>> expected{{L"&Multimedia-Key Input", false},
                                                                  {L"Velmar O&peration", c.operation_grey},
                                                                  {L"&Switch to Client Mode", c.switch_grey},
                                                                  {L"&Open Velmar Center", false},
                                                                  {L"E&xit", false}};
        EXPECT_EQ(lastMenu(), expected);
    }
    // The same commands from elsewhere are refused while their item is grey.
    engine_->setDialogBusy(CoreEngine::kDialogBusyModal | CoreEngine::kDialogBusyPairing);
    send(platform::ui::WM_COMMAND, 32819, 0);
    send(platform::ui::WM_COMMAND, 32862, 0);
    EXPECT_TRUE(image().operation_enabled);
    EXPECT_FALSE(engine_->switchPending());
    engine_->clearDialogBusy(CoreEngine::kDialogBusyPairing);
    send(platform::ui::WM_COMMAND, 32819, 0);
    const auto operation = readFrame();
    EXPECT_EQ(operation.first, core::PipeCommand::PIPE_CMD_GENERAL_SETTINGS);
    EXPECT_EQ(operation.second[1], 0);
    send(platform::ui::WM_COMMAND, 32862, 0);
    EXPECT_FALSE(engine_->switchPending()) << "a modal dialog still runs";
    engine_->clearDialogBusy(CoreEngine::kDialogBusyModal);
    send(platform::ui::WM_COMMAND, 32862, 0);
    EXPECT_EQ(readFrame().second[0], kClient);
    EXPECT_TRUE(engine_->switchPending());
}

TEST_F(TrayMenuTest, ClientMenuListsTheKnownServersAndSelectsOne) {
    writeResourceLibrary();
    const core::RadioAddress named{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    ASSERT_TRUE(bluetooth_.setRadio(platform::BluetoothRadio{kRadio, "radio", 0}));
    ASSERT_TRUE(bluetooth_.pair({named, "Desk PC", 0, false, {}}));
    start(kClient, false);  // the radio is there already
    link(kClient);
    // The current server, then the two known ones: the named one first.
    sendRecord(COPYDATA_SERVER_LIST, ServiceLink::BuildServerListRecord(
                                         core::Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                                     0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6},
                                         0));
    EXPECT_EQ(window_->serverNames(), (std::vector<std::wstring>{L"Desk PC", L"a6:a5:a4:a3:a2:a1"}));
    EXPECT_EQ(window_->selectedServer(), 0x060504030201u);

    click(platform::ui::WM_LBUTTONUP);  // client mode: at once
    ASSERT_EQ(menusShown(), 1u);
    const std::vector<std::pair<std::wstring, bool>> expected{
        {L"Ab&out Velmar Center", false}, {L"Velmar O&peration", false},      {L"A&dd an Velmar Server", false},
        {L"S&elect an Velmar Server", false}, {L"&Network Settings", false}, {L"Display &Bluetooth Devices", false},
        {L"&Autostart...", false},        {L"&Switch to Server Mode", false}, {L"E&xit", false}};
    EXPECT_EQ(lastMenu(), expected);

    send(WM_VELMAR_VERSION_MISMATCH);
    send(platform::ui::WM_COMMAND, 32890, 0);  // already selected: nothing goes out
    send(platform::ui::WM_COMMAND, 32895, 0);  // no such server
    send(platform::ui::WM_COMMAND, 32891, 0);
    const auto frame = readFrame();
    EXPECT_EQ(frame.first, core::PipeCommand::PIPE_CMD_SELECT_SERVER);
    EXPECT_EQ(frame.second, (core::Bytes{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}));
    EXPECT_EQ(window_->selectedServer(), 0xA6A5A4A3A2A1u);
    EXPECT_FALSE(window_->versionWarningShown());

    // The unnamed server got a name since: the next menu looks it up again.
    ASSERT_TRUE(bluetooth_.pair({{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}, "Laptop", 0, false, {}}));
    click(platform::ui::WM_RBUTTONUP);
    EXPECT_EQ(window_->serverNames(), (std::vector<std::wstring>{L"Desk PC", L"Laptop"}));
    EXPECT_EQ(window_->selectedServer(), 0xA6A5A4A3A2A1u);
}

TEST_F(TrayMenuTest, PendingModeSwitchGreysAllButExit) {
    writeResourceLibrary();
    start(kClient);
    link(kClient);
    send(platform::ui::WM_COMMAND, 32864, 0);  // switch to server mode
    const auto frame = readFrame();
    EXPECT_EQ(frame.first, core::PipeCommand::PIPE_CMD_GENERAL_SETTINGS);
    EXPECT_EQ(frame.second[0], kServer);
    EXPECT_TRUE(engine_->switchPending());
    expectState(13, 498, L"");
    click(platform::ui::WM_RBUTTONUP);
    for (const auto& [text, grey] : lastMenu()) {
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        EXPECT_EQ(grey, text != L"E&xit");
    }
}

TEST_F(TrayMenuTest, AutostartChoiceGoesOutOnlyWhenItChanges) {
    writeResourceLibrary();
    start(kClient);
    link(kClient);
    send(platform::ui::WM_COMMAND, 32927 + image().autostart, 0);
    send(platform::ui::WM_COMMAND, 32929, 0);
    const auto frame = readFrame();
    EXPECT_EQ(frame.first, core::PipeCommand::PIPE_CMD_GENERAL_SETTINGS);
    EXPECT_EQ(frame.second[4], 2);
    EXPECT_EQ(image().autostart, 2);
}

// The network settings dialog while it runs (a plain window stands in for it): the tray greys
// About and Network Settings, and a tray choice of another server closes it, as does leaving
// client mode; a stale handle counts as no dialog.
TEST_F(TrayMenuTest, OpenNetworkSettingsGreyTheirItemsAndCloseForAnotherServer) {
    writeResourceLibrary();
    ASSERT_TRUE(bluetooth_.setRadio(platform::BluetoothRadio{kRadio, "radio", 0}));
    start(kClient, false);
    link(kClient);
    sendRecord(COPYDATA_SERVER_LIST, ServiceLink::BuildServerListRecord(
                                         core::Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                                     0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6},
                                         0));
    struct Case {
        const char* name;
        platform::ui::UINT command;  // what the user chooses while the dialog is open
        bool closes;
    };
    const Case cases[] = {
        {"the same server", 32890, false},
        {"another server", 32891, true},
        {"server mode", 32864, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dialog = windows().createWindowEx(0, L"STATIC", L"Network Settings", platform::ui::WS_POPUP, 0, 0, 10, 10, {}, 0);
        window_->setNetworkSettingsWindow(dialog, window_->selectedServer());
        click(platform::ui::WM_RBUTTONUP);
        for (const auto& [text, grey] : lastMenu()) {
            if (text == L"Ab&out Velmar Center" || text == L"&Network Settings") { EXPECT_TRUE(grey) << std::string(text.begin(), text.end()); }
        }
        send(platform::ui::WM_COMMAND, c.command, 0);
        // A close is posted before the command returns: handling what is queued shows it.
        platform::ui::Msg msg;
        while (windows().peekMessage(msg)) windows().dispatchMessage(msg);
        EXPECT_EQ(windows().isWindow(dialog), !c.closes);
        if (windows().isWindow(dialog)) windows().destroyWindow(dialog);
        EXPECT_FALSE(window_->networkSettingsOpen()) << "its handle is stale";
    }
}

TEST_F(TrayMenuTest, ServerMenuOpensTheFrameByDefaultAndTheFramesDialogsGreyTheirItems) {
    writeResourceLibrary();
    start(kServer);
    link(kServer);
    send(WM_VELMAR_DEVICE_STATE, 0, 0x01);
    struct Case {
        const char* name;
        std::uint8_t busy;
        bool operation_grey;
        bool switch_grey;
    };
    const Case cases[] = {
        {"no dialog", 0, false, false},
        {"a modal dialog of the frame or the view", CoreEngine::kDialogBusyModal, false, true},
        {"the pairing wizard", CoreEngine::kDialogBusyModal | CoreEngine::kDialogBusyPairing, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine_->clearDialogBusy(0xFF);
        engine_->setDialogBusy(c.busy);
        click(platform::ui::WM_RBUTTONUP);
        ASSERT_FALSE(platform::ui::MenuChooser::shown().empty());
        const auto items = platform::ui::MenuChooser::shown().back().items;
        ASSERT_EQ(items.size(), 9u);
        EXPECT_EQ((items[2].flags & platform::ui::MF_GRAYED) != 0, c.operation_grey);
        EXPECT_EQ((items[4].flags & platform::ui::MF_GRAYED) != 0, c.switch_grey);
        for (std::size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ((items[i].flags & platform::ui::MFS_DEFAULT) != 0, items[i].id == 32774) << i;
    }
    engine_->clearDialogBusy(0xFF);
}

TEST_F(TrayMenuTest, ClientCommandsStartThePairingWizardAndRunTheNetworkDialog) {
    writeResourceLibrary();
    int network_dialogs = 0;
    views_.network_settings = [&](CoreEngine& engine) {
        EXPECT_EQ(&engine, engine_.get());
        ++network_dialogs;
    };
    start(kClient);
    std::filesystem::create_directories(root_.system32Dir());
    const auto records = temp_.path() / "records";
    std::filesystem::create_directories(records);
    tests::RecordingProgram wizard(root_.system32Dir() / "DevicePairingWizard.exe", records);
    send(platform::ui::WM_COMMAND, 32901, 0);
    const auto started = wizard.waitForStart();
    ASSERT_TRUE(started);
    EXPECT_TRUE(started->arguments.empty());
    EXPECT_TRUE(wizard.release());
    send(platform::ui::WM_COMMAND, 32931, 0);
    EXPECT_EQ(network_dialogs, 1);
    // In client mode the main frame is never made.
    EXPECT_FALSE(window_->OpenMainFrame());
}

}  // namespace

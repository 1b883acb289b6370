// The mirroring window on Xvfb: pictures decoded from ffmpeg's streams and drawn by SDL on the
// host's native surface, compared with ffmpeg's own decoding; its size, full screen, close box
// and keys; and two sessions whose decoders wait on full queues on the receiver's threads.
#include "center/receiver/player/mirror_screen.hpp"

#include "center/receiver/player/decoding_stream.hpp"
#include "center/receiver/receiver_context.hpp"
#include "center/receiver/receiver_messages.hpp"
#include "center/receiver/receiver_session.hpp"
#include "core/address_sanitizer.hpp"
#include "core/bytes.hpp"
#include "core/pointer_event.hpp"
#include "platform/process.hpp"
#include "platform/ui/dialog_manager.hpp"
#include "platform/ui/host/host.hpp"
#include "platform/ui/native_surface.hpp"
#include "platform/ui/resource_module.hpp"
#include "platform/ui/win_app.hpp"
#include "tests/center/receiver/player/h264_access_units.hpp"
#include "tests/platform/ui/host/e2e/x_server.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#if defined(VELMAR_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace Velmar::Http::Receiver;
using namespace platform::ui;
using tests::AccessUnit;

// One receiver session with its decoder and its window, as the hidden main window makes them;
// the decoder's start message resumes the window's video at once (the test's thread is the GUI
// thread and, unless a test says otherwise, the decoding thread too).
struct Mirror {
    explicit Mirror(asio::io_context& io, MirrorScreenSetup setup = {})
        : strand(io.get_executor()), context(io, strand), session{context, io, {}, {}, "192.0.2.7", setup.slot} {
        context.send_to_main_window = [this](UINT message, WParam, LParam) {
            if (message == WM_VELMAR_MIRROR_VIDEO_START) screen->ResumeVideo();
        };
        session.close_connection = [this] { ++close_requests; };
        stream = std::make_shared<DecodingStream>(session);
        session.stream = stream;
        screen = std::make_unique<MirrorScreen>(session, setup);
    }
    ~Mirror() {
        screen->StopPlayback();
        screen->DestroyWindow();
    }

    void push(const std::vector<AccessUnit>& units) {
        std::int64_t timestamp = 0;
        for (const auto& unit : units) {
            stream->PushVideoPacket(unit.parameter_sets ? CODEC_CONFIG_TIMESTAMP : ++timestamp, unit.bytes.data(),
                                    static_cast<std::uint32_t>(unit.bytes.size()));
        }
    }

    asio::strand<asio::any_io_executor> strand;
    ReceiverContext context;
    ReceiverSession session;
    std::shared_ptr<DecodingStream> stream;
    std::unique_ptr<MirrorScreen> screen;
    int close_requests = 0;
};

class MirrorScreenOnX : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_X_SERVER();
        if (tests::findOnPath("import").empty()) GTEST_SKIP() << "import is not installed (scripts/deps.sh installs it)";
        if (tests::findOnPath("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/deps.sh installs it)";
        // Xvfb has no graphics card: the renderer SDL would pick first draws through Mesa's
        // software rasteriser, whose allocations outlive the process; SDL's own is enough.
        ::setenv("SDL_RENDER_DRIVER", "software", 1);
        const char* bin = std::getenv("VELMAR_BIN_DIR");
        ASSERT_NE(bin, nullptr);
        auto pack = ResourceModule::load((std::filesystem::path(bin) / "VelmarCenter.pack").string());
        ASSERT_TRUE(pack) << pack.error().message();
        ResourceModule::setCurrent(*pack);
        auto ui = WindowSystem::create({});
        ASSERT_TRUE(ui);
        ui_ = std::move(*ui);
        host::Host::Options options;
        options.display = tests::XServer::shared().display();
        auto made = host::Host::create(*ui_, options);
        ASSERT_TRUE(made) << made.error().message();
        host_ = std::move(*made);
    }
    void TearDown() override {
        mirrors_.clear();
        host_.reset();
        ui_.reset();
        ResourceModule::setCurrent(nullptr);
    }

    Mirror& start(MirrorScreenSetup setup = {}) {
        auto& mirror = *mirrors_.emplace_back(std::make_unique<Mirror>(io_, setup));
        EXPECT_TRUE(mirror.screen->CreateScreen());
        {
#if defined(VELMAR_ADDRESS_SANITIZER)
            // SDL's D-Bus connection lives as long as the process; the leak checker would report it.
            __lsan::ScopedDisabler process_long;
#endif
            EXPECT_TRUE(mirror.screen->StartPlayback());
        }
        EXPECT_TRUE(mirror.stream->OpenVideoDecoder());
        EXPECT_TRUE(mirror.stream->StartVideo());
        return mirror;
    }

    // Runs the GUI thread's loop, as the program's does, until done() holds.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            Msg msg;
            while (ui_->peekMessage(msg)) {
                if (!AfxPreTranslateMessage(&msg)) ui_->dispatchMessage(msg);
            }
            host_->pump();
            struct timespec pause {0, 2'000'000};
            nanosleep(&pause, nullptr);
        }
        return true;
    }

    std::optional<tests::Picture> screenshot() {
        const auto path = dir_.path() / "screen.png";
        const auto outcome = platform::runProcess({"import", "-display", tests::XServer::shared().display(), "-window",
                                                   "root", path.string()});
        if (!outcome || outcome->exit_code != 0) return std::nullopt;
        return tests::readPng(path);
    }

    std::vector<AccessUnit> pattern(int width, int height, int frames) {
        return tests::splitAccessUnits(tests::makeTestPattern(dir_.path(), width, height, frames));
    }

    Rect surfaceOnScreen(Mirror& mirror) {
        const Hwnd surface = ui_->getDlgItem(mirror.screen->m_hWnd, 1156);
        return ui_->getWindowRect(surface);
    }

    tests::TempDir dir_;
    asio::io_context io_;
    std::unique_ptr<WindowSystem> ui_;
    std::unique_ptr<host::Host> host_;
    std::vector<std::unique_ptr<Mirror>> mirrors_;
};

TEST_F(MirrorScreenOnX, ShowsThePictureAsFfmpegDecodesIt) {
    const auto units = pattern(640, 480, 1);
    ASSERT_GE(units.size(), 2u) << "ffmpeg made no stream";
    const auto expected_png = dir_.path() / "expected.png";
    const auto decoded = platform::runProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i",
                                               (dir_.path() / "pattern-640x480.h264").string(), "-frames:v", "1",
                                               expected_png.string()});
    ASSERT_TRUE(decoded && decoded->exit_code == 0);
    const auto expected = tests::readPng(expected_png);
    ASSERT_TRUE(expected);

    Mirror& mirror = start();
    mirror.push(units);
    // The tally tells where the GUI thread's time went: the ticks and the drawings, whose
    // present takes time. Placing the window with its first picture sends it messages that
    // refresh it (its activation) while that picture is being drawn: the message that shows the
    // picture draws it once, not once more for each of those.
    const PictureTally::GuiTimes& gui = mirror.stream->tally()->guiTimes();
    std::optional<std::uint64_t> draws_showing_it;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!draws_showing_it && std::chrono::steady_clock::now() < deadline) {
        Msg msg;
        while (!draws_showing_it && ui_->peekMessage(msg)) {
            const std::uint64_t before = gui.draws;
            if (!AfxPreTranslateMessage(&msg)) ui_->dispatchMessage(msg);
            if (mirror.screen->presentedPictures() > 0) draws_showing_it = gui.draws - before;
        }
        host_->pump();
        struct timespec pause {0, 2'000'000};
        nanosleep(&pause, nullptr);
    }
    ASSERT_TRUE(draws_showing_it) << "the picture was not presented";
    EXPECT_EQ(*draws_showing_it, 1u);
    EXPECT_TRUE(ui_->isWindowVisible(mirror.screen->m_hWnd));
    EXPECT_GE(gui.ticks, 1u);
    EXPECT_GT(gui.present, 0.0);
    EXPECT_GE(gui.present, gui.longest_present);
    // Each mirroring window is an application of its own on the display: its X class.
    ASSERT_TRUE(runUntil([&] { return host_->xWindowOf(mirror.screen->m_hWnd) != 0; }));
    Display* display = XOpenDisplay(tests::XServer::shared().display().c_str());
    ASSERT_NE(display, nullptr);
    XClassHint hint{};
    ASSERT_NE(XGetClassHint(display, host_->xWindowOf(mirror.screen->m_hWnd), &hint), 0);
    EXPECT_STREQ(hint.res_class, "Velmar Mirror Screen -1");
    XFree(hint.res_name);
    XFree(hint.res_class);
    XCloseDisplay(display);
    const Rect surface = surfaceOnScreen(mirror);
    ASSERT_EQ(surface.width(), 640);
    ASSERT_EQ(surface.height(), 480);

    // Points inside areas of one colour of ffmpeg's picture (chroma is sampled at half the
    // resolution, and the two converters smooth edges differently).
    std::vector<std::pair<int, int>> points;
    for (int y = 8; y < 480; y += 16) {
        for (int x = 8; x < 640; x += 16) {
            bool even = true;
            for (int dy = -4; dy <= 4 && even; ++dy) {
                for (int dx = -4; dx <= 4 && even; ++dx) even = expected->at(x + dx, y + dy) == expected->at(x, y);
            }
            if (even) points.emplace_back(x, y);
        }
    }
    ASSERT_GT(points.size(), 100u);
    std::string mismatch;
    const bool same = runUntil([&] {
        mirror.screen->VideoRefresh();
        const auto screen = screenshot();
        if (!screen) return false;
        for (const auto& [x, y] : points) {
            const std::uint32_t want = expected->at(x, y);
            const std::uint32_t got = screen->at(surface.left + x, surface.top + y);
            for (int shift : {0, 8, 16}) {
                const int a = static_cast<int>((want >> shift) & 0xFF);
                const int b = static_cast<int>((got >> shift) & 0xFF);
                if (std::abs(a - b) > 12) {
                    mismatch = fmt::format("at {},{}: {:06x} on the screen, {:06x} from ffmpeg", x, y, got, want);
                    return false;
                }
            }
        }
        return true;
    });
    EXPECT_TRUE(same) << mismatch;
}

TEST_F(MirrorScreenOnX, RotatedPictureRefitsTheWindow) {
    const auto portrait = pattern(1080, 1920, 1);
    const auto landscape = pattern(1920, 1080, 1);
    ASSERT_FALSE(portrait.empty());
    ASSERT_FALSE(landscape.empty());
    Mirror& mirror = start();
    const auto work = ui_->getMonitorInfo(ui_->monitorFromPoint(ui_->getCursorPos(), MONITOR_DEFAULTTONEAREST))->work;

    mirror.push(portrait);
    ASSERT_TRUE(runUntil([&] { return mirror.screen->presentedPictures() == 1; }));
    const Rect tall = surfaceOnScreen(mirror);
    EXPECT_TRUE(mirror.screen->upright());
    EXPECT_NEAR(static_cast<double>(tall.width()) / tall.height(), 1080.0 / 1920.0, 0.01);
    EXPECT_LT(tall.height(), work.height());

    mirror.push(landscape);
    ASSERT_TRUE(runUntil([&] { return mirror.screen->presentedPictures() == 2; }));
    const Rect wide = surfaceOnScreen(mirror);
    EXPECT_FALSE(mirror.screen->upright());
    EXPECT_NEAR(static_cast<double>(wide.width()) / wide.height(), 1920.0 / 1080.0, 0.01);
    EXPECT_LT(wide.width(), work.width());
    EXPECT_GT(wide.width(), tall.width());
    // The picture fills the window.
    EXPECT_EQ(mirror.screen->displayArea().width, wide.width());
    EXPECT_EQ(mirror.screen->displayArea().height, wide.height());
}

TEST_F(MirrorScreenOnX, FullScreenCoversTheMonitorAndLeavingRestoresThePlacement) {
    const auto units = pattern(640, 480, 1);
    ASSERT_FALSE(units.empty());
    Mirror& mirror = start();
    mirror.push(units);
    ASSERT_TRUE(runUntil([&] { return mirror.screen->presentedPictures() == 1; }));
    const Hwnd window = mirror.screen->m_hWnd;
    const Rect placed = ui_->getWindowRect(window);
    const DWORD style = ui_->style(window);
    const auto monitor = ui_->getMonitorInfo(ui_->monitorFromWindow(window, MONITOR_DEFAULTTONEAREST))->monitor;

    mirror.screen->ToggleFullScreen();
    EXPECT_TRUE(mirror.screen->fullScreen());
    EXPECT_EQ(ui_->getWindowRect(window), monitor);
    EXPECT_EQ(ui_->style(window) & WS_CAPTION, 0u);
    EXPECT_EQ(surfaceOnScreen(mirror), monitor);
    // The 4:3 picture is drawn again, centred between black bars on the 16:10 screen.
    EXPECT_TRUE(runUntil([&] { return mirror.screen->displayArea().height == monitor.height(); }));
    EXPECT_EQ(mirror.screen->displayArea().width, monitor.height() * 4 / 3);

    mirror.screen->ToggleFullScreen();
    EXPECT_FALSE(mirror.screen->fullScreen());
    EXPECT_EQ(ui_->getWindowRect(window), placed);
    EXPECT_EQ(ui_->style(window), style);
    EXPECT_EQ(surfaceOnScreen(mirror).width(), 640);
}

TEST_F(MirrorScreenOnX, CloseBoxClosesTheSessionAndKeysDoNot) {
    const auto units = pattern(320, 240, 1);
    ASSERT_FALSE(units.empty());
    Mirror& mirror = start();
    mirror.push(units);
    ASSERT_TRUE(runUntil([&] { return mirror.screen->presentedPictures() == 1; }));
    const Hwnd window = mirror.screen->m_hWnd;
    const Hwnd surface = ui_->getDlgItem(window, 1156);

    for (WParam key : {VK_ESCAPE, VK_RETURN}) {
        SCOPED_TRACE(key);
        ui_->postMessage(surface, WM_KEYDOWN, key, 0);
        ui_->postMessage(window, WM_KEYDOWN, key, 0);
        runUntil([] { return false; }, std::chrono::seconds(1));
        EXPECT_TRUE(ui_->isWindow(window));
        EXPECT_TRUE(ui_->isWindowVisible(window));
        // Neither reached the dialog as OK or Cancel.
        EXPECT_FALSE(isDialogEnded(window));
        EXPECT_EQ(mirror.close_requests, 0);
    }

    ui_->sendMessage(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(mirror.close_requests, 1);
    // The session's connection stops and destroys the window; WM_CLOSE itself does neither.
    EXPECT_TRUE(ui_->isWindow(window));
    mirror.screen->StopPlayback();
    ui_->sendMessage(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(mirror.close_requests, 1);
}

// What a mirroring window told the engine program, as the service link would carry it.
struct SentCommand {
    std::uint8_t code = 0;
    std::uint8_t parameter = 0;
    std::vector<std::uint8_t> payload;
};

TEST_F(MirrorScreenOnX, PointerOfTheDisplayOverThePictureReachesTheDevice) {
    const auto units = pattern(320, 240, 1);
    ASSERT_FALSE(units.empty());
    std::mutex sent_mutex;
    std::vector<SentCommand> sent;
    MirrorScreenSetup setup;
    setup.slot = 2;
    setup.device_type = 0x43;
    setup.pointer.slot_position = [](std::int32_t slot) { return slot == 2 ? std::uint8_t{1} : std::uint8_t{255}; };
    setup.pointer.send = [&](std::uint8_t code, std::uint8_t parameter, std::span<const std::uint8_t> payload) {
        std::lock_guard lock(sent_mutex);
        sent.push_back(SentCommand{code, parameter, {payload.begin(), payload.end()}});
    };
    Mirror& mirror = start(setup);
    mirror.push(units);
    ASSERT_TRUE(runUntil([&] { return mirror.screen->presentedPictures() == 1; }));
    ASSERT_TRUE(runUntil([&] { return host_->xWindowOf(mirror.screen->m_hWnd) != 0; }));
    const Rect surface = surfaceOnScreen(mirror);
    // Runs the GUI loop and the pointer strand until the count of commands is reached.
    auto sentReach = [&](std::size_t count) {
        return runUntil([&] {
            io_.restart();
            io_.poll();
            std::lock_guard lock(sent_mutex);
            return sent.size() >= count;
        });
    };
    auto xdotool = [&](std::vector<std::string> args) {
        tests::ChildProcess tool(tests::findOnPath("xdotool"), args, {tests::XServer::shared().env()},
                                 dir_.path() / "xdotool.txt");
        ASSERT_EQ(tool.waitFor(std::chrono::seconds(10)), 0);
    };

    // Over the picture, where SDL's surface lies: the pointer comes through it to the control.
    xdotool({"mousemove", std::to_string(surface.left + 10), std::to_string(surface.top + 10)});
    ASSERT_TRUE(sentReach(1));
    EXPECT_EQ(sent[0].code, 55);
    EXPECT_EQ(sent[0].parameter, 1);
    EXPECT_EQ(sent[0].payload, std::vector<std::uint8_t>(8, 0));
    xdotool({"mousedown", "1"});
    ASSERT_TRUE(sentReach(2));
    EXPECT_EQ(sent[1].code, 56);
    EXPECT_EQ(sent[1].payload[4], core::kPointerLeft);
    xdotool({"mousemove", std::to_string(surface.left + 20), std::to_string(surface.top + 20)});
    ASSERT_TRUE(sentReach(3));
    EXPECT_EQ(sent[2].payload[20], 1);  // a move with the button held
    ASSERT_TRUE(runUntil([&] { return ui_->getClipCursor().has_value(); }));
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(sentReach(4));
    EXPECT_EQ(sent[3].payload[4], 0);
    // The cursor stays on the picture until a move sees no button held.
    xdotool({"mousemove", std::to_string(surface.left + 30), std::to_string(surface.top + 30)});
    ASSERT_TRUE(runUntil([&] { return !ui_->getClipCursor().has_value(); }));

    // Off the window: the pointer leaves the device at the middle of the picture's control.
    xdotool({"mousemove", std::to_string(surface.right + 200), std::to_string(surface.bottom + 200)});
    ASSERT_TRUE(sentReach(5));
    EXPECT_EQ(sent[4].code, 55);
    EXPECT_EQ(sent[4].parameter, 255);
    EXPECT_EQ(core::loadLe32(sent[4].payload.data()), static_cast<std::uint32_t>((surface.left + surface.right) / 2));
}

TEST_F(MirrorScreenOnX, PausedVideoTakesAndDrawsNothingUntilResumed) {
    const auto units = pattern(320, 240, 3);
    ASSERT_EQ(units.size(), 4u);
    Mirror& mirror = start();
    mirror.push({units[0], units[1]});
    ASSERT_TRUE(runUntil([&] { return mirror.screen->presentedPictures() == 1; }));
    // Two more wait in the queue: nothing runs the loop while they are decoded.
    mirror.push({units[2], units[3]});
    ASSERT_EQ(mirror.screen->pictures().undisplayed(), 2);

    mirror.screen->PauseVideo();
    const Hwnd window = mirror.screen->m_hWnd;
    mirror.screen->VideoRefresh();
    ui_->sendMessage(window, WM_PAINT, 0, 0);
    ui_->sendMessage(window, WM_ACTIVATE, 1, 0);
    runUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(mirror.screen->presentedPictures(), 1u);
    EXPECT_EQ(mirror.screen->pictures().undisplayed(), 2);

    mirror.screen->ResumeVideo();
    EXPECT_TRUE(runUntil([&] { return mirror.screen->presentedPictures() == 3; }));
    EXPECT_EQ(mirror.screen->pictures().undisplayed(), 0);
}

TEST_F(MirrorScreenOnX, StartingPlaybackShowsNothingAndLeavesTheConversionModeAutomatic) {
    // Playback starts by drawing, once and unseen, what the pictures will be drawn with: the
    // window stays hidden until its first picture, and SDL's process-wide conversion mode, set
    // per picture, is back to automatic.
    const auto units = pattern(320, 240, 1);
    ASSERT_EQ(units.size(), 2u);
    Mirror& mirror = start();
    EXPECT_EQ(SDL_GetYUVConversionMode(), SDL_YUV_CONVERSION_AUTOMATIC);
    runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(ui_->isWindowVisible(mirror.screen->m_hWnd));
    EXPECT_EQ(mirror.screen->presentedPictures(), 0u);

    mirror.push(units);
    ASSERT_TRUE(runUntil([&] { return mirror.screen->presentedPictures() == 1; }));
    EXPECT_TRUE(ui_->isWindowVisible(mirror.screen->m_hWnd));
    EXPECT_EQ(SDL_GetYUVConversionMode(), SDL_YUV_CONVERSION_AUTOMATIC);
}

TEST_F(MirrorScreenOnX, FirstPictureIsPresentedOnAWindowTheDisplayShows) {
    // The renderer presents straight to the display, while the window layer shows the window
    // there at its next pass: a first picture presented before that goes to a window that is not
    // mapped, and nobody sees it.
    const auto units = pattern(320, 240, 1);
    ASSERT_EQ(units.size(), 2u);
    Mirror& mirror = start();
    const auto surface = nativeSurface(ui_->getDlgItem(mirror.screen->m_hWnd, 1156));
    ASSERT_TRUE(surface);
    Display* display = XOpenDisplay(tests::XServer::shared().display().c_str());
    ASSERT_NE(display, nullptr);
    const auto mapState = [&] {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display, *surface, &attributes) ? attributes.map_state : -1;
    };
    // Not on the display until its first picture.
    EXPECT_NE(mapState(), IsViewable);
    std::vector<int> states_at_present;
    mirror.stream->tally()->setPresentHook([&](std::int64_t) { states_at_present.push_back(mapState()); });
    mirror.push(units);
    ASSERT_TRUE(runUntil([&] { return mirror.screen->presentedPictures() == 1; }));
    mirror.stream->tally()->setPresentHook({});
    XCloseDisplay(display);
    EXPECT_EQ(states_at_present, std::vector<int>{IsViewable});
}

TEST_F(MirrorScreenOnX, TwoSessionsWithFullQueuesOnTheReceiverThreadsBothKeepPresenting) {
    const auto units = pattern(320, 240, 30);
    ASSERT_FALSE(units.empty());
    Mirror& first = start();
    Mirror& second = start(MirrorScreenSetup{1, 0, L"Second", false, {}});
    // Both receiver threads decode and wait for room; the GUI thread only runs its loop.
    auto work = asio::make_work_guard(io_);
    std::vector<std::thread> receiver_threads;
    for (int i = 0; i < 2; ++i) receiver_threads.emplace_back([this] { io_.run(); });
    std::atomic<int> decoded{0};
    asio::post(first.strand, [&] {
        first.push(units);
        ++decoded;
    });
    asio::post(second.strand, [&] {
        second.push(units);
        ++decoded;
    });
    // Each queue holds 3 pictures: all 30 are decoded only when the windows keep taking them, and
    // the last of each is shown (a picture that falls behind may be dropped, the last never is).
    const bool both = runUntil([&] {
        return decoded == 2 && first.screen->pictures().undisplayed() == 0 &&
               second.screen->pictures().undisplayed() == 0;
    });
    EXPECT_TRUE(both) << decoded << " sessions decoded everything; " << first.screen->presentedPictures() << " and "
                      << second.screen->presentedPictures() << " pictures presented";
    EXPECT_GT(first.screen->presentedPictures(), 2u);
    EXPECT_GT(second.screen->presentedPictures(), 2u);
    // Whatever is still waiting is released by the pause, as at the session's end.
    first.screen->PauseVideo();
    second.screen->PauseVideo();
    work.reset();
    for (auto& thread : receiver_threads) thread.join();
}

}  // namespace

#pragma once

#include "center/core/core_engine.hpp"
#include "center/core/messages.hpp"
#include "center/core/velmar_center_wnd.hpp"
#include "core/pipe_frame.hpp"
#include "platform/pipe.hpp"
#include "platform/sim/recording_kbd_hook.hpp"
#include "platform/sim/simulated_bluetooth.hpp"
#include "platform/ui/resource_module.hpp"
#include "platform/ui/window_system.hpp"
#include "tests/center/core/engine_pipe_end.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "universe/host/config_files.hpp"

#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>

namespace center_tests {

inline const core::RadioAddress kRadio{0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
inline constexpr const char* kPipeName = "\\\\.\\pipe\\{D80D1A34-809A-420C-AA26-D3C494AC0649}\\1";
// The hello's mode byte of a server PC, and the four places of the layout.
inline constexpr std::uint8_t kServerModeByte = 1;
inline constexpr std::uint8_t kPosLeft = 0;
inline constexpr std::uint8_t kPosRight = 1;
inline constexpr std::uint8_t kPosTop = 2;
inline constexpr std::uint8_t kPosBottom = 3;

// The desktop program's core on a temporary root, with the configuration files the engine
// program's own writer made, the window model on the test's thread as the GUI thread, and an
// engine end of the service pipe that the test drives by hand.
class CenterFixture : public ::testing::Test {
protected:
    CenterFixture() : root_(temp_.path()), engine_files_(root_, [] { return kRadio; }, [](std::uint16_t) { return true; }) {
        std::uint8_t mode = 0;
        EXPECT_EQ(engine_files_.PrepareConfigAndGetMode(mode), 0);
        if (const char* bin = std::getenv("VELMAR_BIN_DIR")) {
            auto pack = platform::ui::ResourceModule::load((std::filesystem::path(bin) / "VelmarCenter.pack").string());
            if (pack) platform::ui::ResourceModule::setCurrent(*pack);
        }
        std::filesystem::create_directories(programDir());
    }
    ~CenterFixture() override {
        if (engine_) {
            // A second shutdown after the test's own is harmless: every step of it is idempotent.
            engine_->BeginShutdown(false);
            if (engine_end_) {
                std::error_code ignored;
                engine_end_->close(ignored);
            }
            pumpUntil([&] { return !windows().isWindow(hwnd_); });
            engine_.reset();
        }
        platform::ui::ResourceModule::setCurrent(nullptr);
    }

    platform::ui::WindowSystem& windows() { return *windows_; }
    std::filesystem::path programDir() const { return temp_.path() / "bin"; }
    std::filesystem::path velmarDir() const { return temp_.path() / "ProgramData/Dorvex/Velmar"; }

    void setMode(std::uint8_t mode) { patch(velmarDir() / "Velmar.Cfg", 7, {mode}); }
    void addSlot(core::DeviceSlot slot, std::uint8_t position, const core::RadioAddress& address) {
        Velmar::Host::ServerConfig engine;
        ASSERT_EQ(engine_files_.ReadServerConfig(engine), 0);
        core::DeviceSlotRecord record;
        record.present = 1;
        record.address = address;
        record.position = position;
        ASSERT_EQ(Velmar::Host::WriteDeviceSlotRecord(engine.peer_file, slot, record), 0);
    }
    void patch(const std::filesystem::path& file, std::size_t offset, const core::Bytes& bytes) {
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(static_cast<std::streamoff>(offset));
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    void startEngine() {
        Velmar::Center::CoreEngine::Options options{root_, programDir(), {}, std::chrono::milliseconds(50),
                                                    platform::sim::SimulatedBluetooth::create(root_)};
        options.link.reconnect_delay = std::chrono::milliseconds(50);
        options.link.watch_retry = std::chrono::milliseconds(50);
        // A receiver in server mode takes a free port, so tests can run side by side.
        options.receiver.port = 0;
        options.foreground = foreground_;
        options.net_info = net_info_;
        options.kbd_hook = kbd_hook_;
        options.desktop = desktop_;
        // A name of this test's own: no test ends another's program.
        options.pointing_program = pointingProgramName();
        options.views = views_;
        options.web_pages = web_pages_;
        if (tune_engine_) tune_engine_(options);
        engine_ = std::make_unique<Velmar::Center::CoreEngine>(options);
    }
    void createWindow() {
        if (!engine_) startEngine();
        Velmar::Center::CVelmarCenterWnd::RegisterWindowClass();
        window_ = new Velmar::Center::CVelmarCenterWnd(*engine_);
        ASSERT_TRUE(window_->CreateHidden());
        hwnd_ = window_->m_hWnd;
    }

    platform::ui::LResult send(platform::ui::UINT message, platform::ui::WParam wparam = 0, platform::ui::LParam lparam = 0) {
        return windows().sendMessage(hwnd_, message, wparam, lparam);
    }
    platform::ui::LResult sendRecord(std::uintptr_t type, core::Bytes record) {
        platform::ui::CopyDataStruct data{type, static_cast<platform::ui::DWORD>(record.size()), record.data()};
        return send(platform::ui::WM_COPYDATA, 0, reinterpret_cast<platform::ui::LParam>(&data));
    }
    // Handles this thread's messages (posted and sent) until the predicate holds.
    template <class Predicate>
    bool pumpUntil(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        platform::ui::Msg msg;
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (windows().peekMessage(msg)) {
                windows().dispatchMessage(msg);
                continue;
            }
            struct timespec pause {0, 2'000'000};
            nanosleep(&pause, nullptr);
        }
        return true;
    }

    // The engine program's end: listens as it does and takes the link's hello and session id.
    void acceptLink() {
        engine_end_ = tests::acceptPipeLink(engine_io_, root_, kPipeName);
        ASSERT_TRUE(engine_end_);
        EXPECT_EQ(readFrame().first, core::PipeCommand::PIPE_CMD_HELLO);
        EXPECT_EQ(readFrame().first, core::PipeCommand::PIPE_CMD_SESSION_ID);
    }
    std::pair<std::uint8_t, core::Bytes> readFrame() { return tests::readPipeFrame(*engine_end_); }
    void sendEvent(std::uint8_t code, std::uint8_t parameter, const core::Bytes& payload) {
        const auto frame = core::encodePipeFrame(core::kPipeMagicToCenter, code, parameter, payload);
        asio::write(*engine_end_, asio::buffer(frame));
    }
    // The engine program's hello answer, and the desktop program's handling of it.
    void answerHello(std::uint8_t mode, const core::RadioAddress& radio = kRadio) {
        core::ServiceStatusBlock block;
        block.mode = mode;
        block.radio = radio;
        block.html_event_name = "html-event";
        block.rich_text_event_name = "rtf-event";
        const auto bytes = core::serialize(block);
        sendEvent(core::PipeEvent::PIPE_EVT_HELLO, 0, core::Bytes(bytes.begin(), bytes.end()));
        ASSERT_TRUE(pumpUntil([&] { return engine_->linkConnected(); }));
    }

    tests::TempDir temp_;
    platform::Root root_;
    Velmar::Host::ConfigFiles engine_files_;
    std::unique_ptr<platform::ui::WindowSystem> windows_ = platform::ui::WindowSystem::create({}).value();
    std::unique_ptr<Velmar::Center::CoreEngine> engine_;
    // The desktop's foreground window, when a test scripts one.
    std::shared_ptr<platform::ui::ForegroundWindowQuery> foreground_;
    // The adapter table the engine reads; the system's when null.
    std::shared_ptr<platform::NetInfo> net_info_;
    // A test's own changes to the engine's options, made before the engine starts.
    std::function<void(Velmar::Center::CoreEngine::Options&)> tune_engine_;
    std::shared_ptr<platform::sim::RecordingKbdHook> kbd_hook_ = std::make_shared<platform::sim::RecordingKbdHook>();
    // The main frame's classes and the network dialog the hidden window opens; the web pages.
    Velmar::Center::DesktopViews views_;
    Velmar::Center::WebPages web_pages_;
    // Where the program's injected input goes, when a test gives one.
    std::shared_ptr<platform::Desktop> desktop_;
    static std::string pointingProgramName() { return "ipoint-" + std::to_string(::getpid()) + ".exe"; }
    Velmar::Center::CVelmarCenterWnd* window_ = nullptr;  // owns itself
    platform::ui::Hwnd hwnd_;
    asio::io_context engine_io_;
    std::optional<platform::PipeStream> engine_end_;
};

}  // namespace center_tests

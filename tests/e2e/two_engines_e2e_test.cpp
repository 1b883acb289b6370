// Two real VelmarUniverse programs on their own roots, one a server PC and one its client PC,
// each in a network namespace of its own at one end of a veth pair, linked as the automatic
// address exchange leaves them. Input typed on the server's simulated keyboard and mouse comes
// out of the client's simulated drivers.
#include "core/data_frame.hpp"
#include "core/drag_report.hpp"
#include "core/filter_driver_codes.hpp"
#include "core/keyboard_input_data.hpp"
#include "core/mouse_input_data.hpp"
#include "core/peer_host_name.hpp"
#include "core/pipe_frame.hpp"
#include "platform/drive_mounter.hpp"
#include "platform/registry.hpp"
#include "platform/sessions.hpp"
#include "platform/sim/keyboard_filter_simulator.hpp"
#include "platform/sim/mouse_filter_simulator.hpp"
#include "platform/ui/clipboard.hpp"
#include "platform/ui/drop_files.hpp"
#include "platform/ui/window_system.hpp"
#include "tests/support/peer_seed.hpp"
#include "tests/support/universe_pc.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using core::KEYBOARD_INPUT_DATA;
using namespace std::chrono_literals;
using tests::PipeTestClient;

constexpr std::uint8_t kControlAndData = 0x0C;  // device state bits: control channel 4, data channel 8
constexpr std::uint8_t kServerLinkSlot = 6;     // the client's report of its own link to the server
constexpr std::uint8_t kUnassigned = 255;
const std::string kKeyboard = platform::sim::kKeyboardFilterName;
const std::string kMouse = "DrqVelmarMouFilter";

std::string injectedKey(std::uint16_t make_code, std::uint16_t flags) {
    return platform::sim::describe(KEYBOARD_INPUT_DATA{0, make_code, flags, 0, core::INJECTED_KEY_TAG}) + "\n";
}

// A server PC and its client PC as the address exchange leaves them: the server admits the client
// from the slot's stored address pair on its veth, the client knows the server from its server
// record.
class TwoEnginesE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = tests::VethPair::unavailableReason(); !reason.empty()) GTEST_SKIP() << reason;
        auto pair = tests::startLinkedOnVeth(server_, client_, seed_);
        ASSERT_TRUE(pair) << pair.error().message();
        veth_ = std::move(*pair);
    }
    void TearDown() override {
        if (!veth_) return;
        EXPECT_EQ(client_.stop(), 0);
        EXPECT_EQ(server_.stop(), 0);
        if (HasFailure())
            std::fprintf(stderr, "server:\n%s\nclient:\n%s\n", server_.log().c_str(), client_.log().c_str());
    }

    // Both ends report both channels of the link.
    void expectLinked() {
        EXPECT_TRUE(client_.waitForDeviceState(kServerLinkSlot, kControlAndData));
        EXPECT_TRUE(server_.waitForDeviceState(seed_.slot, kControlAndData));
    }

    // The server hands the input to the client's place, and the client takes it.
    void switchToClient() {
        server_.send(core::PipeCommand::PIPE_CMD_SWITCH_INPUT, seed_.position);
        ASSERT_TRUE(client_.waitForEvent(core::PipeEvent::PIPE_EVT_TARGET_CHANGED,
                                         [](const PipeTestClient::Frame& frame) { return frame.parameter != kUnassigned; }));
    }

    // The console user of each PC is announced, and each has a hosts file, as peers' shares need.
    void announceUsers() {
        // Every machine has a hosts file; the programs only edit the one below their root.
        for (const auto* pc : {&server_, &client_}) {
            std::filesystem::create_directories(pc->root().hostsFile().parent_path());
            std::ofstream(pc->root().hostsFile(), std::ios::binary) << "127.0.0.1 localhost\r\n";
        }
        const auto session = platform::sessions::consoleSession();
        const core::Bytes announced{static_cast<std::uint8_t>(session), static_cast<std::uint8_t>(session >> 8),
                                    static_cast<std::uint8_t>(session >> 16), static_cast<std::uint8_t>(session >> 24)};
        server_.send(core::PipeCommand::PIPE_CMD_SESSION_ID, 0, announced);
        client_.send(core::PipeCommand::PIPE_CMD_SESSION_ID, 0, announced);
    }

    // A file of bytes for velmar-sim to put on a clipboard: the program of either PC reads it by its path.
    std::string file(const std::string& name, const core::Bytes& bytes) {
        const auto path = server_.root().dir() / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    std::unique_ptr<tests::VethPair> veth_;  // outlives the programs run in its namespaces
    tests::PeerSeed seed_;
    tests::UniversePc server_{"server"};
    tests::UniversePc client_{"client"};
};

TEST_F(TwoEnginesE2E, TheDesktopProgramsDragReportReachesTheClientsInput) {
    expectLinked();
    // A drag the client's desktop program still reports active while none came from the server:
    // the client's input ends it on the desktop program's side.
    core::Bytes report(36);
    report[3] = 0x01;
    client_.send(core::PipeCommand::PIPE_CMD_DRAG_POSITION, 0, report);
    EXPECT_TRUE(client_.waitForEvent(core::PipeEvent::PIPE_EVT_DRAG_SOURCE_END,
                                     [](const PipeTestClient::Frame&) { return true; }));
}

// The client PC left of the server (position 0), handing input back at its edge facing the server.
class TwoEnginesAtTheEdgesE2E : public TwoEnginesE2E {
protected:
    TwoEnginesAtTheEdgesE2E() {
        seed_.position = 0;
        seed_.return_at_edge = true;
    }
};

// Both simulated desktops are one 1920x1080 monitor: every edge strip starts at 0 and is 1080
// pixels long.
constexpr int kWidth = 1920, kHeight = 1080;

int edgeCoordinate(int y) { return y * 0x7FFF / (kHeight - 1); }
int pointOnEdge(int coordinate) { return (kHeight - 1) * coordinate / 0x7FFF; }

std::string cursorText(int x, int y) { return std::to_string(x) + "," + std::to_string(y) + "\n"; }

bool cursorAt(const tests::UniversePc& pc, int x, int y) {
    return tests::eventually([&] { return pc.driver("desktop", "cursor") == cursorText(x, y); });
}

TEST_F(TwoEnginesE2E, KeysAndMouseTypedOnTheServerComeOutOfTheClientTagged) {
    expectLinked();
    switchToClient();

    ASSERT_TRUE(server_.driver(kKeyboard, "feed 1e"));
    ASSERT_TRUE(server_.driver(kKeyboard, "feed 1e up"));
    EXPECT_TRUE(client_.waitForDriverText(kKeyboard, "injected",
                                          injectedKey(0x1E, KEYBOARD_INPUT_DATA::KEY_MAKE) +
                                              injectedKey(0x1E, KEYBOARD_INPUT_DATA::KEY_BREAK)));

    ASSERT_TRUE(server_.driver(kMouse, "feed 5 -7 1"));
    core::MOUSE_INPUT_DATA press;
    press.last_x = 5;
    press.last_y = -7;
    press.button_flags = core::MOUSE_INPUT_DATA::MOUSE_LEFT_BUTTON_DOWN;
    press.extra_information = core::INJECTED_INPUT_TAG;
    EXPECT_TRUE(client_.waitForDriverText(kMouse, "injected", platform::sim::describe(press) + "\n"));
    // None of it reached the server's own desktop.
    EXPECT_EQ(server_.driver(kKeyboard, "passed").value_or("failed"), "");
}

TEST_F(TwoEnginesE2E, AServerThatDiesLeavesNoKeyHeldAndBothChannelsComeBack) {
    expectLinked();
    switchToClient();
    ASSERT_TRUE(server_.driver(kKeyboard, "feed 2a"));  // Left Shift, held
    ASSERT_TRUE(client_.waitForDriverText(kKeyboard, "injected", injectedKey(0x2A, KEYBOARD_INPUT_DATA::KEY_MAKE)));

    server_.kill();
    EXPECT_TRUE(client_.waitForDeviceState(kServerLinkSlot, kControlAndData, true));
    EXPECT_TRUE(client_.waitForDriverText(kKeyboard, "injected", injectedKey(0x2A, KEYBOARD_INPUT_DATA::KEY_BREAK)));

    ASSERT_TRUE(server_.start());
    expectLinked();
}

TEST_F(TwoEnginesAtTheEdgesE2E, InputCrossesAtTheServersLeftEdgeAndComesBackAtTheClientsRightEdge) {
    expectLinked();
    constexpr int kServerY = 700;
    const auto is = [](std::uint8_t parameter) {
        return [parameter](const PipeTestClient::Frame& frame) { return frame.parameter == parameter; };
    };

    // The server's mouse pushes its cursor onto its left edge.
    ASSERT_TRUE(server_.driver("desktop", "cursor 2 " + std::to_string(kServerY)));
    ASSERT_TRUE(server_.driver(kMouse, "feed -5 0"));
    ASSERT_TRUE(server_.waitForEvent(core::PipeEvent::PIPE_EVT_TARGET_CHANGED, is(seed_.position)));
    ASSERT_TRUE(client_.waitForEvent(core::PipeEvent::PIPE_EVT_TARGET_CHANGED, is(seed_.position)));
    // The client's cursor enters one pixel inside its right edge, at the same place along it.
    const int client_y = pointOnEdge(edgeCoordinate(kServerY));
    ASSERT_TRUE(cursorAt(client_, kWidth - 2, client_y)) << client_.driver("desktop", "cursor").value_or("");

    // The server's mouse moves the client's cursor onto the client's right edge. Had input come
    // straight back, this move would be the server's own and leave its cursor further in.
    ASSERT_TRUE(server_.driver(kMouse, "feed 5 0"));
    core::MOUSE_INPUT_DATA move;
    move.last_x = 5;
    move.extra_information = core::INJECTED_INPUT_TAG;
    EXPECT_TRUE(client_.waitForDriverText(kMouse, "injected", platform::sim::describe(move) + "\n"));
    EXPECT_TRUE(server_.waitForEvent(core::PipeEvent::PIPE_EVT_TARGET_CHANGED, is(kUnassigned)));
    EXPECT_TRUE(client_.waitForEvent(core::PipeEvent::PIPE_EVT_TARGET_CHANGED, is(kUnassigned)));
    // Back on the server one pixel inside its left edge, at the place the client left along its edge.
    EXPECT_TRUE(cursorAt(server_, 1, pointOnEdge(edgeCoordinate(client_y))))
        << server_.driver("desktop", "cursor").value_or("");
}

// ---- The clipboard between the two PCs --------------------------------------------------

// velmar-sim as another program of a PC's session: its exit code; its output in `output`.
int clipboardSim(const platform::Root& root, const std::vector<std::string>& words, std::string* output = nullptr) {
    static int runs = 0;
    std::vector<std::string> args{"--root", root.dir().string(), "clipboard"};
    args.insert(args.end(), words.begin(), words.end());
    const auto log = root.dir() / ("clipboard-" + std::to_string(++runs));
    tests::ChildProcess child(tests::builtProgram("velmar-sim"), args, {}, log);
    const auto code = child.waitFor(std::chrono::seconds(20));
    if (output) {
        std::ifstream in(log, std::ios::binary);
        output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return code.value_or(-1);
}

bool clipboardShows(const platform::Root& root, const std::vector<std::string>& words, const std::string& expected,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return tests::eventually(
        [&] {
            std::string output;
            return clipboardSim(root, words, &output) == 0 && output == expected;
        },
        timeout);
}

TEST_F(TwoEnginesE2E, TextCopiedOnTheServerArrivesOnTheClientWithItsLineBreaks) {
    expectLinked();
    ASSERT_EQ(clipboardSim(server_.root(), {"set", "--text", "a\r\nb"}), 0);
    EXPECT_TRUE(clipboardShows(client_.root(), {"get"}, "a\r\nb"));
}

TEST_F(TwoEnginesE2E, TextCopiedOnTheClientIsClaimedAndReachesTheServer) {
    expectLinked();
    ASSERT_EQ(clipboardSim(client_.root(), {"set", "--text", "x\r\ny"}), 0);
    EXPECT_TRUE(clipboardShows(server_.root(), {"get"}, "x\r\ny"));
    // The claim was given back: the server's own copy goes out again.
    ASSERT_EQ(clipboardSim(server_.root(), {"set", "--text", "z"}), 0);
    EXPECT_TRUE(clipboardShows(client_.root(), {"get"}, "z"));
}

TEST_F(TwoEnginesE2E, APictureAloneCopiedOnTheServerReplacesTheClientsText) {
    expectLinked();
    ASSERT_EQ(clipboardSim(server_.root(), {"set", "--text", "t"}), 0);
    EXPECT_TRUE(clipboardShows(client_.root(), {"get"}, "t"));
    const core::Bytes picture{0x28, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    ASSERT_EQ(clipboardSim(server_.root(), {"set", "--format", "8", file("picture.dib", picture)}), 0);
    // The picture is new content: the text it follows is gone from the client's clipboard.
    EXPECT_TRUE(clipboardShows(client_.root(), {"formats"}, "8\t" + std::to_string(picture.size()) + "\n"));
    std::string received;
    ASSERT_EQ(clipboardSim(client_.root(), {"get", "8"}, &received), 0);
    EXPECT_EQ(received, std::string(picture.begin(), picture.end()));
}

// This process plays the server PC's desktop program: its hidden main window reports HTML on the
// clipboard by setting the engine's HTML event, and its pipe end answers the engine's request.
// Both PCs told their console user by their desktop programs' pipes: the client maps its
// server's share as drive Z: once the server's heartbeats say it knows its own user, and asks
// the server to map its share in turn; the drive goes with the server.
class TwoEnginesWithUsersE2E : public TwoEnginesE2E {
protected:
    void SetUp() override {
        TwoEnginesE2E::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        announceUsers();
    }

    std::string serverHost() const { return core::FormatPeerHostName(seed_.server_radio, core::kServerHostIndex); }
    std::string serverShare() const {
        return "\\\\" + serverHost() + "@SSL@" + std::to_string(seed_.server_port) + "\\DavWWWRoot";
    }
    std::optional<std::string> clientLabel() const {
        const platform::Registry registry(client_.root().registryDir());
        const auto key = registry.open(platform::Registry::Hive::currentUser,
                                       "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MountPoints2\\##" +
                                           serverHost() + "@SSL@" + std::to_string(seed_.server_port) + "#DavWWWRoot");
        if (!key) return std::nullopt;
        return key->getString("_LabelFromReg");
    }
    static std::string wholeFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

TEST_F(TwoEnginesWithUsersE2E, TheClientMountsItsServersShareAsZAndLosesItWithTheServer) {
    const platform::DriveMounter drives(
        {platform::DriveMounter::tableFile(client_.root().drivesDir()), client_.root().hostsFile(), {}});
    ASSERT_TRUE(tests::eventually([&] { return drives.remoteOf('Z').hasValue(); }, 30s)) << wholeFile(client_.root().hostsFile());
    EXPECT_EQ(drives.remoteOf('Z').value(), serverShare());
    EXPECT_EQ(wholeFile(client_.root().hostsFile()),
              "127.0.0.1 localhost\r\n" + veth_->server().ipv4_text + "\t" + serverHost());
    EXPECT_EQ(clientLabel(), "Velmar Drive");
    // The server heard the client's request: its hosts file names the client at its address.
    EXPECT_TRUE(tests::eventually([&] {
        return wholeFile(server_.root().hostsFile()).find(veth_->client().ipv4_text + "\tvelmar") != std::string::npos;
    }));

    // And mounted the client's share in turn.
    const platform::DriveMounter server_drives(
        {platform::DriveMounter::tableFile(server_.root().drivesDir()), server_.root().hostsFile(), {}});
    ASSERT_TRUE(tests::eventually([&] { return server_drives.remoteOf('Z').hasValue(); }, 30s));
    EXPECT_EQ(server_drives.remoteOf('Z').value(), "\\\\" + core::FormatPeerHostName(seed_.client_radio, 0) + "@SSL@" +
                                                       std::to_string(seed_.client_port) + "\\DavWWWRoot");
    // Renaming the client tells the desktop program the letter, which relabels the drive.
    server_.send(core::PipeCommand::PIPE_CMD_RENAME_DEVICE, seed_.slot, {'D', 'e', 's', 'k', 0});
    EXPECT_TRUE(server_.waitForEvent(core::PipeEvent::PIPE_EVT_DRIVE_MOUNTED, [&](const tests::PipeTestClient::Frame& frame) {
        return frame.parameter == seed_.slot && frame.payload == core::Bytes{'Z'};
    }));

    server_.kill();
    EXPECT_TRUE(tests::eventually([&] { return drives.isFree('Z'); }, 30s));
    // The label goes right after the letter, not with it.
    EXPECT_TRUE(tests::eventually([&] { return clientLabel() == std::nullopt; })) << clientLabel().value_or("");
    ASSERT_TRUE(server_.start());
}

class TwoEnginesWithDesktopE2E : public TwoEnginesE2E {
protected:
    // The PC whose desktop program this process plays.
    virtual tests::UniversePc& desktopPc() { return server_; }
    void SetUp() override {
        TwoEnginesE2E::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        core::ServiceStatusBlock status;
        ASSERT_TRUE(desktopPc().waitForEvent(core::PipeEvent::PIPE_EVT_HELLO, [&](const PipeTestClient::Frame& frame) {
            auto parsed = core::parseServiceStatusBlock(frame.payload);
            if (parsed) status = *parsed;
            return parsed.hasValue();
        }));
        auto html = platform::Event::openNamed(desktopPc().root().runDir() / "events", status.html_event_name);
        ASSERT_TRUE(html);
        g_html_event = *html;
        std::promise<void> ready;
        desktop_ = std::thread([this, &ready] { runDesktopWindow(ready); });
        ready.get_future().wait();
    }
    void TearDown() override {
        if (desktop_.joinable()) {
            platform::ui::system().postMessage(window_, platform::ui::WM_QUIT, 0, 0);
            desktop_.join();
        }
        windows_.reset();
        g_html_event.reset();
        {
            const std::lock_guard lock(g_file_lists_mutex);
            g_file_lists.clear();
        }
        g_queries_until_release = 0;
        TwoEnginesE2E::TearDown();
    }

    static platform::ui::LResult desktopWindowProc(platform::ui::Hwnd hwnd, platform::ui::UINT message,
                                                   platform::ui::WParam wparam, platform::ui::LParam lparam) {
        using platform::ui::Clipboard;
        if (message == kCopyAndHold) {
            g_held = Clipboard::setText(L"held") && Clipboard::open(hwnd);
            g_queries_until_release = static_cast<int>(wparam);
            return 0;
        }
        // The engine asks before each attempt to open the clipboard, and waits for the answer.
        if (message == platform::ui::WM_APP + 2) {
            if (g_report_html && g_html_event) g_html_event->set();
            if (g_queries_until_release > 0 && --g_queries_until_release == 0) Clipboard::close();
            return 0;
        }
        if (message == platform::ui::WM_COPYDATA) {
            constexpr std::uintptr_t kFileListRecord = 3;
            if (reinterpret_cast<const platform::ui::CopyDataStruct*>(lparam)->dwData == kFileListRecord) {
                const std::lock_guard lock(g_file_lists_mutex);
                g_file_lists.push_back(platform::ui::copyOfCopyData(lparam));
            }
            return 1;
        }
        return platform::ui::system().defWindowProc(hwnd, message, wparam, lparam);
    }
    void runDesktopWindow(std::promise<void>& ready) {
        windows_ =
            std::move(platform::ui::WindowSystem::create(platform::ui::WindowSystem::optionsFor(desktopPc().root())).value());
        windows_->registerClass({L"{FF3A0045-1FD5-4D45-8EAA-FE68E3F74B9C}", &desktopWindowProc});
        window_ = windows_->createWindowEx(0, L"{FF3A0045-1FD5-4D45-8EAA-FE68E3F74B9C}", L"VelmarCenter", 0, 0, 0, 0, 0,
                                           {}, 0);
        ready.set_value();
        platform::ui::Msg msg;
        while (windows_->getMessage(msg) > 0) windows_->dispatchMessage(msg);
        windows_->destroyWindow(window_);
    }
    // The desktop program's answer to the engine's rich request: the HTML, then the end.
    void answerRichRequest(const core::Bytes& html) {
        ASSERT_TRUE(desktopPc().waitForEvent(core::PipeEvent::PIPE_EVT_CLIPBOARD_RICH_REQUEST,
                                             [](const PipeTestClient::Frame&) { return true; }));
        desktopPc().send(core::PipeCommand::PIPE_CMD_CLIPBOARD_DATA, core::DATA_MSG_HTML, html);
        desktopPc().send(core::PipeCommand::PIPE_CMD_CLIPBOARD_DATA, core::DATA_MSG_NEXT_FLAG);
    }

    // The file-list records the engine handed the desktop program, oldest first.
    static std::vector<core::Bytes> fileLists() {
        const std::lock_guard lock(g_file_lists_mutex);
        return g_file_lists;
    }
    // Played by the desktop window's thread: another program copies text and keeps the clipboard
    // open until the engine has asked for the desktop formats wparam times.
    static constexpr platform::ui::UINT kCopyAndHold = platform::ui::WM_APP + 60;

    static inline std::shared_ptr<platform::Event> g_html_event;
    static inline std::atomic<bool> g_report_html{true};
    static inline std::mutex g_file_lists_mutex;
    static inline std::vector<core::Bytes> g_file_lists;
    static inline std::atomic<bool> g_held{false};
    static inline std::atomic<int> g_queries_until_release{0};
    std::unique_ptr<platform::ui::WindowSystem> windows_;
    platform::ui::Hwnd window_;
    std::thread desktop_;
};

TEST_F(TwoEnginesWithDesktopE2E, TextAndTwelveMebibytesOfHtmlCrossWithoutThePicture) {
    expectLinked();
    core::Bytes html(12u << 20, 'h');
    html.front() = '<';
    ASSERT_EQ(clipboardSim(server_.root(), {"set", "--text", "t", "--format", "HTML Format", file("page.html", {'<', 'p'}),
                                            "--format", "8", file("picture.dib", {0x28, 0, 0, 0})}),
              0);
    answerRichRequest(html);
    // Twelve mebibytes go through the pipe, the TLS link and both clipboards.
    EXPECT_TRUE(clipboardShows(client_.root(), {"formats"}, "13\t4\nHTML Format\t" + std::to_string(html.size()) + "\n",
                               std::chrono::seconds(30)));
    std::string received;
    ASSERT_EQ(clipboardSim(client_.root(), {"get", "HTML Format"}, &received), 0);
    EXPECT_TRUE(received == std::string(html.begin(), html.end())) << received.size() << " bytes";
    EXPECT_TRUE(clipboardShows(client_.root(), {"get"}, "t"));
}

TEST_F(TwoEnginesWithDesktopE2E, AClaimDuringTheServersRichExchangeIsRefusedAndFreesTheClipboard) {
    expectLinked();
    ASSERT_EQ(clipboardSim(server_.root(), {"set", "--text", "s", "--format", "HTML Format", file("page.html", {'<'})}), 0);
    ASSERT_TRUE(server_.waitForEvent(core::PipeEvent::PIPE_EVT_CLIPBOARD_RICH_REQUEST,
                                     [](const PipeTestClient::Frame&) { return true; }));
    // The server still owns the clipboard: the client's claim is refused, and its clipboard is
    // free again at once for the programs of its session.
    ASSERT_EQ(clipboardSim(client_.root(), {"set", "--text", "c"}), 0);
    EXPECT_TRUE(tests::eventually([&] { return clipboardSim(client_.root(), {"hold", "0"}) == 0; }));
    server_.send(core::PipeCommand::PIPE_CMD_CLIPBOARD_DATA, core::DATA_MSG_NEXT_FLAG);
    EXPECT_TRUE(clipboardShows(server_.root(), {"get"}, "s"));
    // Once the server's content has ended the client's next copy goes through.
    ASSERT_EQ(clipboardSim(client_.root(), {"set", "--text", "d"}), 0);
    EXPECT_TRUE(clipboardShows(server_.root(), {"get"}, "d"));
}

TEST_F(TwoEnginesWithDesktopE2E, AClipboardHeldForAQuarterSecondIsCapturedAfterwards) {
    expectLinked();
    g_report_html = false;
    // Another program changes the clipboard and keeps it open right after, through the engine's
    // first two attempts (about a quarter second at its retry period): the third captures it.
    // Counting the engine's attempts instead of sleeping keeps the hold inside its retries however
    // slowly either process runs.
    platform::ui::system().postMessage(window_, kCopyAndHold, 3, 0);
    EXPECT_TRUE(clipboardShows(client_.root(), {"get"}, "held", 30s));
    EXPECT_TRUE(g_held);
    EXPECT_EQ(g_queries_until_release, 0);
    g_report_html = true;
}

TEST_F(TwoEnginesWithDesktopE2E, LosingTheDesktopProgramMidExchangeGivesTheClipboardBack) {
    expectLinked();
    ASSERT_EQ(clipboardSim(server_.root(), {"set", "--text", "s", "--format", "HTML Format", file("page.html", {'<'})}), 0);
    ASSERT_TRUE(server_.waitForEvent(core::PipeEvent::PIPE_EVT_CLIPBOARD_RICH_REQUEST,
                                     [](const PipeTestClient::Frame&) { return true; }));
    EXPECT_TRUE(clipboardShows(client_.root(), {"get"}, "s"));
    server_.dropPipe();
    // The server's ownership went with the pipe: the client's copy is granted.
    ASSERT_EQ(clipboardSim(client_.root(), {"set", "--text", "c"}), 0);
    EXPECT_TRUE(clipboardShows(server_.root(), {"get"}, "c"));
}

// This process plays the client PC's desktop program.
class TwoEnginesWithClientDesktopE2E : public TwoEnginesWithDesktopE2E {
protected:
    tests::UniversePc& desktopPc() override { return client_; }
};

TEST_F(TwoEnginesWithClientDesktopE2E, LosingTheDesktopProgramMidExchangeReleasesTheClaim) {
    expectLinked();
    ASSERT_EQ(clipboardSim(client_.root(), {"set", "--text", "t", "--format", "HTML Format", file("page.html", {'<'})}), 0);
    ASSERT_TRUE(client_.waitForEvent(core::PipeEvent::PIPE_EVT_CLIPBOARD_RICH_REQUEST,
                                     [](const PipeTestClient::Frame&) { return true; }));
    EXPECT_TRUE(clipboardShows(server_.root(), {"get"}, "t"));
    client_.dropPipe();
    // The claim went back with the pipe: the server's own copy goes out again.
    ASSERT_EQ(clipboardSim(server_.root(), {"set", "--text", "n"}), 0);
    EXPECT_TRUE(clipboardShows(client_.root(), {"get"}, "n"));
}


// Both users are announced, so each PC mounts the other's share; this process plays the server
// PC's desktop program.
class TwoEnginesSharingFilesE2E : public TwoEnginesWithDesktopE2E {
protected:
    void SetUp() override {
        TwoEnginesWithDesktopE2E::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        announceUsers();
    }

    // Whether the PC mounted its peer's share as Z: within the bound of a linked step.
    static bool mountsPeerShareAsZ(const tests::UniversePc& pc) {
        const platform::DriveMounter drives({platform::DriveMounter::tableFile(pc.root().drivesDir()), pc.root().hostsFile(), {}});
        return tests::eventually([&] { return drives.remoteOf('Z').hasValue(); }, 30s);
    }
    // The paths of the first file-list record the engine hands the desktop program, once one came.
    static std::optional<std::vector<std::wstring>> firstFileListPaths() {
        if (!tests::eventually([] { return !fileLists().empty(); }, 30s)) return std::nullopt;
        auto files = platform::ui::readDropFiles(fileLists().front());
        if (!files) return std::nullopt;
        return std::move(files->paths);
    }
};

TEST_F(TwoEnginesSharingFilesE2E, FilesCopiedOnTheClientReachTheServersDesktopProgramOnTheClientsDrive) {
    expectLinked();
    ASSERT_TRUE(mountsPeerShareAsZ(server_));

    // The client's desktop program offers files; once the server granted the claim it is asked
    // for the list, for the current server's index.
    client_.send(core::PipeCommand::PIPE_CMD_CLIPBOARD_FILES_OFFER, 0);
    std::uint8_t index = kUnassigned;
    ASSERT_TRUE(client_.waitForEvent(core::PipeEvent::PIPE_EVT_CLIPBOARD_FILES_REQUEST, [&](const PipeTestClient::Frame& frame) {
        index = frame.parameter;
        return true;
    }));
    platform::ui::DropFiles files;
    files.pt = {0, index};
    files.paths = {L"D:\\Users\\Me\\a.txt", L"D:\\Users\\Me\\b.txt"};
    client_.send(core::PipeCommand::PIPE_CMD_CLIPBOARD_DATA, core::DATA_MSG_FILE_LIST, platform::ui::writeDropFiles(files));

    EXPECT_EQ(firstFileListPaths(), (std::vector<std::wstring>{L"Z:\\root\\D\\Users\\Me\\a.txt", L"Z:\\root\\D\\Users\\Me\\b.txt"}));
}

// Files dropped on one PC's desktop program reach the other's as the record of its own paths: the
// peer's files on the drive it mounted from that peer's share.
TEST_F(TwoEnginesSharingFilesE2E, FilesDroppedOnEitherPcReachTheOthersDesktopProgramOnItsDriveOfThePeer) {
    expectLinked();
    struct Case {
        const char* name;
        tests::UniversePc* from;
        tests::UniversePc* to;
        std::uint8_t slot;     // the server's drop names the client's slot
        std::wstring dropped;  // a file of the sending PC
        std::wstring arrived;  // the same file as the receiving PC opens it
    };
    const Case cases[] = {
        {"client to server", &client_, &server_, 0, L"D:\\x.txt", L"Z:\\root\\D\\x.txt"},
        {"server to client", &server_, &client_, seed_.slot, L"C:\\Users\\Me\\a b.txt", L"Z:\\root\\C\\Users\\Me\\a b.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(mountsPeerShareAsZ(*c.to));
        // The drag report (the client's current server is its first, index 0), then the list whose
        // paths the engines translate.
        core::Bytes drop(core::DragReport::kSize);
        drop[core::DragReport::kSlotOffset] = c.slot;
        drop[core::DragReport::kFlagsOffset] = core::DragReport::kTranslatePaths;
        platform::ui::DropFiles files;
        files.paths = {c.dropped};
        const core::Bytes block = platform::ui::writeDropFiles(files);
        drop.insert(drop.end(), block.begin(), block.end());
        c.from->send(core::PipeCommand::PIPE_CMD_DROP_FILES, 0, drop);

        core::Bytes record;
        ASSERT_TRUE(c.to->waitForEvent(core::PipeEvent::PIPE_EVT_DRAG_DATA, [&](const PipeTestClient::Frame& frame) {
            record = frame.payload;
            return true;
        }, 30s));
        ASSERT_EQ(record.size(), 58 + 2 * (c.arrived.size() + 1)) << "the report, the header, the path, two NULs";
        EXPECT_EQ(record[core::DragReport::kFlagsOffset], core::DragReport::kTranslatePaths);
        const auto received = platform::ui::readDropFiles(core::ByteView(record).subspan(core::DragReport::kSize));
        ASSERT_TRUE(received);
        EXPECT_EQ(received->paths, std::vector<std::wstring>{c.arrived});
    }
}

// Both users are announced and this process plays the client PC's desktop program.
class TwoEnginesSharingFilesWithClientDesktopE2E : public TwoEnginesSharingFilesE2E {
protected:
    tests::UniversePc& desktopPc() override { return client_; }
};

TEST_F(TwoEnginesSharingFilesWithClientDesktopE2E, FilesCopiedOnTheServerReachTheClientsDesktopProgramOnItsDriveOfTheServer) {
    expectLinked();
    ASSERT_TRUE(mountsPeerShareAsZ(client_));

    // The server's desktop program sends its list right away: the server owns the clipboard while
    // it goes out.
    platform::ui::DropFiles files;
    files.paths = {L"C:\\Users\\Me\\a.txt", L"C:\\Users\\Me\\b.txt"};
    server_.send(core::PipeCommand::PIPE_CMD_CLIPBOARD_DATA, core::DATA_MSG_FILE_LIST, platform::ui::writeDropFiles(files));

    EXPECT_EQ(firstFileListPaths(), (std::vector<std::wstring>{L"Z:\\root\\C\\Users\\Me\\a.txt", L"Z:\\root\\C\\Users\\Me\\b.txt"}));
}

}  // namespace

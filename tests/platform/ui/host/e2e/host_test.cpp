// The host on Xvfb, in this process: the clipboard with xclip, SDL drawing on a native child
// window, the tray preview window and typing with xdotool.
#include "platform/ui/host/host.hpp"

#include "core/address_sanitizer.hpp"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/image_list.hpp"
#include "platform/ui/controls/menu.hpp"
#include "platform/ui/controls/tray_icon.hpp"
#include "platform/ui/drag_drop.hpp"
#include "platform/ui/drag_image_helper.hpp"
#include "platform/ui/drop_files.hpp"
#include "platform/ui/html_clipboard.hpp"
#include "platform/ui/render/renderer.hpp"
#include "tests/platform/ui/host/e2e/host_pump.hpp"
#include "tests/platform/ui/host/e2e/x_cursor.hpp"
#include "tests/platform/ui/host/e2e/x_server.hpp"
#include "tests/support/temp_dir.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#if defined(VELMAR_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <array>
#include <csignal>
#include <fstream>
#include <functional>

namespace platform::ui::host {
namespace {

using tests::ChildProcess;
using tests::findOnPath;

constexpr UINT kTrayCallback = WM_USER + 10;
std::vector<std::pair<WParam, LParam>> g_tray_callbacks;
// The commands and close requests the test window heard, and what its menu timer does.
std::vector<std::pair<UINT, WParam>> g_frame_messages;
constexpr std::uintptr_t kMenuTimer = 0x3E2;
std::function<void()> g_on_menu_timer;
int g_clipboard_updates = 0;

// What the model's drags carry: a file of C:, the native root, and one of the drive Z:, whose
// files lie in its folder of the host's drive folder.
const std::vector<std::wstring> kOutgoingFiles{L"C:\\tmp\\out file.txt", L"Z:\\shared\\b.txt"};

// A drag the test window starts on a press and then drives from its timer while the drag's loop
// runs: over the other X program once the drag runs on X, the release once that program takes it.
struct OutgoingDrag : DropSource {
    static constexpr std::uintptr_t kStepTimer = 77;

    HResult queryContinueDrag(bool escape, DWORD keys) override {
        heard.push_back((escape ? "escape " : "") + std::to_string(keys));
        if (escape) return DRAGDROP_S_CANCEL;
        return (keys & MK_LBUTTON) ? S_OK : DRAGDROP_S_DROP;
    }
    void start(Hwnd hwnd) {
        system().setTimer(hwnd, kStepTimer, 20);
        // As the drag source that continues a peer's drag does: its window goes before the drag.
        if (hide_source) system().showWindow(hwnd, SW_HIDE);
        data = std::make_shared<DataSource>();
        data->cacheData(CF_HDROP, writeDropFiles(DropFiles{{}, false, kOutgoingFiles}));
        data->cacheData(Clipboard::registerFormat(L"VelmarDropFiles"), core::Bytes{1, 2});
        // As the drag-image helper leaves it on a data object that takes it.
        if (picture) data->cacheData(Clipboard::registerFormat(kDragImageBitsFormat), writeDragImageBits(*picture));
        result = doDragDrop(data, *this, DROPEFFECT_COPY | DROPEFFECT_MOVE, effect);
        system().killTimer(hwnd, kStepTimer);
    }
    void step() {
        // Bounded: a drag that never gets there ends by the loop's quit instead of hanging the test.
        if (++ticks > 500) {
            system().postQuitMessage(0);
            return;
        }
        if (stage == 0 && host->dragEffect()) {
            const std::string x = std::to_string(over.x), y = std::to_string(over.y);
            const std::string x2 = std::to_string(over.x + 10), y2 = std::to_string(over.y + 10);
            mover = std::make_unique<ChildProcess>(findOnPath("xdotool"), std::vector<std::string>{"mousemove", x, y, "mousemove", x2, y2},
                                                   std::vector<std::string>{tests::XServer::shared().env()}, output_dir / "move.txt");
            stage = 1;
        } else if (stage == 1 && picture && mover->waitFor(std::chrono::milliseconds(0))) {
            takeScreenshot();
            stage = 3;
        } else if (stage == 3 && mover->waitFor(std::chrono::milliseconds(0))) {
            // The icon shows once X has drawn it: the screen is read again until it does.
            const auto screen = tests::readPng(output_dir / "drag.png");
            if (screen) icon_colour = screen->at(over.x + 10 + 12, over.y + 10 + 12);
            if (icon_colour == expected_colour && replacement) {
                // The drag-image helper puts a newer picture on the data object while the drag runs.
                data->setData(Clipboard::registerFormat(kDragImageBitsFormat), writeDragImageBits(*replacement));
                replacement.reset();
                first_icon_colour = icon_colour;
                expected_colour = replacement_colour;
                shots = 0;
                takeScreenshot();
            } else if (icon_colour == expected_colour || ++shots > 30) {
                mover = std::make_unique<ChildProcess>(findOnPath("xdotool"), std::vector<std::string>{"key", "Escape"},
                                                       std::vector<std::string>{tests::XServer::shared().env()}, output_dir / "up.txt");
                stage = 2;
            } else {
                takeScreenshot();
            }
      } else if (stage == 1 && mover->waitFor(std::chrono::milliseconds(0)) && host->dragEffect() == DROPEFFECT_COPY) {
            mover = std::make_unique<ChildProcess>(findOnPath("xdotool"), std::vector<std::string>{escape ? "key" : "mouseup", escape ? "Escape" : "1"},
                                                   std::vector<std::string>{tests::XServer::shared().env()}, output_dir / "up.txt");
            stage = 2;
        }
    }

    void takeScreenshot() {
        mover = std::make_unique<ChildProcess>(findOnPath("import"), std::vector<std::string>{"-window", "root", (output_dir / "drag.png").string()},
                                               std::vector<std::string>{tests::XServer::shared().env()}, output_dir / "import.txt");
    }

    Host* host = nullptr;
    Point over;  // where the drop goes
    bool escape = false;  // Escape instead of the release
    bool hide_source = false;  // the pressed window hides before the drag
    std::shared_ptr<DataSource> data;
    // The drag's picture: the screen is read under the pointer while the drag runs, then Escape ends it.
    std::optional<ShDragImage> picture;
    std::uint32_t expected_colour = 0;
    std::uint32_t icon_colour = 0;
    // A picture that replaces the first once the icon shows it, and its colour.
    std::optional<ShDragImage> replacement;
    std::uint32_t replacement_colour = 0;
    std::uint32_t first_icon_colour = 0;
    int shots = 0;
    std::filesystem::path output_dir;
    std::unique_ptr<ChildProcess> mover;
    int stage = 0;
    int ticks = 0;
    std::vector<std::string> heard;
    HResult result = E_UNEXPECTED;
    DWORD effect = 99;
};
OutgoingDrag* g_outgoing = nullptr;

LResult testWindowProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    if (message == WM_LBUTTONDOWN && g_outgoing) g_outgoing->start(hwnd);
    if (message == WM_TIMER && wparam == OutgoingDrag::kStepTimer && g_outgoing) g_outgoing->step();
    if (message == kTrayCallback) g_tray_callbacks.emplace_back(wparam, lparam);
    if (message == WM_COMMAND || message == WM_CLOSE) g_frame_messages.emplace_back(message, wparam);
    if (message == WM_TIMER && wparam == kMenuTimer && g_on_menu_timer) g_on_menu_timer();
    if (message == WM_CLIPBOARDUPDATE) ++g_clipboard_updates;
    return system().defWindowProc(hwnd, message, wparam, lparam);
}

// A window whose Left key enables its child, and what that child heard of the first button.
Hwnd g_enabled_by_left_key;
std::vector<UINT> g_enabled_child_heard;
LResult leftKeyEnablesProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    if (message == WM_KEYDOWN && wparam == VK_LEFT && g_enabled_by_left_key) system().enableWindow(g_enabled_by_left_key, true);
    if ((message == WM_LBUTTONDOWN || message == WM_LBUTTONUP) && hwnd == g_enabled_by_left_key)
        g_enabled_child_heard.push_back(message);
    return system().defWindowProc(hwnd, message, wparam, lparam);
}

// A drop target that takes copies of file lists and notes what it heard, for the X drags.
class FileDropTarget : public DropTarget {
public:
    HResult dragEnter(const std::shared_ptr<DataObject>& data, DWORD keys, Point, DWORD& effect) override {
        entered_keys = keys;
        core::Bytes block;
        own_format_block.clear();
        data->getData(Clipboard::registerFormat(L"VelmarDropFiles"), own_format_block);
        effect &= data->queryGetData(CF_HDROP) == S_OK ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        heard.push_back("enter");
        return S_OK;
    }
    HResult dragOver(DWORD, Point, DWORD& effect) override {
        if (heard.back() != "over") heard.push_back("over");
        effect &= DROPEFFECT_COPY;
        return S_OK;
    }
    HResult dragLeave() override {
        heard.push_back("leave");
        return S_OK;
    }
    HResult drop(const std::shared_ptr<DataObject>& data, DWORD keys, Point point, DWORD& effect) override {
        heard.push_back("drop");
        dropped_keys = keys;
        dropped_at = point;
        core::Bytes block;
        if (data->getData(CF_HDROP, block) == S_OK) {
            if (auto files = readDropFiles(block)) paths = files->paths;
        }
        effect &= DROPEFFECT_COPY;
        return S_OK;
    }

    std::vector<std::string> heard;
    DWORD entered_keys = 0;
    DWORD dropped_keys = 0;
    Point dropped_at;
    core::Bytes own_format_block;
    std::vector<std::wstring> paths;
};

class HostOnX : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_X_SERVER();
        for (const char* tool : {"xdotool", "xclip", "import"}) {
            if (findOnPath(tool).empty()) GTEST_SKIP() << tool << " is not installed (scripts/deps.sh installs it)";
        }
        g_tray_callbacks.clear();
        g_clipboard_updates = 0;
        auto ui = WindowSystem::create({});
        ASSERT_TRUE(ui);
        ui_ = std::move(*ui);
        initCommonControls();
        ui_->registerClass(WindowClass{L"HostTestWindow", &testWindowProc, 0, 0});
        Host::Options options;
        options.display = tests::XServer::shared().display();
        options.drives_dir = drivesDir();
        auto host = Host::create(*ui_, options);
        ASSERT_TRUE(host) << host.error().message();
        host_ = std::move(*host);
    }
    void TearDown() override {
        host_.reset();
        ui_.reset();
    }

    // Runs the model's messages (the host pumps from its timer among them) until done() holds.
    bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10)) {
        return tests::runModelAndHostUntil(*ui_, *host_, done, limit);
    }
    // Runs a program against the display while the model and the host keep running; its output
    // goes to a file of its own per run.
    std::optional<int> runProgram(const std::string& name, const std::vector<std::string>& args) {
        last_output_ = dir_.path() / (name + std::to_string(++runs_) + ".txt");
        ChildProcess child(findOnPath(name), args, {tests::XServer::shared().env()}, last_output_);
        std::optional<int> code;
        runUntil([&] { return (code = child.waitFor(std::chrono::milliseconds(0))).has_value(); });
        return code;
    }
    std::string output() const { return tests::readText(last_output_); }
    // The host takes the selection for the model's text at a pump, which a sanitized GTK may reach
    // only seconds later; until then X has the last owner's text, or none, to give.
    bool xClipboardReads(const std::string& expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline)
            if (runProgram("xclip", {"-o", "-selection", "clipboard"}) == 0 && output() == expected) return true;
        return false;
    }
    // The host takes X's selection at its next pump: until then X answers for the clipboard's
    // previous owner. True once X lists the target; output() then holds the list.
    bool xClipboardOffers(const std::string& target) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline)
            if (runProgram("xclip", {"-o", "-selection", "clipboard", "-t", "TARGETS"}) == 0 &&
                output().find(target + "\n") != std::string::npos)
                return true;
        return false;
    }
    // The host's drive folder and the URI of the drive Z:'s folder in it (the temporary folder's
    // name needs no escapes).
    std::filesystem::path drivesDir() const { return dir_.path() / "drives"; }
    std::string driveZUri() const { return "file://" + (drivesDir() / "Z").string(); }
    std::optional<tests::Picture> screenshot() {
        const auto path = dir_.path() / "screen.png";
        if (runProgram("import", {"-window", "root", path.string()}) != 0) return std::nullopt;
        return tests::readPng(path);
    }
    // Presses on the model's window at (560, 350), which starts the model's drag; the drag's timer
    // moves to its point and releases there (or presses Escape). Back once the drag loop has ended.
    void dragFromTheModel(OutgoingDrag& drag) {
        drag.host = host_.get();
        drag.output_dir = dir_.path();
        g_outgoing = &drag;
        ASSERT_EQ(runProgram("xdotool", {"mousemove", "560", "350", "mousedown", "1"}), 0) << output();
        EXPECT_TRUE(runUntil([&] { return drag.result != E_UNEXPECTED; }));
        g_outgoing = nullptr;
    }
    Hwnd shownWindow(int x, int y, int cx, int cy) {
        const Hwnd hwnd = ui_->createWindowEx(0, L"HostTestWindow", L"Host test", WS_POPUP | WS_VISIBLE, x, y, cx, cy, {}, 0);
        EXPECT_TRUE(runUntil([&] { return host_->xWindowOf(hwnd) != 0; }));
        return hwnd;
    }

    tests::TempDir dir_;
    std::filesystem::path last_output_;
    int runs_ = 0;
    std::unique_ptr<WindowSystem> ui_;
    std::unique_ptr<Host> host_;
};

TEST_F(HostOnX, TextCopiedInTheModelIsPastedByXAndTheReverse) {
    Clipboard::setText(L"Gr\u00FC\u00DFe from the model");
    EXPECT_TRUE(xClipboardReads("Gr\xC3\xBC\xC3\x9F" "e from the model")) << output();

    const auto file = dir_.path() / "copied.txt";
    std::ofstream(file) << "Text from X \xED\x95\x9C\xEA\xB8\x80";
    // xclip keeps offering the text from a background process until another program takes over.
    ASSERT_EQ(runProgram("xclip", {"-selection", "clipboard", "-i", file.string()}), 0) << output();
    EXPECT_TRUE(runUntil([] { return Clipboard::text() == std::optional<std::wstring>(L"Text from X \uD55C\uAE00"); }));
    Clipboard::setText(L"back to the model");
    EXPECT_TRUE(xClipboardReads("back to the model")) << output();
}

TEST_F(HostOnX, RegisteredFormatsAndFileListsAreTheirOwnTargetsBothWays) {
    const UINT own = Clipboard::registerFormat(L"VelmarDropFiles");
    const core::Bytes own_bytes{0x14, 0, 0, 0, 0xFF, 'v', 0, 0, 7};
    ASSERT_TRUE(Clipboard::open({}));
    Clipboard::empty();
    Clipboard::setData(own, own_bytes);
    Clipboard::setData(CF_HDROP, writeDropFiles(DropFiles{{}, false, {L"C:\\tmp\\a b.txt", L"Z:\\docs\\r\u00E9sum\u00E9.txt"}}));
    Clipboard::close();
    ASSERT_TRUE(xClipboardOffers("VelmarDropFiles")) << output();
    EXPECT_EQ(output().find("UTF8_STRING"), std::string::npos) << "the model holds no text";
    ASSERT_EQ(runProgram("xclip", {"-o", "-selection", "clipboard", "-t", "VelmarDropFiles"}), 0) << output();
    EXPECT_EQ(output(), std::string(own_bytes.begin(), own_bytes.end()));
    ASSERT_EQ(runProgram("xclip", {"-o", "-selection", "clipboard", "-t", "text/uri-list"}), 0) << output();
    EXPECT_EQ(output(), "file:///tmp/a%20b.txt\r\n" + driveZUri() + "/docs/r%C3%A9sum%C3%A9.txt\r\n");

    const Hwnd listener = ui_->createWindowEx(0, L"HostTestWindow", L"", WS_POPUP, 0, 0, 1, 1, {}, 0);
    ASSERT_TRUE(Clipboard::addListener(listener));
    const auto file = dir_.path() / "own.bin";
    const core::Bytes from_x{1, 0, 2, 0xFE};
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(from_x.data()), 4);
    ASSERT_EQ(runProgram("xclip", {"-selection", "clipboard", "-t", "VelmarDropFiles", "-i", file.string()}), 0) << output();
    const auto modelHolds = [&](UINT format) -> std::optional<core::Bytes> {
        if (!Clipboard::open({})) return std::nullopt;
        auto block = Clipboard::data(format);
        Clipboard::close();
        return block;
    };
    EXPECT_TRUE(runUntil([&] { return modelHolds(own) == std::optional<core::Bytes>(from_x); }));
    EXPECT_FALSE(Clipboard::isFormatAvailable(CF_HDROP)) << "another owner's clipboard replaces the model's";
    EXPECT_TRUE(runUntil([] { return g_clipboard_updates > 0; })) << "listeners hear X's change";

    std::ofstream(file, std::ios::binary) << "# a comment\r\nfile:///srv/x%20y\r\n" << driveZUri() << "/docs/r%C3%A9sum%C3%A9.txt\r\n";
    ASSERT_EQ(runProgram("xclip", {"-selection", "clipboard", "-t", "text/uri-list", "-i", file.string()}), 0) << output();
    std::optional<core::Bytes> files;
    EXPECT_TRUE(runUntil([&] { return (files = modelHolds(CF_HDROP)).has_value(); }, std::chrono::seconds(30)));
    if (files) {
        auto read = readDropFiles(*files);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->paths, (std::vector<std::wstring>{L"C:\\srv\\x y", L"Z:\\docs\\r\u00E9sum\u00E9.txt"}));
    }
    // A list with one URI no Windows path names is not carried at all: X's new owner leaves the
    // model's clipboard empty.
    const DWORD before_refused = Clipboard::sequenceNumber();
    std::ofstream(file, std::ios::binary) << "file:///srv/ok\r\nhttp://example.com/z\r\nfile:///srv/a%zz\r\n";
    ASSERT_EQ(runProgram("xclip", {"-selection", "clipboard", "-t", "text/uri-list", "-i", file.string()}), 0) << output();
    EXPECT_TRUE(runUntil([&] { return Clipboard::sequenceNumber() != before_refused && !Clipboard::isFormatAvailable(CF_HDROP); },
                         std::chrono::seconds(30)));
    // The model's own clipboard change, made after X's, goes back out.
    Clipboard::setText(L"text again");
    EXPECT_TRUE(xClipboardReads("text again")) << output();
}

TEST_F(HostOnX, FilesDraggedFromAnotherXProgramReachTheModelsDropTarget) {
    Clipboard::registerFormat(L"VelmarDropFiles");
    const Hwnd top = shownWindow(500, 300, 240, 160);
    const Hwnd child = ui_->createWindowEx(0, L"HostTestWindow", L"", WS_CHILD | WS_VISIBLE, 20, 20, 100, 60, top, 1);
    auto target = std::make_shared<FileDropTarget>();
    ASSERT_EQ(registerDragDrop(top, target), S_OK);

    const auto peer_output = dir_.path() / "peer.txt";
    const std::string uris = "file:///tmp/dragged%20file.txt\r\n" + driveZUri() + "/in%20Z.txt";
    ChildProcess peer(tests::builtProgram("velmar_ui_x_drag_peer"), {"source", "100", "100", uris},
                      {tests::XServer::shared().env()}, peer_output);
    ASSERT_TRUE(runUntil([&] { return tests::readText(peer_output).find("mapped") != std::string::npos; },
                         tests::kBuiltProgramLimit))
        << tests::readText(peer_output);
    // Press on the peer's window and move past the drag threshold, then over the model's child
    // window: the source's drag reaches the host window and the target of the child's parent.
    ASSERT_EQ(runProgram("xdotool", {"mousemove", "150", "130", "mousedown", "1", "mousemove", "170", "140", "mousemove",
                                     "190", "150", "mousemove", "560", "350"}),
              0)
        << output();
    EXPECT_TRUE(runUntil([&] { return !target->heard.empty(); })) << tests::readText(peer_output);
    ASSERT_EQ(runProgram("xdotool", {"mousemove", "565", "355"}), 0) << output();
    EXPECT_TRUE(runUntil([&] { return target->heard.back() == "over"; })) << tests::readText(peer_output);
    ASSERT_EQ(runProgram("xdotool", {"mouseup", "1"}), 0) << output();
    EXPECT_TRUE(runUntil([&] { return target->heard.back() == "drop"; })) << tests::readText(peer_output);
    EXPECT_TRUE(
        runUntil([&] { return peer.waitFor(std::chrono::milliseconds(0)).has_value(); }, tests::kBuiltProgramLimit));

    EXPECT_EQ(target->heard, (std::vector<std::string>{"enter", "over", "drop"}));
    EXPECT_EQ(target->entered_keys, MK_LBUTTON) << "the X source's button is held";
    EXPECT_EQ(target->dropped_keys, 0u);
    EXPECT_EQ(target->dropped_at, (Point{565, 355}));
    EXPECT_EQ(target->paths, (std::vector<std::wstring>{L"C:\\tmp\\dragged file.txt", L"Z:\\in Z.txt"}));
    EXPECT_EQ(target->own_format_block, (core::Bytes{'v', 0, 'd', 'f'})) << "a registered format is its own target";
    EXPECT_NE(tests::readText(peer_output).find("end copy"), std::string::npos) << tests::readText(peer_output);
    (void)child;
}

// The drag starts from the pressed window, or, where that window hides before its drag (as the
// drag source of a peer's drag does with its 1 x 1 window), from no window at all.
TEST_F(HostOnX, AModelDragBecomesAnXDragThatAnotherProgramDrops) {
    struct Case {
        const char* name;
        Rect pressed;  // the window under (560, 350)
        bool hidden;
    };
    for (const Case& c : {Case{"shown window", {500, 300, 740, 460}, false}, Case{"hidden 1 x 1 window", {560, 350, 561, 351}, true}}) {
        SCOPED_TRACE(c.name);
        const Hwnd pressed = shownWindow(c.pressed.left, c.pressed.top, c.pressed.width(), c.pressed.height());
        const auto peer_output = dir_.path() / (std::string("peer-") + (c.hidden ? "hidden" : "shown") + ".txt");
        ChildProcess peer(tests::builtProgram("velmar_ui_x_drag_peer"), {"target", "100", "100"}, {tests::XServer::shared().env()},
                          peer_output);
        ASSERT_TRUE(runUntil([&] { return tests::readText(peer_output).find("mapped") != std::string::npos; },
                             tests::kBuiltProgramLimit))
            << tests::readText(peer_output);
        OutgoingDrag drag;
        drag.over = Point{150, 130};
        drag.hide_source = c.hidden;
        ASSERT_NO_FATAL_FAILURE(dragFromTheModel(drag));

        EXPECT_EQ(drag.result, DRAGDROP_S_DROP) << "stage " << drag.stage;
        EXPECT_EQ(drag.effect, DROPEFFECT_COPY);
        ASSERT_FALSE(drag.heard.empty());
        EXPECT_EQ(drag.heard.back(), "0") << "the source heard the release";
        EXPECT_TRUE(
            runUntil([&] { return peer.waitFor(std::chrono::milliseconds(0)).has_value(); }, tests::kBuiltProgramLimit));
        EXPECT_NE(tests::readText(peer_output).find("drop file:///tmp/out%20file.txt  " + driveZUri() + "/shared/b.txt"),
                  std::string::npos)
            << tests::readText(peer_output);
        EXPECT_FALSE(host_->dragEffect());
        ui_->destroyWindow(pressed);
    }
}

TEST_F(HostOnX, AModelDragDroppedOnAnotherHostWindowReachesItsTargetThroughX) {
    shownWindow(500, 300, 240, 160);
    const Hwnd other = shownWindow(100, 450, 200, 120);
    auto target = std::make_shared<FileDropTarget>();
    ASSERT_EQ(registerDragDrop(other, target), S_OK);
    OutgoingDrag drag;
    drag.over = Point{150, 500};
    ASSERT_NO_FATAL_FAILURE(dragFromTheModel(drag));

    EXPECT_EQ(drag.result, DRAGDROP_S_DROP) << "stage " << drag.stage;
    EXPECT_EQ(drag.effect, DROPEFFECT_COPY);
    EXPECT_EQ(target->heard, (std::vector<std::string>{"enter", "over", "drop"}));
    EXPECT_EQ(target->paths, kOutgoingFiles);
    EXPECT_EQ(target->own_format_block, (core::Bytes{1, 2}));
    // Where the last move or the one before it: X sends the drop without waiting for a move's answer.
    EXPECT_TRUE((Rect{100, 450, 300, 570}).contains(target->dropped_at));
}

TEST_F(HostOnX, EscapeDuringTheXDragCancelsTheModelDrag) {
    shownWindow(500, 300, 240, 160);
    const Hwnd other = shownWindow(100, 450, 200, 120);
    auto target = std::make_shared<FileDropTarget>();
    ASSERT_EQ(registerDragDrop(other, target), S_OK);
    OutgoingDrag drag;
    drag.over = Point{150, 500};
    drag.escape = true;
    ASSERT_NO_FATAL_FAILURE(dragFromTheModel(drag));
    ASSERT_EQ(runProgram("xdotool", {"mouseup", "1"}), 0) << output();

    EXPECT_EQ(drag.result, DRAGDROP_S_CANCEL) << "stage " << drag.stage;
    EXPECT_EQ(drag.effect, DROPEFFECT_NONE);
    ASSERT_FALSE(drag.heard.empty());
    EXPECT_EQ(drag.heard.back().rfind("escape", 0), 0u) << drag.heard.back();
    EXPECT_TRUE(runUntil([&] { return !target->heard.empty() && target->heard.back() == "leave"; }));
    EXPECT_EQ(target->heard.front(), "enter");
}

TEST_F(HostOnX, TheDragImageOnTheDataObjectIsTheXDragsIcon) {
    shownWindow(500, 300, 240, 160);
    OutgoingDrag drag;
    drag.over = Point{200, 200};
    // 40 x 40, opaque, the cursor 10 pixels in from the top left; B, G, R, A words.
    ShDragImage picture{{40, 40}, {10, 10}, 0, {}};
    for (int i = 0; i < 40 * 40; ++i) picture.pixels.insert(picture.pixels.end(), {0x88, 0xCC, 0x00, 0xFF});
    drag.picture = picture;
    drag.expected_colour = 0x00CC88;
    ASSERT_NO_FATAL_FAILURE(dragFromTheModel(drag));
    ASSERT_EQ(runProgram("xdotool", {"mouseup", "1"}), 0) << output();

    EXPECT_EQ(drag.result, DRAGDROP_S_CANCEL) << "stage " << drag.stage;
    // The pointer stands at (210, 210) after the drag's second move; the picture's top left lies
    // 10 pixels up and left of it.
    EXPECT_EQ(drag.icon_colour, 0x00CC88u) << std::hex << drag.icon_colour;
}

TEST_F(HostOnX, TheXDragsIconFollowsAPictureReplacedWhileTheDragRuns) {
    shownWindow(500, 300, 240, 160);
    OutgoingDrag drag;
    drag.over = Point{200, 200};
    // 40 x 40, opaque, the cursor 10 pixels in from the top left; B, G, R, A words.
    const auto opaque = [](std::array<std::uint8_t, 4> pixel) {
        ShDragImage picture{{40, 40}, {10, 10}, 0, {}};
        for (int i = 0; i < 40 * 40; ++i) picture.pixels.insert(picture.pixels.end(), pixel.begin(), pixel.end());
        return picture;
    };
    drag.picture = opaque({0x88, 0xCC, 0x00, 0xFF});
    drag.expected_colour = 0x00CC88;
    drag.replacement = opaque({0x00, 0x44, 0xCC, 0xFF});
    drag.replacement_colour = 0xCC4400;
    ASSERT_NO_FATAL_FAILURE(dragFromTheModel(drag));
    ASSERT_EQ(runProgram("xdotool", {"mouseup", "1"}), 0) << output();

    EXPECT_EQ(drag.result, DRAGDROP_S_CANCEL) << "stage " << drag.stage;
    EXPECT_EQ(drag.first_icon_colour, 0x00CC88u) << std::hex << drag.first_icon_colour;
    EXPECT_EQ(drag.icon_colour, 0xCC4400u) << std::hex << drag.icon_colour;
}

TEST_F(HostOnX, SdlDrawsOnTheNativeChildWindowOfAModelWindow) {
    const Hwnd top = shownWindow(40, 40, 320, 240);
    const Hwnd child = ui_->createWindowEx(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 20, 30, 200, 100, top, 1);
    auto xid = host_->nativeSurface(child);
    ASSERT_TRUE(xid) << xid.error().message();
    EXPECT_EQ(host_->nativeSurface(child).value(), *xid);

    {
#if defined(VELMAR_ADDRESS_SANITIZER)
        // SDL's D-Bus connection lives as long as the process; the leak checker would report it.
        __lsan::ScopedDisabler process_long;
#endif
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    SDL_Window* window = SDL_CreateWindowFrom(reinterpret_cast<void*>(static_cast<std::uintptr_t>(*xid)));
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    // Four quadrants of a test pattern.
    const struct {
        SDL_Rect rect;
        std::uint32_t rgb;
    } quadrants[] = {
        {{0, 0, 100, 50}, 0xFF0000}, {{100, 0, 100, 50}, 0x00FF00},
        {{0, 50, 100, 50}, 0x0000FF}, {{100, 50, 100, 50}, 0xFFFF00},
    };
    const Rect on_screen = ui_->getWindowRect(child);
    bool shown = runUntil(
        [&] {
            for (const auto& q : quadrants) {
                SDL_SetRenderDrawColor(renderer, (q.rgb >> 16) & 0xFF, (q.rgb >> 8) & 0xFF, q.rgb & 0xFF, 255);
                SDL_RenderFillRect(renderer, &q.rect);
            }
            SDL_RenderPresent(renderer);
            const auto screen = screenshot();
            if (!screen) return false;
            for (const auto& q : quadrants) {
                const int x = on_screen.left + q.rect.x + q.rect.w / 2;
                const int y = on_screen.top + q.rect.y + q.rect.h / 2;
                if (screen->at(x, y) != q.rgb) return false;
            }
            return true;
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(shown) << "the test pattern is not on the screen at the child window";
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    host_->releaseNativeSurface(child);
}

TEST_F(HostOnX, TrayIconWithoutATrayHostIsAPreviewWindowThatTakesClicks) {
    const Hwnd owner = ui_->createWindowEx(0, L"HostTestWindow", L"Tray owner", WS_POPUP, 0, 0, 1, 1, {}, 0);
    NotifyIconData icon;
    icon.hWnd = owner;
    icon.uID = 7;
    icon.uFlags = NIF_MESSAGE | NIF_TIP;
    icon.uCallbackMessage = kTrayCallback;
    icon.szTip = L"Tray test";
    ASSERT_TRUE(shellNotifyIcon(NIM_ADD, icon));
    std::optional<Rect> place;
    ASSERT_TRUE(runUntil([&] { return (place = host_->trayIconRect(owner, 7)).has_value(); }));
    EXPECT_FALSE(host_->trayHostPresent());
    const Rect work = ui_->monitors().front().work;
    EXPECT_TRUE(place->right <= work.right && place->bottom <= work.bottom && place->left > work.right - 100);

    const std::string x = std::to_string((place->left + place->right) / 2);
    const std::string y = std::to_string((place->top + place->bottom) / 2);
    ASSERT_EQ(runProgram("xdotool", {"mousemove", x, y, "click", "1"}), 0) << output();
    const std::vector<std::pair<WParam, LParam>> expected{{7, WM_LBUTTONDOWN}, {7, WM_LBUTTONUP}};
    EXPECT_TRUE(runUntil([&] { return g_tray_callbacks == expected; }));

    // A double click comes in the shell's order: down, up, double click, up. It starts well
    // after the double-click time of the click before, or the two would make a double click.
    g_tray_callbacks.clear();
    ASSERT_EQ(runProgram("xdotool", {"sleep", "0.6", "click", "--repeat", "2", "--delay", "40", "1"}), 0) << output();
    const std::vector<std::pair<WParam, LParam>> twice{
        {7, WM_LBUTTONDOWN}, {7, WM_LBUTTONUP}, {7, WM_LBUTTONDBLCLK}, {7, WM_LBUTTONUP}};
    EXPECT_TRUE(runUntil([&] { return g_tray_callbacks.size() >= twice.size(); }));
    EXPECT_EQ(g_tray_callbacks, twice);

    ASSERT_TRUE(shellNotifyIcon(NIM_DELETE, icon));
    EXPECT_TRUE(runUntil([&] { return !host_->trayIconRect(owner, 7); }));
}

// A captioned window's menu bar and close box on the screen: a press on a menu-bar item opens the
// item's menu below it, whose item clicked comes to the window as WM_COMMAND; the release of the
// press leaves the menu open. The close box sends WM_CLOSE.
TEST_F(HostOnX, MenuBarItemOpensItsMenuAndTheCloseBoxClosesTheWindow) {
    g_frame_messages.clear();
    const Hwnd top = ui_->createWindowEx(0, L"HostTestWindow", L"Menu bar test", WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 100, 100,
                                         400, 300, {}, 0);
    const HMenu file = createPopupMenu();
    appendMenu(file, MF_STRING, 101, L"&Open");
    appendMenu(file, MF_STRING, 102, L"&Close");
    const HMenu bar = createMenu();
    appendMenu(bar, MF_STRING, 103, L"&Now");
    appendMenu(bar, MF_POPUP, file, L"&File");
    ASSERT_TRUE(setMenu(top, bar));
    ASSERT_TRUE(runUntil([&] { return host_->xWindowOf(top) != 0; }));
    const unsigned dpi = ui_->getDpiForWindow(top);
    const Rect window = ui_->getWindowRect(top);
    const auto menu_bar = menuBarRect(top);
    ASSERT_TRUE(menu_bar);
    const auto items = menuBarItemRects(bar, dpi);
    ASSERT_EQ(items.size(), 2u);
    auto centre = [](const Rect& r, int dx, int dy) {
        return std::vector<std::string>{"mousemove", std::to_string(dx + (r.left + r.right) / 2), std::to_string(dy + (r.top + r.bottom) / 2),
                                        "click", "1"};
    };
    const int bar_x = window.left + menu_bar->left, bar_y = window.top + menu_bar->top;

    // An item without a menu is a command at once.
    ASSERT_EQ(runProgram("xdotool", centre(items[0], bar_x, bar_y)), 0) << output();
    EXPECT_TRUE(runUntil([&] { return g_frame_messages.size() == 1; }));
    // The menu's loop runs inside the model's: the window's timer, which that loop runs, clicks
    // the menu's second item once the menu shows.
    std::optional<Rect> popup;
    std::unique_ptr<ChildProcess> chooser;
    g_on_menu_timer = [&] {
        if (chooser || !(popup = host_->popupMenuRect())) return;
        chooser = std::make_unique<ChildProcess>(findOnPath("xdotool"), centre(popupMenuItemRects(file, dpi).at(1), popup->left, popup->top),
                                                 std::vector<std::string>{tests::XServer::shared().env()}, dir_.path() / "chooser.txt");
    };
    ui_->setTimer(top, kMenuTimer, 20);
    ASSERT_EQ(runProgram("xdotool", centre(items[1], bar_x, bar_y)), 0) << output();
    EXPECT_TRUE(runUntil([&] { return g_frame_messages.size() >= 2; }));
    ui_->killTimer(top, kMenuTimer);
    g_on_menu_timer = nullptr;
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->left, bar_x + items[1].left);
    EXPECT_EQ(popup->top, bar_y + items[1].bottom);
    const std::vector<std::pair<UINT, WParam>> commands{{WM_COMMAND, 103}, {WM_COMMAND, 102}};
    EXPECT_EQ(g_frame_messages, commands);

    const auto box = captionCloseBox(top);
    ASSERT_TRUE(box);
    EXPECT_LE(box->bottom, menu_bar->top) << "in the caption, above the menu bar";
    ASSERT_EQ(runProgram("xdotool", centre(*box, window.left, window.top)), 0) << output();
    EXPECT_TRUE(runUntil([&] { return !ui_->isWindow(top); }));
    ASSERT_FALSE(g_frame_messages.empty());
    EXPECT_EQ(g_frame_messages.back(), (std::pair<UINT, WParam>{WM_CLOSE, 0}));
}

// A system tray host as small as the freedesktop protocol allows: it owns the tray selection,
// announces itself, and embeds each icon that asks to dock into a window of its own.
class FakeTrayHost {
public:
    explicit FakeTrayHost(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        const Window root = DefaultRootWindow(display_);
        manager_ = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
        const Atom selection = XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False);
        XSetSelectionOwner(display_, selection, manager_, CurrentTime);
        XEvent announce{};
        announce.xclient.type = ClientMessage;
        announce.xclient.window = root;
        announce.xclient.message_type = XInternAtom(display_, "MANAGER", False);
        announce.xclient.format = 32;
        announce.xclient.data.l[0] = CurrentTime;
        announce.xclient.data.l[1] = static_cast<long>(selection);
        announce.xclient.data.l[2] = static_cast<long>(manager_);
        XSendEvent(display_, root, False, StructureNotifyMask, &announce);
        XFlush(display_);
    }
    ~FakeTrayHost() { XCloseDisplay(display_); }  // the selection goes with the manager window
    FakeTrayHost(const FakeTrayHost&) = delete;
    FakeTrayHost& operator=(const FakeTrayHost&) = delete;

    // Handles dock requests; true once an icon sits in its slot at `slot`.
    bool docked(const Rect& slot) {
        const Atom opcode = XInternAtom(display_, "_NET_SYSTEM_TRAY_OPCODE", False);
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != ClientMessage || event.xclient.message_type != opcode || event.xclient.data.l[1] != 0) continue;
            const auto icon = static_cast<Window>(event.xclient.data.l[2]);
            const Window slot_window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), slot.left, slot.top,
                                                           static_cast<unsigned>(slot.width()),
                                                           static_cast<unsigned>(slot.height()), 0, 0, 0);
            XMapWindow(display_, slot_window);
            XReparentWindow(display_, icon, slot_window, 0, 0);
            XResizeWindow(display_, icon, static_cast<unsigned>(slot.width()), static_cast<unsigned>(slot.height()));
            XMapWindow(display_, icon);
            XFlush(display_);
            docked_ = true;
        }
        return docked_;
    }

private:
    Display* display_;
    Window manager_ = 0;
    bool docked_ = false;
};

TEST_F(HostOnX, TrayIconGoesIntoTheSystemTrayWhenTheDisplayHasOne) {
    FakeTrayHost tray(tests::XServer::shared().display());
    ASSERT_TRUE(runUntil([&] { return host_->trayHostPresent(); }));
    const Hwnd owner = ui_->createWindowEx(0, L"HostTestWindow", L"Tray owner", WS_POPUP, 0, 0, 1, 1, {}, 0);
    NotifyIconData icon;
    icon.hWnd = owner;
    icon.uID = 3;
    icon.uFlags = NIF_MESSAGE | NIF_TIP;
    icon.uCallbackMessage = kTrayCallback;
    icon.uVersion = NOTIFYICON_VERSION_4;
    icon.szTip = L"In the tray";
    ASSERT_TRUE(shellNotifyIcon(NIM_ADD, icon));
    ASSERT_TRUE(shellNotifyIcon(NIM_SETVERSION, icon));
    const Rect slot{600, 20, 624, 44};
    ASSERT_TRUE(runUntil([&] { return tray.docked(slot); }));
    std::optional<Rect> place;
    ASSERT_TRUE(runUntil([&] { return (place = host_->trayIconRect(owner, 3)).has_value() && place->left == slot.left; }));

    ASSERT_EQ(runProgram("xdotool", {"mousemove", "612", "32", "click", "3"}), 0) << output();
    // Version 4: the message in the low word of lParam, the id in its high word; the context
    // menu follows the right button's release.
    const std::vector<UINT> expected{WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU};
    std::vector<UINT> heard;
    EXPECT_TRUE(runUntil([&] {
        heard.clear();
        for (const auto& [wparam, lparam] : g_tray_callbacks) {
            if (hiWord(static_cast<std::uintptr_t>(lparam)) == 3) heard.push_back(loWord(static_cast<std::uintptr_t>(lparam)));
        }
        return heard == expected;
    })) << g_tray_callbacks.size() << " callbacks";
    ASSERT_TRUE(shellNotifyIcon(NIM_DELETE, icon));
    EXPECT_TRUE(runUntil([&] { return !host_->trayIconRect(owner, 3); }));
}

TEST_F(HostOnX, TheModelsDragImageFollowsTheDragOnTheScreen) {
    const Hwnd top = shownWindow(200, 150, 300, 200);
    const HImageList list = imageListCreate(24, 24);
    ASSERT_EQ(imageListAdd(list, Image{24, 24, std::vector<std::uint32_t>(24 * 24, 0xFFCC0000)}), 0);
    ASSERT_TRUE(imageListBeginDrag(list, 0, 4, 6));
    ASSERT_TRUE(imageListDragEnter(top, 50, 60));
    std::optional<Rect> place;
    ASSERT_TRUE(runUntil([&] { return (place = host_->dragImageRect()).has_value(); }));
    EXPECT_EQ(*place, (Rect{200 + 50 - 4, 150 + 60 - 6, 200 + 50 - 4 + 24, 150 + 60 - 6 + 24}));
    const auto redAt = [&](int x, int y) {
        const auto screen = screenshot();
        return screen && screen->at(x, y) == 0xCC0000;
    };
    EXPECT_TRUE(runUntil([&] { return redAt(place->left + 12, place->top + 12); }));

    ASSERT_TRUE(imageListDragMove(120, 90));
    EXPECT_TRUE(runUntil([&] { return host_->dragImageRect() && host_->dragImageRect()->left == 200 + 120 - 4; }));
    imageListEndDrag();
    EXPECT_TRUE(runUntil([&] { return !host_->dragImageRect(); }));
    imageListDestroy(list);
}

TEST_F(HostOnX, TypedKeysReachTheFocusedEditOfTheActiveWindow) {
    const Hwnd top = shownWindow(100, 100, 300, 120);
    const Hwnd edit = ui_->createWindowEx(0, WC_EDIT, L"", WS_CHILD | WS_VISIBLE, 10, 10, 200, 24, top, 5);
    ui_->setActiveWindow(top);
    ui_->setFocus(edit);
    // Earlier programs on the same X server (SDL among them) may have left the input focus
    // anywhere: give it to the window, as a click would under a window manager.
    const std::string x = std::to_string(150), y = std::to_string(150);
    ASSERT_EQ(runProgram("xdotool", {"mousemove", x, y}), 0) << output();
    ASSERT_EQ(runProgram("xdotool", {"windowfocus", "--sync", std::to_string(host_->xWindowOf(top))}), 0) << output();
    ASSERT_EQ(runProgram("xdotool", {"type", "--delay", "20", "Hi 5!"}), 0) << output();
    EXPECT_TRUE(runUntil([&] { return ui_->getWindowText(edit) == L"Hi 5!"; })) << "typed: " << [&] {
        std::string narrow;
        for (wchar_t c : ui_->getWindowText(edit)) narrow.push_back(static_cast<char>(c));
        return narrow;
    }();
}

// Windows routes input when the thread reads it: a key that enables a control, then a click on
// it, reach the control even when both came before the program read either.
TEST_F(HostOnX, AClickThatCameWithTheKeyEnablingItsControlReachesTheControl) {
    ui_->registerClass(WindowClass{L"HostTestLeftKeyEnables", &leftKeyEnablesProc, 0, 0});
    const Hwnd top = ui_->createWindowEx(0, L"HostTestLeftKeyEnables", L"Left enables", WS_POPUP | WS_VISIBLE, 100, 100, 300, 120, {}, 0);
    ASSERT_TRUE(runUntil([&] { return host_->xWindowOf(top) != 0; }));
    const Hwnd control =
        ui_->createWindowEx(0, L"HostTestLeftKeyEnables", L"", WS_CHILD | WS_VISIBLE | WS_DISABLED, 20, 20, 120, 50, top, 7);
    g_enabled_by_left_key = control;
    g_enabled_child_heard.clear();
    ui_->setActiveWindow(top);
    ui_->setFocus(top);
    ASSERT_EQ(runProgram("xdotool", {"windowfocus", "--sync", std::to_string(host_->xWindowOf(top))}), 0) << output();

    // Neither the model nor the host runs until the key and the click are both on their way.
    const auto batch_output = dir_.path() / "batch.txt";
    ChildProcess batch(findOnPath("xdotool"), {"key", "Left", "mousemove", "180", "145", "click", "1"}, {tests::XServer::shared().env()},
                       batch_output);
    ASSERT_EQ(batch.waitFor(std::chrono::seconds(60)), 0) << tests::readText(batch_output);
    EXPECT_TRUE(runUntil([&] { return g_enabled_child_heard.size() >= 2; })) << g_enabled_child_heard.size() << " button messages";
    EXPECT_EQ(g_enabled_child_heard, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
    g_enabled_by_left_key = {};
}

TEST_F(HostOnX, AnotherProgramTakingTheFocusDeactivatesTheActiveWindowAndThePointerIsTheCursor) {
    const Hwnd top = shownWindow(500, 300, 240, 160);
    ui_->setActiveWindow(top);
    ASSERT_EQ(runProgram("xdotool", {"windowfocus", "--sync", std::to_string(host_->xWindowOf(top))}), 0) << output();
    // A few pumps see the window focused.
    runUntil([] { return false; }, std::chrono::seconds(1));
    ASSERT_EQ(ui_->getActiveWindow(), top);

    const auto peer_output = dir_.path() / "peer.txt";
    ChildProcess peer(tests::builtProgram("velmar_ui_x_drag_peer"), {"target", "100", "100"}, {tests::XServer::shared().env()},
                      peer_output);
    ASSERT_TRUE(runUntil([&] { return tests::readText(peer_output).find("mapped") != std::string::npos; },
                         tests::kBuiltProgramLimit))
        << tests::readText(peer_output);
    ASSERT_EQ(runProgram("xdotool", {"search", "--onlyvisible", "--classname", "velmar_ui_x_drag_peer"}), 0) << output();
    const std::string peer_window = output().substr(0, output().find('\n'));
    ASSERT_EQ(runProgram("xdotool", {"windowfocus", "--sync", peer_window}), 0) << output();
    EXPECT_TRUE(runUntil([&] { return !ui_->getActiveWindow(); })) << "the model's window is still active";

    // Over another program's window, away from every host window.
    ASSERT_EQ(runProgram("xdotool", {"mousemove", "130", "140"}), 0) << output();
    EXPECT_TRUE(runUntil([&] { return ui_->getCursorPos() == Point{130, 140}; }));
    peer.signal(SIGTERM);
}

TEST_F(HostOnX, TheHostPictureIsSentOnlyWhereNoNativeSurfaceCoversTheWindow) {
    constexpr std::uint32_t kFace = 0xF0F0F0;  // the dialog face the renderer fills windows with
    const Hwnd top = shownWindow(40, 40, 320, 240);
    const Hwnd child = ui_->createWindowEx(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 20, 30, 200, 100, top, 1);
    auto xid = host_->nativeSurface(child);
    ASSERT_TRUE(xid) << xid.error().message();
    const Point outside{40 + 10, 40 + 10};
    const Point inside{40 + 20 + 100, 40 + 30 + 50};
    const auto pixelsAre = [&](std::uint32_t at_outside, std::uint32_t at_inside) {
        const auto screen = screenshot();
        return screen && screen->at(outside.x, outside.y) == at_outside && screen->at(inside.x, inside.y) == at_inside;
    };
    // The surface, black until a renderer draws on it, over the window's face.
    ASSERT_TRUE(runUntil([&] { return pixelsAre(kFace, 0x000000); }, std::chrono::seconds(20)));

    // Taken off the display behind the host's back, the surface uncovers what the host drew
    // beneath it: nothing of the window's picture.
    Display* display = XOpenDisplay(tests::XServer::shared().display().c_str());
    ASSERT_NE(display, nullptr);
    XUnmapWindow(display, *xid);
    XSync(display, False);
    XCloseDisplay(display);
    std::uint32_t uncovered = 0;
    ASSERT_TRUE(runUntil(
        [&] {
            const auto screen = screenshot();
            return screen && (uncovered = screen->at(inside.x, inside.y)) != 0x000000;
        },
        std::chrono::seconds(20)));
    EXPECT_NE(uncovered, kFace) << "the window's picture was sent to the display under its native surface";

    // Hidden in the model, the surface covers nothing: the picture is drawn there again.
    ui_->showWindow(child, SW_HIDE);
    EXPECT_TRUE(runUntil([&] { return pixelsAre(kFace, kFace); }, std::chrono::seconds(20)))
        << "the window's picture is not drawn where its surface was hidden";
    host_->releaseNativeSurface(child);
}

TEST_F(HostOnX, LayeredWindowShowsOnlyItsRegionWithoutItsKeyColour) {
    constexpr std::uint32_t kFace = 0xF0F0F0;  // the dialog face the renderer fills windows with
    const Hwnd top = ui_->createWindowEx(WS_EX_LAYERED, L"HostTestWindow", L"Layered", WS_POPUP, 100, 100, 200, 100, {}, 0);
    const Hwnd edit = ui_->createWindowEx(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 10, 10, 60, 30, top, 1);
    ASSERT_TRUE(edit);
    ui_->setWindowRgn(top, std::vector<Rect>{{0, 0, 100, 100}});
    ui_->setLayeredWindowAttributes(top, kFace, 0, LWA_COLORKEY);
    ui_->showWindow(top, SW_SHOW);
    ASSERT_TRUE(runUntil([&] { return host_->xWindowOf(top) != 0; }));
    bool shaped = runUntil(
        [&] {
            const auto screen = screenshot();
            if (!screen) return false;
            return screen->at(140, 125) == 0xFFFFFFu     // the edit: inside the region, not keyed
                   && screen->at(105, 180) != kFace      // the face: keyed out
                   && screen->at(250, 150) != kFace;     // right of the region
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(shaped) << "the X window is not shaped by the model's region and colour key";
}

TEST_F(HostOnX, RichTextTravelsAsHtmlAndRtfBothWays) {
    const UINT html = Clipboard::registerFormat(kHtmlFormatName);
    const UINT rtf = Clipboard::registerFormat(kRichTextFormatName);
    const auto file = dir_.path() / "copied.html";
    std::ofstream(file) << "<b>x</b>";
    ASSERT_EQ(runProgram("xclip", {"-selection", "clipboard", "-t", "text/html", "-i", file.string()}), 0) << output();
    std::optional<core::Bytes> taken;
    EXPECT_TRUE(runUntil([&] {
        if (!Clipboard::isFormatAvailable(html) || !Clipboard::open({})) return false;
        taken = Clipboard::data(html);
        Clipboard::close();
        return true;
    }));
    EXPECT_EQ(taken, htmlFormatBlock("<b>x</b>"));

    const std::string rich = "{\\rtf1 x}";
    ASSERT_TRUE(Clipboard::open({}));
    Clipboard::empty();
    Clipboard::setData(html, htmlFormatBlock("<i>y</i>"));
    Clipboard::setData(rtf, core::Bytes(rich.begin(), rich.end()));
    Clipboard::close();
    ASSERT_TRUE(xClipboardOffers("text/rtf")) << output();
    ASSERT_EQ(runProgram("xclip", {"-o", "-selection", "clipboard", "-t", "text/rtf"}), 0) << output();
    EXPECT_EQ(output(), rich);
    ASSERT_EQ(runProgram("xclip", {"-o", "-selection", "clipboard", "-t", "text/html"}), 0) << output();
    EXPECT_EQ(output(), *htmlOfHtmlFormat(htmlFormatBlock("<i>y</i>")));
}

TEST_F(HostOnX, ACursorPlacedByAProgramMovesThePointerThatXThenMovesOn) {
    ui_->setCursorPos({321, 234});
    EXPECT_TRUE(runUntil([&] {
        return runProgram("xdotool", {"getmouselocation"}) == 0 && output().starts_with("x:321 y:234 ");
    })) << output();
    // The pointer moved by X is followed without moving it back.
    ASSERT_EQ(runProgram("xdotool", {"mousemove", "40", "50"}), 0) << output();
    EXPECT_TRUE(runUntil([&] { return ui_->getCursorPos() == Point{40, 50}; }));
    ASSERT_EQ(runProgram("xdotool", {"getmouselocation"}), 0);
    EXPECT_TRUE(output().starts_with("x:40 y:50 ")) << output();
}

TEST_F(HostOnX, TheModelsCursorShapeIsTheXCursorOverItsWindows) {
    const Hwnd top = shownWindow(200, 200, 240, 160);
    ASSERT_TRUE(top);
    ASSERT_EQ(runProgram("xdotool", {"mousemove", "300", "260"}), 0) << output();
    std::string shown;
    struct Case {
        HCursor shape;
        std::string name;
    };
    for (const Case& c : {Case{IDC_NO, "crossed_circle"}, Case{IDC_ARROW, "left_ptr"}, Case{IDC_NO, "crossed_circle"}}) {
        ui_->setCursor(loadCursor(c.shape));
        EXPECT_TRUE(runUntil([&] { return (shown = tests::shownCursorName()) == c.name; })) << "X shows \"" << shown << "\" for " << c.name;
    }
    // Off the program's windows the display keeps its own pointer.
    ASSERT_EQ(runProgram("xdotool", {"mousemove", "20", "20"}), 0) << output();
    EXPECT_TRUE(runUntil([&] { return (shown = tests::shownCursorName()) != "crossed_circle"; })) << shown;
}

}  // namespace
}  // namespace platform::ui::host

#include "center/core/drag_source_wnd.hpp"

#include "center/core/drag_image_record.hpp"
#include "center/core/file_data_source.hpp"
#include "core/filter_driver_codes.hpp"
#include "platform/sim/virtual_desktop.hpp"
#include "platform/ui/clipboard.hpp"
#include "platform/ui/drop_files.hpp"
#include "platform/ui/key_state.hpp"
#include "tests/center/core/center_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

namespace {

using namespace Velmar::Center;
using namespace platform::ui;
using center_tests::CenterFixture;

constexpr std::uint8_t kSlot = 2;
constexpr Point kStripPoint{300, 200};
constexpr WParam kLeftButtonKey = 0x01;

using Frame = tests::PipeCommandFrame;

core::DragReport reportOf(std::uint8_t flags, std::uint32_t number) {
    core::DragReport report;
    report.slot = kSlot;
    report.flags = flags;
    report.coordinate = 0x4000;
    report.drag_number = number;
    report.cursor = {kStripPoint.x, kStripPoint.y + 7};
    report.strip_point = {kStripPoint.x, kStripPoint.y};
    report.monitor_corner = {1919, 1079};
    return report;
}

core::Bytes joined(const core::DragReport& report, core::ByteView data = {}) {
    const auto bytes = core::serialize(report);
    core::Bytes record(bytes.begin(), bytes.end());
    record.insert(record.end(), data.begin(), data.end());
    return record;
}

// A drag-image record whose every pixel is `pixel` (B, G, R, A).
core::Bytes imageRecord(int width, int height, std::uint32_t kind, std::array<std::uint8_t, 4> pixel = {32, 64, 96, 128},
                        Point offset = {5, 6}) {
    DragImageRecord record{width, height, offset.x, offset.y, 0x00FF00FF, kind, {}};
    for (int i = 0; i < width * height; ++i) record.pixels.insert(record.pixels.end(), pixel.begin(), pixel.end());
    return serialize(record);
}

const core::Bytes kFiles = writeDropFiles({{}, false, {L"Z:\\shared\\a.txt", L"Z:\\shared\\b.txt"}});

// The system's side of injected input: the desktop keeps what was injected, and a click reaches
// the program's thread as the mouse messages of the window under the cursor.
class ClickingDesktop : public platform::Desktop {
public:
    explicit ClickingDesktop(WindowSystem& ui) : ui_(ui) {}

    std::vector<platform::Monitor> monitors() const override { return inner_.monitors(); }
    platform::Rect virtualScreen() const override { return inner_.virtualScreen(); }
    std::optional<platform::Monitor> monitorFromPoint(platform::Point point, Fallback fallback) const override {
        return inner_.monitorFromPoint(point, fallback);
    }
    std::optional<platform::Monitor> monitorFromRect(const platform::Rect& rect, Fallback fallback) const override {
        return inner_.monitorFromRect(rect, fallback);
    }
    platform::Point cursor() const override { return inner_.cursor(); }
    void setCursor(platform::Point point) override { inner_.setCursor(point); }
    void clip(std::optional<platform::Rect> rect) override { inner_.clip(rect); }
    platform::Rect clipRect() const override { return inner_.clipRect(); }
    std::uint32_t sendInput(std::span<const platform::Input> inputs) override {
        for (const auto& input : inputs) {
            const auto* mouse = std::get_if<platform::MouseInput>(&input);
            if (mouse == nullptr) continue;
            if (mouse->flags & platform::MouseInput::MOUSEEVENTF_RIGHTDOWN) buttons_ |= MK_RBUTTON;
            if (mouse->flags & platform::MouseInput::MOUSEEVENTF_RIGHTUP) buttons_ &= ~MK_RBUTTON;
            ui_.postMessage(target, (mouse->flags & platform::MouseInput::MOUSEEVENTF_RIGHTDOWN) ? WM_RBUTTONDOWN : WM_RBUTTONUP,
                            buttons_, 0);
        }
        return inner_.sendInput(inputs);
    }
    bool keyDown(std::uint8_t vk) const override { return inner_.keyDown(vk); }
    bool toggled(std::uint8_t vk) const override { return inner_.toggled(vk); }
    std::string inputDesktopName() const override { return inner_.inputDesktopName(); }
    bool hasDigitizer() const override { return inner_.hasDigitizer(); }

    std::vector<platform::sim::VirtualDesktop::InjectedEvent> injected() const { return inner_.injected(); }
    Hwnd target;

private:
    WindowSystem& ui_;
    platform::sim::VirtualDesktop inner_;
    WParam buttons_ = MK_LBUTTON;
};

// What a window under the drag's start reads of the data object when the drag enters it.
class ReadingTarget : public DropTarget {
public:
    HResult dragEnter(const std::shared_ptr<DataObject>& data, DWORD, Point, DWORD& effect) override {
        entered = data;
        core::Bytes block;
        files_while_held = data->getData(CF_HDROP, block) == S_OK;
        data->getData(Clipboard::registerFormat(L"VelmarDropFiles"), own_format);
        data->getData(Clipboard::registerFormat(kDragImageBitsFormat), image_bits);
        effect &= DROPEFFECT_COPY;
        return S_OK;
    }
    HResult dragOver(DWORD, Point, DWORD& effect) override {
        effect &= DROPEFFECT_COPY;
        return S_OK;
    }
    HResult dragLeave() override { return S_OK; }
    HResult drop(const std::shared_ptr<DataObject>&, DWORD, Point, DWORD& effect) override {
        effect &= DROPEFFECT_COPY;
        return S_OK;
    }

    std::shared_ptr<DataObject> entered;
    bool files_while_held = true;
    core::Bytes own_format;
    core::Bytes image_bits;
};

class DragSourceTest : public CenterFixture {
protected:
    void SetUp() override {
        auto desktop = std::make_shared<ClickingDesktop>(windows());
        clicks_ = desktop.get();
        desktop_ = desktop;
        createWindow();
        acceptLink();
        answerHello(0);
        window_->CreateDragWindows();
        source_ = window_->dragSource();
        ASSERT_NE(source_, nullptr);
        clicks_->target = source_->m_hWnd;
        setKeyPressed(kLeftButtonKey, true);
    }
    void TearDown() override { setKeyPressed(kLeftButtonKey, false); }

    // The next drag command the engine program reads (other commands are passed over).
    Frame nextDragCommand() {
        return tests::readPipeCommandIn(*engine_end_, core::PipeCommand::PIPE_CMD_DRAG_POSITION, core::PipeCommand::PIPE_CMD_DROP_EFFECT);
    }
    static Frame position(const core::DragReport& report) { return {core::PipeCommand::PIPE_CMD_DRAG_POSITION, 0, joined(report)}; }
    static Frame dropEffect(std::uint8_t dropped) { return {core::PipeCommand::PIPE_CMD_DROP_EFFECT, kSlot, {dropped}}; }
    static Frame dragEnd() { return {core::PipeCommand::PIPE_CMD_DRAG_END, 0, {}}; }

    void dragData(const core::Bytes& record) { sendRecord(COPYDATA_DRAG_DATA, record); }
    // Files of drag 7, then the report that arms the window; the engine program hears it armed.
    void arm(std::uint32_t number = 7) {
        dragData(joined(reportOf(core::DragReport::kTranslatePaths, number), kFiles));
        dragData(joined(reportOf(0, number)));
        ASSERT_EQ(source_->state(), CDragSourceWnd::State::armed);
        EXPECT_TRUE(windows().isWindowVisible(source_->m_hWnd));
        EXPECT_EQ(windows().getWindowRect(source_->m_hWnd), (Rect{kStripPoint.x, kStripPoint.y, kStripPoint.x + 1, kStripPoint.y + 1}));
        EXPECT_EQ(nextDragCommand(), position(reportOf(core::DragReport::kPressAtStripPoint, number)));
    }
    // The engine program's press; `during` is posted first and handled inside the drag's loop.
    void press(std::vector<std::pair<UINT, WParam>> during) {
        for (const auto& [message, wparam] : during) windows().postMessage(source_->m_hWnd, message, wparam, 0);
        windows().sendMessage(source_->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    }
    void expectStarted(std::uint32_t number = 7) {
        EXPECT_EQ(nextDragCommand(),
                  position(reportOf(core::DragReport::kPressAtStripPoint | core::DragReport::kDrop, number)));
    }

    ClickingDesktop* clicks_ = nullptr;
    CDragSourceWnd* source_ = nullptr;
};

TEST_F(DragSourceTest, AReportThatFindsNoFilesOrAnArmedWindowIsSentBackUnchanged) {
    const auto early = reportOf(0, 3);
    dragData(joined(early));
    EXPECT_EQ(nextDragCommand(), position(early)) << "no file list yet";
    EXPECT_EQ(source_->state(), CDragSourceWnd::State::idle);

    ASSERT_NO_FATAL_FAILURE(arm());
    auto second = reportOf(core::DragReport::kActive, 7);
    second.coordinate = 0x12;
    dragData(joined(second));
    EXPECT_EQ(nextDragCommand(), position(second)) << "already armed";
    EXPECT_EQ(source_->state(), CDragSourceWnd::State::armed);
}

TEST_F(DragSourceTest, EndWhileArmedHidesTheWindowAndEndsWithoutADrag) {
    ASSERT_NO_FATAL_FAILURE(arm());
    send(WM_VELMAR_DRAG_SOURCE_END);
    EXPECT_FALSE(windows().isWindowVisible(source_->m_hWnd));
    EXPECT_EQ(source_->state(), CDragSourceWnd::State::idle);
    EXPECT_EQ(nextDragCommand(), dragEnd());
    // A press that comes late starts nothing.
    press({});
    EXPECT_EQ(source_->state(), CDragSourceWnd::State::idle);
    EXPECT_FALSE(source_->fileList().empty()) << "the files wait for the next report";
}

TEST_F(DragSourceTest, NoPressInTimeSendsTheReportBackWithoutFlags) {
    ASSERT_NO_FATAL_FAILURE(arm());
    ASSERT_TRUE(pumpUntil([&] { return source_->state() == CDragSourceWnd::State::idle; }));
    EXPECT_FALSE(windows().isWindowVisible(source_->m_hWnd));
    EXPECT_EQ(nextDragCommand(), position(reportOf(0, 7)));
}

TEST_F(DragSourceTest, EscapeDuringTheDragSendsNoDropAndDiscardsTheData) {
    dragData(joined(reportOf(core::DragReport::kFileRecord, 7), imageRecord(4, 4, 3)));
    ASSERT_NO_FATAL_FAILURE(arm());
    press({{WM_KEYDOWN, 0x1B}});
    expectStarted();
    EXPECT_EQ(nextDragCommand(), dropEffect(0));
    EXPECT_EQ(source_->state(), CDragSourceWnd::State::idle);
    EXPECT_TRUE(source_->fileList().empty());
    EXPECT_TRUE(engine_->dragImage().empty());
    EXPECT_FALSE(engine_->dragImageHeld());
}

TEST_F(DragSourceTest, ReleaseDropsTheFilesWhereTheDragIs) {
    ASSERT_NO_FATAL_FAILURE(arm());
    press({{WM_LBUTTONUP, 0}});
    expectStarted();
    EXPECT_EQ(nextDragCommand(), dropEffect(1));
    EXPECT_TRUE(source_->fileList().empty()) << "a drop leaves nothing for a later drag";
}

TEST_F(DragSourceTest, TheEngineEndingARunningDragCancelsItByAnInjectedSecondaryClick) {
    ASSERT_NO_FATAL_FAILURE(arm());
    windows().postMessage(hwnd_, WM_VELMAR_DRAG_SOURCE_END, 0, 0);
    press({});
    expectStarted();
    EXPECT_EQ(nextDragCommand(), dragEnd()) << "no drop effect: the engine program ended it";
    EXPECT_EQ(source_->state(), CDragSourceWnd::State::idle);
    const auto injected = clicks_->injected();
    ASSERT_EQ(injected.size(), 2u);
    const auto down = std::get<platform::MouseInput>(injected[0].input);
    const auto up = std::get<platform::MouseInput>(injected[1].input);
    EXPECT_EQ(down, (platform::MouseInput{0, 0, 0, platform::MouseInput::MOUSEEVENTF_RIGHTDOWN, core::INJECTED_INPUT_TAG}));
    EXPECT_EQ(up, (platform::MouseInput{0, 0, 0, platform::MouseInput::MOUSEEVENTF_RIGHTUP, core::INJECTED_INPUT_TAG}));
}

TEST_F(DragSourceTest, TheLinkGoingWhileTheDragRunsEndsTheDragBeforeTheWindowGoes) {
    ASSERT_NO_FATAL_FAILURE(arm());
    const Hwnd window = source_->m_hWnd;
    // This PC's network bit sets, then clears while the drag runs: the drag windows go.
    send(WM_VELMAR_DEVICE_STATE, 6, 4);
    windows().postMessage(hwnd_, WM_VELMAR_DEVICE_STATE, 6, 0);
    press({});
    expectStarted();
    EXPECT_EQ(nextDragCommand(), dragEnd());
    EXPECT_FALSE(windows().isWindow(window)) << "gone once the drag's loop has ended";
    EXPECT_EQ(window_->dragSource(), nullptr);
    EXPECT_EQ(clicks_->injected().size(), 2u);
}

// The link to the engine program closing ends the drag from the peer as the engine program's own
// end does, in every state (an idle source too tells the engine program that its drag is over);
// the window stays for the link's next life.
TEST_F(DragSourceTest, TheLinkClosingEndsTheDragInEveryStateAndKeepsTheWindow) {
    struct Case {
        const char* name;
        bool armed;
        bool dragging;
        std::size_t clicks;  // the secondary click that ends a running drag
    };
    for (const Case& c : {Case{"idle", false, false, 0}, Case{"armed", true, false, 0}, Case{"dragging", true, true, 2}}) {
        SCOPED_TRACE(c.name);
        const std::size_t clicks_before = clicks_->injected().size();
        if (c.armed) {
            ASSERT_NO_FATAL_FAILURE(arm());
        }
        if (c.dragging) {
            windows().postMessage(hwnd_, WM_VELMAR_LINK_STATE, 1, 0);
            press({});
            expectStarted();
        } else {
            send(WM_VELMAR_LINK_STATE, 1);
        }
        EXPECT_EQ(nextDragCommand(), dragEnd());
        EXPECT_EQ(source_->state(), CDragSourceWnd::State::idle);
        EXPECT_FALSE(windows().isWindowVisible(source_->m_hWnd));
        EXPECT_EQ(window_->dragSource(), source_);
        EXPECT_EQ(clicks_->injected().size() - clicks_before, c.clicks);
    }
}

TEST_F(DragSourceTest, DestroyingAnIdleOrArmedSourceEndsAtOnce) {
    for (const bool armed : {false, true}) {
        SCOPED_TRACE(armed ? "armed" : "idle");
        if (armed) { ASSERT_NO_FATAL_FAILURE(arm()); }
        const Hwnd window = source_->m_hWnd;
        window_->DestroyDragWindows();
        EXPECT_EQ(nextDragCommand(), dragEnd());
        EXPECT_FALSE(windows().isWindow(window));
        window_->CreateDragWindows();
        source_ = window_->dragSource();
        ASSERT_NE(source_, nullptr);
        clicks_->target = source_->m_hWnd;
    }
}

TEST_F(DragSourceTest, AFileListOfAnotherDragDropsTheHeldImage) {
    struct Case {
        const char* name;
        std::uint32_t image_number;
        std::uint32_t files_number;
        bool image_kept;
    };
    for (const Case& c : {Case{"same drag", 9, 9, true}, Case{"other drag", 9, 10, false}}) {
        SCOPED_TRACE(c.name);
        dragData(joined(reportOf(core::DragReport::kFileRecord, c.image_number), imageRecord(2, 2, 3)));
        ASSERT_TRUE(engine_->dragImageHeld());
        dragData(joined(reportOf(core::DragReport::kTranslatePaths, c.files_number), kFiles));
        EXPECT_EQ(engine_->dragImageHeld(), c.image_kept);
        EXPECT_EQ(!engine_->dragImage().empty(), c.image_kept);
        EXPECT_EQ(source_->fileList(), kFiles);
        send(WM_VELMAR_DRAG_SOURCE_RESET);
        EXPECT_TRUE(source_->fileList().empty());
        EXPECT_TRUE(engine_->dragImage().empty());
    }
}

// Where the drag starts, a window reads the data object: the files only after the release, the
// program's own format at once, and the sender's picture as the helper put it there.
TEST_F(DragSourceTest, TheDataObjectHoldsTheFilesBackWhileHeldAndCarriesThePicture) {
    struct Case {
        const char* name;
        std::uint32_t kind;
    };
    windows().registerClass(WindowClass{L"DragSourceTestTarget", &WindowSystem::defaultProc, 0, 0});
    const Hwnd under = windows().createWindowEx(0, L"DragSourceTestTarget", L"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 400, {}, 0);
    windows().setCursorPos({100, 100});
    for (const Case& c : {Case{"through the window's answer", 1}, Case{"from the bitmap", 3}}) {
        SCOPED_TRACE(c.name);
        auto target = std::make_shared<ReadingTarget>();
        ASSERT_EQ(registerDragDrop(under, target), S_OK);
        dragData(joined(reportOf(core::DragReport::kFileRecord, 7), imageRecord(2, 1, c.kind, {0, 0, 0, 0}, {1, 0})));
        ASSERT_NO_FATAL_FAILURE(arm());
        press({{WM_KEYDOWN, 0x1B}});
        expectStarted();
        EXPECT_EQ(nextDragCommand(), dropEffect(0));
        EXPECT_FALSE(target->files_while_held);
        EXPECT_EQ(target->own_format, kFiles);
        const auto image = readDragImageBits(target->image_bits);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size, (Size{2, 1}));
        EXPECT_EQ(image->offset, (Point{1, 0}));
        EXPECT_EQ(image->color_key, 0x00FF00FFu);
        ASSERT_EQ(revokeDragDrop(under), S_OK);
    }
    windows().destroyWindow(under);
}

// Runs the job once the drag's loop dispatches the message posted to its window.
std::function<void()> g_during_drag;
LResult duringDragProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    if (message == WM_APP && g_during_drag) std::exchange(g_during_drag, nullptr)();
    return system().defWindowProc(hwnd, message, wparam, lparam);
}

// A newer picture of the running drag goes on the data object, where the display takes it for
// the drag's icon, and the main window holds the cursor under itself a moment, as the shell
// redraws its picture on a move; the end of the drag lets the cursor go.
TEST_F(DragSourceTest, ANewerPictureOfTheRunningDragReplacesTheShownOne) {
    windows().registerClass(WindowClass{L"DragSourceTestTarget", &WindowSystem::defaultProc, 0, 0});
    windows().registerClass(WindowClass{L"DragSourceTestJob", &duringDragProc, 0, 0});
    const Hwnd under = windows().createWindowEx(0, L"DragSourceTestTarget", L"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 400, {}, 0);
    const Hwnd job = windows().createWindowEx(0, L"DragSourceTestJob", L"", WS_POPUP, 0, 0, 0, 0, {}, 0);
    windows().setCursorPos({100, 100});
    auto target = std::make_shared<ReadingTarget>();
    ASSERT_EQ(registerDragDrop(under, target), S_OK);
    dragData(joined(reportOf(core::DragReport::kFileRecord, 7), imageRecord(2, 1, 3)));
    ASSERT_NO_FATAL_FAILURE(arm());

    std::optional<ShDragImage> replaced;
    bool main_at_cursor = false;
    std::optional<Rect> clip;
    g_during_drag = [&] {
        dragData(joined(reportOf(core::DragReport::kFileRecord, 7), imageRecord(3, 1, 3)));
        core::Bytes block;
        if (target->entered && target->entered->getData(Clipboard::registerFormat(kDragImageBitsFormat), block) == S_OK)
            replaced = readDragImageBits(block);
        main_at_cursor = windows().isWindowVisible(hwnd_) && windows().getWindowRect(hwnd_) == Rect{100, 100, 101, 101};
        clip = windows().getClipCursor();
    };
    windows().postMessage(job, WM_APP, 0, 0);
    press({{WM_KEYDOWN, 0x1B}});
    expectStarted();
    EXPECT_EQ(nextDragCommand(), dropEffect(0));

    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->size, (Size{3, 1}));
    EXPECT_TRUE(main_at_cursor);
    EXPECT_EQ(clip, (Rect{100, 100, 101, 101}));
    EXPECT_FALSE(windows().isWindowVisible(hwnd_)) << "the drag's end hides the main window again";
    EXPECT_EQ(windows().getClipCursor(), std::nullopt);
    ASSERT_EQ(revokeDragDrop(under), S_OK);
    windows().destroyWindow(job);
    windows().destroyWindow(under);
}

TEST(FileDataSource, HoldsBackFilesWhileThePrimaryButtonIsDownAndTakesUnknownFormats) {
    auto ui = WindowSystem::create({});
    ASSERT_TRUE(ui);
    bool down = true;
    CFileDataSource source([&] { return down; });
    const UINT own = Clipboard::registerFormat(L"VelmarDropFiles");
    source.cacheData(CF_HDROP, kFiles);
    source.cacheData(own, kFiles);
    core::Bytes block;
    EXPECT_EQ(source.getData(CF_HDROP, block), DV_E_FORMATETC);
    EXPECT_EQ(source.queryGetData(CF_HDROP), S_OK) << "a target still learns that files come";
    EXPECT_EQ(source.getData(own, block), S_OK);
    down = false;
    EXPECT_EQ(source.getData(CF_HDROP, block), S_OK);
    EXPECT_EQ(block, kFiles);

    const UINT shell = Clipboard::registerFormat(L"DragImageBits");
    EXPECT_EQ(source.setData(shell, {1, 2, 3}), S_OK);
    EXPECT_EQ(source.getData(shell, block), S_OK);
    EXPECT_EQ(block, (core::Bytes{1, 2, 3}));
}

std::array<std::uint8_t, 4> firstPixel(const ShDragImage& image) {
    std::array<std::uint8_t, 4> pixel{};
    std::copy_n(image.pixels.begin(), 4, pixel.begin());
    return pixel;
}

TEST(ShellDragImageFromRecord, BrightensSmallPicturesAndUnpremultipliesLargeOnes) {
    struct Case {
        const char* name;
        int side;
        std::uint32_t kind;
        std::array<std::uint8_t, 4> pixel;  // B, G, R, A
        std::array<std::uint8_t, 4> shown;
    };
    const Case cases[] = {
        {"small, brightened", 100, 3, {32, 64, 96, 128}, {42, 85, 128, 192}},
        {"small, bright colours stop at 255", 100, 3, {250, 250, 250, 200}, {255, 255, 255, 255}},
        {"small, a clear pixel stays", 100, 3, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"large, un-premultiplied", 400, 3, {32, 64, 96, 128}, {63, 127, 191, 255}},
        {"large, clear stays", 400, 1, {9, 9, 9, 0}, {9, 9, 9, 0}},
        {"kind without bit 0, copied", 100, 2, {32, 64, 96, 128}, {32, 64, 96, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = ShellDragImageFromRecord(imageRecord(c.side, c.side, c.kind, c.pixel), 96);
        EXPECT_EQ(image.size, (Size{c.side, c.side}));
        EXPECT_EQ(image.offset, (Point{5, 6}));
        EXPECT_EQ(image.color_key, 0x00FF00FFu);
        ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(c.side * c.side * 4));
        EXPECT_EQ(firstPixel(image), c.shown);
    }
}

TEST(ShellDragImageFromRecord, GrowsWithTheDpiAndRefusesMalformedRecords) {
    core::Bytes two_by_one = imageRecord(2, 1, 2, {1, 1, 1, 1}, {2, 1});
    std::fill_n(two_by_one.begin() + 28, 4, 2);  // the right pixel
    const auto grown = ShellDragImageFromRecord(two_by_one, 144);
    EXPECT_EQ(grown.size, (Size{3, 2}));
    EXPECT_EQ(grown.offset, (Point{3, 2}));
    const core::Bytes row{1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2};
    core::Bytes both_rows = row;
    both_rows.insert(both_rows.end(), row.begin(), row.end());
    EXPECT_EQ(grown.pixels, both_rows);

    // The record's own checks decide: a malformed one shows no picture.
    core::Bytes short_record = imageRecord(3, 3, 3);
    short_record.pop_back();
    EXPECT_TRUE(ShellDragImageFromRecord(short_record, 96).pixels.empty());
    EXPECT_TRUE(ShellDragImageFromRecord(imageRecord(0, 3, 3), 96).pixels.empty());
}

}  // namespace

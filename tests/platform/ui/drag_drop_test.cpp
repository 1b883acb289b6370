#include "platform/ui/drag_drop.hpp"

#include "platform/ui/clipboard.hpp"
#include "platform/ui/drop_files.hpp"
#include "platform/ui/window_system.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace platform::ui {
namespace {

std::vector<std::string> g_calls;  // what targets and sources heard, in order

std::string at(Point p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

// Answers every enter and over with `answer` (within what the source allows) and notes the
// files it could read at the entry.
class RecordingTarget : public DropTarget {
public:
    RecordingTarget(std::string name, DWORD answer) : name_(std::move(name)), answer_(answer) {}
    HResult dragEnter(const std::shared_ptr<DataObject>& data, DWORD keys, Point p, DWORD& effect) override {
        core::Bytes block;
        std::string files = "no files";
        if (data->getData(CF_HDROP, block) == S_OK) {
            if (auto read = readDropFiles(block); read && !read->paths.empty()) files = narrowPath(read->paths.front());
        }
        g_calls.push_back(name_ + " enter " + std::to_string(keys) + " " + at(p) + " allowed " + std::to_string(effect) +
                          " " + files);
        effect &= answer_;
        return S_OK;
    }
    HResult dragOver(DWORD keys, Point p, DWORD& effect) override {
        g_calls.push_back(name_ + " over " + std::to_string(keys) + " " + at(p));
        effect &= answer_;
        return S_OK;
    }
    HResult dragLeave() override {
        g_calls.push_back(name_ + " leave");
        return S_OK;
    }
    HResult drop(const std::shared_ptr<DataObject>&, DWORD keys, Point p, DWORD& effect) override {
        g_calls.push_back(name_ + " drop " + std::to_string(keys) + " " + at(p));
        effect &= answer_;
        return S_OK;
    }

private:
    static std::string narrowPath(const std::wstring& w) { return std::string(w.begin(), w.end()); }
    std::string name_;
    DWORD answer_;
};

// Goes on while the primary button is held, drops when it is released, cancels on Escape.
class ButtonSource : public DropSource {
public:
    HResult queryContinueDrag(bool escape, DWORD keys) override {
        g_calls.push_back("source " + std::string(escape ? "escape " : "") + std::to_string(keys));
        if (escape) return DRAGDROP_S_CANCEL;
        return (keys & MK_LBUTTON) ? S_OK : DRAGDROP_S_DROP;
    }
};

// Takes the drag when told to, and ends it with its answer when the window hears WM_APP + 1.
class FakeDisplay : public DragDisplay {
public:
    bool beginDrag(const std::shared_ptr<DataObject>& data, DropSource&, DWORD ok_effects) override {
        g_calls.push_back("display begin " + std::to_string(ok_effects) + " " + std::to_string(data->formats().size()));
        return take;
    }
    std::optional<std::pair<HResult, DWORD>> dragResult() override { return result; }
    void cancelDrag() override { result = std::make_pair(DRAGDROP_S_CANCEL, DROPEFFECT_NONE); }

    bool take = false;
    std::optional<std::pair<HResult, DWORD>> result;
};
FakeDisplay* g_display = nullptr;

LResult recordingProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    if (message == WM_APP) g_calls.push_back("WM_APP dispatched");
    if (message == WM_APP + 1 && g_display) g_display->result = std::make_pair(DRAGDROP_S_DROP, DROPEFFECT_MOVE);
    if (message == WM_MOUSEMOVE) g_calls.push_back("WM_MOUSEMOVE dispatched");
    return system().defWindowProc(hwnd, message, wparam, lparam);
}

class DragDropTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = WindowSystem::create({});
        ASSERT_TRUE(created);
        ui_ = std::move(*created);
        ui_->registerClass(WindowClass{L"Plain", &recordingProc, 0, 0});
        source_window_ = ui_->createWindowEx(0, L"Plain", L"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, {}, 0);
        target_window_ = ui_->createWindowEx(0, L"Plain", L"", WS_POPUP | WS_VISIBLE, 200, 0, 100, 100, {}, 0);
        child_ = ui_->createWindowEx(0, L"Plain", L"", WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, target_window_, 1);
        data_ = std::make_shared<DataSource>();
        data_->cacheData(CF_HDROP, writeDropFiles(DropFiles{{}, false, {L"/tmp/a.txt"}}));
        ui_->setCursorPos(Point{50, 50});
        g_calls.clear();
    }
    void TearDown() override { ui_.reset(); }

    // Input as the host posts it: client coordinates of the window it is posted to.
    void mouse(Hwnd hwnd, UINT message, WParam keys, Point client) {
        ui_->postMessage(hwnd, message, keys,
                         makeLParam(static_cast<std::uint16_t>(client.x), static_cast<std::uint16_t>(client.y)));
    }

    std::unique_ptr<WindowSystem> ui_;
    Hwnd source_window_;
    Hwnd target_window_;
    Hwnd child_;
    std::shared_ptr<DataSource> data_;
    ButtonSource source_;
};

TEST_F(DragDropTest, DragBetweenTwoModelWindowsDropsOnTheTargetOfTheNearestRegisteredParent) {
    ASSERT_EQ(registerDragDrop(target_window_, std::make_shared<RecordingTarget>("target", DROPEFFECT_COPY)), S_OK);
    mouse(source_window_, WM_MOUSEMOVE, MK_LBUTTON, Point{60, 50});
    mouse(child_, WM_MOUSEMOVE, MK_LBUTTON, Point{5, 5});  // screen 215,15: over the child
    ui_->postMessage(source_window_, WM_APP, 0, 0);
    mouse(target_window_, WM_MOUSEMOVE, MK_LBUTTON | MK_SHIFT, Point{80, 80});
    mouse(target_window_, WM_LBUTTONUP, MK_SHIFT, Point{80, 80});

    DWORD effect = 99;
    EXPECT_EQ(doDragDrop(data_, source_, DROPEFFECT_COPY | DROPEFFECT_MOVE, effect), DRAGDROP_S_DROP);
    EXPECT_EQ(effect, DROPEFFECT_COPY);
    const std::vector<std::string> expected{
        "source 1",
        "source 1",
        "target enter 1 215,15 allowed 3 /tmp/a.txt",
        "WM_APP dispatched",
        "source 5",
        "target over 5 280,80",
        "source 4",
        "target drop 4 280,80",
    };
    EXPECT_EQ(g_calls, expected);
    EXPECT_FALSE(ui_->getCapture()) << "the loop gives the capture back";
}

TEST_F(DragDropTest, LeavingAndEscapeTellTheTargetAndCancel) {
    ASSERT_EQ(registerDragDrop(target_window_, std::make_shared<RecordingTarget>("target", DROPEFFECT_MOVE)), S_OK);
    ui_->setCursorPos(Point{250, 50});  // the drag starts over the target
    mouse(source_window_, WM_MOUSEMOVE, MK_LBUTTON, Point{10, 10});
    mouse(target_window_, WM_MOUSEMOVE, MK_LBUTTON, Point{1, 1});
    ui_->postMessage(target_window_, WM_KEYDOWN, VK_ESCAPE, 0);

    DWORD effect = 99;
    EXPECT_EQ(doDragDrop(data_, source_, DROPEFFECT_COPY | DROPEFFECT_MOVE, effect), DRAGDROP_S_CANCEL);
    EXPECT_EQ(effect, DROPEFFECT_NONE);
    const std::vector<std::string> expected{
        "target enter 1 250,50 allowed 3 /tmp/a.txt",
        "source 1",
        "target leave",
        "source 1",
        "target enter 1 201,1 allowed 3 /tmp/a.txt",
        "source escape 1",
        "target leave",
    };
    EXPECT_EQ(g_calls, expected);
}

TEST_F(DragDropTest, ReleaseOverARefusingTargetOrNoTargetCancels) {
    ASSERT_EQ(registerDragDrop(target_window_, std::make_shared<RecordingTarget>("target", DROPEFFECT_LINK)), S_OK);
    struct Case {
        const char* name;
        Hwnd window;
        std::vector<std::string> target_calls;
    };
    const Case cases[] = {
        {"refusing target", target_window_, {"target enter", "target leave"}},
        {"no target", source_window_, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_calls.clear();
        mouse(c.window, WM_MOUSEMOVE, MK_LBUTTON, Point{20, 20});
        mouse(c.window, WM_LBUTTONUP, 0, Point{20, 20});
        DWORD effect = 99;
        EXPECT_EQ(doDragDrop(data_, source_, DROPEFFECT_COPY, effect), DRAGDROP_S_CANCEL);
        EXPECT_EQ(effect, DROPEFFECT_NONE);
        std::vector<std::string> heard;
        for (const auto& call : g_calls) {
            if (call.rfind("target", 0) == 0) heard.push_back(call.substr(0, call.find(' ', 7)));
        }
        EXPECT_EQ(heard, c.target_calls);
    }
}

TEST_F(DragDropTest, RegistrationIsOnePerWindowAndEndsWithRevokeOrTheWindow) {
    auto target = std::make_shared<RecordingTarget>("target", DROPEFFECT_COPY);
    EXPECT_EQ(registerDragDrop(Hwnd{12345}, target), DRAGDROP_E_INVALIDHWND);
    EXPECT_EQ(registerDragDrop(target_window_, nullptr), E_INVALIDARG);
    EXPECT_EQ(revokeDragDrop(target_window_), DRAGDROP_E_NOTREGISTERED);
    ASSERT_EQ(registerDragDrop(target_window_, target), S_OK);
    EXPECT_EQ(registerDragDrop(target_window_, target), DRAGDROP_E_ALREADYREGISTERED);
    EXPECT_EQ(dropTargetFor(child_), std::make_pair(target_window_, std::shared_ptr<DropTarget>(target)));
    EXPECT_EQ(dropTargetFor(source_window_).second, nullptr) << "an owner is no parent";

    EXPECT_EQ(revokeDragDrop(target_window_), S_OK);
    mouse(target_window_, WM_MOUSEMOVE, MK_LBUTTON, Point{20, 20});
    mouse(target_window_, WM_LBUTTONUP, 0, Point{20, 20});
    DWORD effect = 0;
    EXPECT_EQ(doDragDrop(data_, source_, DROPEFFECT_COPY, effect), DRAGDROP_S_CANCEL);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"source 1", "source 0"})) << "a revoked target hears nothing";

    ASSERT_EQ(registerDragDrop(child_, target), S_OK);
    ui_->destroyWindow(target_window_);
    EXPECT_EQ(dropTargetFor(child_).second, nullptr);
    EXPECT_EQ(target.use_count(), 1) << "the destroyed window's registration let go of its target";
}

TEST_F(DragDropTest, ADisplayThatTakesTheDragAnswersForIt) {
    FakeDisplay display;
    g_display = &display;
    setDragDisplay(&display);
    ASSERT_EQ(registerDragDrop(target_window_, std::make_shared<RecordingTarget>("target", DROPEFFECT_COPY)), S_OK);

    // Declined: the model's own loop runs the drag.
    mouse(target_window_, WM_LBUTTONUP, 0, Point{20, 20});
    DWORD effect = 99;
    EXPECT_EQ(doDragDrop(data_, source_, DROPEFFECT_COPY, effect), DRAGDROP_S_CANCEL);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"display begin 1 1", "source 0"}));

    // Taken: input is the display's, other messages are dispatched, the display's answer is returned.
    g_calls.clear();
    display.take = true;
    mouse(target_window_, WM_MOUSEMOVE, MK_LBUTTON, Point{20, 20});
    ui_->postMessage(source_window_, WM_APP, 0, 0);
    ui_->postMessage(source_window_, WM_APP + 1, 0, 0);
    EXPECT_EQ(doDragDrop(data_, source_, DROPEFFECT_COPY | DROPEFFECT_MOVE, effect), DRAGDROP_S_DROP);
    EXPECT_EQ(effect, DROPEFFECT_MOVE);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"display begin 3 1", "WM_APP dispatched"}));

    setDragDisplay(nullptr);
    g_display = nullptr;
}

TEST_F(DragDropTest, DataSourceReplacesHeldFormatsAndRefusesOthers) {
    const UINT own = Clipboard::registerFormat(L"VelmarDropFiles");
    DataSource source;
    source.cacheData(own, core::Bytes{1});
    source.cacheData(CF_HDROP, core::Bytes{2});
    EXPECT_EQ(source.setData(own, core::Bytes{3}), S_OK);
    EXPECT_EQ(source.setData(CF_UNICODETEXT, core::Bytes{4}), DV_E_FORMATETC);
    EXPECT_EQ(source.formats(), (std::vector<UINT>{own, CF_HDROP}));
    core::Bytes block;
    EXPECT_EQ(source.getData(own, block), S_OK);
    EXPECT_EQ(block, core::Bytes{3});
    EXPECT_EQ(source.queryGetData(CF_UNICODETEXT), DV_E_FORMATETC);
    source.empty();
    EXPECT_EQ(source.getData(own, block), DV_E_FORMATETC);
    EXPECT_TRUE(source.formats().empty());
}

}  // namespace
}  // namespace platform::ui

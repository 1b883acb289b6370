#include "platform/ui/ole_drop_target.hpp"

#include "platform/ui/clipboard.hpp"
#include "platform/ui/window_system.hpp"
#include "platform/ui/wnd.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::ui {
namespace {
// Names of their own: a unity batch puts other tests' helpers beside these.
namespace ole_drop_target_tests {

std::string at(Point p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

// Notes every handler the window layer calls, answering the entry with `answer`.
class RecordingOleTarget : public COleDropTarget {
public:
    explicit RecordingOleTarget(DROPEFFECT answer) : answer_(answer) {}
    DROPEFFECT OnDragEnter(CWnd*, COleDataObject* data, DWORD keys, Point p) override {
        calls.push_back("enter " + std::to_string(keys) + " " + at(p) + (data->IsDataAvailable(CF_HDROP) ? " files" : ""));
        return answer_;
    }
    void OnDragLeave(CWnd*) override { calls.push_back("leave"); }
    BOOL OnDrop(CWnd*, COleDataObject* data, DROPEFFECT effect, Point p) override {
        calls.push_back("drop " + std::to_string(effect) + " " + at(p) + " " +
                        std::to_string(data->GetGlobalData(CF_HDROP).value_or(core::Bytes{}).size()));
        return 1;
    }

    std::vector<std::string> calls;

private:
    DROPEFFECT answer_;
};

class OleDropTargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui_ = WindowSystem::create({}).value();
        ui_->registerClass(WindowClass{L"Plain", &WindowSystem::defaultProc, 0, 0});
        window_.CreateEx(0, L"Plain", L"", WS_POPUP | WS_VISIBLE, Rect{200, 100, 300, 200}, nullptr, 0);
        data_ = std::make_shared<DataSource>();
        data_->cacheData(CF_HDROP, core::Bytes(24, 0));
    }
    void TearDown() override {
        window_.DestroyWindow();
        ui_.reset();
    }
    std::shared_ptr<DropTarget> registered() { return dropTargetFor(window_.m_hWnd).second; }

    std::unique_ptr<WindowSystem> ui_;
    CWnd window_;
    std::shared_ptr<DataSource> data_;
};

TEST_F(OleDropTargetTest, HandlersHearClientPointsAndADropReachesOnDropWithTheEnteredEffect) {
    RecordingOleTarget target(DROPEFFECT_COPY);
    ASSERT_TRUE(target.Register(&window_));
    auto site = registered();
    ASSERT_TRUE(site);
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    site->dragEnter(data_, MK_LBUTTON, Point{210, 130}, effect);
    EXPECT_EQ(effect, DROPEFFECT_COPY);
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    site->dragOver(MK_LBUTTON, Point{211, 130}, effect);
    EXPECT_EQ(effect, DROPEFFECT_COPY) << "the base keeps the entry's answer";
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    site->drop(data_, 0, Point{212, 131}, effect);
    EXPECT_EQ(effect, DROPEFFECT_COPY);
    EXPECT_EQ(target.calls, (std::vector<std::string>{"enter 1 10,30 files", "drop 1 12,31 24"}));
}

TEST_F(OleDropTargetTest, RefusedEntryMakesTheDropALeave) {
    RecordingOleTarget target(DROPEFFECT_NONE);
    ASSERT_TRUE(target.Register(&window_));
    auto site = registered();
    DWORD effect = DROPEFFECT_COPY;
    site->dragEnter(data_, MK_LBUTTON, Point{210, 130}, effect);
    EXPECT_EQ(effect, DROPEFFECT_NONE);
    effect = DROPEFFECT_COPY;
    site->drop(data_, 0, Point{210, 130}, effect);
    EXPECT_EQ(effect, DROPEFFECT_NONE);
    EXPECT_EQ(target.calls, (std::vector<std::string>{"enter 1 10,30 files", "leave"}));
}

TEST_F(OleDropTargetTest, RegistrationEndsWithRevokeOrTheObjectAndASiteHeldPastItRefuses) {
    std::shared_ptr<DropTarget> site;
    {
        RecordingOleTarget target(DROPEFFECT_COPY);
        ASSERT_TRUE(target.Register(&window_));
        EXPECT_FALSE(target.Register(&window_)) << "one registration at a time";
        target.Revoke();
        EXPECT_FALSE(registered());
        ASSERT_TRUE(target.Register(&window_));
        site = registered();
    }
    EXPECT_FALSE(registered()) << "the object's end revokes it";
    // A drag that still holds the site (the host's, mid-drag) reaches no handler of the gone object.
    DWORD effect = DROPEFFECT_COPY;
    site->dragEnter(data_, MK_LBUTTON, Point{210, 130}, effect);
    EXPECT_EQ(effect, DROPEFFECT_NONE);
    effect = DROPEFFECT_COPY;
    site->drop(data_, 0, Point{210, 130}, effect);
    EXPECT_EQ(effect, DROPEFFECT_NONE);

    // A window that goes first takes its registration with it; the object's end is then harmless.
    RecordingOleTarget target(DROPEFFECT_COPY);
    ASSERT_TRUE(target.Register(&window_));
    window_.DestroyWindow();
}

}  // namespace ole_drop_target_tests
}  // namespace
}  // namespace platform::ui

#pragma once

#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/window_system.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace platform::ui {

// A window system with the common controls loaded and a top-level window of the test's own
// procedure, which owns the controls under test and hears their notifications.
class ControlOwnerTest : public ::testing::Test {
protected:
    // Call through ASSERT_NO_FATAL_FAILURE: nothing else of the set-up may run when it failed.
    void openOwner(WindowProc proc, DWORD style, int width, int height, WindowSystem::Options options = {}) {
        auto created = WindowSystem::create(std::move(options));
        ASSERT_TRUE(created);
        ui_ = std::move(created.value());
        initCommonControls();
        ui_->registerClass(WindowClass{L"Owner", proc, 0, 0});
        owner_ = ui_->createWindowEx(0, L"Owner", L"", style, 0, 0, width, height, {}, 0);
    }
    void TearDown() override {
        ui_->destroyWindow(owner_);
        ui_.reset();
    }
    LResult send(Hwnd h, UINT m, WParam w = 0, LParam l = 0) { return ui_->sendMessage(h, m, w, l); }

    std::unique_ptr<WindowSystem> ui_;
    Hwnd owner_;
};

}  // namespace platform::ui

#pragma once

#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/menu.hpp"
#include "platform/ui/messages.hpp"
#include "platform/ui/resource_module.hpp"
#include "platform/ui/window_system.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace center_ui_tests {

// A window model of the test's own with the controls registered, the program's English resources
// current, and a top-level window to put the control under test in.
class ControlsFixture : public ::testing::Test {
protected:
    ControlsFixture() {
        platform::ui::initCommonControls();
        const char* bin = std::getenv("VELMAR_BIN_DIR");
        auto pack = platform::ui::ResourceModule::load((std::filesystem::path(bin ? bin : ".") / "VelmarCenter.pack").string());
        EXPECT_TRUE(pack) << "the program's resource pack";
        if (pack) platform::ui::ResourceModule::setCurrent(*pack);
        platform::ui::MenuChooser::clear();
        top_ = windows_->createWindowEx(0, L"#32770", L"test", platform::ui::WS_POPUP | platform::ui::WS_VISIBLE,
                                        100, 100, 600, 400, {}, 0);
    }
    ~ControlsFixture() override {
        platform::ui::MenuChooser::clear();
        if (windows_->isWindow(top_)) windows_->destroyWindow(top_);
        platform::ui::ResourceModule::setCurrent(nullptr);
    }

    platform::ui::Hwnd child(const wchar_t* cls, platform::ui::DWORD style, int x, int y, int cx, int cy, int id) {
        return windows_->createWindowEx(0, cls, L"", platform::ui::WS_CHILD | platform::ui::WS_VISIBLE | style, x, y, cx, cy, top_, id);
    }

    std::unique_ptr<platform::ui::WindowSystem> windows_ = platform::ui::WindowSystem::create({}).value();
    platform::ui::Hwnd top_;
};

}  // namespace center_ui_tests

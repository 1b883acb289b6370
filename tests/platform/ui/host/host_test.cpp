#include "platform/ui/host/host.hpp"

#include <gtest/gtest.h>

namespace platform::ui::host {
namespace {

TEST(Host, WithoutADisplayTheProgramKeepsToTheModel) {
    auto ui = WindowSystem::create({});
    ASSERT_TRUE(ui);
    // A display number no X server listens on.
    auto host = Host::create(**ui, Host::Options{":4711", std::chrono::milliseconds(15), std::chrono::milliseconds(100)});
    EXPECT_FALSE(host);
    const Hwnd hwnd = (*ui)->createWindowEx(0, L"STATIC", L"still here", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, {}, 0);
    EXPECT_TRUE((*ui)->isWindowVisible(hwnd));
}

}  // namespace
}  // namespace platform::ui::host

#include "center/ui/custom_list_ctrl.hpp"

#include "platform/ui/controls/list_view.hpp"
#include "platform/ui/render/renderer.hpp"
#include "tests/center/ui/controls_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace platform::ui;
using Velmar::Center::CCustomListCtrl;
using Velmar::Center::FramePenWidth;

TEST(FramePenWidth, ThreePixelsBelow200DpiAndSevenFromThereOn) {
    const std::pair<unsigned, int> cases[] = {{96, 3}, {144, 3}, {192, 3}, {199, 3}, {200, 7}, {240, 7}, {288, 7}};
    for (const auto& [dpi, width] : cases) {
        SCOPED_TRACE(dpi);
        EXPECT_EQ(FramePenWidth(dpi), width);
    }
}

class CustomListTest : public center_ui_tests::ControlsFixture {
protected:
    CustomListTest() {
        list_hwnd_ = child(WC_LISTVIEW, 0, 20, 20, 80, 60, 1007);
        list_.SubclassWindow(list_hwnd_);
        list_.SetDpiSource(&dpi_);
    }
    ~CustomListTest() override { list_.UnsubclassWindow(); }

    // The pixels along the list's top edge, in the top window's picture.
    std::uint32_t pixelOfList(int x, int y) {
        const Snapshot picture = renderWindow(top_);
        const Rect top = windows_->getWindowRect(top_);
        const Rect list = windows_->getWindowRect(list_hwnd_);
        return picture.at(list.left - top.left + x, list.top - top.top + y) & 0xFFFFFF;
    }

    unsigned dpi_ = 96;
    Hwnd list_hwnd_;
    CCustomListCtrl list_;
};

TEST_F(CustomListTest, FrameIsDrawnOverTheListOnlyWhileSetWithThePenOfTheOwnersDpi) {
    constexpr std::uint32_t kGreen = 0x0FD310;
    EXPECT_NE(pixelOfList(1, 30), kGreen);
    list_.SetFrame(true);
    EXPECT_EQ(pixelOfList(1, 30), kGreen) << "the left edge";
    EXPECT_EQ(pixelOfList(40, 1), kGreen) << "the top edge";
    EXPECT_NE(pixelOfList(40, 30), kGreen) << "the null brush leaves the inside alone";
    EXPECT_EQ(list_.penWidth(), 3);

    dpi_ = 240;
    EXPECT_EQ(pixelOfList(3, 30), kGreen) << "a wider pen for the owner's new DPI";
    EXPECT_EQ(list_.penWidth(), 7);

    list_.SetFrame(false);
    EXPECT_NE(pixelOfList(1, 30), kGreen);
}

}  // namespace

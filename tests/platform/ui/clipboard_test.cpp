#include "platform/ui/clipboard.hpp"

#include "platform/ui/window_system.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace platform::ui {
namespace {

std::vector<std::pair<Hwnd, UINT>> g_heard;

LResult listenerProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    if (message == WM_CLIPBOARDUPDATE) g_heard.emplace_back(hwnd, message);
    return system().defWindowProc(hwnd, message, wparam, lparam);
}

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = WindowSystem::create({});
        ASSERT_TRUE(created);
        ui_ = std::move(*created);
        ui_->registerClass(WindowClass{L"Listener", &listenerProc, 0, 0});
        window_ = ui_->createWindowEx(0, L"Listener", L"", WS_POPUP, 0, 0, 10, 10, {}, 0);
        g_heard.clear();
    }
    void TearDown() override { ui_.reset(); }
    void runPosted() {
        Msg msg;
        while (ui_->peekMessage(msg)) ui_->dispatchMessage(msg);
    }

    std::unique_ptr<WindowSystem> ui_;
    Hwnd window_;
};

TEST_F(ClipboardTest, RegisteredFormatsShareTheMessageTableAndKeepTheirFirstSpelling) {
    const UINT drop_files = Clipboard::registerFormat(L"VelmarDropFiles");
    EXPECT_GE(drop_files, 0xC000u);
    EXPECT_EQ(Clipboard::registerFormat(L"velmardropfiles"), drop_files);
    EXPECT_EQ(ui_->registerWindowMessage(L"VELMARDROPFILES"), drop_files) << "one atom table, as on Windows";
    const UINT image = Clipboard::registerFormat(L"DragImageBits");
    EXPECT_NE(image, drop_files);
    EXPECT_EQ(Clipboard::formatName(drop_files), L"VelmarDropFiles");
    EXPECT_EQ(Clipboard::formatName(image), L"DragImageBits");
    EXPECT_EQ(ui_->findRegisteredMessage(L"dragimagebits"), image);
    EXPECT_EQ(ui_->findRegisteredMessage(L"Never Registered"), 0u);
    EXPECT_EQ(Clipboard::formatName(CF_HDROP), std::nullopt) << "standard formats have no registered name";
    EXPECT_EQ(Clipboard::formatName(image + 1), std::nullopt);
    EXPECT_EQ(Clipboard::registerFormat(L""), 0u);
}

TEST_F(ClipboardTest, KeepsOneBlockPerFormatInTheOrderSet) {
    const UINT html = Clipboard::registerFormat(L"HTML Format");
    const DWORD before = Clipboard::sequenceNumber();
    ASSERT_TRUE(Clipboard::open(window_));
    ASSERT_TRUE(Clipboard::empty());
    EXPECT_EQ(Clipboard::owner(), window_);
    EXPECT_TRUE(Clipboard::setData(CF_HDROP, core::Bytes{1, 2, 3}));
    EXPECT_TRUE(Clipboard::setData(html, core::Bytes{4}));
    EXPECT_TRUE(Clipboard::setData(CF_UNICODETEXT, unicodeTextBlock(L"x")));
    EXPECT_TRUE(Clipboard::setData(CF_HDROP, core::Bytes{9}));  // replaced, keeps its place

    std::vector<UINT> order;
    for (UINT f = Clipboard::enumFormats(0); f != 0; f = Clipboard::enumFormats(f)) order.push_back(f);
    EXPECT_EQ(order, (std::vector<UINT>{CF_HDROP, html, CF_UNICODETEXT}));
    EXPECT_EQ(Clipboard::data(CF_HDROP), core::Bytes{9});
    EXPECT_EQ(Clipboard::data(html), core::Bytes{4});
    EXPECT_EQ(Clipboard::data(CF_TEXT), std::nullopt);
    EXPECT_TRUE(Clipboard::close());

    EXPECT_EQ(Clipboard::countFormats(), 3);
    EXPECT_TRUE(Clipboard::isFormatAvailable(html));
    EXPECT_FALSE(Clipboard::isFormatAvailable(CF_TEXT));
    EXPECT_EQ(Clipboard::sequenceNumber(), before + 5) << "every change counts";
    EXPECT_EQ(Clipboard::text(), L"x");
}

TEST_F(ClipboardTest, OnlyTheThreadThatOpenedItReadsOrWritesIt) {
    EXPECT_FALSE(Clipboard::setData(CF_HDROP, core::Bytes{1})) << "not open";
    EXPECT_FALSE(Clipboard::empty());
    EXPECT_FALSE(Clipboard::close());
    ASSERT_TRUE(Clipboard::setText(L"held"));
    EXPECT_FALSE(Clipboard::isOpen());
    ASSERT_TRUE(Clipboard::open(window_));
    EXPECT_TRUE(Clipboard::isOpen());

    auto other = std::async(std::launch::async, [] {
        return std::make_tuple(Clipboard::open({}), Clipboard::text(), Clipboard::setText(L"theirs"),
                               Clipboard::isFormatAvailable(CF_UNICODETEXT));
    }).get();
    EXPECT_FALSE(std::get<0>(other));
    EXPECT_EQ(std::get<1>(other), std::nullopt);
    EXPECT_FALSE(std::get<2>(other));
    EXPECT_TRUE(std::get<3>(other)) << "asking what is there needs no open clipboard";
    EXPECT_TRUE(Clipboard::close());

    EXPECT_TRUE(std::async(std::launch::async, [] { return Clipboard::setText(L"theirs"); }).get());
    EXPECT_EQ(Clipboard::text(), L"theirs");
}

TEST_F(ClipboardTest, ListenersHearOneUpdateForEachClosingThatChangedIt) {
    const Hwnd second = ui_->createWindowEx(0, L"Listener", L"", WS_POPUP, 0, 0, 10, 10, {}, 0);
    EXPECT_TRUE(Clipboard::addListener(window_));
    EXPECT_FALSE(Clipboard::addListener(window_)) << "a window listens once";
    EXPECT_TRUE(Clipboard::addListener(second));

    ASSERT_TRUE(Clipboard::open(window_));
    Clipboard::empty();
    Clipboard::setData(CF_HDROP, core::Bytes{1});
    Clipboard::setData(CF_UNICODETEXT, unicodeTextBlock(L"a"));
    EXPECT_TRUE(g_heard.empty()) << "nothing is said while it is open";
    Clipboard::close();
    runPosted();
    EXPECT_EQ(g_heard, (std::vector<std::pair<Hwnd, UINT>>{{window_, WM_CLIPBOARDUPDATE}, {second, WM_CLIPBOARDUPDATE}}));

    g_heard.clear();
    Clipboard::text();  // opens and closes without a change
    EXPECT_TRUE(Clipboard::removeListener(second));
    EXPECT_FALSE(Clipboard::removeListener(second));
    ui_->destroyWindow(window_);
    Clipboard::setText(L"b");
    runPosted();
    EXPECT_TRUE(g_heard.empty());
    EXPECT_FALSE(Clipboard::addListener(window_)) << "a destroyed window cannot listen";
}

TEST_F(ClipboardTest, TextIsTheUnicodeTextFormat) {
    ASSERT_TRUE(Clipboard::setText(L"h\U0001F600"));
    ASSERT_TRUE(Clipboard::open({}));
    // UTF-16LE with a surrogate pair and the terminating NUL, as Windows stores CF_UNICODETEXT.
    EXPECT_EQ(Clipboard::data(CF_UNICODETEXT), (core::Bytes{'h', 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
    Clipboard::empty();
    Clipboard::setData(CF_UNICODETEXT, core::Bytes{'o', 0, 'k', 0, 0, 0, 'x', 0});
    Clipboard::close();
    EXPECT_EQ(Clipboard::text(), L"ok") << "the text ends at its NUL";
    Clipboard::clear();
    EXPECT_EQ(Clipboard::text(), std::nullopt);
    EXPECT_EQ(Clipboard::countFormats(), 0);
}

}  // namespace
}  // namespace platform::ui

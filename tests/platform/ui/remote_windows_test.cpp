#include "platform/ui/remote_windows.hpp"

#include "platform/ui/window_system.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace platform::ui {
namespace {

constexpr const wchar_t* kClass = L"{FF3A0045-1FD5-4D45-8EAA-FE68E3F74B9C}";

struct Received {
    core::Bytes copy;
    std::uintptr_t dw_data = 0;
    PeerCredentials copy_sender;
    PeerCredentials post_sender;
    bool posted = false;
    LResult call_back = 0;
    WParam copy_wparam = 1;
    bool gave_up = false;
};
Received g_received;

// Keeps its own copy of the record: the sender's buffer is gone once the call returns.
LResult hiddenMainWindowProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    auto& ui = system();
    switch (message) {
        case WM_COPYDATA: {
            g_received.copy = copyOfCopyData(lparam);
            g_received.copy_wparam = wparam;
            g_received.dw_data = reinterpret_cast<const CopyDataStruct*>(lparam)->dwData;
            g_received.copy_sender = ui.messageSender();
            // The sender waits in its send; it must still answer what is sent to its windows.
            if (const Hwnd back = ui.findWindow(std::wstring(L"VelmarTestSender"), std::nullopt)) {
                g_received.call_back = ui.sendMessage(back, WM_APP + 5, 0, 0);
            }
            return 1;
        }
        case WM_APP + 2:
            g_received.posted = wparam == 7 && lparam == 8;
            g_received.post_sender = ui.messageSender();
            return 0;
        case WM_TIMER: g_received.gave_up = true; return 0;
        default: return ui.defWindowProc(hwnd, message, wparam, lparam);
    }
}

// On a short root, and on one below a deep home folder whose socket paths pass the 107 bytes of
// a socket address.
class RemoteWindowsTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        g_received = Received{};
        const auto root = GetParam() ? tests::longPathBelow(temp_.path(), 200) : temp_.path();
        windows_dir_ = root / "run" / "windows";
        auto options = WindowSystem::optionsFor(Root(root));
        ASSERT_EQ(options.windows_dir, windows_dir_);
        auto created = WindowSystem::create(std::move(options));
        ASSERT_TRUE(created) << created.error().message();
        ui_ = std::move(created.value());
        ASSERT_TRUE(ui_->registerClass(WindowClass{kClass, &hiddenMainWindowProc}));
        window_ = ui_->createWindowEx(0x08080018, kClass, L"VelmarCenter", 0, 0, 0, 0, 0, {}, 0);
        ASSERT_TRUE(window_);
    }

    std::unique_ptr<tests::ChildProcess> startSender(const std::string& title, const std::string& text) {
        return std::make_unique<tests::ChildProcess>(
            tests::builtProgram("velmar_ui_copydata_sender"),
            std::vector<std::string>{windows_dir_.string(), "{ff3a0045-1fd5-4d45-8eaa-fe68e3f74b9c}", title, "3", text},
            std::vector<std::string>{}, temp_.path() / "sender.log");
    }

    tests::TempDir temp_;
    std::filesystem::path windows_dir_;
    std::unique_ptr<WindowSystem> ui_;
    Hwnd window_;
};

TEST_P(RemoteWindowsTest, CopyDataFromAnotherProcessReachesTheWindowFoundByClassAndTitle) {
    const std::string file_list = "C:\\Users\\me\\a.txt";
    auto sender = startSender("velmarcenter", file_list);
    // A guard against a sender that never arrives, so the loop below cannot hang the suite.
    ui_->setTimer(window_, 1, 20000);
    Msg msg;
    while (!g_received.posted && !g_received.gave_up && ui_->getMessage(msg)) ui_->dispatchMessage(msg);
    ASSERT_FALSE(g_received.gave_up);
    ASSERT_EQ(sender->waitFor(std::chrono::seconds(10)), 0);
    // The sender has exited: the receiver's copy is all that is left of the record.
    EXPECT_EQ(std::string(g_received.copy.begin(), g_received.copy.end()), file_list);
    EXPECT_EQ(g_received.dw_data, 3u);
    EXPECT_EQ(g_received.call_back, 55);
    // The sender's window handle means nothing here and does not cross.
    EXPECT_EQ(g_received.copy_wparam, 0u);
    EXPECT_EQ(g_received.copy_sender.pid, sender->pid());
    EXPECT_EQ(g_received.copy_sender.uid, ::getuid());
    EXPECT_EQ(g_received.post_sender.pid, sender->pid());
}

TEST_P(RemoteWindowsTest, AnotherTitleIsNotFound) {
    auto sender = startSender("Someone Else", "x");
    EXPECT_EQ(sender->waitFor(std::chrono::seconds(10)), 2);
    EXPECT_TRUE(g_received.copy.empty());
}

TEST_P(RemoteWindowsTest, TheSocketFolderIsPrivateAndEachTopLevelWindowHasASocketWhileItLives) {
    struct stat info {};
    ASSERT_EQ(::stat(windows_dir_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    auto count = [&] {
        return std::distance(std::filesystem::directory_iterator(windows_dir_), std::filesystem::directory_iterator());
    };
    EXPECT_EQ(count(), 1);
    const Hwnd child = ui_->createWindowEx(0, L"STATIC", L"", WS_CHILD, 0, 0, 1, 1, window_, 1);
    ASSERT_TRUE(child);
    EXPECT_EQ(count(), 1);
    ui_->destroyWindow(window_);
    EXPECT_EQ(count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Roots, RemoteWindowsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "LongRoot" : "ShortRoot"; });

TEST(RemoteWindows, AFailedStartLeavesNoWindowSystem) {
    tests::TempDir temp;
    std::ofstream(temp.path() / "file") << "not a folder";
    WindowSystem::Options options;
    options.windows_dir = temp.path() / "file" / "windows";
    auto created = WindowSystem::create(std::move(options));
    ASSERT_FALSE(created);
    EXPECT_FALSE(WindowSystem::exists());
}

TEST(RemoteWindows, OnlyNumbersAndCopyDataCrossProcesses) {
    struct Case {
        UINT message;
        bool sent;
        bool crosses;
    };
    const Case cases[] = {
        {WM_COPYDATA, true, true},  {WM_COPYDATA, false, false}, {WM_APP + 1, false, true},
        {WM_USER + 10, true, true}, {0xC001, false, true},       {WM_CLOSE, false, true},
        {WM_SETTEXT, true, false},  {WM_GETTEXT, true, false},   {WM_CREATE, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.message << " sent " << c.sent);
        EXPECT_EQ(RemoteWindows::crossesProcesses(c.message, c.sent), c.crosses);
    }
}

}  // namespace
}  // namespace platform::ui

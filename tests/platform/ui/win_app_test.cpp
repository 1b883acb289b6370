#include "platform/ui/win_app.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace platform::ui {
namespace {

constexpr const wchar_t* kMainClass = L"{FF3A0045-1FD5-4D45-8EAA-FE68E3F74B9C}";
constexpr UINT WM_VELMAR_TRAY = WM_USER + 10;
constexpr UINT WM_VELMAR_SERVICE_QUIT = WM_APP + 1;

UINT g_taskbar_created = 0;

// The shape of the desktop program's hidden main window: made by the application object,
// layered and hidden, it takes messages from other threads and ends the program on request.
class HiddenMainWindow : public CWnd {
public:
    std::vector<std::string> seen;

    int OnCreate(CreateStruct* cs) {
        if (CWnd::OnCreate(cs) == -1) return -1;
        g_taskbar_created = system().registerWindowMessage(L"TaskbarCreated");
        seen.push_back("create");
        return 0;
    }
    BOOL OnCopyData(CWnd*, CopyDataStruct* data) {
        seen.push_back("copydata " + std::to_string(data->dwData) + " " + std::to_string(data->cbData));
        return 1;
    }
    LResult OnTray(WParam, LParam lparam) {
        seen.push_back("tray " + std::to_string(lparam));
        return 0;
    }
    LResult OnTaskbarCreated(WParam, LParam) {
        seen.push_back("taskbar created");
        return Default();
    }
    LResult OnServiceQuit(WParam, LParam) {
        seen.push_back("quit");
        DestroyWindow();
        return 0;
    }
    BOOL OnQueryEndSession() { return 1; }

protected:
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(HiddenMainWindow, CWnd)
    ON_WM_CREATE()
    ON_WM_COPYDATA()
    ON_WM_QUERYENDSESSION()
    ON_MESSAGE(WM_VELMAR_TRAY, &HiddenMainWindow::OnTray)
    ON_MESSAGE(WM_VELMAR_SERVICE_QUIT, &HiddenMainWindow::OnServiceQuit)
    ON_REGISTERED_MESSAGE(g_taskbar_created, &HiddenMainWindow::OnTaskbarCreated)
END_MESSAGE_MAP()

class TestApp : public CWinAppEx {
public:
    TestApp() : CWinAppEx(L"Velmar Center") {}
    HiddenMainWindow window;

    BOOL InitInstance() override {
        if (!system().registerClass(WindowClass{kMainClass, &WindowSystem::defaultProc, 0, 6})) return 0;
        if (!window.CreateEx(0x08080018, kMainClass, L"VelmarCenter", 0, Rect{}, nullptr, 0)) return 0;
        m_pMainWnd = &window;
        window.SetLayeredWindowAttributes(0, 1, LWA_ALPHA);
        window.ShowWindow(SW_HIDE);
        return 1;
    }
};

TEST(WinApp, HiddenMainWindowServesOtherThreadsUntilAskedToQuit) {
    auto created = WindowSystem::create(WindowSystem::Options{});
    ASSERT_TRUE(created);
    auto ui = std::move(created.value());
    TestApp app;
    ASSERT_TRUE(app.InitInstance());
    const Hwnd hwnd = app.window.m_hWnd;
    EXPECT_EQ(ui->getLayeredWindowAttributes(hwnd)->alpha, 1);
    EXPECT_FALSE(ui->isWindowVisible(hwnd));
    EXPECT_EQ(ui->findWindow(std::wstring(kMainClass), std::wstring(L"VelmarCenter")), hwnd);

    // A core worker thread: a synchronous record, a posted tray click, the shell's restart,
    // then the quit request.
    std::thread worker([&] {
        const char status[88] = {1};
        const CopyDataStruct record{0, sizeof status, status};
        EXPECT_EQ(ui->sendMessage(hwnd, WM_COPYDATA, 0, reinterpret_cast<LParam>(&record)), 1);
        EXPECT_EQ(ui->sendMessage(hwnd, WM_QUERYENDSESSION, 0, 0), 1);
        ui->postMessage(hwnd, WM_VELMAR_TRAY, 0, WM_LBUTTONUP);
        ui->postMessage(HWND_BROADCAST, g_taskbar_created, 0, 0);
        ui->postMessage(hwnd, WM_VELMAR_SERVICE_QUIT, 0, 0);
    });
    const int exit_code = app.Run();
    worker.join();
    EXPECT_EQ(exit_code, 0);
    EXPECT_FALSE(ui->isWindow(hwnd));
    EXPECT_EQ(app.window.seen,
              (std::vector<std::string>{"create", "copydata 0 88", "tray 514", "taskbar created", "quit"}));
}

}  // namespace
}  // namespace platform::ui

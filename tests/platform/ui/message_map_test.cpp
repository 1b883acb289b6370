#include "platform/ui/data_exchange.hpp"
#include "platform/ui/document.hpp"
#include "platform/ui/frame_wnd.hpp"
#include "platform/ui/win_app.hpp"
#include "platform/ui/wnd.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::ui {
namespace {

std::vector<std::string> g_mapCalls;
UINT g_taskbar_created = 0;

class Control : public CWnd {
public:
    void OnCustomDraw(NmHdr*, LResult* result) {
        g_mapCalls.push_back("control custom draw");
        *result = 4;
    }
    void OnReflectedChange() { g_mapCalls.push_back("control change"); }
    BOOL PreTranslateMessage(Msg* msg) override { return msg->message == WM_KEYDOWN && msg->wParam == 'X'; }
    LResult OnKey(WParam wparam, LParam) {
        g_mapCalls.push_back("control key " + std::to_string(wparam));
        return 0;
    }

protected:
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Control, CWnd)
    ON_NOTIFY_REFLECT(NM_CUSTOMDRAW, &Control::OnCustomDraw)
    ON_CONTROL_REFLECT(EN_CHANGE, &Control::OnReflectedChange)
    ON_MESSAGE(WM_KEYDOWN, &Control::OnKey)
END_MESSAGE_MAP()

class Parent : public CWnd {
public:
    void OnSwitchMode() { g_mapCalls.push_back("parent command"); }
    void OnServer(UINT id) { g_mapCalls.push_back("parent server " + std::to_string(id - 32890)); }
    void OnClick(NmHdr* header, LResult* result) {
        g_mapCalls.push_back("parent click " + std::to_string(header->idFrom));
        *result = 1;
    }
    void OnCustomDraw(NmHdr*, LResult*) { g_mapCalls.push_back("parent custom draw"); }
    void OnChange() { g_mapCalls.push_back("parent change"); }
    LResult OnTaskbarCreated(WParam, LParam) {
        g_mapCalls.push_back("parent taskbar created");
        return 0;
    }
    virtual LResult OnTray(WParam, LParam lparam) {
        g_mapCalls.push_back("parent tray");
        return lparam;
    }
    void OnTimer(UINT_PTR id) { g_mapCalls.push_back("parent timer " + std::to_string(id)); }

protected:
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Parent, CWnd)
    ON_COMMAND(32862, &Parent::OnSwitchMode)
    ON_COMMAND_RANGE(32890, 32899, &Parent::OnServer)
    ON_NOTIFY(NM_CLICK, 5, &Parent::OnClick)
    ON_NOTIFY(NM_CUSTOMDRAW, 5, &Parent::OnCustomDraw)
    ON_EN_CHANGE(5, &Parent::OnChange)
    ON_REGISTERED_MESSAGE(g_taskbar_created, &Parent::OnTaskbarCreated)
    ON_MESSAGE(WM_USER + 10, &Parent::OnTray)
    ON_WM_TIMER()
END_MESSAGE_MAP()

// A derived map answers first and falls back to its base's entries.
class Derived : public Parent {
public:
    void OnSwitchModeHere() { g_mapCalls.push_back("derived command"); }

protected:
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Derived, Parent)
    ON_COMMAND(32862, &Derived::OnSwitchModeHere)
END_MESSAGE_MAP()

class ClassLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_mapCalls.clear();
        auto created = WindowSystem::create(WindowSystem::Options{});
        ASSERT_TRUE(created);
        ui_ = std::move(created.value());
        g_taskbar_created = ui_->registerWindowMessage(L"TaskbarCreated");
        app_ = std::make_unique<CWinApp>(L"Velmar Center");
    }
    void TearDown() override {
        app_.reset();
        ui_.reset();
    }

    std::unique_ptr<WindowSystem> ui_;
    std::unique_ptr<CWinApp> app_;
};

TEST_F(ClassLayerTest, MessageMapRoutesCommandsMessagesAndNotificationsWithReflection) {
    Derived parent;
    ASSERT_TRUE(parent.CreateEx(0, L"", L"hidden", WS_OVERLAPPED, Rect{0, 0, 10, 10}, nullptr, 0));
    Control control;
    ASSERT_TRUE(control.CreateEx(0, L"", L"", WS_CHILD, Rect{0, 0, 5, 5}, &parent, 5));

    parent.SendMessage(WM_COMMAND, 32862, 0);
    parent.SendMessage(WM_COMMAND, 32893, 0);
    parent.SendMessage(WM_COMMAND, 32900, 0);  // no entry: nothing runs
    NmHdr click{control.m_hWnd, 5, NM_CLICK};
    EXPECT_EQ(parent.SendMessage(WM_NOTIFY, 5, reinterpret_cast<LParam>(&click)), 1);
    NmHdr draw{control.m_hWnd, 5, NM_CUSTOMDRAW};
    EXPECT_EQ(parent.SendMessage(WM_NOTIFY, 5, reinterpret_cast<LParam>(&draw)), 4);
    parent.SendMessage(WM_COMMAND, makeWParam(5, EN_CHANGE), control.m_hWnd.toLParam());
    parent.SendMessage(g_taskbar_created, 0, 0);
    EXPECT_EQ(parent.SendMessage(WM_USER + 10, 0, WM_LBUTTONUP), WM_LBUTTONUP);
    parent.SendMessage(WM_TIMER, 3, 0);

    const std::vector<std::string> expected{
        "derived command",   "parent server 3",        "parent click 5", "control custom draw",
        "control change",    "parent taskbar created", "parent tray",    "parent timer 3",
    };
    EXPECT_EQ(g_mapCalls, expected);
}

TEST_F(ClassLayerTest, PreTranslateMessageTakesAMessageBeforeItIsDispatched) {
    Parent parent;
    ASSERT_TRUE(parent.CreateEx(0, L"", L"", WS_OVERLAPPED, Rect{}, nullptr, 0));
    Control control;
    ASSERT_TRUE(control.CreateEx(0, L"", L"", WS_CHILD, Rect{}, &parent, 5));
    control.PostMessage(WM_KEYDOWN, 'X', 0);
    control.PostMessage(WM_KEYDOWN, 'Y', 0);
    EXPECT_TRUE(app_->PumpPendingMessages());
    EXPECT_EQ(g_mapCalls, std::vector<std::string>{"control key 89"});
}

bool g_deleted = false;
bool g_nc_destroy_seen_before_delete = false;

class SelfDeleting : public CWnd {
public:
    ~SelfDeleting() override { g_deleted = true; }
    LResult OnNcDestroySeen(WParam, LParam) { return 0; }

protected:
    void PostNcDestroy() override {
        g_nc_destroy_seen_before_delete = !g_deleted && m_hWnd == Hwnd{};
        delete this;
    }
};

TEST_F(ClassLayerTest, AWindowObjectDeletesItselfAfterItsLastMessageAndTheMainWindowEndsTheLoop) {
    g_deleted = false;
    auto* wnd = new SelfDeleting;
    ASSERT_TRUE(wnd->CreateEx(0, L"", L"main", WS_OVERLAPPED, Rect{}, nullptr, 0));
    const Hwnd hwnd = wnd->m_hWnd;
    EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), wnd);
    app_->m_pMainWnd = wnd;
    wnd->DestroyWindow();
    EXPECT_TRUE(g_deleted);
    EXPECT_TRUE(g_nc_destroy_seen_before_delete);
    EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), nullptr);
    EXPECT_EQ(app_->m_pMainWnd, nullptr);
    EXPECT_EQ(app_->Run(), 0);
}

TEST_F(ClassLayerTest, AnObjectDeletedBeforeItsWindowTakesTheWindowWithIt) {
    Hwnd hwnd;
    {
        Parent parent;
        ASSERT_TRUE(parent.CreateEx(0, L"", L"", WS_OVERLAPPED, Rect{}, nullptr, 0));
        hwnd = parent.m_hWnd;
    }
    EXPECT_FALSE(ui_->isWindow(hwnd));
    EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), nullptr);
}

TEST_F(ClassLayerTest, TemporaryObjectsWrapForeignWindowsUntilIdle) {
    const Hwnd plain = ui_->createWindowEx(0, L"STATIC", L"plain", 0, 0, 0, 1, 1, {}, 0);
    CWnd* temporary = CWnd::FromHandle(plain);
    ASSERT_NE(temporary, nullptr);
    EXPECT_EQ(CWnd::FromHandle(plain), temporary);
    EXPECT_EQ(temporary->GetWindowText(), L"plain");
    EXPECT_EQ(CWnd::FromHandlePermanent(plain), nullptr);
    app_->PumpPendingMessages();
    EXPECT_TRUE(ui_->isWindow(plain));  // freeing the wrapper leaves the window alone
}

// ---- Frame, document template and the idle update-command-UI pass --------------------------

int g_documents = 0;
int g_views = 0;

class TestDoc : public CDocument {
public:
    TestDoc() { ++g_documents; }
    ~TestDoc() override { --g_documents; }
    void OnReinstall() { g_mapCalls.push_back("document reinstall"); }
    std::wstring name = L"studio-pc";

protected:
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TestDoc, CDocument)
    ON_COMMAND(32868, &TestDoc::OnReinstall)
END_MESSAGE_MAP()

const DialogTemplate& formTemplate() {
    static const DialogTemplate form{L"", WS_CHILD, 0, 0, 0, 200, 100, L"MS Shell Dlg", 8,
                                     {DialogItemTemplate{1157, L"EDIT", L"", 7, 7, 100, 14, WS_VISIBLE | WS_TABSTOP}}};
    return form;
}

class TestView : public CFormView {
public:
    TestView() : CFormView(&formTemplate()) { ++g_views; }
    ~TestView() override { --g_views; }
    void OnMultimediaKeys() { g_mapCalls.push_back("view multimedia keys"); }
    void OnUpdateMultimediaKeys(CCmdUI* cmd_ui) { cmd_ui->Enable(multimedia_available); }
    void DoDataExchange(CDataExchange* dx) override {
        if (auto* doc = static_cast<TestDoc*>(GetDocument())) DDX_Text(dx, 1157, doc->name);
    }
    bool multimedia_available = false;

protected:
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TestView, CFormView)
    ON_COMMAND(32796, &TestView::OnMultimediaKeys)
    ON_UPDATE_COMMAND_UI(32796, &TestView::OnUpdateMultimediaKeys)
END_MESSAGE_MAP()

class TestFrame : public CFrameWndEx {
public:
    int OnCreate(CreateStruct* cs) {
        if (CFrameWndEx::OnCreate(cs) == -1) return -1;
        if (!toolbar.CreateEx(this, WS_VISIBLE | CBRS_TOP)) return -1;
        toolbar.SetBorders(1, 1, 1, 1);
        toolbar.SetButtons({{32812, L"Operation"}, {0, L""}, {32796, L"Multimedia\r\nKeys Input"},
                            {32868, L"Reinstall"}, {32873, L"Info"}, {32937, L"Keyboard\r\nHotkey"}});
        RecalcLayout();
        return 0;
    }
    void OnOperation() { g_mapCalls.push_back("frame operation"); }
    void OnUpdateOperation(CCmdUI* cmd_ui) { cmd_ui->SetCheck(operation_on); }
    void OnHotkey() { g_mapCalls.push_back("frame hotkey"); }
    void OnUpdateHotkey(CCmdUI* cmd_ui) { cmd_ui->Enable(0); }
    bool operation_on = true;
    CMFCToolBar toolbar;

protected:
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TestFrame, CFrameWndEx)
    ON_WM_CREATE()
    ON_COMMAND(32812, &TestFrame::OnOperation)
    ON_UPDATE_COMMAND_UI(32812, &TestFrame::OnUpdateOperation)
    ON_COMMAND(32937, &TestFrame::OnHotkey)
    ON_UPDATE_COMMAND_UI(32937, &TestFrame::OnUpdateHotkey)
END_MESSAGE_MAP()

TEST_F(ClassLayerTest, SingleDocumentTemplateBuildsFrameViewAndDocumentAndRoutesCommands) {
    g_documents = 0;
    g_views = 0;
    app_->AddDocTemplate(
        new CSingleDocTemplate(128, RUNTIME_CLASS(TestDoc), RUNTIME_CLASS(TestFrame), RUNTIME_CLASS(TestView)));
    CCommandLineInfo command_line;
    ASSERT_TRUE(app_->ProcessShellCommand(command_line));
    auto* frame = dynamic_cast<TestFrame*>(app_->m_pMainWnd);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->IsWindowVisible());
    auto* view = dynamic_cast<TestView*>(frame->GetActiveView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetDlgCtrlID(), static_cast<int>(AFX_IDW_PANE_FIRST));
    EXPECT_EQ(g_documents, 1);
    // The form view loaded its control from the document at its initial update.
    EXPECT_EQ(view->GetDlgItem(1157)->GetWindowText(), L"studio-pc");

    // The toolbar is docked at the top of the client area and the view fills the rest.
    const Rect client = frame->GetClientRect();
    const Rect bar = frame->toolbar.GetWindowRect();
    const Rect pane = view->GetWindowRect();
    EXPECT_EQ(bar.height(), 22 + 2);
    EXPECT_EQ(pane.top, bar.bottom);
    EXPECT_EQ(pane.height(), client.height() - bar.height());

    // Idle time: each button asks the view, the document, the frame and the application in turn.
    app_->PumpPendingMessages();
    const auto& buttons = frame->toolbar.Buttons();
    EXPECT_TRUE(buttons[0].enabled);    // 32812: the frame's handler
    EXPECT_TRUE(buttons[0].checked);
    EXPECT_FALSE(buttons[2].enabled);   // 32796: the view says no
    EXPECT_TRUE(buttons[3].enabled);    // 32868: only a command handler, in the document
    EXPECT_FALSE(buttons[4].enabled);   // 32873: nobody handles it
    EXPECT_FALSE(buttons[5].enabled);   // 32937: disabled by its update handler
    view->multimedia_available = true;
    frame->operation_on = false;
    app_->PumpPendingMessages();
    EXPECT_TRUE(buttons[2].enabled);
    EXPECT_FALSE(buttons[0].checked);

    EXPECT_TRUE(frame->toolbar.ClickButton(2));
    EXPECT_TRUE(frame->toolbar.ClickButton(3));
    EXPECT_TRUE(frame->toolbar.ClickButton(0));
    EXPECT_FALSE(frame->toolbar.ClickButton(5));
    EXPECT_EQ(g_mapCalls, (std::vector<std::string>{"view multimedia keys", "document reinstall", "frame operation"}));

    // Closing the frame takes the view and the document with it and ends the program.
    frame->DestroyWindow();
    EXPECT_EQ(g_views, 0);
    EXPECT_EQ(g_documents, 0);
    EXPECT_EQ(app_->m_pMainWnd, nullptr);
    EXPECT_EQ(app_->Run(), 0);
}

}  // namespace
}  // namespace platform::ui

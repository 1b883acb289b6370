#include "platform/ui/win_app.hpp"

#include "platform/ui/document.hpp"
#include "platform/ui/frame_wnd.hpp"

#include <algorithm>

namespace platform::ui {

namespace {
CWinApp* g_app = nullptr;
}

int CWinThread::ExitInstance() { return exit_code_; }

BOOL CWinThread::PumpMessage() {
    Msg msg;
    if (system().getMessage(msg) == 0) {
        exit_code_ = static_cast<int>(msg.wParam);
        return 0;
    }
    last_message_ = msg;
    if (!PreTranslateMessage(&msg)) system().dispatchMessage(msg);
    return 1;
}

int CWinThread::Run() {
    auto& ui = system();
    bool idle = true;
    long idle_count = 0;
    for (;;) {
        Msg msg;
        while (idle && !ui.peekMessage(msg, {}, 0, 0, PM_NOREMOVE)) {
            if (!OnIdle(idle_count++)) idle = false;
        }
        do {
            if (!PumpMessage()) return ExitInstance();
            if (IsIdleMessage(last_message_)) {
                idle = true;
                idle_count = 0;
            }
        } while (ui.peekMessage(msg, {}, 0, 0, PM_NOREMOVE));
    }
}

BOOL CWinThread::PumpPendingMessages() {
    auto& ui = system();
    Msg msg;
    while (ui.peekMessage(msg, {}, 0, 0, PM_NOREMOVE)) {
        if (!PumpMessage()) return 0;
    }
    long idle_count = 0;
    while (OnIdle(idle_count++)) {
    }
    return 1;
}

BOOL CWinThread::PreTranslateMessage(Msg* msg) {
    if (AfxPreTranslateMessage(msg)) return 1;
    // The main window sees what no window on the way took, as a frame's accelerators do.
    if (m_pMainWnd && m_pMainWnd->m_hWnd && msg->hwnd != m_pMainWnd->m_hWnd && !system().isChild(m_pMainWnd->m_hWnd, msg->hwnd)) {
        return m_pMainWnd->PreTranslateMessage(msg);
    }
    return 0;
}

BOOL CWinThread::OnIdle(long count) {
    if (count == 0) {
        auto update = [](CWnd* wnd) {
            if (!wnd || !wnd->m_hWnd || !wnd->IsWindowVisible()) return;
            wnd->SendMessage(WM_IDLEUPDATECMDUI, 1, 0);
            wnd->SendMessageToDescendants(WM_IDLEUPDATECMDUI, 1, 0, 1);
        };
        update(m_pMainWnd);
        const auto frames = frames_;
        for (CFrameWnd* frame : frames) {
            if (frame != m_pMainWnd && std::find(frames_.begin(), frames_.end(), frame) != frames_.end()) update(frame);
        }
        return 1;
    }
    AfxDeleteTemporaryWindows();
    return 0;
}

BOOL CWinThread::IsIdleMessage(const Msg& msg) const {
    // Timer ticks and WM_NULL wake-ups would keep the idle pass running for nothing.
    return msg.message != WM_TIMER && msg.message != WM_NULL;
}

void CWinThread::AddFrame(CFrameWnd* frame) { frames_.push_back(frame); }

void CWinThread::RemoveFrame(CFrameWnd* frame) { std::erase(frames_, frame); }

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
END_MESSAGE_MAP()

CWinApp::CWinApp(std::wstring app_name) : m_pszAppName(std::move(app_name)) { g_app = this; }

CWinApp::~CWinApp() {
    templates_.clear();
    if (g_app == this) g_app = nullptr;
}

void CWinApp::AddDocTemplate(CDocTemplate* doc_template) { templates_.emplace_back(doc_template); }

void CWinApp::OnFileNew() {
    if (!templates_.empty()) templates_.front()->OpenDocumentFile(nullptr);
}

BOOL CWinApp::ProcessShellCommand(CCommandLineInfo& info) {
    if (info.m_nShellCommand == CCommandLineInfo::FileNew) {
        OnFileNew();
        return m_pMainWnd != nullptr ? 1 : 0;
    }
    return 1;
}

CWinApp* AfxGetApp() { return g_app; }
CWinThread* AfxGetThread() { return g_app; }
CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }

int AfxMessageBox(const std::wstring& text, UINT type) {
    CWnd* main = AfxGetMainWnd();
    const CWinApp* app = AfxGetApp();
    return system().messageBox(main ? main->m_hWnd : Hwnd{}, text, app ? app->m_pszAppName : std::wstring{}, type);
}

int AfxWinMain() {
    CWinApp* app = AfxGetApp();
    if (!app) return -1;
    if (!app->InitInstance()) return app->ExitInstance();
    return app->Run();
}

}  // namespace platform::ui

#pragma once

#include "platform/ui/cmd_target.hpp"
#include "platform/ui/wnd.hpp"

#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

class CDocTemplate;
class CFrameWnd;

// The thread's message loop: PreTranslateMessage before every dispatch, and idle work
// (update-command-UI passes, temporary objects freed) whenever the queue runs empty.
class CWinThread : public CCmdTarget {
public:
    CWnd* m_pMainWnd = nullptr;

    virtual BOOL InitInstance() { return 1; }
    virtual int ExitInstance();
    // Runs until WM_QUIT; returns ExitInstance's code.
    virtual int Run();
    // One message: get, pre-translate, dispatch; false on WM_QUIT.
    virtual BOOL PumpMessage();
    virtual BOOL PreTranslateMessage(Msg* msg);
    // count counts the idle calls since the last message; true asks for another call.
    virtual BOOL OnIdle(long count);
    virtual BOOL IsIdleMessage(const Msg& msg) const;
    // Handles everything that is waiting, then the idle work, and returns without waiting;
    // false once WM_QUIT was seen. What a test drives instead of Run.
    BOOL PumpPendingMessages();

    // Frames get the idle update-command-UI pass; they register themselves.
    void AddFrame(CFrameWnd* frame);
    void RemoveFrame(CFrameWnd* frame);

protected:
    std::vector<CFrameWnd*> frames_;
    int exit_code_ = 0;
    Msg last_message_;
};

struct CCommandLineInfo {
    enum ShellCommand { FileNew, FileNothing };
    ShellCommand m_nShellCommand = FileNew;
};

// The application object: one per process, reachable through AfxGetApp.
class CWinApp : public CWinThread {
public:
    explicit CWinApp(std::wstring app_name = L"");
    ~CWinApp() override;

    std::wstring m_pszAppName;

    void AddDocTemplate(CDocTemplate* doc_template);  // takes ownership
    const std::vector<std::unique_ptr<CDocTemplate>>& DocTemplates() const { return templates_; }
    virtual void OnFileNew();
    BOOL ProcessShellCommand(CCommandLineInfo& info);

protected:
    DECLARE_MESSAGE_MAP()

private:
    std::vector<std::unique_ptr<CDocTemplate>> templates_;
};

// The extended application class; its managers (context menu, keyboard, tooltips) are added
// when the program first uses them.
class CWinAppEx : public CWinApp {
public:
    using CWinApp::CWinApp;
};

CWinApp* AfxGetApp();
CWinThread* AfxGetThread();
CWnd* AfxGetMainWnd();
// A message box owned by the main window with the application's name as caption.
int AfxMessageBox(const std::wstring& text, UINT type = MB_OK);
// InitInstance, then Run when it succeeded; the process's exit code.
int AfxWinMain();

}  // namespace platform::ui

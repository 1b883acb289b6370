#include "platform/ui/dialog.hpp"

#include "platform/ui/resource_module.hpp"
#include "platform/ui/win_app.hpp"

namespace platform::ui {

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_MESSAGE(WM_INITDIALOG, &CDialog::HandleInitDialog)
    ON_COMMAND(IDOK, &CDialog::HandleOK)
    ON_COMMAND(IDCANCEL, &CDialog::HandleCancel)
END_MESSAGE_MAP()

CDialog::CDialog(const DialogTemplate* dialog_template, CWnd* parent)
    : m_lpDialogTemplate(dialog_template), m_pParentWnd(parent) {}

CDialog::CDialog(UINT id, CWnd* parent) : m_lpDialogTemplate(nullptr), m_pParentWnd(parent) {
    if (const auto module = ResourceModule::current()) loaded_template_ = module->dialogTemplate(id);
    if (loaded_template_) m_lpDialogTemplate = &*loaded_template_;
}

namespace {

Hwnd ownerFor(CWnd* parent) {
    if (parent && parent->m_hWnd) return parent->m_hWnd;
    CWnd* main = AfxGetMainWnd();
    return main ? main->m_hWnd : Hwnd{};
}

}  // namespace

BOOL CDialog::Create(const DialogTemplate* dialog_template, CWnd* parent) {
    if (dialog_template) m_lpDialogTemplate = dialog_template;
    if (parent) m_pParentWnd = parent;
    if (!m_lpDialogTemplate || m_hWnd) return 0;
    system().hookNextCreation([this](Hwnd hwnd) {
        Attach(hwnd);
        m_pfnSuper = system().setWindowProc(hwnd, &AfxWndProc);
    });
    const Hwnd hwnd = createDialogIndirect(*m_lpDialogTemplate, ownerFor(m_pParentWnd), nullptr, 0);
    if (!hwnd && m_hWnd) Detach();
    return hwnd ? 1 : 0;
}

INT_PTR CDialog::DoModal() {
    if (!m_lpDialogTemplate) return -1;
    DialogTemplate hidden = *m_lpDialogTemplate;
    hidden.style &= ~WS_VISIBLE;
    const Hwnd owner = ownerFor(m_pParentWnd);
    modal_ = true;
    system().hookNextCreation([this](Hwnd hwnd) {
        Attach(hwnd);
        m_pfnSuper = system().setWindowProc(hwnd, &AfxWndProc);
    });
    const Hwnd hwnd = createDialogIndirect(hidden, owner, nullptr, 0);
    if (!hwnd) {
        if (m_hWnd) Detach();
        modal_ = false;
        return -1;
    }
    long idle_count = 0;
    const LResult result = runModalDialog(hwnd, owner, [](Msg& msg) { return AfxPreTranslateMessage(&msg) != 0; },
                                          [this, &idle_count] {
                                              // The dialog may do idle work of its own (WM_KICKIDLE).
                                              if (m_hWnd) SendMessage(WM_KICKIDLE, 0, idle_count++);
                                              AfxDeleteTemporaryWindows();
                                          });
    modal_ = false;
    return result;
}

void CDialog::EndDialog(int result) {
    if (m_hWnd) endDialog(m_hWnd, result);
}

LResult CDialog::HandleInitDialog(WParam, LParam) { return OnInitDialog(); }

BOOL CDialog::OnInitDialog() {
    UpdateData(0);
    return 1;
}

void CDialog::OnOK() {
    if (!UpdateData(1)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::PreTranslateMessage(Msg* msg) {
    // A modal dialog's loop runs the dialog keys itself; a modeless one gets them here.
    if (modal_ || !m_hWnd) return 0;
    if (msg->message < WM_KEYDOWN || msg->message > WM_SYSKEYDOWN) return 0;
    return isDialogMessage(m_hWnd, *msg) ? 1 : 0;
}

}  // namespace platform::ui

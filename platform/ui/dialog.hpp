#pragma once

#include "platform/ui/dialog_manager.hpp"
#include "platform/ui/wnd.hpp"

#include <optional>

namespace platform::ui {

// A dialog from a template, modal (DoModal) or modeless (Create). OnInitDialog loads the
// controls from the members (UpdateData(FALSE)); OnOK saves and validates them and ends the
// dialog only when that succeeds. A modeless dialog that owns itself deletes itself in
// PostNcDestroy.
class CDialog : public CWnd {
public:
    explicit CDialog(const DialogTemplate* dialog_template = nullptr, CWnd* parent = nullptr);
    // The dialog resource `id` of the current resource module (no template when it has none:
    // DoModal then answers -1).
    explicit CDialog(UINT id, CWnd* parent = nullptr);

    virtual INT_PTR DoModal();
    virtual BOOL Create(const DialogTemplate* dialog_template, CWnd* parent = nullptr);
    void EndDialog(int result);

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    BOOL PreTranslateMessage(Msg* msg) override;

protected:
    DECLARE_MESSAGE_MAP()

    LResult HandleInitDialog(WParam, LParam);
    void HandleOK() { OnOK(); }
    void HandleCancel() { OnCancel(); }

    const DialogTemplate* m_lpDialogTemplate;
    std::optional<DialogTemplate> loaded_template_;
    CWnd* m_pParentWnd;
    bool modal_ = false;
};

// The extended dialog: a dialog with a background colour of its own.
class CDialogEx : public CDialog {
public:
    using CDialog::CDialog;

    void SetBackgroundColor(ColorRef color) { background_ = color; }
    std::optional<ColorRef> BackgroundColor() const { return background_; }

private:
    std::optional<ColorRef> background_;
};

}  // namespace platform::ui

#include "platform/ui/data_exchange.hpp"

#include "platform/ui/dialog_manager.hpp"
#include "platform/ui/library_texts.hpp"
#include "platform/ui/win_app.hpp"
#include "platform/ui/wnd.hpp"

#include <algorithm>
#include <cwctype>
#include <limits>

namespace platform::ui {

namespace {

// Leading and trailing blanks, an optional sign, decimal digits; nothing else.
bool parseInteger(const std::wstring& text, bool allow_sign, long long& out) {
    std::size_t i = 0;
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) {
        if (!allow_sign && text[i] == L'-') return false;
        negative = text[i] == L'-';
        ++i;
    }
    const std::size_t digits_start = i;
    long long value = 0;
    while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') {
        value = value * 10 + (text[i] - L'0');
        if (value > static_cast<long long>(std::numeric_limits<unsigned>::max()) + 1) return false;
        ++i;
    }
    if (i == digits_start) return false;
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
    if (i != text.size()) return false;
    out = negative ? -value : value;
    return true;
}

void failWith(CDataExchange* dx, const std::wstring& prompt) {
    AfxMessageBox(prompt, MB_ICONEXCLAMATION);
    dx->Fail();
}

}  // namespace

CDataExchange::CDataExchange(CWnd* window, BOOL save_and_validate)
    : m_bSaveAndValidate(save_and_validate), m_pDlgWnd(window) {}

Hwnd CDataExchange::PrepareCtrl(int id) {
    last_control_ = id;
    last_is_edit_ = false;
    return system().getDlgItem(m_pDlgWnd->m_hWnd, id);
}

Hwnd CDataExchange::PrepareEditCtrl(int id) {
    const Hwnd control = PrepareCtrl(id);
    last_is_edit_ = true;
    return control;
}

void CDataExchange::Fail() {
    failed_ = true;
    if (!m_bSaveAndValidate) return;
    auto& ui = system();
    const Hwnd control = ui.getDlgItem(m_pDlgWnd->m_hWnd, last_control_);
    if (!control) return;
    ui.setFocus(control);
    if (last_is_edit_) ui.sendMessage(control, EM_SETSEL, 0, -1);
}

std::wstring AfxFormatString(const std::wstring& prompt, std::initializer_list<std::wstring> arguments) {
    std::wstring out;
    for (std::size_t i = 0; i < prompt.size(); ++i) {
        if (prompt[i] == L'%' && i + 1 < prompt.size() && prompt[i + 1] >= L'1' && prompt[i + 1] <= L'9') {
            const auto index = static_cast<std::size_t>(prompt[i + 1] - L'1');
            if (index < arguments.size()) {
                out += *(arguments.begin() + index);
                ++i;
                continue;
            }
        }
        out += prompt[i];
    }
    return out;
}

void DDX_Text(CDataExchange* dx, int id, std::wstring& value) {
    if (dx->Failed()) return;
    const Hwnd control = dx->PrepareEditCtrl(id);
    if (dx->m_bSaveAndValidate) value = system().getWindowText(control);
    else system().setWindowText(control, value);
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
    if (dx->Failed()) return;
    const Hwnd control = dx->PrepareEditCtrl(id);
    if (!dx->m_bSaveAndValidate) {
        system().setWindowText(control, std::to_wstring(value));
        return;
    }
    long long parsed = 0;
    if (!parseInteger(system().getWindowText(control), true, parsed) || parsed < std::numeric_limits<int>::min() ||
        parsed > std::numeric_limits<int>::max()) {
        failWith(dx, libraryText(LibraryText::parseInt));
        return;
    }
    value = static_cast<int>(parsed);
}

void DDX_Text(CDataExchange* dx, int id, UINT& value) {
    if (dx->Failed()) return;
    const Hwnd control = dx->PrepareEditCtrl(id);
    if (!dx->m_bSaveAndValidate) {
        system().setWindowText(control, std::to_wstring(value));
        return;
    }
    long long parsed = 0;
    if (!parseInteger(system().getWindowText(control), false, parsed) || parsed < 0 ||
        parsed > std::numeric_limits<UINT>::max()) {
        failWith(dx, libraryText(LibraryText::parseUInt));
        return;
    }
    value = static_cast<UINT>(parsed);
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
    if (dx->Failed()) return;
    const Hwnd control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) value = static_cast<int>(system().sendMessage(control, BM_GETCHECK, 0, 0));
    else system().sendMessage(control, BM_SETCHECK, static_cast<WParam>(value), 0);
}

void DDX_Radio(CDataExchange* dx, int id, int& value) {
    if (dx->Failed()) return;
    auto& ui = system();
    const Hwnd first = dx->PrepareCtrl(id);
    if (!first) return;
    if (dx->m_bSaveAndValidate) value = -1;
    int index = 0;
    for (Hwnd button : dialogGroup(first)) {
        if (dx->m_bSaveAndValidate) {
            if (ui.sendMessage(button, BM_GETCHECK, 0, 0) == BST_CHECKED) value = index;
        } else {
            ui.sendMessage(button, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
        }
        ++index;
    }
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    if (dx->Failed() || control.m_hWnd) return;
    const Hwnd window = dx->PrepareCtrl(id);
    if (window) control.SubclassWindow(window);
}

void DDV_MinMaxInt(CDataExchange* dx, int value, int min, int max) {
    if (dx->Failed() || !dx->m_bSaveAndValidate) return;
    if (value < min || value > max) {
        failWith(dx, AfxFormatString(libraryText(LibraryText::intRange), {std::to_wstring(min), std::to_wstring(max)}));
    }
}

void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT min, UINT max) {
    if (dx->Failed() || !dx->m_bSaveAndValidate) return;
    if (value < min || value > max) {
        failWith(dx, AfxFormatString(libraryText(LibraryText::intRange), {std::to_wstring(min), std::to_wstring(max)}));
    }
}

void DDV_MaxChars(CDataExchange* dx, const std::wstring& value, int max) {
    if (dx->Failed()) return;
    if (!dx->m_bSaveAndValidate) return;
    if (static_cast<int>(value.size()) > max) failWith(dx, AfxFormatString(libraryText(LibraryText::maxChars), {std::to_wstring(max)}));
}

}  // namespace platform::ui

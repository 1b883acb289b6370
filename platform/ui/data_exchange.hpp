#pragma once

#include "platform/ui/cmd_target.hpp"

#include <string>

namespace platform::ui {

class CWnd;

// The texts of the data-exchange failures, as the class library shows them.
inline constexpr const wchar_t* kParseIntPrompt = L"Please enter an integer.";
inline constexpr const wchar_t* kParseUIntPrompt = L"Please enter a positive integer.";
inline constexpr const wchar_t* kIntRangePrompt = L"Enter an integer between %1 and %2.";
inline constexpr const wchar_t* kMaxCharsPrompt = L"Please enter no more than %1 characters.";

// One data exchange between a window's controls and its members: loading (controls from
// members) or saving with validation. The first failure shows its message box, puts the focus
// on the control concerned and makes every later exchange of the pass a no-op; UpdateData then
// answers FALSE.
class CDataExchange {
public:
    CDataExchange(CWnd* window, BOOL save_and_validate);

    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;

    Hwnd PrepareCtrl(int id);
    Hwnd PrepareEditCtrl(int id);
    // Shows nothing: the caller has shown its message already.
    void Fail();
    bool Failed() const { return failed_; }

private:
    int last_control_ = 0;
    bool last_is_edit_ = false;
    bool failed_ = false;
};

// Replaces %1, %2, ... in the prompt with the arguments, as the class library formats its prompts.
std::wstring AfxFormatString(const std::wstring& prompt, std::initializer_list<std::wstring> arguments);

void DDX_Text(CDataExchange* dx, int id, std::wstring& value);
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, UINT& value);
void DDX_Check(CDataExchange* dx, int id, int& value);
// The index of the checked button in the group that starts at id (-1 for none).
void DDX_Radio(CDataExchange* dx, int id, int& value);
// Binds a control object to the dialog's control window (subclassing it) on the first exchange.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
void DDV_MinMaxInt(CDataExchange* dx, int value, int min, int max);
void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT min, UINT max);
void DDV_MaxChars(CDataExchange* dx, const std::wstring& value, int max);

}  // namespace platform::ui

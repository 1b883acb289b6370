#include "center/ui/hotkey_dialogs.hpp"

#include "center/core/core_engine.hpp"
#include "center/ui/resource.h"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/window_system.hpp"

#include <array>

namespace Velmar::Center {
namespace {

using namespace platform::ui;

// The modifier choices 0 Ctrl, 1 Alt, 2 Windows, 3 Shift, by their texts.
constexpr std::array<std::uint32_t, 4> kModifierTexts{IDS_MODIFIER_CTRL, IDS_MODIFIER_ALT, IDS_MODIFIER_WINDOWS,
                                                      IDS_MODIFIER_SHIFT};

void addModifier(CWnd* list, std::uint8_t modifier, const std::wstring& text) {
    const auto index = list->SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LParam>(text.c_str()));
    list->SendMessage(CB_SETITEMDATA, static_cast<WParam>(index), modifier);
}

}  // namespace

std::uint32_t MouseHotkeyPicture(int scale_percent) {
    switch (scale_percent) {
        case 125: return 441;
        case 150: return 440;
        case 175: return 439;
        case 200: return 524;
        case 225: return 525;
        case 250: return 526;
        case 275: return 527;
        case 300: return 528;
        default: return IDB_MOUSE_HOTKEY;
    }
}

BEGIN_MESSAGE_MAP(CKbdHotkeyDlg, CSettingsDialog)
    ON_CONTROL(CBN_SELCHANGE, IDC_KBD_FIRST, &CKbdHotkeyDlg::OnFirstChanged)
    ON_CONTROL(CBN_SELCHANGE, IDC_KBD_SECOND, &CKbdHotkeyDlg::OnSecondChanged)
    ON_BN_CLICKED(IDC_DIALOG_APPLY, &CKbdHotkeyDlg::Apply)
END_MESSAGE_MAP()

CKbdHotkeyDlg::CKbdHotkeyDlg(CoreEngine& engine, CWnd* parent)
    : CSettingsDialog(static_cast<UINT>(IDD_KBD_HOTKEY), engine, parent) {}

BOOL CKbdHotkeyDlg::OnInitDialog() {
    CSettingsDialog::OnInitDialog();
    RegisterWithEngine();
    PlaceOverLayoutView();
    SetWindowText(LoadText(IDS_KBD_HOTKEY_CAPTION));
    const std::pair<int, std::uint32_t> texts[] = {
        {IDC_KBD_SWITCH_GROUP, IDS_KBD_SWITCH_GROUP}, {IDC_KBD_SWITCH_TEXT, IDS_KBD_SWITCH_TEXT},
        {IDC_KBD_SWITCH_KEYS, IDS_LEFT_AND_RIGHT},    {IDC_KBD_MM_GROUP, IDS_KBD_MM_GROUP},
        {IDC_KBD_MM_TEXT, IDS_KBD_MM_TEXT},          {IDC_KBD_MM_LEFT, IDS_KBD_MM_LEFT},
        {IDC_KBD_MM_RIGHT, IDS_KBD_MM_RIGHT},        {IDC_KBD_LINK, IDS_KBD_LINK},
        {IDC_KBD_OPEN_GROUP, IDS_KBD_OPEN_GROUP},    {IDC_KBD_OPEN_TEXT, IDS_KBD_OPEN_TEXT},
        {IDC_KBD_OPEN_KEYS, IDS_LEFT_AND_RIGHT},     {IDOK, IDS_OK},
        {IDCANCEL, IDS_CANCEL},                      {IDC_DIALOG_APPLY, IDS_APPLY},
    };
    for (const auto& [control, text] : texts) SetItemText(control, text);
    CWnd* first = GetDlgItem(IDC_KBD_FIRST);
    for (std::uint8_t modifier = 0; modifier < kModifierTexts.size(); ++modifier)
        addModifier(first, modifier, LoadText(kModifierTexts[modifier]));
    ReloadSettings();
    ResetButtons(engine_.linkConnected());
    return 0;  // the focus is set
}

bool CKbdHotkeyDlg::ReloadSettings() {
    const auto& image = engine_.configImage();
    GetDlgItem(IDC_KBD_FIRST)->SendMessage(CB_SETCURSEL, image.first_modifier);
    CopyText(IDC_KBD_FIRST, IDC_KBD_FIRST_TEXT);
    BuildSecondList(image.first_modifier, image.second_modifier);
    CopyText(IDC_KBD_SECOND, IDC_KBD_SECOND_TEXT);
    return true;
}

void CKbdHotkeyDlg::BuildSecondList(std::uint8_t first, int second) const {
    CWnd* list = GetDlgItem(IDC_KBD_SECOND);
    list->SendMessage(CB_RESETCONTENT);
    int selected = 0;
    for (std::uint8_t modifier = 0; modifier < kModifierTexts.size(); ++modifier) {
        if (modifier == first) continue;
        if (modifier == second) selected = static_cast<int>(list->SendMessage(CB_GETCOUNT));
        addModifier(list, modifier, LoadText(kModifierTexts[modifier]));
    }
    list->SendMessage(CB_SETCURSEL, static_cast<WParam>(selected));
}

int CKbdHotkeyDlg::SelectedModifier(int list) const {
    CWnd* combo = GetDlgItem(list);
    const auto index = combo->SendMessage(CB_GETCURSEL);
    if (index == CB_ERR) return -1;
    return static_cast<int>(combo->SendMessage(CB_GETITEMDATA, static_cast<WParam>(index)));
}

void CKbdHotkeyDlg::CopyText(int list, int edit) const {
    CWnd* combo = GetDlgItem(list);
    std::wstring text;
    const auto index = combo->SendMessage(CB_GETCURSEL);
    if (index != CB_ERR) {
        text.resize(static_cast<std::size_t>(combo->SendMessage(CB_GETLBTEXTLEN, static_cast<WParam>(index))));
        combo->SendMessage(CB_GETLBTEXT, static_cast<WParam>(index), reinterpret_cast<LParam>(text.data()));
    }
    GetDlgItem(edit)->SetWindowText(text);
}

void CKbdHotkeyDlg::OnFirstChanged() {
    CopyText(IDC_KBD_FIRST, IDC_KBD_FIRST_TEXT);
    const int first = SelectedModifier(IDC_KBD_FIRST);
    const int second = SelectedModifier(IDC_KBD_SECOND);
    if (first < 0) return;
    // The second list never offers the first modifier, so it follows every change of it; the
    // second choice stays unless the first took it.
    BuildSecondList(static_cast<std::uint8_t>(first), second);
    if (SelectedModifier(IDC_KBD_SECOND) != second)
        OnSecondChanged();
    else
        EnableApply();
}

void CKbdHotkeyDlg::OnSecondChanged() {
    CopyText(IDC_KBD_SECOND, IDC_KBD_SECOND_TEXT);
    EnableApply();
}

void CKbdHotkeyDlg::Apply() {
    const auto& image = engine_.configImage();
    const int first = SelectedModifier(IDC_KBD_FIRST);
    const int second = SelectedModifier(IDC_KBD_SECOND);
    auto record = engine_.hotkeySettings();
    bool changed = false;
    if (first >= 0 && first != image.first_modifier) {
        record.first_modifier = static_cast<std::uint8_t>(first);
        changed = true;
    }
    if (second >= 0 && second != image.second_modifier) {
        record.second_modifier = static_cast<std::uint8_t>(second);
        changed = true;
    }
    if (changed) engine_.SendHotkeySettings(record);
    ApplyDone();
}

void CKbdHotkeyDlg::OnOK() {
    Apply();
    EndDialog(0);
}

void CKbdHotkeyDlg::OnCancel() { EndDialog(-1); }

BEGIN_MESSAGE_MAP(CMouHotkeyDlg, CSettingsDialog)
    ON_BN_CLICKED(IDC_MOU_ENABLED, &CMouHotkeyDlg::OnEnabledClicked)
    ON_BN_CLICKED(IDC_DIALOG_APPLY, &CMouHotkeyDlg::Apply)
    ON_MESSAGE(WM_DPICHANGED, &CMouHotkeyDlg::OnDpiChanged)
END_MESSAGE_MAP()

CMouHotkeyDlg::CMouHotkeyDlg(CoreEngine& engine, CWnd* parent)
    : CSettingsDialog(static_cast<UINT>(IDD_MOU_HOTKEY), engine, parent) {}

CMouHotkeyDlg::~CMouHotkeyDlg() {
    if (picture_ != 0) deleteBitmap(picture_);
}

BOOL CMouHotkeyDlg::OnInitDialog() {
    CSettingsDialog::OnInitDialog();
    RegisterWithEngine();
    PlaceOverLayoutView();
    SetWindowText(LoadText(IDS_MOU_HOTKEY_CAPTION));
    const std::pair<int, std::uint32_t> texts[] = {
        {IDC_MOU_GROUP, IDS_MOU_GROUP}, {IDC_MOU_ENABLED, IDS_MOU_ENABLED}, {IDC_MOU_LINK, IDS_MOU_LINK},
        {IDOK, IDS_OK},                 {IDCANCEL, IDS_CANCEL},             {IDC_DIALOG_APPLY, IDS_APPLY},
    };
    for (const auto& [control, text] : texts) SetItemText(control, text);
    LoadPicture(GetDpiForWindow());
    ReloadSettings();
    ResetButtons(engine_.linkConnected());
    initialised_ = true;
    return 0;  // the focus is set
}

bool CMouHotkeyDlg::ReloadSettings() {
    GetDlgItem(IDC_MOU_ENABLED)->SendMessage(BM_SETCHECK, engine_.configImage().mouse_hotkey_enabled ? BST_CHECKED : BST_UNCHECKED);
    return true;
}

void CMouHotkeyDlg::LoadPicture(unsigned dpi) {
    const auto& library = engine_.resourceLibrary();
    const HBitmap loaded =
        library ? loadBitmap(*library, MouseHotkeyPicture(MulDiv(static_cast<int>(dpi), 100, 96))) : 0;
    const auto replaced = static_cast<HBitmap>(
        GetDlgItem(IDC_MOU_PICTURE)->SendMessage(STM_SETIMAGE, IMAGE_BITMAP, static_cast<LParam>(loaded)));
    // The static hands back what it showed, ours to delete.
    if (replaced != 0) deleteBitmap(replaced);
    picture_ = loaded;
}

LResult CMouHotkeyDlg::OnDpiChanged(WParam wparam, LParam) {
    const LResult result = Default();
    if (initialised_) LoadPicture(loWord(static_cast<LParam>(wparam)));
    return result;
}

void CMouHotkeyDlg::Apply() {
    const bool enabled = GetDlgItem(IDC_MOU_ENABLED)->SendMessage(BM_GETCHECK) != BST_UNCHECKED;
    if (enabled != engine_.configImage().mouse_hotkey_enabled) {
        auto record = engine_.hotkeySettings();
        record.mouse_hotkey = enabled ? 1 : 0;
        engine_.SendHotkeySettings(record);
    }
    ApplyDone();
}

void CMouHotkeyDlg::OnOK() {
    Apply();
    EndDialog(0);
}

void CMouHotkeyDlg::OnCancel() { EndDialog(-1); }

}  // namespace Velmar::Center

#include "center/ui/client_setting_dlg.hpp"

#include "center/core/core_engine.hpp"
#include "center/core/tray_state.hpp"
#include "center/ui/client_icon_dlg.hpp"
#include "center/ui/resource.h"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/tooltip.hpp"
#include "platform/ui/window_system.hpp"

#include <array>

namespace Velmar::Center {
namespace {

using namespace platform::ui;

constexpr int kNameLimit = 247;
constexpr int kSizeDigits = 4;
constexpr int kSlowest = 1;
constexpr int kFastest = 11;
constexpr int kDefaultSpeed = 6;
constexpr std::array<int, 3> kModeButtons{IDC_CLIENT_RELATIVE, IDC_CLIENT_ABSOLUTE, IDC_CLIENT_TOUCH};
// The texts that only mean something for the absolute modes.
constexpr std::array<int, 5> kAbsoluteTexts{IDC_CLIENT_SPEED_LABEL, IDC_CLIENT_SLOW, IDC_CLIENT_FAST,
                                            IDC_CLIENT_SIZE_LABEL, IDC_CLIENT_SIZE_TIMES};

// The leading decimal digits of at most four characters, 0 when there are none.
std::uint16_t screenSizeOf(const std::wstring& text) {
    unsigned value = 0;
    for (std::size_t i = 0; i < text.size() && i < kSizeDigits && text[i] >= L'0' && text[i] <= L'9'; ++i)
        value = value * 10 + static_cast<unsigned>(text[i] - L'0');
    return static_cast<std::uint16_t>(value);
}

}  // namespace

BEGIN_MESSAGE_MAP(CClientSettingDlg, CSettingsDialog)
    ON_EN_CHANGE(IDC_CLIENT_NAME, &CClientSettingDlg::OnChanged)
    ON_EN_CHANGE(IDC_CLIENT_WIDTH, &CClientSettingDlg::OnChanged)
    ON_EN_CHANGE(IDC_CLIENT_HEIGHT, &CClientSettingDlg::OnChanged)
    ON_CONTROL(CBN_SELCHANGE, IDC_CLIENT_ORIENTATION, &CClientSettingDlg::OnChanged)
    ON_BN_CLICKED(IDC_CLIENT_DRAG, &CClientSettingDlg::OnChanged)
    ON_BN_CLICKED(IDC_CLIENT_CLIPBOARD, &CClientSettingDlg::OnChanged)
    ON_BN_CLICKED(IDC_CLIENT_RELATIVE, &CClientSettingDlg::OnModeClicked)
    ON_BN_CLICKED(IDC_CLIENT_ABSOLUTE, &CClientSettingDlg::OnModeClicked)
    ON_BN_CLICKED(IDC_CLIENT_TOUCH, &CClientSettingDlg::OnModeClicked)
    ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_CLIENT_SPEED, &CClientSettingDlg::OnSpeedReleased)
    ON_BN_CLICKED(IDC_CLIENT_CHANGE_ICON, &CClientSettingDlg::OnChangeIcon)
    ON_BN_CLICKED(IDC_DIALOG_APPLY, &CClientSettingDlg::Apply)
    ON_MESSAGE(WM_DPICHANGED, &CClientSettingDlg::OnDpiChanged)
END_MESSAGE_MAP()

CClientSettingDlg::CClientSettingDlg(CoreEngine& engine, core::DeviceSlot slot, CWnd* parent)
    : CSettingsDialog(static_cast<UINT>(IDD_CLIENT_SETTINGS), engine, parent),
      slot_(slot),
      construction_name_(StoredName()),
      baseline_(DeviceSettingsOf(engine.configImage().devices[slot])),
      radio_(engine.configImage().radio) {
    // Bytes 1 and 15 have no field: they are always 0.
    working_ = baseline_;
}

CClientSettingDlg::~CClientSettingDlg() {
    if (icon_ != 0) imageListDestroy(icon_);
    if (note_font_ != 0) deleteFont(note_font_);
}

int CClientSettingDlg::noteFontHeight() const {
    const auto font = note_font_ != 0 ? fontLogFont(note_font_) : std::nullopt;
    return font ? font->height : 0;
}

std::wstring CClientSettingDlg::StoredName() const {
    return engine_.configImage().devices[slot_].display_name.value_or(L"");
}

BOOL CClientSettingDlg::OnInitDialog() {
    CSettingsDialog::OnInitDialog();
    RegisterWithEngine();
    SetWindowText(LoadText(IDS_CLIENT_CAPTION));
    const std::pair<int, std::uint32_t> texts[] = {
        {IDC_CLIENT_NAME_LABEL, IDS_CLIENT_NAME_LABEL},   {IDC_CLIENT_ICON_LABEL, IDS_CLIENT_ICON_LABEL},
        {IDC_CLIENT_CHANGE_ICON, IDS_CLIENT_CHANGE_ICON}, {IDC_CLIENT_DRAG, IDS_CLIENT_DRAG},
        {IDC_CLIENT_DRAG_NOTE, IDS_CLIENT_DRAG_NOTE},     {IDC_CLIENT_MODE_LABEL, IDS_CLIENT_MODE_LABEL},
        {IDC_CLIENT_RELATIVE, IDS_MOUSE_MODE_RELATIVE},   {IDC_CLIENT_ABSOLUTE, IDS_MOUSE_MODE_ABSOLUTE},
        {IDC_CLIENT_TOUCH, IDS_MOUSE_MODE_TOUCH},         {IDC_CLIENT_SPEED_LABEL, IDS_CLIENT_SPEED_LABEL},
        {IDC_CLIENT_SLOW, IDS_CLIENT_SLOW},               {IDC_CLIENT_FAST, IDS_CLIENT_FAST},
        {IDC_CLIENT_SIZE_LABEL, IDS_CLIENT_SIZE_LABEL},   {IDC_CLIENT_CLIPBOARD, IDS_CLIENT_CLIPBOARD},
        {IDC_CLIENT_CLIPBOARD_NOTE, IDS_CLIENT_CLIPBOARD_NOTE}, {IDOK, IDS_OK},
        {IDCANCEL, IDS_CANCEL},                           {IDC_DIALOG_APPLY, IDS_APPLY},
    };
    for (const auto& [control, text] : texts) SetItemText(control, text);
    tooltip_ = system().createWindowEx(0, TOOLTIPS_CLASS, L"", WS_POPUP, 0, 0, 0, 0, m_hWnd, 0);
    system().sendMessage(tooltip_, TTM_ACTIVATE, 1, 0);
    // The long touch label does not fit in Russian: a short one, with the long one as its tip.
    if (engine_.languageCode() == "ru") {
        CWnd* touch = GetDlgItem(IDC_CLIENT_TOUCH);
        SetItemText(IDC_CLIENT_TOUCH, IDS_MOUSE_MODE_TOUCH_SHORT);
        const std::wstring tip = LoadText(IDS_MOUSE_MODE_TOUCH);
        ToolInfo tool{TTF_IDISHWND | TTF_SUBCLASS, m_hWnd, touch->m_hWnd.toWParam(), {}, tip.c_str()};
        system().sendMessage(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LParam>(&tool));
    }
    if (GetDpiForWindow() > 96) ApplyNoteFont(GetDpiForWindow());
    name_edit_.SubclassDlgItem(IDC_CLIENT_NAME, this);
    width_edit_.SubclassDlgItem(IDC_CLIENT_WIDTH, this);
    height_edit_.SubclassDlgItem(IDC_CLIENT_HEIGHT, this);
    name_edit_.SendMessage(EM_LIMITTEXT, kNameLimit);
    width_edit_.SendMessage(EM_LIMITTEXT, kSizeDigits);
    height_edit_.SendMessage(EM_LIMITTEXT, kSizeDigits);
    CWnd* speed = GetDlgItem(IDC_CLIENT_SPEED);
    speed->SendMessage(TBM_SETRANGE, 1, makeLParam(kSlowest, kFastest));
    CWnd* orientation = GetDlgItem(IDC_CLIENT_ORIENTATION);
    for (const std::uint32_t text : {IDS_PORTRAIT, IDS_LANDSCAPE}) {
        const std::wstring item = LoadText(text);
        orientation->SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LParam>(item.c_str()));
    }
    ShowSettings();
    ResetButtons(engine_.linkConnected());
    initialised_ = true;
    return 0;  // the focus is set
}

void CClientSettingDlg::ShowSettings() {
    ShowIcon(working_.user_option, GetDpiForWindow());
    GetDlgItem(IDC_CLIENT_NAME)->SetWindowText(StoredName());
    GetDlgItem(IDC_CLIENT_DRAG)->SendMessage(BM_SETCHECK, working_.return_at_edge != 0 ? BST_CHECKED : BST_UNCHECKED);
    for (std::size_t mode = 0; mode < kModeButtons.size(); ++mode)
        GetDlgItem(kModeButtons[mode])->SendMessage(BM_SETCHECK, mode == working_.mouse_mode ? BST_CHECKED : BST_UNCHECKED);
    ShowModeGroup();
    GetDlgItem(IDC_CLIENT_CLIPBOARD)->SendMessage(BM_SETCHECK, working_.clipboard_allowed != 0 ? BST_CHECKED : BST_UNCHECKED);
}

std::uint8_t CClientSettingDlg::ShownMode() const {
    for (std::size_t mode = 0; mode < kModeButtons.size(); ++mode)
        if (Checked(kModeButtons[mode])) return static_cast<std::uint8_t>(mode);
    return 0;
}

bool CClientSettingDlg::Checked(int control) const {
    return GetDlgItem(control)->SendMessage(BM_GETCHECK) != BST_UNCHECKED;
}

void CClientSettingDlg::ShowModeGroup() {
    const bool absolute = ShownMode() != 0;
    for (const int text : kAbsoluteTexts) GetDlgItem(text)->EnableWindow(absolute ? 1 : 0);
    CWnd* speed = GetDlgItem(IDC_CLIENT_SPEED);
    CWnd* width = GetDlgItem(IDC_CLIENT_WIDTH);
    CWnd* height = GetDlgItem(IDC_CLIENT_HEIGHT);
    CWnd* orientation = GetDlgItem(IDC_CLIENT_ORIENTATION);
    if (!absolute) {
        speed->SendMessage(TBM_SETPOS, 1, kDefaultSpeed);
        speed->EnableWindow(0);
        width->SetWindowText(L"");
        height->SetWindowText(L"");
        orientation->SendMessage(CB_SETCURSEL, static_cast<WParam>(-1));
        for (CWnd* control : {width, height, orientation}) control->EnableWindow(0);
        return;
    }
    speed->EnableWindow(1);
    speed->SendMessage(TBM_SETPOS, 1, working_.pointer_speed);
    // A device that told its own screen keeps it.
    const BOOL editable = engine_.configImage().devices[slot_].size_reported ? 0 : 1;
    for (CWnd* control : {width, height, orientation}) control->EnableWindow(editable);
    width->SetWindowText(std::to_wstring(working_.width));
    height->SetWindowText(std::to_wstring(working_.height));
    orientation->SendMessage(CB_SETCURSEL, working_.portrait != 0 ? 0 : 1);
}

void CClientSettingDlg::ShowIcon(std::uint8_t icon_index, unsigned dpi) {
    icon_index_ = icon_index;
    if (icon_ != 0) imageListDestroy(icon_);
    icon_ = 0;
    const int size = DeviceIconSize(dpi);
    if (const auto& library = engine_.resourceLibrary())
        icon_ = LoadIconWithScaleDown(*library, DeviceIconResource(icon_index), size, size);
    CWnd* picture = GetDlgItem(IDC_CLIENT_ICON);
    picture->SendMessage(STM_SETICON, static_cast<WParam>(icon_));
    picture->ShowWindow(SW_SHOW);
    GetDlgItem(IDC_CLIENT_ICON_NAME)->SetWindowText(DeviceIconName(engine_, icon_index));
}

void CClientSettingDlg::ApplyNoteFont(unsigned dpi) {
    CWnd* drag_note = GetDlgItem(IDC_CLIENT_DRAG_NOTE);
    // The note's current font (the dialog's until a note font exists) in a smaller height.
    const auto current = static_cast<HFont>(drag_note->SendMessage(WM_GETFONT));
    LogFont note = (current != 0 ? fontLogFont(current) : std::nullopt).value_or(LogFont{L"MS Shell Dlg"});
    note.height = -MulDiv(dpi <= 96 ? 8 : 7, static_cast<int>(dpi), 72);
    note.weight = FW_NORMAL;
    const HFont previous = note_font_;
    note_font_ = createFontIndirect(note);
    for (CWnd* control : {drag_note, GetDlgItem(IDC_CLIENT_CLIPBOARD_NOTE)})
        control->SendMessage(WM_SETFONT, static_cast<WParam>(note_font_), 1);
    // Deleted only once no window shows it any more.
    if (previous != 0) deleteFont(previous);
}

void CClientSettingDlg::OnModeClicked() {
    ShowModeGroup();
    EnableApply();
}

void CClientSettingDlg::OnSpeedReleased(NmHdr*, LResult* result) {
    EnableApply();
    *result = 0;
}

void CClientSettingDlg::OnChangeIcon() {
    CClientIconDlg chooser(engine_, this);
    chooser_ = &chooser;
    const auto chosen = chooser.DoModal();
    chooser_ = nullptr;
    if (!m_hWnd || chosen < 0 || chosen == icon_index_) return;
    ShowIcon(static_cast<std::uint8_t>(chosen), GetDpiForWindow());
    EnableApply();
}

void CClientSettingDlg::Apply() {
    const auto kept = working_;
    working_.user_option = icon_index_;
    const std::wstring stored = StoredName();
    CWnd* name_edit = GetDlgItem(IDC_CLIENT_NAME);
    const std::wstring name = name_edit->GetWindowText().substr(0, kNameLimit);
    if (name.empty()) {
        name_edit->SetWindowText(stored);
    } else if (name != stored && engine_.linkConnected() && !engine_.RenameClientDevice(slot_, name)) {
        name_edit->SetWindowText(stored);
    }
    working_.return_at_edge = Checked(IDC_CLIENT_DRAG) ? 1 : 0;
    working_.mouse_mode = ShownMode();
    // The relative mode shows placeholders: what the device had stays.
    if (working_.mouse_mode != 0) {
        working_.pointer_speed = static_cast<std::uint8_t>(GetDlgItem(IDC_CLIENT_SPEED)->SendMessage(TBM_GETPOS));
        working_.width = screenSizeOf(GetDlgItem(IDC_CLIENT_WIDTH)->GetWindowText());
        working_.height = screenSizeOf(GetDlgItem(IDC_CLIENT_HEIGHT)->GetWindowText());
        working_.portrait = GetDlgItem(IDC_CLIENT_ORIENTATION)->SendMessage(CB_GETCURSEL) == 0 ? 1 : 0;
    }
    working_.clipboard_allowed = Checked(IDC_CLIENT_CLIPBOARD) ? 1 : 0;
    if (working_ != kept) engine_.SendDeviceSettings(slot_, working_);
    ApplyDone();
}

int CClientSettingDlg::ResultBits() const {
    if (!engine_.configImage().devices[slot_].present) return 0;
    int bits = 0;
    if (working_.user_option != baseline_.user_option) bits |= kChangedIcon;
    if (StoredName() != construction_name_) bits |= kChangedName;
    if (working_.return_at_edge != baseline_.return_at_edge) bits |= kChangedMouseDragging;
    if (working_.mouse_mode != baseline_.mouse_mode) bits |= kChangedMouseMode;
    if (working_.clipboard_allowed != baseline_.clipboard_allowed) bits |= kChangedClipboardSync;
    return bits;
}

void CClientSettingDlg::OnOK() {
    Apply();
    EndDialog(ResultBits());
}

void CClientSettingDlg::OnCancel() { EndDialog(ResultBits()); }

bool CClientSettingDlg::ReloadSettings() {
    const auto& image = engine_.configImage();
    const auto& device = image.devices[slot_];
    if (image.radio == radio_ && device.present) {
        baseline_ = DeviceSettingsOf(device);
        working_ = baseline_;
        construction_name_ = StoredName();
        ShowSettings();
        return true;
    }
    if (chooser_ != nullptr) chooser_->SendMessage(WM_CLOSE);
    EndDialog(0);
    return false;
}

LResult CClientSettingDlg::OnDpiChanged(WParam wparam, LParam) {
    const LResult result = Default();
    if (!initialised_) return result;
    const unsigned dpi = loWord(static_cast<LParam>(wparam));
    ShowIcon(icon_index_, dpi);
    ApplyNoteFont(dpi);
    return result;
}

}  // namespace Velmar::Center

#include "center/ui/mouse_mode_group.hpp"

#include "center/core/core_engine.hpp"
#include "center/ui/resource.h"
#include "center/ui/settings_dialog.hpp"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/tooltip.hpp"
#include "platform/ui/window_system.hpp"

#include <array>

namespace Velmar::Center {

using namespace platform::ui;

namespace {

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

void MouseModeGroup::Init(const CoreEngine& engine) {
    const std::pair<int, std::uint32_t> texts[] = {
        {IDC_CLIENT_MODE_LABEL, IDS_CLIENT_MODE_LABEL},   {IDC_CLIENT_RELATIVE, IDS_MOUSE_MODE_RELATIVE},
        {IDC_CLIENT_ABSOLUTE, IDS_MOUSE_MODE_ABSOLUTE},   {IDC_CLIENT_TOUCH, IDS_MOUSE_MODE_TOUCH},
        {IDC_CLIENT_SPEED_LABEL, IDS_CLIENT_SPEED_LABEL}, {IDC_CLIENT_SLOW, IDS_CLIENT_SLOW},
        {IDC_CLIENT_FAST, IDS_CLIENT_FAST},               {IDC_CLIENT_SIZE_LABEL, IDS_CLIENT_SIZE_LABEL},
        {IDC_CLIENT_CLIPBOARD, IDS_CLIENT_CLIPBOARD},     {IDC_CLIENT_CLIPBOARD_NOTE, IDS_CLIENT_CLIPBOARD_NOTE},
    };
    for (const auto& [control, text] : texts) owner_.GetDlgItem(control)->SetWindowText(CSettingsDialog::LoadText(text));
    tooltip_ = system().createWindowEx(0, TOOLTIPS_CLASS, L"", WS_POPUP, 0, 0, 0, 0, owner_.m_hWnd, 0);
    system().sendMessage(tooltip_, TTM_ACTIVATE, 1, 0);
    // The long touch label does not fit in Russian: a short one, with the long one as its tip.
    if (engine.languageCode() == "ru") {
        CWnd* touch = owner_.GetDlgItem(IDC_CLIENT_TOUCH);
        touch->SetWindowText(CSettingsDialog::LoadText(IDS_MOUSE_MODE_TOUCH_SHORT));
        const std::wstring tip = CSettingsDialog::LoadText(IDS_MOUSE_MODE_TOUCH);
        ToolInfo tool{TTF_IDISHWND | TTF_SUBCLASS, owner_.m_hWnd, touch->m_hWnd.toWParam(), {}, tip.c_str()};
        system().sendMessage(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LParam>(&tool));
    }
    owner_.GetDlgItem(IDC_CLIENT_WIDTH)->SendMessage(EM_LIMITTEXT, kSizeDigits);
    owner_.GetDlgItem(IDC_CLIENT_HEIGHT)->SendMessage(EM_LIMITTEXT, kSizeDigits);
    owner_.GetDlgItem(IDC_CLIENT_SPEED)->SendMessage(TBM_SETRANGE, 1, makeLParam(kSlowest, kFastest));
    CWnd* orientation = owner_.GetDlgItem(IDC_CLIENT_ORIENTATION);
    for (const std::uint32_t text : {IDS_PORTRAIT, IDS_LANDSCAPE}) {
        const std::wstring item = CSettingsDialog::LoadText(text);
        orientation->SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LParam>(item.c_str()));
    }
}

void MouseModeGroup::Show(const core::DeviceSettingsRecord& record, bool size_reported) {
    for (std::size_t mode = 0; mode < kModeButtons.size(); ++mode)
        owner_.GetDlgItem(kModeButtons[mode])->SendMessage(BM_SETCHECK, mode == record.mouse_mode ? BST_CHECKED : BST_UNCHECKED);
    ShowModeDependent(record, size_reported);
    owner_.GetDlgItem(IDC_CLIENT_CLIPBOARD)->SendMessage(BM_SETCHECK, record.clipboard_allowed != 0 ? BST_CHECKED : BST_UNCHECKED);
}

bool MouseModeGroup::Checked(int control) const {
    return owner_.GetDlgItem(control)->SendMessage(BM_GETCHECK) != BST_UNCHECKED;
}

std::uint8_t MouseModeGroup::ShownMode() const {
    for (std::size_t mode = 0; mode < kModeButtons.size(); ++mode)
        if (Checked(kModeButtons[mode])) return static_cast<std::uint8_t>(mode);
    return 0;
}

void MouseModeGroup::ShowModeDependent(const core::DeviceSettingsRecord& record, bool size_reported) {
    const bool absolute = ShownMode() != 0;
    for (const int text : kAbsoluteTexts) owner_.GetDlgItem(text)->EnableWindow(absolute ? 1 : 0);
    CWnd* speed = owner_.GetDlgItem(IDC_CLIENT_SPEED);
    CWnd* width = owner_.GetDlgItem(IDC_CLIENT_WIDTH);
    CWnd* height = owner_.GetDlgItem(IDC_CLIENT_HEIGHT);
    CWnd* orientation = owner_.GetDlgItem(IDC_CLIENT_ORIENTATION);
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
    speed->SendMessage(TBM_SETPOS, 1, record.pointer_speed);
    // A device that told its own screen keeps it.
    const BOOL editable = size_reported ? 0 : 1;
    for (CWnd* control : {width, height, orientation}) control->EnableWindow(editable);
    width->SetWindowText(std::to_wstring(record.width));
    height->SetWindowText(std::to_wstring(record.height));
    orientation->SendMessage(CB_SETCURSEL, record.portrait != 0 ? 0 : 1);
}

void MouseModeGroup::Read(core::DeviceSettingsRecord& record) const {
    record.mouse_mode = ShownMode();
    if (record.mouse_mode != 0) {
        record.pointer_speed = static_cast<std::uint8_t>(owner_.GetDlgItem(IDC_CLIENT_SPEED)->SendMessage(TBM_GETPOS));
        record.width = screenSizeOf(owner_.GetDlgItem(IDC_CLIENT_WIDTH)->GetWindowText());
        record.height = screenSizeOf(owner_.GetDlgItem(IDC_CLIENT_HEIGHT)->GetWindowText());
        record.portrait = owner_.GetDlgItem(IDC_CLIENT_ORIENTATION)->SendMessage(CB_GETCURSEL) == 0 ? 1 : 0;
    }
    record.clipboard_allowed = Checked(IDC_CLIENT_CLIPBOARD) ? 1 : 0;
}

NoteFont::~NoteFont() {
    if (font_ != 0) deleteFont(font_);
}

void NoteFont::Apply(unsigned dpi, std::initializer_list<CWnd*> notes) {
    if (notes.size() == 0) return;
    // The first note's current font (the dialog's until a note font exists) in a smaller height.
    const auto current = static_cast<HFont>((*notes.begin())->SendMessage(WM_GETFONT));
    LogFont note = (current != 0 ? fontLogFont(current) : std::nullopt).value_or(LogFont{L"MS Shell Dlg"});
    note.height = -MulDiv(dpi <= 96 ? 8 : 7, static_cast<int>(dpi), 72);
    note.weight = FW_NORMAL;
    const HFont previous = font_;
    font_ = createFontIndirect(note);
    for (CWnd* control : notes) control->SendMessage(WM_SETFONT, static_cast<WParam>(font_), 1);
    // Deleted only once no window shows it any more.
    if (previous != 0) deleteFont(previous);
}

}  // namespace Velmar::Center

#include "center/ui/main_frame.hpp"

#include "center/core/about_dlg.hpp"
#include "center/core/core_engine.hpp"
#include "center/core/messages.hpp"
#include "center/core/mm_key_input_dlg.hpp"
#include "center/core/velmar_center_app.hpp"
#include "center/core/velmar_center_wnd.hpp"
#include "center/ui/hotkey_dialogs.hpp"
#include "center/ui/resource.h"
#include "center/ui/velmar_center_view.hpp"
#include "core/log.hpp"
#include "core/pipe_frame.hpp"
#include "platform/private_profile.hpp"
#include "platform/process.hpp"
#include "platform/ui/native_surface.hpp"
#include "platform/ui/window_system.hpp"

#include <array>
#include <string>

namespace Velmar::Center {
namespace {

using namespace platform::ui;

constexpr const char* kMainFrameArea = "frame";
// Commands of the frame that the resource's menu does not name.
constexpr UINT kOpenCommand = 32774;
constexpr UINT kCloseProgramCommand = 32775;
constexpr UINT kLargeIconsCommand = 32834;
constexpr UINT kTextLabelsCommand = 32835;
constexpr UINT kOperationButtonCommand = 32836;
constexpr UINT kRemoveDriverCommand = 32869;
constexpr UINT kPopupEnabledCommand = 32934;
constexpr UINT kPopupDisabledCommand = 32935;
// The toolbar's entries after the build, and the operation button's two pictures.
constexpr std::size_t kOperationEntry = 0;
constexpr int kOperationOnImage = 7;
constexpr int kOperationOffImage = 6;
constexpr UINT TPM_LEFTBUTTON = 0x0000;
constexpr std::uint8_t kAllPositions = 255;

struct FrameSizeRow {
    int percent;
    int width;
    int base_height;
    int large_icon_extra;
    int label_extra;
};

// The frame's size per DPI row, measured from the view's marker and the toolbar's looks.
constexpr std::array<FrameSizeRow, 8> kFrameSizes{{
    {100, 526, 517, 23, 27},
    {125, 612, 634, 29, 39},
    {150, 786, 753, 35, 47},
    {175, 872, 904, 40, 57},
    {200, 1043, 986, 46, 63},
    {225, 1129, 1138, 52, 73},
    {250, 1303, 1292, 58, 81},
    {300, 1560, 1524, 69, 95},
}};

// The caption of the toolbar entries that carry one.
struct EntryCaption {
    std::size_t entry;
    std::uint32_t text;
};
constexpr std::array<EntryCaption, 5> kCaptions{{
    {2, IDS_TOOLBAR_KEYBOARD_HOTKEY},
    {3, IDS_TOOLBAR_MOUSE_HOTKEY},
    {5, IDS_TOOLBAR_MULTIMEDIA_KEYS},
    {7, IDS_TOOLBAR_BLUETOOTH_DEVICES},
    {9, IDS_TOOLBAR_INFO},
}};

// RegisterWindowMessageW("TOOLBAR_POPUPMENU"), registered when a frame is made; the message map
// reads it from here.
UINT g_toolbar_popup_menu = 0;

}  // namespace

std::optional<Size> DpiScaledFrameSize(int percent, std::int32_t preference, int menu_height) {
    for (const auto& row : kFrameSizes) {
        if (row.percent != percent) continue;
        int height = row.base_height;
        if (!(preference & kPreferMenuAutoHide)) height += menu_height;
        if (!(preference & kPreferSmallIcons)) height += row.large_icon_extra;
        if (!(preference & kPreferNoLabels)) height += row.label_extra;
        return Size{row.width, height};
    }
    return std::nullopt;
}

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWndEx)
    ON_WM_CREATE()
    ON_WM_CLOSE()
    ON_WM_QUERYENDSESSION()
    ON_MESSAGE(WM_PAINT, &CMainFrame::OnPaintMessage)
    ON_MESSAGE(WM_NCPAINT, &CMainFrame::OnNcPaintMessage)
    ON_MESSAGE(WM_VELMAR_FRAME_RESTORE_SIZE, &CMainFrame::OnRestoreSize)
    ON_MESSAGE(WM_DPICHANGED, &CMainFrame::OnDpiChanged)
    ON_MESSAGE(WM_GETDPISCALEDSIZE, &CMainFrame::OnGetDpiScaledSize)
    ON_MESSAGE(WM_VELMAR_FRAME_DPI_RELAYOUT, &CMainFrame::OnDpiRelayout)
    ON_REGISTERED_MESSAGE(g_toolbar_popup_menu, &CMainFrame::OnToolbarMenu)
    ON_COMMAND(ID_SWITCH_TO_CLIENT, &CMainFrame::OnSwitchToClient)
    ON_COMMAND(ID_APP_EXIT, &CMainFrame::OnExitCommand)
    ON_COMMAND_RANGE(ID_OPERATION_ENABLED, ID_OPERATION_DISABLED, &CMainFrame::OnOperation)
    ON_COMMAND_RANGE(kPopupEnabledCommand, kPopupDisabledCommand, &CMainFrame::OnOperation)
    ON_COMMAND(ID_KEYBOARD_HOTKEY_MENU, &CMainFrame::OnKeyboardHotkey)
    ON_COMMAND(ID_KEYBOARD_HOTKEY, &CMainFrame::OnKeyboardHotkey)
    ON_COMMAND(ID_MOUSE_HOTKEY_MENU, &CMainFrame::OnMouseHotkey)
    ON_COMMAND(ID_MOUSE_HOTKEY, &CMainFrame::OnMouseHotkey)
    ON_COMMAND_RANGE(ID_RESAMPLE_REPORTS, ID_RESAMPLE_REPORTS, &CMainFrame::OnHotkeyToggle)
    ON_COMMAND_RANGE(ID_AUTOLOCK_KEYBOARD, ID_AUTOLOCK_MOUSE, &CMainFrame::OnHotkeyToggle)
    ON_COMMAND_RANGE(ID_AUTOSTART_ENABLED, ID_AUTOSTART_CONFIRM, &CMainFrame::OnAutostart)
    ON_COMMAND(ID_MENU_AUTOHIDE, &CMainFrame::OnMenuAutoHide)
    ON_COMMAND(ID_MULTIMEDIA_KEY_INPUT, &CMainFrame::OnMultimediaKeys)
    ON_COMMAND(ID_REINSTALL_DRIVER, &CMainFrame::OnReinstallDriver)
    ON_COMMAND(kRemoveDriverCommand, &CMainFrame::OnRemoveDriver)
    ON_COMMAND(ID_ONLINE_HELP, &CMainFrame::OnOnlineHelp)
    ON_COMMAND(ID_APP_ABOUT, &CMainFrame::OnAbout)
    ON_COMMAND(ID_BLUETOOTH_DEVICES, &CMainFrame::OnBluetoothDevices)
    ON_COMMAND(ID_INFO, &CMainFrame::OnInfo)
    ON_COMMAND(kLargeIconsCommand, &CMainFrame::OnToggleLargeIcons)
    ON_COMMAND(kTextLabelsCommand, &CMainFrame::OnToggleTextLabels)
    ON_COMMAND(kOpenCommand, &CMainFrame::OnOpen)
    ON_COMMAND(kCloseProgramCommand, &CMainFrame::OnCloseProgram)
    ON_UPDATE_COMMAND_UI(ID_SWITCH_TO_CLIENT, &CMainFrame::OnUpdateLinkUp)
    ON_UPDATE_COMMAND_UI(ID_OPERATION_ENABLED, &CMainFrame::OnUpdateOperation)
    ON_UPDATE_COMMAND_UI(ID_OPERATION_DISABLED, &CMainFrame::OnUpdateOperation)
    ON_UPDATE_COMMAND_UI(kPopupEnabledCommand, &CMainFrame::OnUpdateOperation)
    ON_UPDATE_COMMAND_UI(kPopupDisabledCommand, &CMainFrame::OnUpdateOperation)
    ON_UPDATE_COMMAND_UI(ID_RESAMPLE_REPORTS, &CMainFrame::OnUpdateResample)
    ON_UPDATE_COMMAND_UI(ID_AUTOLOCK_KEYBOARD, &CMainFrame::OnUpdateAutoLock)
    ON_UPDATE_COMMAND_UI(ID_AUTOLOCK_MOUSE, &CMainFrame::OnUpdateAutoLock)
    ON_UPDATE_COMMAND_UI(ID_AUTOSTART_ENABLED, &CMainFrame::OnUpdateAutostart)
    ON_UPDATE_COMMAND_UI(ID_AUTOSTART_DISABLED, &CMainFrame::OnUpdateAutostart)
    ON_UPDATE_COMMAND_UI(ID_AUTOSTART_CONFIRM, &CMainFrame::OnUpdateAutostart)
    ON_UPDATE_COMMAND_UI(ID_MENU_AUTOHIDE, &CMainFrame::OnUpdateMenuAutoHide)
    ON_UPDATE_COMMAND_UI(ID_MULTIMEDIA_KEY_INPUT, &CMainFrame::OnUpdateMultimediaKeys)
    ON_UPDATE_COMMAND_UI(ID_REINSTALL_DRIVER, &CMainFrame::OnUpdateReinstallDriver)
    ON_UPDATE_COMMAND_UI(ID_BLUETOOTH_DEVICES, &CMainFrame::OnUpdateBluetoothDevices)
END_MESSAGE_MAP()

CMainFrame::CMainFrame() : CMainFrame(ApplicationEngine()) {}

CMainFrame::CMainFrame(CoreEngine& engine) : engine_(engine) {
    engine_.setMainFrame(this);
    g_toolbar_popup_menu = system().registerWindowMessage(kToolbarPopupMenuMessage);
}

CMainFrame::~CMainFrame() {
    if (engine_.mainFrame() == this) engine_.setMainFrame(nullptr);
    if (enabled_popup_ != 0) destroyMenu(enabled_popup_);
    if (disabled_popup_ != 0) destroyMenu(disabled_popup_);
}

BOOL CMainFrame::PreCreateWindow(CreateStruct& cs) {
    if (!CFrameWndEx::PreCreateWindow(cs)) return 0;
    // A fixed size: the frame fits the view, so it has no sizing border and no boxes to change it.
    cs.style = WS_CAPTION | WS_SYSMENU | FWS_ADDTOTITLE;
    return 1;
}

int CMainFrame::OnCreate(CreateStruct* cs) {
    if (CFrameWndEx::OnCreate(cs) == -1) return -1;
    if (!tool_bar_.CreateEx(this, WS_CHILD | WS_VISIBLE | CBRS_TOP, AFX_IDW_TOOLBAR)) return -1;
    tool_bar_.SetBorders(1, 1, 1, 1);
    // A taskbar window of its own, apart from the program's identity.
    setShellProperties(m_hWnd, ShellProperties{L"Velmar Center", true});
    enabled_popup_ = createPopupMenu();
    disabled_popup_ = createPopupMenu();
    for (const HMenu popup : {enabled_popup_, disabled_popup_}) {
        appendMenu(popup, MF_STRING, kPopupEnabledCommand, loadString(IDS_OPERATION_ENABLED));
        appendMenu(popup, MF_STRING, kPopupDisabledCommand, loadString(IDS_OPERATION_DISABLED));
    }
    checkMenuItem(enabled_popup_, kPopupEnabledCommand, MF_CHECKED);
    checkMenuItem(disabled_popup_, kPopupDisabledCommand, MF_CHECKED);
    const unsigned dpi = GetDpiForWindow();
    engine_.setDpiScale(MulDiv(static_cast<int>(dpi), 100, 96));
    // The bars, menus and tips are drawn in the font set of the frame's DPI from its start on,
    // not only after its first DPI change.
    UpdatePlatformFonts(engine_.dpiScale());
    if (!BuildToolBar(dpi)) {
        core::log::warn(kMainFrameArea, "no toolbar for {} DPI", dpi);
        return -1;
    }
    SetMenuBarState((engine_.customInfo().user_preference & kPreferMenuAutoHide) ? AFX_MBS_HIDDEN : AFX_MBS_VISIBLE);
    fit_after_paint_ = true;
    created_ = true;
    system().setForegroundWindow(m_hWnd);
    return 0;
}

bool CMainFrame::BuildToolBar(unsigned dpi) {
    const int percent = MulDiv(static_cast<int>(dpi), 100, 96);
    const ToolBarRow& row = ToolBarRowFor(percent);
    const auto& library = engine_.resourceLibrary();
    if (!library) return false;
    const auto& toolbars = library->pack().toolbars;
    const auto resource = toolbars.find(row.toolbar);
    if (resource == toolbars.end()) return false;

    std::vector<ToolBarButton> buttons;
    int image = 0;
    for (const std::uint32_t command : resource->second.commands) {
        ToolBarButton button;
        button.id = command;
        if (command != 0) button.image = image++;
        buttons.push_back(std::move(button));
    }
    const bool on = engine_.configImage().operation_enabled;
    for (auto& button : buttons) {
        if (button.id != kOperationButtonCommand) continue;
        button.id = 0;
        button.popup = on ? enabled_popup_ : disabled_popup_;
    }
    for (const auto& caption : kCaptions) {
        if (caption.entry < buttons.size()) buttons[caption.entry].text = loadString(caption.text);
    }
    if (buttons.size() > 11) buttons.erase(buttons.begin() + 11);
    if (buttons.size() > 10) buttons.erase(buttons.begin() + 10);
    tool_bar_.SetButtons(std::move(buttons));
    // A missing picture leaves the buttons without images, not the frame without its toolbar.
    const PictureResource* strip = library->bitmap(row.images);
    const PictureResource* large_strip = library->bitmap(row.large_images);
    tool_bar_.SetImageStrips(strip ? strip->png : core::Bytes{}, large_strip ? large_strip->png : core::Bytes{});
    tool_bar_.SetPercent(percent);
    UpdateOperationButton(on);
    tool_bar_.SetWindowText(L"Standard");
    const int image_side = MulDiv(16, percent, 100);
    const int button_side = MulDiv(23, percent, 100);
    tool_bar_.SetSizes(Size{button_side, button_side}, Size{image_side, image_side});
    const int menu_side = MenuImageSide(image_side, percent);
    tool_bar_.SetMenuImageSize(Size{menu_side, menu_side});

    // The extra heights the looks add, measured on the toolbar as it is now built.
    tool_bar_.EnableTextLabels(0);
    CMFCToolBar::SetLargeIcons(0);
    const int plain = tool_bar_.CalcFixedLayout(0, 1).cy;
    CMFCToolBar::SetLargeIcons(1);
    const int large = tool_bar_.CalcFixedLayout(0, 1).cy;
    tool_bar_.EnableTextLabels(1);
    large_icon_extra_ = large - plain;
    label_extra_ = tool_bar_.CalcFixedLayout(0, 1).cy - large;

    const std::int32_t preference = engine_.customInfo().user_preference;
    CMFCToolBar::SetLargeIcons((preference & kPreferSmallIcons) ? 0 : 1);
    tool_bar_.EnableTextLabels((preference & kPreferNoLabels) ? 0 : 1);
    CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(CVelmarCenterVisualManager));
    RecalcLayout();
    return true;
}

void CMainFrame::UpdateOperationButton(bool on) {
    auto buttons = tool_bar_.Buttons();
    if (buttons.size() <= kOperationEntry) return;
    ToolBarButton button = buttons[kOperationEntry];
    button.text = loadString(on ? IDS_TOOLBAR_ENABLED : IDS_TOOLBAR_DISABLED);
    button.image = on ? kOperationOnImage : kOperationOffImage;
    tool_bar_.SetButtonInfo(kOperationEntry, button);
    RecalcLayout();
}

void CMainFrame::SetOperation(bool on) {
    // The hidden main window sends the change and shows it here and in the tray.
    if (CVelmarCenterWnd* main = engine_.mainWindow()) main->SetOperation(on);
}

void CMainFrame::SetAutostartMode(std::uint8_t mode) {
    if (CVelmarCenterWnd* main = engine_.mainWindow()) main->SetAutostartMode(mode);
}

void CMainFrame::SendHotkeyChange(std::uint8_t auto_lock_toggle, bool invert_resample) {
    core::HotkeySettingsRecord record = engine_.hotkeySettings();
    record.auto_lock ^= auto_lock_toggle;
    if (invert_resample) record.pace_reports = record.pace_reports ? 0 : 1;
    engine_.SendHotkeySettings(record);
}

void CMainFrame::ChangePreference(std::int32_t bit) {
    CustomInfo& info = engine_.customInfo();
    info.user_preference ^= bit;
    if (info.path.empty()) return;
    const auto text = std::to_string(static_cast<std::uint32_t>(info.user_preference));
    if (auto written = platform::writeProfileString(info.path, "Settings", "UserPreference", text); !written)
        core::log::warn(kMainFrameArea, "the toolbar's looks are not kept: {}", written.error().message());
}

void CMainFrame::ResizeBy(int height) {
    const Rect r = GetWindowRect();
    SetWindowPos(nullptr, 0, 0, r.width(), r.height() + height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CMainFrame::ToggleLargeIcons() {
    ChangePreference(kPreferSmallIcons);
    // The frame changes size around the toolbar so that the view keeps its own.
    if (engine_.customInfo().user_preference & kPreferSmallIcons) {
        CMFCToolBar::SetLargeIcons(0);
        ResizeBy(-large_icon_extra_);
    } else {
        ResizeBy(large_icon_extra_);
        CMFCToolBar::SetLargeIcons(1);
    }
    RecalcLayout();
}

void CMainFrame::ToggleTextLabels() {
    ChangePreference(kPreferNoLabels);
    if (engine_.customInfo().user_preference & kPreferNoLabels) {
        tool_bar_.EnableTextLabels(0);
        ResizeBy(-label_extra_);
    } else {
        ResizeBy(label_extra_);
        tool_bar_.EnableTextLabels(1);
    }
    RecalcLayout();
}

void CMainFrame::ToggleMenuAutoHide() {
    ChangePreference(kPreferMenuAutoHide);
    if (engine_.customInfo().user_preference & kPreferMenuAutoHide) {
        Rect r = GetWindowRect();
        r.bottom -= menuHeight();
        remembered_window_ = r;
        SetMenuBarState(AFX_MBS_HIDDEN);
    } else {
        SetMenuBarState(AFX_MBS_VISIBLE);
    }
}

void CMainFrame::OnMenuBarShown() {
    if (const HMenu old = getMenu(m_hWnd)) {
        setMenu(m_hWnd, 0);
        destroyMenu(old);
    }
    const auto& language = engine_.languageLibrary();
    const MenuResource* resource = language ? language->menu(IDR_MAINFRAME) : nullptr;
    if (resource == nullptr) return;
    // The window keeps its size while the menu takes the client area's top, then grows by it.
    remembered_window_ = GetWindowRect();
    setMenu(m_hWnd, loadMenu(*resource));
    ResizeBy(menuHeight());
}

void CMainFrame::OnMenuBarHidden() { PostMessage(WM_VELMAR_FRAME_RESTORE_SIZE); }

LResult CMainFrame::OnRestoreSize(WParam, LParam) {
    if (remembered_window_.isEmpty()) return 0;
    SetWindowPos(nullptr, 0, 0, remembered_window_.width(), remembered_window_.height(),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
}

void CMainFrame::FitToView() {
    CWnd* view = GetActiveView();
    if (view == nullptr) view = GetDlgItem(static_cast<int>(AFX_IDW_PANE_FIRST));
    CWnd* marker = view ? view->GetDlgItem(IDC_SIZE_MARKER) : nullptr;
    if (marker == nullptr) return;
    const unsigned dpi = GetDpiForWindow();
    const Rect frame = GetWindowRect();
    const Rect mark = marker->GetWindowRect();
    const int width = mark.left + 2 * system().getSystemMetricsForDpi(SM_CXFRAME, dpi) - frame.left;
    const int height = mark.top + 2 * system().getSystemMetricsForDpi(SM_CYFRAME, dpi) - frame.top;
    SetWindowPos(nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LResult CMainFrame::OnPaintMessage(WParam, LParam) {
    const LResult result = Default();
    // The view's controls have their places only once the frame first shows.
    if (fit_after_paint_) {
        fit_after_paint_ = false;
        FitToView();
    }
    return result;
}

LResult CMainFrame::OnNcPaintMessage(WParam, LParam) {
    const LResult result = Default();
    if (tool_bar_.m_hWnd && tool_bar_.GetWindowRect().width() != remembered_toolbar_.width()) {
        RecalcLayout();
        remembered_toolbar_ = tool_bar_.GetWindowRect();
    }
    return result;
}

void CMainFrame::OnClose() {
    // Closing only hides: the frame and its layout stay for the next open.
    ShowWindow(SW_HIDE);
    FitToView();
}

LResult CMainFrame::OnGetDpiScaledSize(WParam wparam, LParam lparam) {
    const int percent = MulDiv(static_cast<int>(wparam), 100, 96);
    const int menu_height = system().getSystemMetricsForDpi(SM_CYMENU, static_cast<unsigned>(wparam));
    const auto size = DpiScaledFrameSize(percent, engine_.customInfo().user_preference, menu_height);
    if (!size || lparam == 0) return 0;
    *reinterpret_cast<Size*>(lparam) = *size;
    return 1;
}

LResult CMainFrame::OnDpiChanged(WParam wparam, LParam lparam) {
    const LResult result = Default();
    if (!created_) return result;
    const unsigned dpi = loWord(static_cast<LParam>(wparam));
    engine_.setDpiScale(MulDiv(static_cast<int>(dpi), 100, 96));
    if (auto* view = dynamic_cast<CVelmarCenterView*>(GetActiveView())) view->OnDpiChanged(dpi);
    if (lparam != 0) {
        const Rect& suggested = *reinterpret_cast<const Rect*>(lparam);
        SetWindowPos(nullptr, suggested.left, suggested.top, suggested.width(), suggested.height(), SWP_NOZORDER | SWP_NOACTIVATE);
    }
    PostMessage(WM_VELMAR_FRAME_DPI_RELAYOUT);
    return result;
}

LResult CMainFrame::OnDpiRelayout(WParam, LParam) {
    UpdatePlatformFonts(engine_.dpiScale());
    remembered_window_ = Rect{};
    remembered_toolbar_ = Rect{};
    if (!BuildToolBar(GetDpiForWindow())) core::log::warn(kMainFrameArea, "no toolbar for the new DPI");
    CVelmarCenter::ConfigureTooltips(engine_);
    refit_pending_ = true;
    return 0;
}

LResult CMainFrame::OnToolbarMenu(WParam, LParam lparam) {
    const int x = static_cast<std::int16_t>(loWord(lparam));
    const int y = static_cast<std::int16_t>(hiWord(lparam));
    const std::int32_t preference = engine_.customInfo().user_preference;
    const HMenu menu = createPopupMenu();
    appendMenu(menu, MF_STRING | ((preference & kPreferSmallIcons) ? MF_UNCHECKED : MF_CHECKED), kLargeIconsCommand,
               loadString(IDS_LARGE_ICONS));
    appendMenu(menu, MF_SEPARATOR, 0, {});
    appendMenu(menu, MF_STRING | ((preference & kPreferNoLabels) ? MF_UNCHECKED : MF_CHECKED), kTextLabelsCommand,
               loadString(IDS_SHOW_TEXT_LABELS));
    trackPopupMenu(menu, TPM_LEFTBUTTON, x, y, m_hWnd);
    PostMessage(WM_NULL);
    destroyMenu(menu);
    return 0;
}

void CMainFrame::OnSwitchToClient() {
    if (CVelmarCenterWnd* main = engine_.mainWindow()) main->SwitchMode(core::kModeClient);
}

void CMainFrame::OnExitCommand() {
    if (CVelmarCenterWnd* main = engine_.mainWindow()) main->ConfirmExit();
}

void CMainFrame::OnOperation(UINT id) { SetOperation(id == ID_OPERATION_ENABLED || id == kPopupEnabledCommand); }

void CMainFrame::SetButtonPressed(UINT command, bool pressed) {
    const auto& buttons = tool_bar_.Buttons();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (buttons[i].id != command) continue;
        ToolBarButton button = buttons[i];
        button.checked = pressed;
        tool_bar_.SetButtonInfo(i, button);
    }
}

template <class Run>
void CMainFrame::RunBusy(UINT pressed_command, Run run) {
    if (pressed_command != 0) SetButtonPressed(pressed_command, true);
    engine_.setDialogBusy(CoreEngine::kDialogBusyModal);
    run();
    engine_.clearDialogBusy(CoreEngine::kDialogBusyModal);
    if (pressed_command != 0) SetButtonPressed(pressed_command, false);
}

void CMainFrame::OnKeyboardHotkey() {
    RunBusy(ID_KEYBOARD_HOTKEY, [this] {
        CKbdHotkeyDlg dialog(engine_, this);
        dialog.DoModal();
    });
}

void CMainFrame::OnMouseHotkey() {
    RunBusy(ID_MOUSE_HOTKEY, [this] {
        CMouHotkeyDlg dialog(engine_, this);
        dialog.DoModal();
    });
}

void CMainFrame::OnAbout() {
    RunBusy(0, [this] {
        CAboutDlg dialog(this);
        dialog.DoModal();
    });
}

void CMainFrame::OnHotkeyToggle(UINT id) {
    if (id == ID_RESAMPLE_REPORTS)
        SendHotkeyChange(0, true);
    else
        SendHotkeyChange(id == ID_AUTOLOCK_KEYBOARD ? 0x1 : 0x2, false);
}

void CMainFrame::OnAutostart(UINT id) { SetAutostartMode(static_cast<std::uint8_t>(id - ID_AUTOSTART_ENABLED)); }

void CMainFrame::OnMultimediaKeys() {
    if (CVelmarCenterWnd* main = engine_.mainWindow()) main->OpenMultimediaKeyInput(kAllPositions, MMKeyPlacement::near_cursor);
}

void CMainFrame::OnReinstallDriver() {
    if (linkUp()) engine_.serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_REINSTALL_DRIVER, 1);
}

void CMainFrame::OnRemoveDriver() {
    if (linkUp()) engine_.serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_REINSTALL_DRIVER, 0);
}

void CMainFrame::OnOnlineHelp() { OpenPage(engine_.webPages().manual); }

void CMainFrame::OnInfo() { OpenPage(engine_.webPages().home); }

void CMainFrame::OpenPage(const std::string& address) const {
    // The opener gets the address as one argument and no shell reads it; its failure is not
    // the user's concern here.
    if (auto started = platform::startDetached({engine_.webPages().opener, address}); !started)
        core::log::debug(kMainFrameArea, "the web page does not open: {}", started.error().message());
}

void CMainFrame::OnBluetoothDevices() { OpenBluetoothDevices(engine_.root()); }

void CMainFrame::OnOpen() {
    RecalcLayout();
    ShowWindow(SW_SHOW);
    system().setForegroundWindow(m_hWnd);
}

void CMainFrame::OnCloseProgram() {
    ShowWindow(SW_HIDE);
    if (CVelmarCenterWnd* main = engine_.mainWindow()) main->DestroyWindow();
    // The frame is the application's main window: its end ends the program.
    DestroyWindow();
}

void CMainFrame::OnUpdateLinkUp(CCmdUI* cmd) { cmd->Enable(linkUp() ? 1 : 0); }

void CMainFrame::OnUpdateOperation(CCmdUI* cmd) {
    cmd->Enable(linkUp() ? 1 : 0);
    const bool on = engine_.configImage().operation_enabled;
    const bool enabled_item = cmd->m_nID == ID_OPERATION_ENABLED || cmd->m_nID == kPopupEnabledCommand;
    if (cmd->m_nID == ID_OPERATION_ENABLED || cmd->m_nID == ID_OPERATION_DISABLED)
        cmd->SetRadio(enabled_item == on ? 1 : 0);
    else
        cmd->SetCheck(enabled_item == on ? 1 : 0);
}

void CMainFrame::OnUpdateResample(CCmdUI* cmd) {
    cmd->Enable(linkUp() ? 1 : 0);
    cmd->SetCheck(engine_.configImage().resample ? 1 : 0);
}

void CMainFrame::OnUpdateAutoLock(CCmdUI* cmd) {
    cmd->Enable(linkUp() ? 1 : 0);
    const std::uint8_t bit = cmd->m_nID == ID_AUTOLOCK_KEYBOARD ? 0x1 : 0x2;
    cmd->SetCheck((engine_.configImage().auto_lock & bit) != 0 ? 1 : 0);
}

void CMainFrame::OnUpdateAutostart(CCmdUI* cmd) {
    cmd->Enable(linkUp() ? 1 : 0);
    // Modes other than disabled and confirm-on-exit show as enabled.
    const std::uint8_t mode = engine_.configImage().autostart;
    const UINT marked = mode == 1 ? ID_AUTOSTART_DISABLED : mode == 2 ? ID_AUTOSTART_CONFIRM : ID_AUTOSTART_ENABLED;
    cmd->SetRadio(cmd->m_nID == marked ? 1 : 0);
}

void CMainFrame::OnUpdateMenuAutoHide(CCmdUI* cmd) {
    cmd->SetCheck((engine_.customInfo().user_preference & kPreferMenuAutoHide) ? 1 : 0);
}

void CMainFrame::OnUpdateMultimediaKeys(CCmdUI* cmd) {
    const auto& image = engine_.configImage();
    const bool connected = image.slot_state_sets[kConnectedMask] != 0 || image.slot_state_sets[kNetworkMask] != 0;
    cmd->Enable(connected && linkUp() ? 1 : 0);
    // After a DPI change the view has its new size only now, at the first idle pass.
    if (refit_pending_) {
        FitToView();
        refit_pending_ = false;
    }
}

void CMainFrame::OnUpdateReinstallDriver(CCmdUI* cmd) { cmd->Enable(engine_.radioPresent() && linkUp() ? 1 : 0); }

void CMainFrame::OnUpdateBluetoothDevices(CCmdUI* cmd) { cmd->Enable(engine_.radioPresent() ? 1 : 0); }

std::wstring CMainFrame::loadString(std::uint32_t id) const {
    const auto& module = engine_.languageLibrary();
    if (!module) return {};
    return module->loadString(id).value_or(std::wstring());
}

int CMainFrame::menuHeight() const { return system().getSystemMetricsForDpi(SM_CYMENU, GetDpiForWindow()); }

bool CMainFrame::linkUp() const { return engine_.linkConnected(); }

}  // namespace Velmar::Center

#pragma once

#include "center/core/desktop_views.hpp"
#include "center/ui/velmar_tool_bar.hpp"
#include "platform/ui/controls/menu.hpp"
#include "platform/ui/frame_wnd.hpp"

#include <cstdint>
#include <optional>

namespace Velmar::Center {

class CoreEngine;

// "UserPreference" bits of CustomInfo.Ini: 0 means large toolbar icons, labels shown and the
// menu bar always visible.
inline constexpr std::int32_t kPreferSmallIcons = 0x1;
inline constexpr std::int32_t kPreferNoLabels = 0x2;
inline constexpr std::int32_t kPreferMenuAutoHide = 0x4;

// The frame's size for a DPI percentage that has a row of its own (nullopt for the others, whose
// size the system scales): the width, and the height from the base height plus what the shown
// menu bar (menu_height) and the toolbar's large icons and labels add.
std::optional<platform::ui::Size> DpiScaledFrameSize(int percent, std::int32_t preference, int menu_height);

// The visible main window of server mode: the device-layout view under a menu bar and a toolbar,
// at the view's size. Closing hides it; it is destroyed only at the program's end, as the
// application's main window. Registered with the core engine while it lives; GUI thread only.
class CMainFrame : public platform::ui::CFrameWndEx, public MainFrameWindow {
public:
    // The application's core engine (what the document template makes).
    CMainFrame();
    explicit CMainFrame(CoreEngine& engine);
    ~CMainFrame() override;

    platform::ui::Hwnd frameWindow() const override { return m_hWnd; }
    void UpdateOperationButton(bool on) override;
    platform::ui::BOOL PreCreateWindow(platform::ui::CreateStruct& cs) override;

    // The settings the menu and the toolbar change; each sends only a change.
    void SetOperation(bool on);
    void SetAutostartMode(std::uint8_t mode);
    void ToggleLargeIcons();
    void ToggleTextLabels();
    void ToggleMenuAutoHide();
    // The frame takes the size of the view's size marker.
    void FitToView();
    // The toolbar for a DPI: its resource and pictures of the DPI's row from the resource library;
    // false when they cannot be loaded.
    bool BuildToolBar(unsigned dpi);

    VelmarToolBar& toolBar() { return tool_bar_; }
    int largeIconExtra() const { return large_icon_extra_; }
    int labelExtra() const { return label_extra_; }
    platform::ui::HMenu operationPopup(bool on) const { return on ? enabled_popup_ : disabled_popup_; }

protected:
    DECLARE_MESSAGE_MAP()
    void OnMenuBarShown() override;
    void OnMenuBarHidden() override;

private:
    int OnCreate(platform::ui::CreateStruct* cs);
    void OnClose();
    platform::ui::BOOL OnQueryEndSession() { return 1; }
    platform::ui::LResult OnPaintMessage(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnNcPaintMessage(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnRestoreSize(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnDpiChanged(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnGetDpiScaledSize(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnDpiRelayout(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnToolbarMenu(platform::ui::WParam wparam, platform::ui::LParam lparam);

    void OnSwitchToClient();
    void OnExitCommand();
    void OnOperation(platform::ui::UINT id);
    void OnKeyboardHotkey();
    void OnMouseHotkey();
    void OnHotkeyToggle(platform::ui::UINT id);
    void OnAutostart(platform::ui::UINT id);
    void OnMultimediaKeys();
    void OnReinstallDriver();
    void OnRemoveDriver();
    void OnOnlineHelp();
    void OnAbout();
    void OnBluetoothDevices();
    void OnInfo();
    void OnToggleLargeIcons() { ToggleLargeIcons(); }
    void OnToggleTextLabels() { ToggleTextLabels(); }
    void OnMenuAutoHide() { ToggleMenuAutoHide(); }
    void OnOpen();
    void OnCloseProgram();

    void OnUpdateLinkUp(platform::ui::CCmdUI* cmd);
    void OnUpdateOperation(platform::ui::CCmdUI* cmd);
    void OnUpdateResample(platform::ui::CCmdUI* cmd);
    void OnUpdateAutoLock(platform::ui::CCmdUI* cmd);
    void OnUpdateAutostart(platform::ui::CCmdUI* cmd);
    void OnUpdateMenuAutoHide(platform::ui::CCmdUI* cmd);
    void OnUpdateMultimediaKeys(platform::ui::CCmdUI* cmd);
    void OnUpdateReinstallDriver(platform::ui::CCmdUI* cmd);
    void OnUpdateBluetoothDevices(platform::ui::CCmdUI* cmd);

    // A hotkey or About dialog runs with dialog-busy bit 0 set (the tray's menu reads it), the
    // toolbar's button of the command pressed meanwhile when it has one.
    template <class Run>
    void RunBusy(platform::ui::UINT pressed_command, Run run);
    void SetButtonPressed(platform::ui::UINT command, bool pressed);
    void SendHotkeyChange(std::uint8_t auto_lock_toggle, bool invert_resample);
    void ChangePreference(std::int32_t bit);
    void ResizeBy(int height);
    void OpenPage(const std::string& address) const;
    std::wstring loadString(std::uint32_t id) const;
    int menuHeight() const;
    bool linkUp() const;

    CoreEngine& engine_;
    VelmarToolBar tool_bar_;
    platform::ui::HMenu enabled_popup_ = 0;
    platform::ui::HMenu disabled_popup_ = 0;
    platform::ui::Rect remembered_window_;
    platform::ui::Rect remembered_toolbar_;
    int large_icon_extra_ = 0;
    int label_extra_ = 0;
    bool fit_after_paint_ = false;
    bool created_ = false;
    bool refit_pending_ = false;
};

}  // namespace Velmar::Center

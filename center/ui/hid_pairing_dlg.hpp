#pragma once

#include "center/ui/menu_edit.hpp"
#include "platform/bluetooth.hpp"
#include "platform/ui/controls/image_list.hpp"
#include "platform/ui/dialog.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Velmar::Center {

class CoreEngine;
class CBthAuthDlg;

// The remaining advertising time in 125 ms ticks as the wizard shows it ("... 1 Min 20 Sec").
std::wstring RemainingAdvertisingText(int ticks);

// The Bluetooth pairing wizard (dialog 320): prepares the local radio (connectable, discoverable,
// Windows' own authentication agent silenced, an authentication callback registered), asks the
// engine program to start the pairing step, counts the advertising time down, hands each
// authentication request to a passkey dialog and ends on a result page; after a pairing the user
// picks the device's icon and may rename it. DoModal answers the new device's slot, or -1.
// GUI thread only, except the authentication callback, which runs on a thread of the Bluetooth
// stack and only fills the pending request and posts WM_VELMAR_AUTH_REQUEST. The radio and the
// registry are restored exactly once, on whichever way the wizard ends, its window's destruction
// included.
class CHidPairingDlg : public platform::ui::CDialogEx {
public:
    enum class State { preparing = 0, starting = 1, advertising = 2, paired = 3, ending = 4, result = 5 };
    // The 125 ms ticks of the advertising time at the start and of each extension.
    static constexpr int kInitialTicks = 480;
    static constexpr int kExtensionTicks = 160;
    static constexpr int kMaxExtensions = 6;
    // The wizard's own result codes besides the engine program's.
    static constexpr std::uint8_t kCodeNoLink = 1;
    static constexpr std::uint8_t kCodeRadio = 2;

    CHidPairingDlg(CoreEngine& engine, platform::ui::CWnd* parent);
    ~CHidPairingDlg() override;

    platform::ui::BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    State state() const { return state_; }
    int remainingTicks() const { return ticks_; }
    // -1 none, 0 information, 1 warning, 2 error.
    int iconKind() const { return icon_kind_; }
    int newSlot() const { return slot_; }
    CBthAuthDlg* passkeyDialog() const { return auth_dlg_; }

protected:
    DECLARE_MESSAGE_MAP()

private:
    platform::ui::LResult OnPairingStarted(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnPairingDone(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnSlotReloaded(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnAuthRequest(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnSettingsChanged(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnDpiChanged(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnCloseMessage(platform::ui::WParam wparam, platform::ui::LParam lparam);
    void OnTimer(platform::ui::UINT_PTR id);
    void OnDestroy();
    void OnExtend();
    void OnOldDevice();

    bool PrepareRadio();
    // Undoes what PrepareRadio changed; each step once, so any number of calls is safe.
    void RestoreRadio();
    void EndAdvertising(bool paired);
    void ShowFinalPage(int result);
    void ShowFailurePage(int code);
    void ShowRemainingTime();
    void ShowIcon(int kind);
    void LoadIcons(unsigned dpi);
    void DestroyIcons();
    void ClosePasskeyDialog();
    void Show(int control, bool shown) const;
    bool Shown(int control) const;
    void SetText(int control, const std::wstring& text) const;
    std::wstring SlotName(int slot) const;
    bool AuthenticationRequested(const platform::BluetoothAuthRequest& request);

    CoreEngine& engine_;
    core::RadioAddress radio_address_{};
    State state_ = State::preparing;
    int slot_ = -1;
    int ticks_ = kInitialTicks;
    int extensions_ = 0;
    bool slow_notice_pending_ = false;

    // The stack's handle of the local radio, held until the window goes.
    std::shared_ptr<platform::Bluetooth> radio_;
    std::unique_ptr<platform::BluetoothAuthRegistration> registration_;
    // What the preparation changed, to be put back; nothing while unknown or already restored.
    std::optional<bool> was_discoverable_;
    std::optional<bool> was_connectable_;
    std::optional<std::uint32_t> former_accept_requests_;

    // Filled by the authentication callback on the stack's thread, taken on the GUI thread.
    std::mutex pending_mutex_;
    platform::BluetoothAuthResponse pending_;
    std::wstring pending_name_;
    CBthAuthDlg* auth_dlg_ = nullptr;

    std::array<platform::ui::HImageList, 3> icons_{};
    int icon_kind_ = -1;
    platform::ui::HImageList device_images_ = 0;
    CMenuEdit name_edit_;
    bool success_page_ = false;
    bool initialised_ = false;
};

}  // namespace Velmar::Center

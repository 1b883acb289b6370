#pragma once

#include "center/ui/menu_edit.hpp"
#include "platform/bluetooth.hpp"
#include "platform/ui/controls/font.hpp"
#include "platform/ui/controls/image_list.hpp"
#include "platform/ui/dialog.hpp"

#include <functional>
#include <memory>
#include <string>

namespace Velmar::Center {

class CoreEngine;

// The passkey dialog (497): answers one pairing request of a remote device. It shows the number
// to compare (or the passkey the stack gives) with Yes and No, or takes the PIN or passkey the
// device shows. Modeless, GUI thread only; it deletes itself after its window is gone and then
// calls `on_gone`. The answer goes out as a job on the core engine's Bluetooth dialog strand that
// holds its own copy of the response and of the stack's handle, so nothing it does outlives the
// dialog's memory; a window destroyed before the user answered sends nothing.
class CBthAuthDlg : public platform::ui::CDialogEx {
public:
    // `pending` is the request as the wizard's callback filled it (negative flag set). With
    // `old_device` the RFCOMM connection to the device is opened at once.
    static CBthAuthDlg* Open(CoreEngine& engine, std::wstring device_name, const platform::BluetoothAuthResponse& pending,
                             bool old_device, platform::ui::CWnd* parent, std::function<void()> on_gone);
    ~CBthAuthDlg() override;

    platform::ui::BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    // An outgoing RFCOMM connection to the device's channel 10, which older Macs and iOS devices
    // wait for before they finish pairing; at most once per dialog.
    void OpenRfcommConnection();
    bool answered() const { return answered_; }

protected:
    DECLARE_MESSAGE_MAP()
    void PostNcDestroy() override;

private:
    CBthAuthDlg(CoreEngine& engine, std::wstring device_name, const platform::BluetoothAuthResponse& pending,
                platform::ui::CWnd* parent, std::function<void()> on_gone);
    bool asksForCode() const;
    void OnCodeChanged();
    platform::ui::LResult OnDpiChanged(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnCloseMessage(platform::ui::WParam wparam, platform::ui::LParam lparam);
    void LoadIconAndFont(unsigned dpi);
    // Posts the answer job with a copy of the response, then ends the window.
    void Answer();

    CoreEngine& engine_;
    std::wstring device_name_;
    platform::BluetoothAuthResponse response_;
    std::function<void()> on_gone_;
    CMenuEdit code_edit_;
    platform::ui::HImageList icon_ = 0;
    platform::ui::HFont number_font_ = 0;
    // The RFCOMM socket lives on the strand; the dialog only keeps the shared holder.
    struct RfcommLink;
    std::shared_ptr<RfcommLink> rfcomm_;
    bool answered_ = false;
    bool initialised_ = false;
};

// The passkey the user typed: at most six decimal digits; nothing for anything else.
std::optional<std::uint32_t> ParsePasskey(const std::wstring& text);

}  // namespace Velmar::Center

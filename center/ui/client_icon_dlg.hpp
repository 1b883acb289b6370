#pragma once

#include "platform/ui/controls/image_list.hpp"
#include "platform/ui/dialog.hpp"

#include <cstdint>

namespace Velmar::Center {

class CoreEngine;

// The device icon of an icon index: 0 desktop, 1 laptop, 2 and 3 phones, 4 and 5 tablets, 6 and
// above this PC.
std::uint32_t DeviceIconResource(std::uint8_t icon_index);
// The side of a device icon, in pixels, at the DPI.
int DeviceIconSize(unsigned dpi);
// The name of an icon index from the core engine's device-type names (empty when it has none).
std::wstring DeviceIconName(const CoreEngine& engine, std::uint8_t icon_index);
// The icon of an icon index shown in a settings dialog's icon control 1184 at the DPI, with its
// name in 1229; `icon` is the owner's handle, replaced (the previous one destroyed).
void ShowDeviceIcon(platform::ui::CWnd& owner, const CoreEngine& engine, std::uint8_t icon_index, unsigned dpi,
                    platform::ui::HImageList& icon);

// Fills an icon-view list with the six icons a client device may take, named by device type,
// each item's lParam its icon index, in pictures for the DPI; `images` (destroyed by the caller)
// is replaced by the list's new image list.
void FillDeviceIconList(const CoreEngine& engine, platform::ui::CWnd& list, unsigned dpi, platform::ui::HImageList& images);

// The icon chooser (dialog 315): the six icons a client device may take (never "This PC"), each
// named by its device type. DoModal answers the chosen icon index, or -1 when nothing is chosen
// or the dialog is cancelled.
class CClientIconDlg : public platform::ui::CDialogEx {
public:
    CClientIconDlg(CoreEngine& engine, platform::ui::CWnd* parent);
    ~CClientIconDlg() override;

    platform::ui::BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    platform::ui::Hwnd tooltipWindow() const { return tooltip_; }

protected:
    DECLARE_MESSAGE_MAP()

private:
    platform::ui::LResult OnDpiChanged(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnCloseMessage(platform::ui::WParam wparam, platform::ui::LParam lparam);

    CoreEngine& engine_;
    platform::ui::HImageList images_ = 0;
    platform::ui::Hwnd tooltip_;
    bool initialised_ = false;
};

}  // namespace Velmar::Center

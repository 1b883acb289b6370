#pragma once

#include "core/device.hpp"
#include "platform/ui/types.hpp"

namespace Velmar::Center {

// What the hidden main window asks of the device-layout view while it exists (the view lives in
// the layer above and registers itself with the core engine). GUI thread only.
class LayoutView {
public:
    // After a hello's status (0), when the link starts to close (1), once its teardown is done (2).
    enum RefreshKind { kRefreshFull = 0, kRefreshLinkClosing = 1, kRefreshLinkClosed = 2 };

    virtual void Refresh(int kind) = 0;
    // The engine program reloaded the slot and found it empty.
    virtual void UnassignDevice(core::DeviceSlot slot) = 0;
    // The input target changed (reload: unapplied edits give way to the applied layout).
    virtual void HighlightActivePosition(bool reload) = 0;
    virtual void RefreshDeviceSlot(core::DeviceSlot slot) = 0;
    virtual void UpdateBluetoothIndicator() = 0;
    virtual void UpdateDeviceButtons() = 0;
    // The view's window once it is made (the hotkey dialogs come up over it); null before.
    virtual platform::ui::Hwnd ViewWindow() const = 0;

protected:
    ~LayoutView() = default;
};

}  // namespace Velmar::Center

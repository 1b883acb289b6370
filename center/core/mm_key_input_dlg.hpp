#pragma once

#include "core/device.hpp"
#include "platform/ui/controls/image_list.hpp"
#include "platform/ui/dialog.hpp"

#include <array>
#include <cstdint>
#include <functional>

namespace Velmar::Center {

class CoreEngine;

// Where the multimedia-key window comes up: near the cursor (the hotkey, the main frame) or in
// the corner of the work area (the tray).
enum class MMKeyPlacement : std::uint8_t { near_cursor = 0, work_area_corner = 1 };

// A key of the multimedia-key window: each press and each release of the button, by the mouse or
// by the space bar while it has the focus, goes to the engine program as one key record for the
// window's current target. An auto-repeated space bar presses again.
class CMMKeyButton : public platform::ui::CWnd {
public:
    void Bind(CoreEngine& engine, const std::uint8_t& target_slot, std::uint8_t key_code);
    platform::ui::LResult WindowProc(platform::ui::UINT message, platform::ui::WParam wparam,
                                     platform::ui::LParam lparam) override;

private:
    void SendKey(std::uint8_t pressed) const;

    CoreEngine* engine_ = nullptr;
    const std::uint8_t* target_slot_ = nullptr;
    std::uint8_t key_code_ = 0;
};

// The multimedia-key window (dialog 323): modeless and topmost, eight keys for the device chosen
// in its target list or by an arrow key. A target is a present slot that is connected or whose
// network link is up. It owns itself: it destroys itself when it has no target or loses
// activation, and calls `on_gone` just before it deletes itself. GUI thread only.
class CMMKeyInputDlg : public platform::ui::CDialogEx {
public:
    static constexpr std::size_t kKeyCount = 8;

    // Creates the window, hidden, with `position` (a DevicePosition, 255 for none) preselected;
    // null when it has no target (no window is left then) or cannot be made.
    static CMMKeyInputDlg* Open(CoreEngine& engine, std::uint8_t position, MMKeyPlacement placement,
                                platform::ui::CWnd* parent, std::function<void()> on_gone);
    ~CMMKeyInputDlg() override;

    platform::ui::BOOL OnInitDialog() override;
    platform::ui::BOOL PreTranslateMessage(platform::ui::Msg* msg) override;
    // The list again from the current link masks: entries of slots gone or no longer linked are
    // removed, newly linked ones appended; the window goes when none is left.
    void RefreshTargets();

    std::uint8_t targetSlot() const { return target_slot_; }
    // The icon loaded for a key at the window's DPI (0 without the resource library).
    platform::ui::HImageList keyIcon(std::size_t key) const { return icons_[key]; }

protected:
    DECLARE_MESSAGE_MAP()
    void OnCancel() override;
    void PostNcDestroy() override;

private:
    CMMKeyInputDlg(CoreEngine& engine, std::uint8_t position, MMKeyPlacement placement, platform::ui::CWnd* parent,
                   std::function<void()> on_gone);
    void OnTargetChanged();
    platform::ui::LResult OnActivate(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnClose(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnDpiChanged(platform::ui::WParam wparam, platform::ui::LParam lparam);
    bool isTarget(core::DeviceSlot slot) const;
    // Selects the entry of the device at a position; false when no target sits there.
    bool SelectPosition(std::uint8_t position);
    void SelectEntry(int index);
    void ClearSelection();
    void EnableKeys(bool enable) const;
    void Place();
    void LoadIcons(unsigned dpi);
    void DestroyIcons();
    int EntryCount() const;
    core::DeviceSlot EntrySlot(int index) const;

    CoreEngine& engine_;
    std::uint8_t preselect_;
    MMKeyPlacement placement_;
    std::function<void()> on_gone_;
    std::uint8_t target_slot_ = 0;
    std::array<CMMKeyButton, kKeyCount> keys_;
    std::array<platform::ui::HImageList, kKeyCount> icons_{};
    bool initialised_ = false;
    bool opening_ = false;
};

}  // namespace Velmar::Center

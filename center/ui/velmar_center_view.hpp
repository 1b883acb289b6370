#pragma once

#include "center/core/layout_view.hpp"
#include "center/ui/client_setting_dlg.hpp"
#include "center/ui/custom_list_ctrl.hpp"
#include "core/device.hpp"
#include "platform/ui/controls/font.hpp"
#include "platform/ui/controls/image_list.hpp"
#include "platform/ui/dialog.hpp"
#include "platform/ui/document.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace Velmar::Center {

class CoreEngine;

// The document of the layout view's single-document template; it holds nothing.
class CVelmarCenterDoc : public platform::ui::CDocument {
public:
    platform::ui::BOOL OnNewDocument() override { return CDocument::OnNewDocument(); }
};

// The parts of the properties panel to show again: the ClientSettingChange bits the settings
// dialogs answer, and these.
enum DevicePropertyFlags : int {
    kPropertyPosition = 0x40,
    kPropertyLinks = 0x80,
    kPropertyAll = -1,
};

// The places of the layout in list order, and the pool's mark.
inline constexpr int kPositionCount = 4;
inline constexpr std::uint8_t kPool = 255;

// Where a position list stands around the centre list's window rectangle (client coordinates):
// beside, above or below it with the same size, overlapping it by one pixel.
platform::ui::Rect PositionListRect(const platform::ui::Rect& centre, int position);
// The pool's icon spacing for a scale and the pool's size in pixels: three columns and two rows
// at 100 % and at the odd scales, nothing (the control's default) at the others.
std::optional<platform::ui::Size> PoolIconSpacing(int dpi_percent, platform::ui::Size pool);
// The watermark bitmap of an empty position list at a scale (scales without a row take 100 %'s).
std::uint32_t WatermarkBitmap(int dpi_percent, int position);

// The device-layout view (form 324): the paired devices in a pool and in the four places around
// this PC, the edited layout applied to or reverted from the engine program, the selected
// device's properties and links, and the openers of its settings, pairing and removal dialogs.
// Registered with the core engine while it lives; GUI thread only.
class CVelmarCenterView : public platform::ui::CFormView, public LayoutView {
public:
    // The application's core engine (what the document template makes).
    CVelmarCenterView();
    explicit CVelmarCenterView(CoreEngine& engine);
    ~CVelmarCenterView() override;

    void OnInitialUpdate() override;
    platform::ui::BOOL PreTranslateMessage(platform::ui::Msg* msg) override;

    void Refresh(int kind) override;
    void UnassignDevice(core::DeviceSlot slot) override;
    void HighlightActivePosition(bool reload) override;
    void RefreshDeviceSlot(core::DeviceSlot slot) override;
    void UpdateBluetoothIndicator() override;
    void UpdateDeviceButtons() override;
    platform::ui::Hwnd ViewWindow() const override { return m_hWnd; }
    void OnDpiChanged(unsigned dpi);

    // The user's actions, as the buttons, menu commands and keys run them.
    void OnAdd();
    void OnRevert();
    void OnApply();
    void OnSettings();
    void OnRemove();
    void OnConnect();
    void OnMultimediaKeys();
    void MoveDevice(std::uint8_t from, std::uint8_t to);
    // True when the list had a selected item (a double click then opens the settings).
    bool OnPositionClick(int position);
    void ShowDeviceMenu(std::uint8_t position);

    int selectedSlot() const { return selected_slot_; }
    bool dirty() const { return dirty_; }
    const std::array<std::uint8_t, core::kDeviceSlotCount>& workingPositions() const { return working_; }
    int dpiPercent() const { return dpi_percent_; }
    platform::ui::Hwnd tooltipWindow() const { return tooltip_; }
    platform::ui::HImageList imageList() const { return images_; }
    platform::ui::HFont groupFont() const { return group_font_; }
    // The settings or unpair dialog the view runs now, null otherwise.
    platform::ui::CWnd* openDialog() const { return open_dialog_; }
    // The position list of a place (0 left, 1 right, 2 top, 3 bottom).
    CCustomListCtrl& positionList(int position) { return lists_[static_cast<std::size_t>(position)]; }
    platform::ui::CWnd& pool() { return pool_; }

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(platform::ui::CDataExchange* dx) override;

private:
    platform::ui::LResult OnPaintMessage(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnMouseMove(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnLButtonUp(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::BOOL OnNotify(platform::ui::WParam wparam, platform::ui::LParam lparam, platform::ui::LResult* result) override;
    void OnToolTipText(platform::ui::LParam lparam);
    platform::ui::LResult OnDpiChangedMessage(platform::ui::WParam wparam, platform::ui::LParam lparam);
    void OnMenuCommand(platform::ui::UINT id);

    void LoadDeviceTypeNames();
    void InitControlTexts();
    void UpdateGroupFont(unsigned dpi);
    void LoadBluetoothIcons();
    void ApplyPoolSpacing(bool reset_default);
    void PlacePositionLists();
    void BuildImageList();
    void FillDeviceLists();
    void ReloadLayout();
    void SetPositionWatermark(int position, bool on);
    void SetConnectedLook(int position, bool connected);
    void SelectDevice(int slot, int flags);
    void SelectFromList(platform::ui::CWnd& list);
    void EnableEditButtons(bool on);
    void DisableEditButtons();
    void EnableButton(int id, bool on);
    void FocusNextControl();
    void BeginDeviceDrag(platform::ui::CWnd& list, int item, platform::ui::Point at);
    // The list under the pointer that takes the drop (null for none); whether the pointer is
    // over the frame at all.
    platform::ui::CWnd* DropTargetAt(platform::ui::Point screen, bool& inside_frame);
    void EndDrag();
    // Takes the item out of a list (a position list left empty gets its watermark) and puts it
    // into the target; the slot's working position follows.
    void MoveItem(platform::ui::CWnd& from, int item, std::uint8_t to);
    void InsertIntoPosition(int position, const std::wstring& text, int image, core::DeviceSlot slot);
    int InsertIntoPool(int index, const std::wstring& text, int image, core::DeviceSlot slot, bool selected);
    int FindPoolItem(core::DeviceSlot slot);
    platform::ui::CWnd* ListOfPosition(std::uint8_t position);
    int PositionOfList(platform::ui::Hwnd list) const;
    bool IsPositionOrPool(platform::ui::Hwnd hwnd) const;
    std::wstring Text(std::uint32_t id) const;
    bool Connected(core::DeviceSlot slot) const;
    bool HasBluetoothLink(core::DeviceSlot slot) const;
    bool LinkUp() const;
    int RunDialog(platform::ui::CDialog& dialog);

    CoreEngine& engine_;
    platform::ui::CWnd* drag_source_ = nullptr;
    platform::ui::HImageList drag_image_ = 0;
    platform::ui::CWnd* open_dialog_ = nullptr;
    platform::ui::HImageList bt_on_icon_ = 0;
    platform::ui::HImageList bt_off_icon_ = 0;
    platform::ui::HImageList device_icon_ = 0;
    std::wstring hint_pool_text_;
    std::wstring hint_layout_text_;
    std::wstring hint_connect_text_;
    // The text of the tip asked for last (the tooltip reads it after the answer).
    std::wstring tip_text_;
    platform::ui::CWnd pool_;
    platform::ui::CWnd centre_;
    std::array<CCustomListCtrl, kPositionCount> lists_;
    platform::ui::HImageList images_ = 0;
    platform::ui::Hwnd tooltip_;
    platform::ui::HFont group_font_ = 0;
    core::RadioAddress radio_{};
    std::uint8_t menu_position_ = kPool;
    int dpi_percent_ = 100;
    // The frame's pen follows the view's DPI.
    unsigned dpi_ = 96;
    int indicator_ = -1;
    int drag_item_ = -1;
    int selected_slot_ = -2;
    std::array<std::uint8_t, core::kDeviceSlotCount> working_{};
    bool dirty_ = false;
};

}  // namespace Velmar::Center

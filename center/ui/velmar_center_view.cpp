#include "center/ui/velmar_center_view.hpp"

#include "center/core/core_engine.hpp"
#include "center/core/mm_key_input_dlg.hpp"
#include "center/core/tray_state.hpp"
#include "center/core/velmar_center_app.hpp"
#include "center/core/velmar_center_wnd.hpp"
#include "center/ui/client_icon_dlg.hpp"
#include "center/ui/client_setting_dlg.hpp"
#include "center/ui/desktop_setting_dlg.hpp"
#include "center/ui/hid_pairing_dlg.hpp"
#include "center/ui/resource.h"
#include "center/ui/settings_dialog.hpp"
#include "center/ui/unpair_confirm_dlg.hpp"
#include "core/pipe_frame.hpp"
#include "platform/ui/controls/bitmap.hpp"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/list_view.hpp"
#include "platform/ui/controls/menu.hpp"
#include "platform/ui/controls/tooltip.hpp"
#include "platform/ui/data_exchange.hpp"
#include "platform/ui/win_app.hpp"
#include "platform/ui/window_system.hpp"

#include <algorithm>
#include <stdexcept>

namespace Velmar::Center {

using namespace platform::ui;

namespace {

constexpr std::array<int, kPositionCount> kPositionListIds{IDC_LIST_LEFT, IDC_LIST_RIGHT, IDC_LIST_TOP, IDC_LIST_BOTTOM};
constexpr std::array<std::uint32_t, kPositionCount> kPositionTexts{IDS_POSITION_LEFT, IDS_POSITION_RIGHT, IDS_POSITION_TOP,
                                                                   IDS_POSITION_BOTTOM};
// The device type names by image index: the six a client device may take, then this PC.
constexpr std::array<std::uint32_t, 7> kDeviceTypeNames{IDS_DEVICE_TYPE_DESKTOP,     IDS_DEVICE_TYPE_LAPTOP,
                                                        IDS_DEVICE_TYPE_SMARTPHONE1, IDS_DEVICE_TYPE_SMARTPHONE2,
                                                        IDS_DEVICE_TYPE_TABLET1,     IDS_DEVICE_TYPE_TABLET2,
                                                        IDS_THIS_PC};
constexpr int kThisPcImage = 6;
constexpr std::uint8_t kPcClientType = 0x80;
// The link masks of the configuration image: Bluetooth HID, RFCOMM, network control and data.
constexpr std::size_t kHidMask = 0;
constexpr std::size_t kRfcommMask = 1;
constexpr std::size_t kNetControlMask = 2;
constexpr std::size_t kNetDataMask = 3;
constexpr std::array<int, 4> kLinkLabels{IDC_LINK_BT_HID, IDC_LINK_BT_RFCOMM, IDC_LINK_NET_CTRL, IDC_LINK_NET_DATA};
constexpr int kBluetoothIconSide = 24;
constexpr int kTooltipWidth = 200;
constexpr int kItemTextMax = 256;
// Languages whose labels may be cut off: the two long ones carry their text as a tip.
constexpr std::array<const char*, 11> kLongLabelLanguages{"da", "de", "es", "fr", "it", "nl", "no", "pt", "ru", "sv", "tr"};
// DPI percentage: the watermarks of the left, right, top and bottom lists.
struct WatermarkRow {
    int percent;
    std::array<std::uint32_t, kPositionCount> ids;
};
constexpr std::array<WatermarkRow, 9> kWatermarks{{{100, {328, 329, 330, 327}},
                                                   {125, {438, 432, 429, 435}},
                                                   {150, {437, 431, 428, 434}},
                                                   {175, {436, 430, 427, 433}},
                                                   {200, {492, 493, 494, 495}},
                                                   {225, {508, 509, 510, 511}},
                                                   {250, {512, 513, 514, 515}},
                                                   {275, {516, 517, 518, 519}},
                                                   {300, {520, 521, 522, 523}}}};
constexpr std::array<UINT, kPositionCount> kAssignCommands{ID_ASSIGN_LEFT, ID_ASSIGN_RIGHT, ID_ASSIGN_TOP, ID_ASSIGN_BOTTOM};
constexpr std::array<UINT, kPositionCount> kUnassignCommands{ID_UNASSIGN_LEFT, ID_UNASSIGN_RIGHT, ID_UNASSIGN_TOP,
                                                             ID_UNASSIGN_BOTTOM};
constexpr std::array<std::uint32_t, kPositionCount> kAssignTexts{IDS_MENU_ASSIGN_LEFT, IDS_MENU_ASSIGN_RIGHT, IDS_MENU_ASSIGN_TOP,
                                                                 IDS_MENU_ASSIGN_BOTTOM};

int itemCount(const CWnd& list) { return static_cast<int>(list.SendMessage(LVM_GETITEMCOUNT)); }

int selectedItem(const CWnd& list) {
    return static_cast<int>(list.SendMessage(LVM_GETNEXTITEM, static_cast<WParam>(-1), LVNI_SELECTED));
}

void setItemState(const CWnd& list, int item, UINT state, UINT mask) {
    LvItem change{};
    change.state = state;
    change.stateMask = mask;
    list.SendMessage(LVM_SETITEMSTATE, static_cast<WParam>(item), reinterpret_cast<LParam>(&change));
}

struct ItemContent {
    std::wstring text;
    int image = 0;
    LParam slot = 0;
};

ItemContent readItem(const CWnd& list, int index) {
    std::array<wchar_t, kItemTextMax> buffer{};
    LvItem item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    item.iItem = index;
    item.pszText = buffer.data();
    item.cchTextMax = kItemTextMax;
    list.SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LParam>(&item));
    return {buffer.data(), item.iImage, item.lParam};
}

int insertItem(const CWnd& list, int index, const std::wstring& text, int image, LParam data, UINT state) {
    std::wstring copy = text;
    LvItem item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_STATE;
    item.iItem = index;
    item.pszText = copy.data();
    item.iImage = image;
    item.lParam = data;
    item.state = state;
    item.stateMask = LVIS_SELECTED | LVIS_CUT;
    return static_cast<int>(list.SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LParam>(&item)));
}

}  // namespace

// ---- Geometry and tables --------------------------------------------------------------------

Rect PositionListRect(const Rect& centre, int position) {
    const int w = centre.width();
    const int h = centre.height();
    Point at{centre.left, centre.top};
    switch (position) {
        case 0: at.x = 2 * centre.left - centre.right + 1; break;
        case 1: at.x = centre.right - 1; break;
        case 2: at.y = 2 * centre.top - centre.bottom + 1; break;
        default: at.y = centre.bottom - 1; break;
    }
    return Rect{at.x, at.y, at.x + w, at.y + h};
}

std::optional<Size> PoolIconSpacing(int dpi_percent, Size pool) {
    if (dpi_percent == 100) return Size{pool.cx / 3 - pool.cx / 90, pool.cy / 2};
    if (dpi_percent % 2 != 0) return Size{pool.cx / 3 - pool.cx / 120, pool.cy / 2};
    return std::nullopt;
}

std::uint32_t WatermarkBitmap(int dpi_percent, int position) {
    const auto row = std::find_if(kWatermarks.begin(), kWatermarks.end(), [&](const WatermarkRow& r) { return r.percent == dpi_percent; });
    return (row == kWatermarks.end() ? kWatermarks.front() : *row).ids[static_cast<std::size_t>(position)];
}

// ---- The view -------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CVelmarCenterView, CFormView)
    ON_MESSAGE(WM_PAINT, &CVelmarCenterView::OnPaintMessage)
    ON_MESSAGE(WM_MOUSEMOVE, &CVelmarCenterView::OnMouseMove)
    ON_MESSAGE(WM_LBUTTONUP, &CVelmarCenterView::OnLButtonUp)
    ON_MESSAGE(WM_DPICHANGED, &CVelmarCenterView::OnDpiChangedMessage)
    ON_BN_CLICKED(IDC_ADD, &CVelmarCenterView::OnAdd)
    ON_BN_CLICKED(IDC_REVERT, &CVelmarCenterView::OnRevert)
    ON_BN_CLICKED(IDC_APPLY, &CVelmarCenterView::OnApply)
    ON_BN_CLICKED(IDC_SETTINGS, &CVelmarCenterView::OnSettings)
    ON_BN_CLICKED(IDC_REMOVE, &CVelmarCenterView::OnRemove)
    ON_COMMAND_RANGE(ID_ASSIGN_LEFT, ID_ASSIGN_BOTTOM, &CVelmarCenterView::OnMenuCommand)
    ON_COMMAND_RANGE(ID_UNASSIGN_LEFT, ID_DEVICE_REMOVE, &CVelmarCenterView::OnMenuCommand)
    ON_COMMAND_RANGE(ID_CONNECT_BLUETOOTH, ID_CONNECT_BLUETOOTH, &CVelmarCenterView::OnMenuCommand)
END_MESSAGE_MAP()

CVelmarCenterView::CVelmarCenterView() : CVelmarCenterView(ApplicationEngine()) {}

CVelmarCenterView::CVelmarCenterView(CoreEngine& engine) : CFormView(static_cast<UINT>(IDD_VELMARCENTER_FORM)), engine_(engine) {
    engine_.setLayoutView(this);
    radio_ = engine_.configImage().radio;
    for (core::DeviceSlot slot = 0; slot < core::kDeviceSlotCount; ++slot) working_[slot] = engine_.slotPosition(slot);
}

CVelmarCenterView::~CVelmarCenterView() {
    if (engine_.layoutView() == this) engine_.setLayoutView(nullptr);
    for (const HImageList icon : {bt_on_icon_, bt_off_icon_, device_icon_, images_, drag_image_}) {
        if (icon != 0) imageListDestroy(icon);
    }
    if (group_font_ != 0) deleteFont(group_font_);
    engine_.deviceTypeNames().clear();
}

void CVelmarCenterView::DoDataExchange(CDataExchange* dx) {
    CFormView::DoDataExchange(dx);
    DDX_Control(dx, IDC_POOL_LIST, pool_);
    DDX_Control(dx, IDC_LIST_CENTER, centre_);
    for (int position = 0; position < kPositionCount; ++position) DDX_Control(dx, kPositionListIds[position], lists_[position]);
}

std::wstring CVelmarCenterView::Text(std::uint32_t id) const { return CSettingsDialog::LoadText(id); }

bool CVelmarCenterView::Connected(core::DeviceSlot slot) const {
    const auto& sets = engine_.configImage().slot_state_sets;
    return ((sets[kHidMask] | sets[kNetControlMask]) >> slot & 1) != 0;
}

bool CVelmarCenterView::HasBluetoothLink(core::DeviceSlot slot) const {
    const auto& sets = engine_.configImage().slot_state_sets;
    return ((sets[kHidMask] | sets[kRfcommMask]) >> slot & 1) != 0;
}

bool CVelmarCenterView::LinkUp() const { return engine_.linkConnected(); }

void CVelmarCenterView::OnInitialUpdate() {
    CFormView::OnInitialUpdate();
    for (auto& list : lists_) list.SetDpiSource(&dpi_);
    LoadDeviceTypeNames();
    InitControlTexts();
    dpi_ = GetDpiForWindow();
    UpdateGroupFont(dpi_);
    dpi_percent_ = MulDiv(static_cast<int>(dpi_), 100, 96);
    LoadBluetoothIcons();
    ApplyPoolSpacing(false);
    PlacePositionLists();
    ModifyStyleEx(WS_EX_CLIENTEDGE, 0);
    UpdateBluetoothIndicator();
    UpdateDeviceButtons();
    pool_.SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_BORDERSELECT, LVS_EX_BORDERSELECT);
    for (auto& list : lists_) list.SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_BORDERSELECT, LVS_EX_BORDERSELECT);
    BuildImageList();
    DisableEditButtons();
    SelectDevice(-1, -1);
    PostMessage(WM_PAINT);
}

void CVelmarCenterView::LoadDeviceTypeNames() {
    auto& names = engine_.deviceTypeNames();
    for (const std::uint32_t id : kDeviceTypeNames) names.push_back(Text(id));
}

void CVelmarCenterView::InitControlTexts() {
    const std::pair<int, std::uint32_t> captions[] = {
        {IDC_PAIRING_GROUP, IDS_PAIRING_GROUP},     {IDC_BT_TEXT, IDS_BT_OFF},
        {IDC_ADD, IDS_ADD},                         {IDC_POOL_CAPTION, IDS_PAIRED_DEVICES},
        {IDC_LAYOUT_GROUP, IDS_LAYOUT_GROUP},       {IDC_REVERT, IDS_REVERT},
        {IDC_APPLY, IDS_APPLY},                     {IDC_PROPERTIES_GROUP, IDS_PROPERTIES_GROUP},
        {IDC_LABEL_NAME, IDS_LABEL_NAME},           {IDC_LABEL_POSITION, IDS_LABEL_POSITION},
        {IDC_LABEL_DRAG_SWITCH, IDS_LABEL_DRAG_SWITCH}, {IDC_LABEL_MOUSE_MODE, IDS_LABEL_MOUSE_MODE},
        {IDC_LABEL_CLIPBOARD, IDS_LABEL_CLIPBOARD}, {IDC_LABEL_LINK, IDS_LABEL_LINK},
        {IDC_SETTINGS, IDS_SETTINGS},               {IDC_REMOVE, IDS_REMOVE},
    };
    for (const auto& [control, text] : captions) GetDlgItem(control)->SetWindowText(Text(text));
    hint_pool_text_ = Text(IDS_HINT_LAYOUT);
    hint_layout_text_ = Text(IDS_HINT_SELECT_DEVICE);
    hint_connect_text_ = Text(IDS_HINT_CONNECT);

    tooltip_ = system().createWindowEx(0, TOOLTIPS_CLASS, L"", WS_POPUP, 0, 0, 0, 0, m_hWnd, 0);
    system().sendMessage(tooltip_, TTM_ACTIVATE, 1, 0);
    system().sendMessage(tooltip_, TTM_SETMAXTIPWIDTH, 0, kTooltipWidth);
    std::vector<int> tools{IDC_HINT_POOL, IDC_HINT_LAYOUT, IDC_HINT_POSITIONS, IDC_POOL_CAPTION, IDC_BT_ICON};
    tools.insert(tools.end(), kPositionListIds.begin(), kPositionListIds.end());
    const std::string& language = engine_.languageCode();
    if (std::find(kLongLabelLanguages.begin(), kLongLabelLanguages.end(), language) != kLongLabelLanguages.end()) {
        tools.push_back(IDC_LABEL_DRAG_SWITCH);
        tools.push_back(IDC_LABEL_CLIPBOARD);
    }
    for (const int id : tools) {
        ToolInfo tool{TTF_IDISHWND | TTF_SUBCLASS, m_hWnd, GetDlgItem(id)->m_hWnd.toWParam(), {}, LPSTR_TEXTCALLBACKW};
        system().sendMessage(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LParam>(&tool));
    }
}

void CVelmarCenterView::UpdateGroupFont(unsigned dpi) {
    const HFont previous = group_font_;
    group_font_ = createFontIndirect(LogFont{L"MS Shell Dlg", -MulDiv(9, static_cast<int>(dpi), 72), FW_SEMIBOLD});
    for (const int group : {IDC_PAIRING_GROUP, IDC_LAYOUT_GROUP, IDC_PROPERTIES_GROUP})
        GetDlgItem(group)->SendMessage(WM_SETFONT, static_cast<WParam>(group_font_), 1);
    if (previous != 0) deleteFont(previous);
}

void CVelmarCenterView::LoadBluetoothIcons() {
    for (HImageList* icon : {&bt_on_icon_, &bt_off_icon_}) {
        if (*icon != 0) imageListDestroy(*icon);
        *icon = 0;
    }
    const auto& library = engine_.resourceLibrary();
    if (!library) return;
    const int side = MulDiv(kBluetoothIconSide, dpi_percent_, 100);
    bt_on_icon_ = LoadIconWithScaleDown(*library, IDI_BT_ON, side, side);
    bt_off_icon_ = LoadIconWithScaleDown(*library, IDI_BT_OFF, side, side);
}

void CVelmarCenterView::ApplyPoolSpacing(bool reset_default) {
    const Rect rect = pool_.GetWindowRect();
    if (const auto spacing = PoolIconSpacing(dpi_percent_, Size{rect.width(), rect.height()})) {
        pool_.SendMessage(LVM_SETICONSPACING, 0,
                          makeLParam(static_cast<std::uint16_t>(spacing->cx), static_cast<std::uint16_t>(spacing->cy)));
    } else if (reset_default) {
        pool_.SendMessage(LVM_SETICONSPACING, 0, static_cast<LParam>(-1));
    }
}

void CVelmarCenterView::PlacePositionLists() {
    const Rect window = centre_.GetWindowRect();
    const Point top_left = system().screenToClient(m_hWnd, Point{window.left, window.top});
    const Rect centre{top_left.x, top_left.y, top_left.x + window.width(), top_left.y + window.height()};
    for (int position = 0; position < kPositionCount; ++position) lists_[position].MoveWindow(PositionListRect(centre, position));
}

void CVelmarCenterView::BuildImageList() {
    const int side = DeviceIconSize(dpi_);
    images_ = imageListCreate(side, side);
    if (const auto& library = engine_.resourceLibrary()) {
        for (std::uint8_t index = 0; index <= kThisPcImage; ++index)
            AddIconWithScaleDown(images_, *library, DeviceIconResource(index), side, side);
    }
    for (CWnd* list : {&centre_, &pool_}) list->SendMessage(LVM_SETIMAGELIST, LVSIL_NORMAL, static_cast<LParam>(images_));
    for (auto& list : lists_) list.SendMessage(LVM_SETIMAGELIST, LVSIL_NORMAL, static_cast<LParam>(images_));
    insertItem(centre_, 0, DeviceIconName(engine_, kThisPcImage), kThisPcImage, -1, 0);
    FillDeviceLists();
}

void CVelmarCenterView::FillDeviceLists() {
    const auto& image = engine_.configImage();
    for (core::DeviceSlot slot = 0; slot < core::kDeviceSlotCount; ++slot) {
        const auto& device = image.devices[slot];
        if (!device.present) continue;
        const std::wstring name = device.display_name.value_or(L"");
        if (working_[slot] == kPool) {
            InsertIntoPool(0, name, device.icon_index, slot, false);
        } else if (working_[slot] < kPositionCount) {
            InsertIntoPosition(working_[slot], name, device.icon_index, slot);
        }
    }
    for (int position = 0; position < kPositionCount; ++position) {
        if (itemCount(lists_[position]) == 0) SetPositionWatermark(position, true);
    }
    if (itemCount(pool_) > 0) setItemState(pool_, 0, LVIS_SELECTED, LVIS_SELECTED);
}

void CVelmarCenterView::SetPositionWatermark(int position, bool on) {
    CWnd& list = lists_[position];
    LvBkImage image{LVBKIF_TYPE_WATERMARK, 0};
    if (on) {
        const auto& library = engine_.resourceLibrary();
        if (!library) return;
        image.hbm = loadBitmap(*library, WatermarkBitmap(dpi_percent_, position));
        if (image.hbm == 0) return;
        image.ulFlags |= LVBKIF_SOURCE_HBITMAP | LVBKIF_FLAG_ALPHABLEND;
    }
    if (list.SendMessage(LVM_SETBKIMAGEW, 0, reinterpret_cast<LParam>(&image)) == 0 && image.hbm != 0) deleteBitmap(image.hbm);
}

void CVelmarCenterView::InsertIntoPosition(int position, const std::wstring& text, int image, core::DeviceSlot slot) {
    SetPositionWatermark(position, false);
    insertItem(lists_[position], 0, text, image, slot, LVIS_SELECTED | (Connected(slot) ? 0u : LVIS_CUT));
}

int CVelmarCenterView::InsertIntoPool(int index, const std::wstring& text, int image, core::DeviceSlot slot, bool selected) {
    if (selected) setItemState(pool_, -1, 0, LVIS_SELECTED);
    return insertItem(pool_, index, text, image, slot, selected ? LVIS_SELECTED : 0u);
}

int CVelmarCenterView::FindPoolItem(core::DeviceSlot slot) {
    LvFindInfo find{LVFI_PARAM, nullptr, slot};
    return static_cast<int>(pool_.SendMessage(LVM_FINDITEMW, static_cast<WParam>(-1), reinterpret_cast<LParam>(&find)));
}

CWnd* CVelmarCenterView::ListOfPosition(std::uint8_t position) {
    if (position == kPool) return &pool_;
    return position < kPositionCount ? &lists_[position] : nullptr;
}

int CVelmarCenterView::PositionOfList(Hwnd list) const {
    for (int position = 0; position < kPositionCount; ++position) {
        if (lists_[position].m_hWnd == list) return position;
    }
    return list == pool_.m_hWnd ? kPool : -1;
}

bool CVelmarCenterView::IsPositionOrPool(Hwnd hwnd) const { return PositionOfList(hwnd) >= 0; }

void CVelmarCenterView::ReloadLayout() {
    pool_.SendMessage(LVM_DELETEALLITEMS);
    for (auto& list : lists_) list.SendMessage(LVM_DELETEALLITEMS);
    for (core::DeviceSlot slot = 0; slot < core::kDeviceSlotCount; ++slot) working_[slot] = engine_.slotPosition(slot);
    FillDeviceLists();
    DisableEditButtons();
    dirty_ = false;
}

void CVelmarCenterView::Refresh(int kind) {
    UpdateDeviceButtons();
    if (kind == kRefreshLinkClosed) {
        for (core::DeviceSlot slot = 0; slot < core::kDeviceSlotCount; ++slot) {
            if (engine_.configImage().devices[slot].present) RefreshDeviceSlot(slot);
        }
    }
    if (kind != kRefreshFull) return;
    const auto& image = engine_.configImage();
    const bool selected_gone = selected_slot_ >= 0 && !image.devices[static_cast<std::size_t>(selected_slot_)].present;
    if (image.radio != radio_ || selected_gone) {
        selected_slot_ = -2;
        SelectDevice(-1, -1);
        radio_ = image.radio;
    }
    ReloadLayout();
}

void CVelmarCenterView::SelectDevice(int slot, int flags) {
    if (slot == selected_slot_ && flags == kPropertyAll) return;
    const bool changed = slot != selected_slot_;
    if (changed) {
        if (selected_slot_ == -1) {
            for (const int label : kLinkLabels) GetDlgItem(label)->ShowWindow(SW_SHOW);
        }
        selected_slot_ = slot;
    }
    if (slot < 0) {
        if (device_icon_ != 0) imageListDestroy(device_icon_);
        device_icon_ = 0;
        CWnd* picture = GetDlgItem(IDC_DEVICE_ICON);
        picture->SendMessage(STM_SETICON, 0);
        picture->ShowWindow(SW_HIDE);
        for (const int value : {IDC_VALUE_NAME, IDC_VALUE_POSITION, IDC_VALUE_DRAG_SWITCH, IDC_VALUE_MOUSE_MODE, IDC_VALUE_CLIPBOARD})
            GetDlgItem(value)->SetWindowText(L"");
        for (const int label : kLinkLabels) GetDlgItem(label)->ShowWindow(SW_HIDE);
        EnableButton(IDC_SETTINGS, false);
        return;
    }
    if (changed) {
        EnableButton(IDC_SETTINGS, true);
        UpdateDeviceButtons();
    }
    const auto s = static_cast<core::DeviceSlot>(slot);
    const DeviceRecord& device = engine_.configImage().devices[s];
    if (flags & kChangedIcon) {
        if (device_icon_ != 0) imageListDestroy(device_icon_);
        device_icon_ = 0;
        const int side = DeviceIconSize(dpi_);
        if (const auto& library = engine_.resourceLibrary())
            device_icon_ = LoadIconWithScaleDown(*library, DeviceIconResource(device.icon_index), side, side);
        CWnd* picture = GetDlgItem(IDC_DEVICE_ICON);
        picture->SendMessage(STM_SETICON, static_cast<WParam>(device_icon_));
        picture->ShowWindow(SW_SHOW);
    }
    if (flags & kChangedName) GetDlgItem(IDC_VALUE_NAME)->SetWindowText(device.display_name.value_or(L""));
    if (flags & kChangedMouseMode) {
        const std::uint32_t mode = device.mouse_mode == 1   ? IDS_MOUSE_MODE_ABSOLUTE
                                   : device.mouse_mode == 2 ? IDS_MOUSE_MODE_TOUCH
                                                            : IDS_MOUSE_MODE_RELATIVE;
        GetDlgItem(IDC_VALUE_MOUSE_MODE)->SetWindowText(Text(mode));
    }
    if (flags & kPropertyPosition) {
        const std::uint32_t text = device.position < kPositionCount ? kPositionTexts[device.position] : IDS_NOT_ASSIGNED;
        GetDlgItem(IDC_VALUE_POSITION)->SetWindowText(Text(text));
    }
    if (flags & kChangedMouseDragging)
        GetDlgItem(IDC_VALUE_DRAG_SWITCH)->SetWindowText(Text(device.mouse_dragging ? IDS_DRAG_SWITCH_ENABLED : IDS_DRAG_SWITCH_DISABLED));
    if (flags & kChangedClipboardSync)
        GetDlgItem(IDC_VALUE_CLIPBOARD)->SetWindowText(Text(device.clipboard_text_sync ? IDS_CLIPBOARD_SYNC_ENABLED : IDS_CLIPBOARD_SYNC_DISABLED));
    if (flags & kPropertyLinks) {
        const auto& sets = engine_.configImage().slot_state_sets;
        for (std::size_t mask = 0; mask < kLinkLabels.size(); ++mask) GetDlgItem(kLinkLabels[mask])->EnableWindow((sets[mask] >> s & 1) != 0);
    }
}

void CVelmarCenterView::SetConnectedLook(int position, bool connected) {
    CWnd& list = lists_[position];
    if (itemCount(list) == 0) return;
    const bool cut = (list.SendMessage(LVM_GETITEMSTATE, 0, LVIS_CUT) & LVIS_CUT) != 0;
    if (cut == !connected) return;
    setItemState(list, 0, LVIS_SELECTED | (connected ? 0u : LVIS_CUT), LVIS_SELECTED | LVIS_CUT | LVIS_FOCUSED | LVIS_DROPHILITED);
}

void CVelmarCenterView::RefreshDeviceSlot(core::DeviceSlot slot) {
    if (selected_slot_ == slot) SelectDevice(slot, kPropertyLinks);
    if (working_[slot] < kPositionCount) SetConnectedLook(working_[slot], Connected(slot));
}

void CVelmarCenterView::HighlightActivePosition(bool reload) {
    if (reload && dirty_) ReloadLayout();
    // A switch by hotkey or pointer entry reports its position with 0x80 added.
    const int active = engine_.configImage().active_position & 0x7F;
    const auto mark = [&](CCustomListCtrl* custom, CWnd& list, bool on) {
        list.ModifyStyleEx(on ? 0 : WS_EX_STATICEDGE, on ? WS_EX_STATICEDGE : 0);
        if (custom != nullptr) custom->SetFrame(on);
    };
    for (int position = 0; position < kPositionCount; ++position) mark(&lists_[position], lists_[position], active == position);
    mark(nullptr, centre_, active >= kPositionCount);
}

void CVelmarCenterView::UpdateBluetoothIndicator() {
    const bool present = engine_.radioPresent();
    if (present == (indicator_ == 1) && indicator_ != -1) return;
    indicator_ = present ? 1 : 0;
    const HImageList icon = present ? bt_on_icon_ : bt_off_icon_;
    const auto previous = static_cast<HImageList>(GetDlgItem(IDC_BT_ICON)->SendMessage(STM_SETICON, static_cast<WParam>(icon)));
    if (previous != 0 && previous != bt_on_icon_ && previous != bt_off_icon_) imageListDestroy(previous);
    GetDlgItem(IDC_BT_TEXT)->SetWindowText(Text(present ? IDS_BT_ON : IDS_BT_OFF));
}

void CVelmarCenterView::EnableButton(int id, bool on) {
    CWnd* button = GetDlgItem(id);
    if (!on && system().getFocus() == button->m_hWnd) FocusNextControl();
    button->EnableWindow(on ? 1 : 0);
}

void CVelmarCenterView::UpdateDeviceButtons() {
    const bool usable = indicator_ == 1 && LinkUp();
    EnableButton(IDC_ADD, usable && engine_.configImage().present_count < core::kDeviceSlotCount);
    EnableButton(IDC_REMOVE, usable && selected_slot_ >= 0);
}

void CVelmarCenterView::EnableEditButtons(bool on) {
    EnableButton(IDC_REVERT, on);
    EnableButton(IDC_APPLY, on && LinkUp());
}

void CVelmarCenterView::DisableEditButtons() { EnableEditButtons(false); }

void CVelmarCenterView::FocusNextControl() {
    std::vector<Hwnd> stops;
    for (Hwnd child = system().getWindow(m_hWnd, GW_CHILD); child; child = system().getWindow(child, GW_HWNDNEXT)) {
        if ((system().style(child) & (WS_TABSTOP | WS_VISIBLE)) == (WS_TABSTOP | WS_VISIBLE) && system().isWindowEnabled(child))
            stops.push_back(child);
    }
    if (stops.empty()) return;
    const Hwnd start = system().getFocus();
    auto at = std::find(stops.begin(), stops.end(), start);
    std::size_t index = at == stops.end() ? stops.size() - 1 : static_cast<std::size_t>(at - stops.begin());
    for (std::size_t step = 0; step < stops.size(); ++step) {
        index = (index + 1) % stops.size();
        const Hwnd next = stops[index];
        if (next == start) break;
        // An empty list is no place to rest: the next one is tried.
        if (IsPositionOrPool(next) && itemCount(*CWnd::FromHandle(next)) == 0) continue;
        system().setFocus(next);
        return;
    }
}

void CVelmarCenterView::SelectFromList(CWnd& list) {
    const int item = selectedItem(list);
    if (item < 0) return;
    const auto slot = static_cast<int>(readItem(list, item).slot);
    if (slot != selected_slot_) SelectDevice(slot, kPropertyAll);
}

// ---- Messages ---------------------------------------------------------------------------------

LResult CVelmarCenterView::OnPaintMessage(WParam, LParam) {
    const LResult result = Default();
    HighlightActivePosition(false);
    return result;
}

LResult CVelmarCenterView::OnDpiChangedMessage(WParam wparam, LParam) {
    OnDpiChanged(loWord(static_cast<LParam>(wparam)));
    return 0;
}

BOOL CVelmarCenterView::OnNotify(WParam wparam, LParam lparam, LResult* result) {
    auto* header = reinterpret_cast<NmHdr*>(lparam);
    if (header == nullptr) return 0;
    if (header->hwndFrom == tooltip_ && header->code == TTN_GETDISPINFOW) {
        OnToolTipText(lparam);
        return 1;
    }
    const int position = PositionOfList(header->hwndFrom);
    if (position < 0) return CFormView::OnNotify(wparam, lparam, result);
    CWnd& list = *CWnd::FromHandle(header->hwndFrom);
    const bool in_pool = position == kPool;
    switch (header->code) {
        case LVN_BEGINDRAG: {
            const auto* notice = reinterpret_cast<NmListView*>(lparam);
            BeginDeviceDrag(list, notice->iItem, notice->ptAction);
            return 1;
        }
        case NM_CLICK:
            if (in_pool)
                SelectFromList(list);
            else
                OnPositionClick(position);
            return 1;
        case NM_RCLICK:
            SelectFromList(list);
            if (selectedItem(list) >= 0) ShowDeviceMenu(static_cast<std::uint8_t>(position));
            return 1;
        case NM_DBLCLK:
            if (in_pool) {
                SelectFromList(list);
                if (selectedItem(list) >= 0) OnSettings();
            } else if (OnPositionClick(position)) {
                OnSettings();
            }
            return 1;
        default: return CFormView::OnNotify(wparam, lparam, result);
    }
}

void CVelmarCenterView::OnToolTipText(LParam lparam) {
    auto* info = reinterpret_cast<NmTtDispInfo*>(lparam);
    const Hwnd tool = Hwnd::fromWParam(info->hdr.idFrom);
    const int id = system().getDlgCtrlID(tool);
    std::wstring& text = tip_text_;
    text.clear();
    switch (id) {
        case IDC_HINT_POOL: text = hint_pool_text_; break;
        case IDC_HINT_LAYOUT: text = hint_layout_text_; break;
        case IDC_HINT_POSITIONS: text = hint_connect_text_; break;
        case IDC_POOL_CAPTION: text = Text(IDS_HINT_PAIRING_LIMIT); break;
        case IDC_LABEL_DRAG_SWITCH: text = Text(IDS_TIP_DRAG_SWITCH); break;
        case IDC_LABEL_CLIPBOARD: text = Text(IDS_TIP_CLIPBOARD); break;
        case IDC_BT_ICON:
            if (indicator_ == 0) text = Text(IDS_NO_BLUETOOTH_CONTROLLER);
            break;
        default: {
            const int position = PositionOfList(tool);
            if (position >= 0 && position < kPositionCount && itemCount(lists_[position]) == 0) text = Text(kPositionTexts[position]);
        }
    }
    info->lpszText = text.c_str();
}

BOOL CVelmarCenterView::PreTranslateMessage(Msg* msg) {
    if (tooltip_ && isRelayedToTooltip(msg->message)) system().sendMessage(tooltip_, TTM_RELAYEVENT, 0, reinterpret_cast<LParam>(msg));
    if (msg->message == WM_KEYDOWN) {
        const Hwnd focus = system().getFocus();
        switch (msg->wParam) {
            case VK_TAB:
                FocusNextControl();
                if (const Hwnd now = system().getFocus(); IsPositionOrPool(now)) SelectFromList(*CWnd::FromHandle(now));
                return 1;
            case VK_RETURN:
            case VK_SPACE:
                if (!IsPositionOrPool(focus)) break;
                SelectFromList(*CWnd::FromHandle(focus));
                if (selectedItem(*CWnd::FromHandle(focus)) >= 0) OnSettings();
                return 1;
            case VK_ESCAPE: return 1;
            default: break;
        }
    }
    return CFormView::PreTranslateMessage(msg);
}

// ---- Moving devices ---------------------------------------------------------------------------

void CVelmarCenterView::BeginDeviceDrag(CWnd& list, int item, Point at) {
    if (item < 0 || drag_image_ != 0) return;
    Point origin;
    drag_image_ = static_cast<HImageList>(list.SendMessage(LVM_CREATEDRAGIMAGE, static_cast<WParam>(item), reinterpret_cast<LParam>(&origin)));
    if (drag_image_ == 0) return;
    drag_source_ = &list;
    drag_item_ = item;
    const auto slot = static_cast<int>(readItem(list, item).slot);
    if (slot != selected_slot_) SelectDevice(slot, kPropertyAll);
    system().setCapture(m_hWnd);
    imageListBeginDrag(drag_image_, 0, at.x - origin.x, at.y - origin.y);
    const Point cursor = system().getCursorPos();
    imageListDragEnter(Hwnd{}, cursor.x, cursor.y);
}

CWnd* CVelmarCenterView::DropTargetAt(Point screen, bool& inside_frame) {
    const Hwnd top = system().getAncestor(m_hWnd, GA_ROOT);
    inside_frame = system().getWindowRect(top).contains(screen);
    if (!inside_frame) return nullptr;
    const auto empty_or_pool = [&](CWnd& list) { return &list == &pool_ || itemCount(list) == 0; };
    for (CWnd* list : {static_cast<CWnd*>(&pool_), static_cast<CWnd*>(&lists_[0]), static_cast<CWnd*>(&lists_[1]),
                       static_cast<CWnd*>(&lists_[2]), static_cast<CWnd*>(&lists_[3])}) {
        if (list != drag_source_ && list->GetWindowRect().contains(screen) && empty_or_pool(*list)) return list;
    }
    return nullptr;
}

LResult CVelmarCenterView::OnMouseMove(WParam, LParam lparam) {
    if (drag_source_ == nullptr) return Default();
    const Point screen = system().clientToScreen(m_hWnd, pointFromLParam(lparam));
    bool inside_frame = false;
    CWnd* target = DropTargetAt(screen, inside_frame);
    if (inside_frame) {
        imageListDragMove(screen.x, screen.y);
    } else if (auto state = imageListDragState(); state && state->shown) {
        imageListDragLeave(Hwnd{});
    }
    system().setCursor(loadCursor(target != nullptr ? IDC_ARROW : IDC_NO));
    return 0;
}

void CVelmarCenterView::EndDrag() {
    imageListDragLeave(Hwnd{});
    imageListEndDrag();
    if (drag_image_ != 0) imageListDestroy(drag_image_);
    drag_image_ = 0;
    drag_source_ = nullptr;
    drag_item_ = -1;
}

LResult CVelmarCenterView::OnLButtonUp(WParam, LParam lparam) {
    if (drag_source_ == nullptr) return Default();
    CWnd* source = drag_source_;
    const int item = drag_item_;
    const Point screen = system().clientToScreen(m_hWnd, pointFromLParam(lparam));
    bool inside_frame = false;
    CWnd* target = DropTargetAt(screen, inside_frame);
    EndDrag();
    system().releaseCapture();
    system().setCursor(loadCursor(IDC_ARROW));
    const bool valid_item = source == &pool_ ? item >= 0 && item < itemCount(pool_) : item == 0;
    if (target == nullptr || !valid_item) return 0;
    MoveItem(*source, item, static_cast<std::uint8_t>(PositionOfList(target->m_hWnd)));
    return 0;
}

void CVelmarCenterView::MoveItem(CWnd& from, int item, std::uint8_t to) {
    const ItemContent content = readItem(from, item);
    const auto slot = static_cast<core::DeviceSlot>(content.slot);
    from.SendMessage(LVM_DELETEITEM, static_cast<WParam>(item));
    const int source_position = PositionOfList(from.m_hWnd);
    if (source_position >= 0 && source_position < kPositionCount) SetPositionWatermark(source_position, true);
    if (to == kPool) {
        InsertIntoPool(itemCount(pool_), content.text, content.image, slot, true);
    } else {
        InsertIntoPosition(to, content.text, content.image, slot);
    }
    working_[slot] = to;
    dirty_ = true;
    EnableEditButtons(true);
}

void CVelmarCenterView::MoveDevice(std::uint8_t from, std::uint8_t to) {
    CWnd* source = ListOfPosition(from);
    CWnd* target = ListOfPosition(to);
    if (source == nullptr || target == nullptr || (to != kPool && itemCount(*target) != 0)) return;
    int item = 0;
    if (from == kPool) {
        if (selected_slot_ < 0) return;
        item = FindPoolItem(static_cast<core::DeviceSlot>(selected_slot_));
    }
    if (item < 0 || item >= itemCount(*source)) return;
    MoveItem(*source, item, to);
}

void CVelmarCenterView::OnMenuCommand(UINT id) {
    for (int position = 0; position < kPositionCount; ++position) {
        if (id == kAssignCommands[position]) MoveDevice(kPool, static_cast<std::uint8_t>(position));
        if (id == kUnassignCommands[position]) MoveDevice(static_cast<std::uint8_t>(position), kPool);
    }
    switch (id) {
        case ID_CONNECT_BLUETOOTH: OnConnect(); break;
        case ID_DEVICE_MULTIMEDIA_KEYS: OnMultimediaKeys(); break;
        case ID_DEVICE_SETTINGS: OnSettings(); break;
        case ID_DEVICE_REMOVE: OnRemove(); break;
        default: break;
    }
}

// ---- Apply, revert, unassign --------------------------------------------------------------

void CVelmarCenterView::OnApply() {
    if (dirty_) {
        std::array<std::uint8_t, core::kDeviceSlotCount> applied{};
        for (core::DeviceSlot slot = 0; slot < core::kDeviceSlotCount; ++slot) applied[slot] = engine_.slotPosition(slot);
        if (working_ != applied) {
            auto& image = engine_.configImage();
            std::array<std::uint8_t, core::kDeviceSlotCount> payload = working_;
            for (core::DeviceSlot slot = 0; slot < core::kDeviceSlotCount; ++slot) {
                if (!image.devices[slot].present) payload[slot] = kPool;
            }
            // A layout the link refused stays an edit: the applied one is still the engine's.
            if (!engine_.serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_LAYOUT, 0, payload.data(), payload.size())) {
                EnableEditButtons(true);
                return;
            }
            const std::uint8_t selected_before = selected_slot_ >= 0 ? engine_.slotPosition(static_cast<core::DeviceSlot>(selected_slot_)) : kPool;
            for (core::DeviceSlot slot = 0; slot < core::kDeviceSlotCount; ++slot) {
                engine_.setSlotPosition(slot, payload[slot]);
                if (image.devices[slot].present) image.devices[slot].position = payload[slot];
            }
            if (selected_slot_ >= 0 && payload[static_cast<std::size_t>(selected_slot_)] != selected_before)
                SelectDevice(selected_slot_, kPropertyPosition);
        }
        dirty_ = false;
    }
    DisableEditButtons();
}

void CVelmarCenterView::OnRevert() {
    if (dirty_) ReloadLayout();
}

void CVelmarCenterView::UnassignDevice(core::DeviceSlot slot) {
    const std::uint8_t position = working_[slot];
    if (position < kPositionCount) {
        if (itemCount(lists_[position]) > 0) lists_[position].SendMessage(LVM_DELETEITEM, 0);
        SetPositionWatermark(position, true);
    } else if (const int item = FindPoolItem(slot); item >= 0) {
        pool_.SendMessage(LVM_DELETEITEM, static_cast<WParam>(item));
    }
    working_[slot] = kPool;
    bool equal = true;
    for (core::DeviceSlot s = 0; s < core::kDeviceSlotCount; ++s) equal = equal && working_[s] == engine_.slotPosition(s);
    if (equal) {
        DisableEditButtons();
        dirty_ = false;
    }
    if (selected_slot_ == slot) {
        if (open_dialog_ != nullptr && open_dialog_->m_hWnd) open_dialog_->SendMessage(WM_CLOSE);
        SelectDevice(-1, -1);
    }
    UpdateDeviceButtons();
}

// ---- Connect and the device menu ---------------------------------------------------------

bool CVelmarCenterView::OnPositionClick(int position) {
    CWnd& list = lists_[position];
    if (selectedItem(list) < 0) return false;
    SelectFromList(list);
    const auto slot = static_cast<core::DeviceSlot>(readItem(list, selectedItem(list)).slot);
    if (engine_.slotPosition(slot) == position && !HasBluetoothLink(slot) && engine_.configImage().operation_enabled &&
        engine_.radioPresent()) {
        engine_.serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_CONNECT_DEVICE, slot);
    }
    return true;
}

void CVelmarCenterView::OnConnect() {
    if (selected_slot_ < 0) return;
    engine_.serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_CONNECT_DEVICE, static_cast<std::uint8_t>(selected_slot_));
}

void CVelmarCenterView::OnMultimediaKeys() {
    if (CVelmarCenterWnd* window = engine_.mainWindow()) window->OpenMultimediaKeyInput(menu_position_, MMKeyPlacement::near_cursor);
}

void CVelmarCenterView::ShowDeviceMenu(std::uint8_t position) {
    const auto& image = engine_.configImage();
    const bool removable = image.operation_enabled && engine_.radioPresent() && LinkUp();
    const UINT grey_remove = removable ? MF_ENABLED : MF_GRAYED;
    const HMenu menu = createPopupMenu();
    if (position == kPool) {
        const HMenu assign = createPopupMenu();
        for (int p = 0; p < kPositionCount; ++p) {
            const UINT grey = itemCount(lists_[p]) != 0 ? MF_GRAYED : MF_ENABLED;
            appendMenu(assign, MF_STRING | grey, kAssignCommands[p], Text(kAssignTexts[p]));
        }
        appendMenu(menu, MF_POPUP, assign, Text(IDS_MENU_ASSIGN));
    } else {
        menu_position_ = position;
        const bool selected = selected_slot_ >= 0;
        const auto slot = static_cast<core::DeviceSlot>(selected ? selected_slot_ : 0);
        const bool applied_here = selected && engine_.slotPosition(slot) == position;
        const bool keys = applied_here && Connected(slot) && LinkUp();
        const bool connect = applied_here && !HasBluetoothLink(slot) && image.operation_enabled && engine_.radioPresent() && LinkUp();
        appendMenu(menu, MF_STRING, kUnassignCommands[position], Text(ID_UNASSIGN_POSITION));
        appendMenu(menu, MF_SEPARATOR, 0, L"");
        appendMenu(menu, MF_STRING | (connect ? MF_ENABLED : MF_GRAYED), ID_CONNECT_BLUETOOTH, Text(IDS_MENU_CONNECT_BLUETOOTH));
        appendMenu(menu, MF_SEPARATOR, 0, L"");
        appendMenu(menu, MF_STRING | (keys ? MF_ENABLED : MF_GRAYED), ID_DEVICE_MULTIMEDIA_KEYS, Text(IDS_MENU_MULTIMEDIA_KEY));
    }
    appendMenu(menu, MF_SEPARATOR, 0, L"");
    appendMenu(menu, MF_STRING, ID_DEVICE_SETTINGS, Text(IDS_MENU_SETTINGS));
    appendMenu(menu, MF_SEPARATOR, 0, L"");
    appendMenu(menu, MF_STRING | grey_remove, ID_DEVICE_REMOVE, Text(IDS_MENU_REMOVE));
    const Point cursor = system().getCursorPos();
    trackPopupMenu(menu, 0, cursor.x, cursor.y, m_hWnd);
    PostMessage(WM_NULL);
    destroyMenu(menu);
}

// ---- The dialogs ---------------------------------------------------------------------------

int CVelmarCenterView::RunDialog(CDialog& dialog) {
    open_dialog_ = &dialog;
    const auto result = static_cast<int>(dialog.DoModal());
    open_dialog_ = nullptr;
    return result;
}

void CVelmarCenterView::OnSettings() {
    if (selected_slot_ < 0 || selected_slot_ >= core::kDeviceSlotCount) return;
    const auto slot = static_cast<core::DeviceSlot>(selected_slot_);
    engine_.setDialogBusy(CoreEngine::kDialogBusyModal);
    int result = 0;
    if (engine_.configImage().devices[slot].deviceType() & kPcClientType) {
        CDesktopSettingDlg dialog(engine_, slot, this);
        result = RunDialog(dialog);
    } else {
        CClientSettingDlg dialog(engine_, slot, this);
        result = RunDialog(dialog);
    }
    engine_.clearDialogBusy(CoreEngine::kDialogBusyModal);
    // The dialog may have outlived the device (it closed for it) or the view's selection.
    if (result <= 0 || !m_hWnd || selected_slot_ != slot) return;
    SelectDevice(slot, result);
    if ((result & (kChangedIcon | kChangedName)) == 0) return;
    const DeviceRecord& device = engine_.configImage().devices[slot];
    std::wstring name = device.display_name.value_or(L"");
    CWnd* list = ListOfPosition(working_[slot]);
    const int item = working_[slot] == kPool ? FindPoolItem(slot) : 0;
    if (list == nullptr || item < 0 || item >= itemCount(*list)) return;
    LvItem change{};
    change.mask = LVIF_TEXT | LVIF_IMAGE;
    change.iItem = item;
    change.pszText = name.data();
    change.iImage = device.icon_index;
    list->SendMessage(LVM_SETITEMW, 0, reinterpret_cast<LParam>(&change));
}

void CVelmarCenterView::OnRemove() {
    if (selected_slot_ < 0 || selected_slot_ >= core::kDeviceSlotCount) return;
    const auto slot = static_cast<core::DeviceSlot>(selected_slot_);
    engine_.setDialogBusy(CoreEngine::kDialogBusyModal);
    CUnpairConfirmDlg dialog(engine_, this, device_icon_, slot);
    const int result = RunDialog(dialog);
    engine_.clearDialogBusy(CoreEngine::kDialogBusyModal);
    if (result > 0) RemovePairedDevice(engine_, slot);
}

void CVelmarCenterView::OnAdd() {
    if (engine_.configImage().present_count >= core::kDeviceSlotCount) return;
    const std::uint8_t bits = CoreEngine::kDialogBusyModal | CoreEngine::kDialogBusyPairing;
    engine_.setDialogBusy(bits);
    CHidPairingDlg wizard(engine_, this);
    const auto result = static_cast<int>(wizard.DoModal());
    engine_.clearDialogBusy(bits);
    if (result < 0 || result >= core::kDeviceSlotCount || !m_hWnd) return;
    const auto slot = static_cast<core::DeviceSlot>(result);
    const DeviceRecord& device = engine_.configImage().devices[slot];
    // A device already shown (its reload placed it) is not shown twice.
    if (FindPoolItem(slot) < 0 && working_[slot] == kPool) {
        InsertIntoPool(itemCount(pool_), device.display_name.value_or(L""), device.icon_index, slot, true);
    }
    UpdateDeviceButtons();
}

// ---- DPI -------------------------------------------------------------------------------------

void CVelmarCenterView::OnDpiChanged(unsigned dpi) {
    UpdateGroupFont(dpi);
    dpi_ = dpi;
    dpi_percent_ = MulDiv(static_cast<int>(dpi), 100, 96);
    LoadBluetoothIcons();
    if (indicator_ != -1) GetDlgItem(IDC_BT_ICON)->SendMessage(STM_SETICON, static_cast<WParam>(indicator_ == 1 ? bt_on_icon_ : bt_off_icon_));
    ApplyPoolSpacing(true);
    centre_.SendMessage(LVM_DELETEALLITEMS);
    pool_.SendMessage(LVM_DELETEALLITEMS);
    for (auto& list : lists_) list.SendMessage(LVM_DELETEALLITEMS);
    if (images_ != 0) imageListDestroy(images_);
    images_ = 0;
    BuildImageList();
    if (selected_slot_ >= 0) SelectDevice(selected_slot_, kChangedIcon);
    HighlightActivePosition(false);
}

}  // namespace Velmar::Center

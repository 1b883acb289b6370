#include "center/ui/client_icon_dlg.hpp"

#include "center/core/core_engine.hpp"
#include "center/core/tray_state.hpp"
#include "center/ui/resource.h"
#include "center/ui/settings_dialog.hpp"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/list_view.hpp"
#include "platform/ui/controls/tooltip.hpp"
#include "platform/ui/window_system.hpp"

#include <array>

namespace Velmar::Center {
namespace {

using namespace platform::ui;

constexpr std::array<std::uint32_t, 7> kDeviceIcons{IDI_DEVICE_DESKTOP,     IDI_DEVICE_LAPTOP,  IDI_DEVICE_SMARTPHONE1,
                                                    IDI_DEVICE_SMARTPHONE2, IDI_DEVICE_TABLET1, IDI_DEVICE_TABLET2,
                                                    IDI_DEVICE_THIS_PC};
// The icons a client device may take: every one but "This PC".
constexpr int kClientIconCount = 6;
constexpr const wchar_t* kIconPathPlaceholder = L"ICONPATH";

}  // namespace

std::uint32_t DeviceIconResource(std::uint8_t icon_index) {
    return kDeviceIcons[std::min<std::size_t>(icon_index, kDeviceIcons.size() - 1)];
}

int DeviceIconSize(unsigned dpi) { return MulDiv(32, MulDiv(static_cast<int>(dpi), 100, 96), 100); }

std::wstring DeviceIconName(const CoreEngine& engine, std::uint8_t icon_index) {
    const auto& names = engine.deviceTypeNames();
    return icon_index < names.size() ? names[icon_index] : std::wstring{};
}

void ShowDeviceIcon(CWnd& owner, const CoreEngine& engine, std::uint8_t icon_index, unsigned dpi, HImageList& icon) {
    if (icon != 0) imageListDestroy(icon);
    icon = 0;
    const int size = DeviceIconSize(dpi);
    if (const auto& library = engine.resourceLibrary())
        icon = LoadIconWithScaleDown(*library, DeviceIconResource(icon_index), size, size);
    CWnd* picture = owner.GetDlgItem(IDC_CLIENT_ICON);
    picture->SendMessage(STM_SETICON, static_cast<WParam>(icon));
    picture->ShowWindow(SW_SHOW);
    owner.GetDlgItem(IDC_CLIENT_ICON_NAME)->SetWindowText(DeviceIconName(engine, icon_index));
}

BEGIN_MESSAGE_MAP(CClientIconDlg, CDialogEx)
    ON_MESSAGE(WM_DPICHANGED, &CClientIconDlg::OnDpiChanged)
    ON_MESSAGE(WM_CLOSE, &CClientIconDlg::OnCloseMessage)
END_MESSAGE_MAP()

CClientIconDlg::CClientIconDlg(CoreEngine& engine, CWnd* parent)
    : CDialogEx(static_cast<UINT>(IDD_CLIENT_ICON), parent), engine_(engine) {}

CClientIconDlg::~CClientIconDlg() {
    if (images_ != 0) imageListDestroy(images_);
}

BOOL CClientIconDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    SetWindowText(CSettingsDialog::LoadText(IDS_CLIENT_ICON_CAPTION));
    if (CWnd* ok = GetDlgItem(IDOK)) ok->SetWindowText(CSettingsDialog::LoadText(IDS_OK));
    if (CWnd* cancel = GetDlgItem(IDCANCEL)) cancel->SetWindowText(CSettingsDialog::LoadText(IDS_CANCEL));
    // The program reads no icon folder: the link only carries the tip of where one would be.
    CWnd* link = GetDlgItem(IDC_CLIENT_ICON_LINK);
    link->SetWindowText(CSettingsDialog::LoadText(IDS_ICON_LINK));
    link->EnableWindow(0);
    link->ShowWindow(SW_HIDE);
    std::wstring tip = CSettingsDialog::LoadText(IDS_ICON_FOLDER_TIP);
    if (const auto at = tip.find(kIconPathPlaceholder); at != std::wstring::npos)
        tip.replace(at, std::wcslen(kIconPathPlaceholder), L"\\Program Files\\Dorvex\\Velmar\\Icons");
    tooltip_ = system().createWindowEx(0, TOOLTIPS_CLASS, L"", WS_POPUP, 0, 0, 0, 0, m_hWnd, 0);
    ToolInfo tool{TTF_IDISHWND | TTF_SUBCLASS, m_hWnd, link->m_hWnd.toWParam(), {}, tip.c_str()};
    system().sendMessage(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LParam>(&tool));
    system().sendMessage(tooltip_, TTM_ACTIVATE, 1, 0);
    GetDlgItem(IDC_CLIENT_ICON_LIST)->SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_BORDERSELECT, LVS_EX_BORDERSELECT);
    FillDeviceIconList(engine_, *GetDlgItem(IDC_CLIENT_ICON_LIST), GetDpiForWindow(), images_);
    if (CWnd* ok = GetDlgItem(IDOK)) ok->SetFocus();
    initialised_ = true;
    return 0;  // the focus is set
}

void FillDeviceIconList(const CoreEngine& engine, CWnd& list, unsigned dpi, HImageList& images) {
    list.SendMessage(LVM_DELETEALLITEMS);
    const HImageList old = images;
    const int size = DeviceIconSize(dpi);
    images = imageListCreate(size, size);
    if (const auto& library = engine.resourceLibrary()) {
        for (const std::uint32_t id : kDeviceIcons) AddIconWithScaleDown(images, *library, id, size, size);
    }
    list.SendMessage(LVM_SETIMAGELIST, LVSIL_NORMAL, static_cast<LParam>(images));
    if (old != 0) imageListDestroy(old);
    for (int index = 0; index < kClientIconCount; ++index) {
        std::wstring name = DeviceIconName(engine, static_cast<std::uint8_t>(index));
        LvItem item{LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM, index, 0, 0, 0, name.data(), 0, index, index};
        list.SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LParam>(&item));
    }
    // An odd scale leaves the default spacing uneven: three icons to a row, two rows.
    if (MulDiv(static_cast<int>(dpi), 100, 96) % 2 != 0) {
        const Rect rect = list.GetWindowRect();
        const int across = rect.width() / 3 - rect.width() / 30;
        list.SendMessage(LVM_SETICONSPACING, 0, makeLParam(static_cast<std::uint16_t>(across), static_cast<std::uint16_t>(rect.height() / 2)));
    }
}

void CClientIconDlg::OnOK() {
    CWnd* list = GetDlgItem(IDC_CLIENT_ICON_LIST);
    const auto selected = list->SendMessage(LVM_GETNEXTITEM, static_cast<WParam>(-1), LVNI_SELECTED);
    if (selected < 0) {
        EndDialog(-1);
        return;
    }
    LvItem item{LVIF_PARAM, static_cast<int>(selected)};
    list->SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LParam>(&item));
    EndDialog(static_cast<int>(item.lParam));
}

void CClientIconDlg::OnCancel() { EndDialog(-1); }

LResult CClientIconDlg::OnCloseMessage(WParam, LParam) {
    OnCancel();
    return 0;
}

LResult CClientIconDlg::OnDpiChanged(WParam wparam, LParam) {
    const LResult result = Default();
    if (initialised_) FillDeviceIconList(engine_, *GetDlgItem(IDC_CLIENT_ICON_LIST), loWord(static_cast<LParam>(wparam)), images_);
    return result;
}

}  // namespace Velmar::Center

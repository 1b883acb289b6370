#include "center/ui/tab_desktop_general.hpp"

#include "center/core/core_engine.hpp"
#include "center/ui/client_icon_dlg.hpp"
#include "center/ui/client_setting_dlg.hpp"
#include "center/ui/network_page_controls.hpp"
#include "center/ui/resource.h"
#include "center/ui/settings_dialog.hpp"
#include "core/bytes.hpp"
#include "core/pipe_frame.hpp"
#include "platform/ui/controls/common_controls.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace Velmar::Center {

using namespace platform::ui;

namespace {

constexpr int kDesktopNameLimit = 247;
constexpr std::uint8_t kSwapKeysDeviceType = 0xC1;
// Languages whose longer texts push the swap check box down at 96 DPI.
constexpr std::array<std::string_view, 11> kLongTextLanguages{"da", "de", "es", "fr", "it", "ko", "nl", "no", "pt", "ru", "sv"};
constexpr int kSwapShift = 7;

}  // namespace

BEGIN_MESSAGE_MAP(CTabDesktopGeneral, CSettingsPage)
    ON_EN_CHANGE(IDC_CLIENT_NAME, &CTabDesktopGeneral::OnChanged)
    ON_CONTROL(CBN_SELCHANGE, IDC_NET_ADAPTERS, &CTabDesktopGeneral::OnChanged)
    ON_EN_CHANGE(IDC_NET_PORT, &CTabDesktopGeneral::OnPortChanged)
    ON_BN_CLICKED(IDC_NET_CHANNEL_BLUETOOTH, &CTabDesktopGeneral::OnChanged)
    ON_BN_CLICKED(IDC_NET_CHANNEL_NETWORK, &CTabDesktopGeneral::OnChanged)
    ON_BN_CLICKED(IDC_CLIENT_DRAG, &CTabDesktopGeneral::OnChanged)
    ON_BN_CLICKED(IDC_NET_SWAP_KEYS, &CTabDesktopGeneral::OnChanged)
    ON_BN_CLICKED(IDC_CLIENT_CHANGE_ICON, &CTabDesktopGeneral::OnChangeIcon)
END_MESSAGE_MAP()

CTabDesktopGeneral::CTabDesktopGeneral(CoreEngine& engine, core::DeviceSlot slot, core::DeviceSettingsRecord& working, CWnd* parent,
                                       CClientIconDlg** chooser, std::function<void()> on_change)
    : CSettingsPage(IDD_TAB_DESKTOP_GENERAL, parent),
      engine_(engine),
      slot_(slot),
      working_(working),
      chooser_(chooser),
      on_change_(std::move(on_change)),
      port_(engine.configImage().tcp_port) {}

CTabDesktopGeneral::~CTabDesktopGeneral() {
    if (icon_ != 0) imageListDestroy(icon_);
}

BOOL CTabDesktopGeneral::OnInitDialog() {
    CSettingsPage::OnInitDialog();
    const std::pair<int, std::uint32_t> texts[] = {
        {IDC_CLIENT_NAME_LABEL, IDS_CLIENT_NAME_LABEL},    {IDC_CLIENT_ICON_LABEL, IDS_CLIENT_ICON_LABEL},
        {IDC_CLIENT_CHANGE_ICON, IDS_CLIENT_CHANGE_ICON},  {IDC_NET_ADAPTER_LABEL, IDS_NETWORK_ADAPTER},
        {IDC_NET_CLIENT_PORT_LABEL, IDS_CLIENT_TO_SERVER_PORT}, {IDC_NET_CHANNEL_LABEL, IDS_PREFERRED_CHANNEL},
        {IDC_NET_CHANNEL_BLUETOOTH, IDS_TAB_BLUETOOTH},    {IDC_NET_CHANNEL_NETWORK, IDS_TAB_NETWORK},
        {IDC_CLIENT_DRAG, IDS_CLIENT_DRAG},                {IDC_CLIENT_DRAG_NOTE, IDS_CLIENT_DRAG_NOTE},
        {IDC_NET_SWAP_KEYS, IDS_SWAP_CTRL_WINDOWS},
    };
    for (const auto& [control, text] : texts) GetDlgItem(control)->SetWindowText(CSettingsDialog::LoadText(text));
    const unsigned dpi = GetDpiForWindow();
    if (dpi <= 96 && std::ranges::find(kLongTextLanguages, engine_.languageCode()) != kLongTextLanguages.end()) {
        CWnd* swap = GetDlgItem(IDC_NET_SWAP_KEYS);
        const Rect r = swap->GetWindowRect();
        const Point at = system().screenToClient(m_hWnd, {r.left, r.top});
        swap->SetWindowPos(nullptr, at.x, at.y + kSwapShift, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    } else if (dpi > 96) {
        note_font_.Apply(dpi, {GetDlgItem(IDC_CLIENT_DRAG_NOTE)});
    }
    name_edit_.SubclassDlgItem(IDC_CLIENT_NAME, this);
    name_edit_.SendMessage(EM_LIMITTEXT, kDesktopNameLimit);
    ShowSettings();
    return 1;
}

void CTabDesktopGeneral::DoDataExchange(CDataExchange* dx) {
    DDX_Control(dx, IDC_NET_PORT, port_edit_);
    ExchangePort(dx, port_);
}

std::uint64_t CTabDesktopGeneral::SlotAdapter() const { return core::loadLe64(engine_.configImage().device_data[slot_].data()); }

bool CTabDesktopGeneral::SwapOffered() const { return engine_.configImage().devices[slot_].deviceType() == kSwapKeysDeviceType; }

bool CTabDesktopGeneral::Checked(int control) const { return GetDlgItem(control)->SendMessage(BM_GETCHECK) == BST_CHECKED; }

void CTabDesktopGeneral::FillAdapters() {
    adapter_ids_ = FillAdapterCombo(*GetDlgItem(IDC_NET_ADAPTERS), engine_.netInfo(), SlotAdapter());
}

void CTabDesktopGeneral::ShowSettings() {
    loading_ = true;
    icon_index_ = working_.user_option;
    ShowDeviceIcon(*this, engine_, icon_index_, GetDpiForWindow(), icon_);
    GetDlgItem(IDC_CLIENT_NAME)->SetWindowText(engine_.configImage().devices[slot_].display_name.value_or(L""));
    FillAdapters();
    port_ = engine_.configImage().tcp_port;
    UpdateData(0);
    GetDlgItem(IDC_NET_CHANNEL_BLUETOOTH)->SendMessage(BM_SETCHECK, working_.prefer_network == 0 ? BST_CHECKED : BST_UNCHECKED);
    GetDlgItem(IDC_NET_CHANNEL_NETWORK)->SendMessage(BM_SETCHECK, working_.prefer_network != 0 ? BST_CHECKED : BST_UNCHECKED);
    GetDlgItem(IDC_CLIENT_DRAG)->SendMessage(BM_SETCHECK, working_.return_at_edge != 0 ? BST_CHECKED : BST_UNCHECKED);
    CWnd* swap = GetDlgItem(IDC_NET_SWAP_KEYS);
    const bool offered = SwapOffered();
    swap->SendMessage(BM_SETCHECK, offered && working_.win_ctrl_swap != 0 ? BST_CHECKED : BST_UNCHECKED);
    swap->EnableWindow(offered ? 1 : 0);
    swap->ShowWindow(offered ? SW_SHOW : SW_HIDE);
    loading_ = false;
}

void CTabDesktopGeneral::OnChanged() const {
    if (on_change_) on_change_();
}

void CTabDesktopGeneral::OnPortChanged() {
    if (loading_) return;
    if (CheckPort(*this, port_, engine_.configImage().tcp_port)) OnChanged();
}

void CTabDesktopGeneral::OnChangeIcon() {
    CClientIconDlg chooser(engine_, this);
    *chooser_ = &chooser;
    const auto chosen = chooser.DoModal();
    *chooser_ = nullptr;
    if (!m_hWnd || chosen < 0 || chosen == icon_index_) return;
    icon_index_ = static_cast<std::uint8_t>(chosen);
    ShowDeviceIcon(*this, engine_, icon_index_, GetDpiForWindow(), icon_);
    OnChanged();
}

void CTabDesktopGeneral::Apply() {
    auto& image = engine_.configImage();
    working_.user_option = icon_index_;
    ApplyDeviceName(engine_, slot_, *GetDlgItem(IDC_CLIENT_NAME));
    const std::uint64_t adapter = SelectedAdapter(*GetDlgItem(IDC_NET_ADAPTERS), adapter_ids_);
    if (adapter != SlotAdapter()) {
        core::storeLe64(image.device_data[slot_].data(), adapter);
        engine_.serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_NETWORK_ADAPTER, static_cast<std::uint8_t>(slot_),
                                              image.device_data[slot_].data(), 8);
    }
    ApplyPort(*this, port_, engine_);
    working_.prefer_network = Checked(IDC_NET_CHANNEL_NETWORK) ? 1 : 0;
    working_.return_at_edge = Checked(IDC_CLIENT_DRAG) ? 1 : 0;
    // A hidden, unticked box: 0.
    working_.win_ctrl_swap = Checked(IDC_NET_SWAP_KEYS) ? 1 : 0;
}

void CTabDesktopGeneral::OnDpiChanged(unsigned dpi) {
    ShowDeviceIcon(*this, engine_, icon_index_, dpi, icon_);
    note_font_.Apply(dpi, {GetDlgItem(IDC_CLIENT_DRAG_NOTE)});
}

}  // namespace Velmar::Center

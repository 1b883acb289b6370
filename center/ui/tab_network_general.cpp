#include "center/ui/tab_network_general.hpp"

#include "center/core/core_engine.hpp"
#include "center/ui/network_page_controls.hpp"
#include "center/ui/resource.h"
#include "center/ui/settings_dialog.hpp"
#include "core/bytes.hpp"
#include "core/pipe_frame.hpp"
#include "platform/ui/controls/common_controls.hpp"

namespace Velmar::Center {

using namespace platform::ui;

BEGIN_MESSAGE_MAP(CTabNetworkGeneral, CSettingsPage)
    ON_CONTROL(CBN_SELCHANGE, IDC_NET_ADAPTERS, &CTabNetworkGeneral::OnChanged)
    ON_BN_CLICKED(IDC_NET_PREFER_IPV6, &CTabNetworkGeneral::OnChanged)
    ON_EN_CHANGE(IDC_NET_PORT, &CTabNetworkGeneral::OnPortChanged)
END_MESSAGE_MAP()

CTabNetworkGeneral::CTabNetworkGeneral(CoreEngine& engine, ServerRecord& record, CWnd* parent, std::function<void()> on_change)
    : CSettingsPage(IDD_TAB_NETWORK_GENERAL, parent),
      engine_(engine),
      record_(record),
      on_change_(std::move(on_change)),
      port_(engine.configImage().tcp_port) {}

BOOL CTabNetworkGeneral::OnInitDialog() {
    CSettingsPage::OnInitDialog();
    const std::pair<int, std::uint32_t> texts[] = {
        {IDC_NET_ADAPTER_LABEL, IDS_NETWORK_ADAPTER},
        {IDC_NET_PORT_LABEL, IDS_SERVER_TO_CLIENT_PORT},
        {IDC_NET_IPV6_LABEL, IDS_BOTH_IP_VERSIONS},
        {IDC_NET_PREFER_IPV6, IDS_PREFER_IPV6},
    };
    for (const auto& [control, text] : texts) GetDlgItem(control)->SetWindowText(CSettingsDialog::LoadText(text));
    ShowSettings();
    return 1;
}

void CTabNetworkGeneral::DoDataExchange(CDataExchange* dx) {
    DDX_Control(dx, IDC_NET_PORT, port_edit_);
    ExchangePort(dx, port_);
}

std::uint64_t CTabNetworkGeneral::RecordAdapter() const { return core::loadLe64(record_.data() + kServerAdapterOffset); }

void CTabNetworkGeneral::FillAdapters() {
    adapter_ids_ = FillAdapterCombo(*GetDlgItem(IDC_NET_ADAPTERS), engine_.netInfo(), RecordAdapter());
}

void CTabNetworkGeneral::ShowSettings() {
    loading_ = true;
    FillAdapters();
    const bool prefer_ipv6 = (record_[kServerOptionOffset] & kOptionIpv6NotPreferred) == 0;
    GetDlgItem(IDC_NET_PREFER_IPV6)->SendMessage(BM_SETCHECK, prefer_ipv6 ? BST_CHECKED : BST_UNCHECKED);
    port_ = engine_.configImage().tcp_port;
    UpdateData(0);
    loading_ = false;
}

void CTabNetworkGeneral::OnChanged() const {
    if (on_change_) on_change_();
}

void CTabNetworkGeneral::OnPortChanged() {
    if (loading_) return;
    if (CheckPort(*this, port_, engine_.configImage().tcp_port)) OnChanged();
}

void CTabNetworkGeneral::Apply() {
    auto& image = engine_.configImage();
    const std::uint64_t adapter = SelectedAdapter(*GetDlgItem(IDC_NET_ADAPTERS), adapter_ids_);
    if (adapter != RecordAdapter()) {
        std::uint8_t id[8];
        core::storeLe64(id, adapter);
        core::storeLe64(image.current_server_record.data() + kServerAdapterOffset, adapter);
        engine_.serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_NETWORK_ADAPTER, image.current_server_index, id, sizeof id);
        core::storeLe64(record_.data() + kServerAdapterOffset, adapter);
    }
    if (GetDlgItem(IDC_NET_PREFER_IPV6)->SendMessage(BM_GETCHECK) == BST_CHECKED)
        record_[kServerOptionOffset] &= static_cast<std::uint8_t>(~kOptionIpv6NotPreferred);
    else
        record_[kServerOptionOffset] |= kOptionIpv6NotPreferred;
    ApplyPort(*this, port_, engine_);
}

}  // namespace Velmar::Center

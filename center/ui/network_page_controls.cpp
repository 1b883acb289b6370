#include "center/ui/network_page_controls.hpp"

#include "center/core/core_engine.hpp"
#include "center/ui/network_adapters.hpp"
#include "center/ui/resource.h"
#include "center/ui/settings_dialog.hpp"
#include "platform/ui/controls/common_controls.hpp"

#include <map>

namespace Velmar::Center {

using namespace platform::ui;

namespace {

constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;

int addAdapterEntry(CWnd& combo, const std::wstring& text) {
    return static_cast<int>(combo.SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LParam>(text.c_str())));
}

}  // namespace

std::vector<std::uint64_t> FillAdapterCombo(CWnd& combo, const platform::NetInfo& net_info, std::uint64_t current_id) {
    combo.SendMessage(CB_RESETCONTENT);
    std::vector<std::uint64_t> ids{0};
    addAdapterEntry(combo, CSettingsDialog::LoadText(IDS_NO_NETWORK));
    int selected = 0;
    std::map<std::uint64_t, std::wstring> adapters;
    if (EnumerateNetworkAdapters(net_info, current_id, adapters)) {
        // The map's order is the ascending order of ids.
        for (const auto& [id, description] : adapters) {
            addAdapterEntry(combo, description);
            if (id == current_id) selected = static_cast<int>(ids.size());
            ids.push_back(id);
        }
    }
    combo.SendMessage(CB_SETCURSEL, static_cast<WParam>(selected));
    return ids;
}

void ExchangePort(CDataExchange* dx, int& port) {
    DDX_Text(dx, IDC_NET_PORT, port);
    DDV_MinMaxInt(dx, port, kLowestPort, kHighestPort);
}

bool CheckPort(CWnd& page, int& port, std::uint16_t configured) {
    if (page.GetDlgItem(IDC_NET_PORT)->GetWindowText().empty()) return false;
    if (page.UpdateData(1) != 0 && port >= kLowestPort && port <= kHighestPort) return true;
    // Also text that is no number at all (a paste) gives way to the configured port.
    port = configured;
    page.UpdateData(0);
    return false;
}

std::uint64_t SelectedAdapter(const CWnd& combo, const std::vector<std::uint64_t>& ids) {
    const auto entry = static_cast<std::size_t>(combo.SendMessage(CB_GETCURSEL));
    return entry < ids.size() ? ids[entry] : 0;
}

void ApplyPort(CWnd& page, int& port, CoreEngine& engine) {
    const auto& image = engine.configImage();
    CWnd* edit = page.GetDlgItem(IDC_NET_PORT);
    if (edit->GetWindowText().empty()) edit->SetWindowText(std::to_wstring(image.tcp_port));
    if (!CheckPort(page, port, image.tcp_port) || port == image.tcp_port) return;
    engine.SendGeneralSettings({image.mode, static_cast<std::uint8_t>(image.operation_enabled), static_cast<std::uint16_t>(port),
                                image.autostart, 0});
}

}  // namespace Velmar::Center

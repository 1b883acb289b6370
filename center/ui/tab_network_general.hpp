#pragma once

#include "center/ui/menu_edit.hpp"
#include "center/ui/tabbed_settings_dialog.hpp"
#include "core/peer_config_file.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace Velmar::Center {

class CoreEngine;

// A known server's record as the network settings dialog keeps it.
using ServerRecord = std::array<std::uint8_t, core::KnownServerRecord::kSize>;
// Where the record keeps the adapter the link to the server uses (a NET_LUID, 0 for none) and
// the option byte: bits 0-1 the clipboard-sync choice, bit 4 set when IPv6 is not preferred.
inline constexpr std::size_t kServerAdapterOffset = 8;
inline constexpr std::size_t kServerOptionOffset = 59;
inline constexpr std::uint8_t kOptionIpv6NotPreferred = 0x10;

// The general page (dialog 494) of a client PC's network settings: the adapter of the link to
// the current server, the IPv6 preference and the port on which the server reaches this PC. It
// edits the owner's copy of the server record; nothing reaches the engine program before the
// owner applies. GUI thread only.
class CTabNetworkGeneral : public CSettingsPage {
public:
    // `on_change` tells the owner of a change (its Apply becomes usable).
    CTabNetworkGeneral(CoreEngine& engine, ServerRecord& record, platform::ui::CWnd* parent, std::function<void()> on_change);

    platform::ui::BOOL OnInitDialog() override;
    void DoDataExchange(platform::ui::CDataExchange* dx) override;
    // The record's adapter and IPv6 preference and the configured port shown again.
    void ShowSettings();
    // The adapter list built again, the record's adapter selected.
    void FillAdapters();
    // The owner's Apply, first step: a new adapter is stored and sent at once, the IPv6 choice
    // goes into the record's option byte (the owner sends it), a new port goes out in the general
    // settings.
    void Apply();

protected:
    DECLARE_MESSAGE_MAP()

private:
    std::uint64_t RecordAdapter() const;
    void OnChanged() const;
    void OnPortChanged();

    CoreEngine& engine_;
    ServerRecord& record_;
    std::function<void()> on_change_;
    std::vector<std::uint64_t> adapter_ids_;
    int port_ = 0;
    CMenuEdit port_edit_;
    // Set while the page shows values it did not get from the user: no port check then.
    bool loading_ = true;
};

}  // namespace Velmar::Center

#pragma once

#include "platform/net_info.hpp"
#include "platform/ui/data_exchange.hpp"
#include "platform/ui/wnd.hpp"

#include <cstdint>
#include <vector>

namespace Velmar::Center {

class CoreEngine;

// What the network pages of the settings dialogs share: the adapter drop-down 1125 and the port
// edit 1126 with its range 1-65535.

// The drop-down emptied and filled with "Don't use network" (id 0), then the adapters a link may
// use in ascending order of id; the entry of `current_id` selected, else the first (also when the
// adapters cannot be listed). Answers the entries' ids in their order.
std::vector<std::uint64_t> FillAdapterCombo(platform::ui::CWnd& combo, const platform::NetInfo& net_info,
                                            std::uint64_t current_id);

// The port edit bound to `port`, with the class library's range check.
void ExchangePort(platform::ui::CDataExchange* dx, int& port);

// The port check of a page whose data exchange binds the port edit to `port`: an empty edit is
// left alone; otherwise its port is read (the range check shows its message when it fails), and a
// port that is not valid becomes `configured`, shown again. True when the edit held a valid port.
bool CheckPort(platform::ui::CWnd& page, int& port, std::uint16_t configured);

// The id of the drop-down's selected entry among `ids` (0 when none is selected).
std::uint64_t SelectedAdapter(const platform::ui::CWnd& combo, const std::vector<std::uint64_t>& ids);

// The port edit at Apply: an empty edit shows the configured port again; a valid port that
// differs from the configured one goes to the engine program in the general settings (which
// update the configured port). A port that cannot be read gives way to the configured one.
void ApplyPort(platform::ui::CWnd& page, int& port, CoreEngine& engine);

}  // namespace Velmar::Center

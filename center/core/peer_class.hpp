#pragma once

#include "center/core/config_image.hpp"
#include "center/receiver/receiver_messages.hpp"

#include <optional>
#include <span>

namespace Velmar::Center {

// Which configured client device a receiver peer is, from the hardware address the neighbour
// table gave for it (network order). Only present slots count; the slot with the most bytes equal
// at the same place wins, the lower slot on a tie, and at least 3 of 6 must match: a device's
// network interface takes an address close to, but rarely equal to, its radio's. Nothing when no
// slot comes that close.
std::optional<Http::Receiver::PeerClassRecord> ClassifyPeer(std::span<const DeviceRecord> devices,
                                                            std::span<const std::uint8_t, 6> mac);

}  // namespace Velmar::Center

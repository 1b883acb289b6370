#include "center/core/peer_class.hpp"

namespace Velmar::Center {

std::optional<Http::Receiver::PeerClassRecord> ClassifyPeer(std::span<const DeviceRecord> devices,
                                                            std::span<const std::uint8_t, 6> mac) {
    constexpr int kLeastMatching = 3;
    int best_count = 0;
    std::optional<std::size_t> best;
    for (std::size_t slot = 0; slot < devices.size(); ++slot) {
        const DeviceRecord& device = devices[slot];
        if (!device.present) continue;
        int count = 0;
        // The record keeps the address least significant byte first.
        for (std::size_t k = 0; k < mac.size(); ++k) {
            if (mac[k] == device.address[mac.size() - 1 - k]) ++count;
        }
        if (count > best_count) {
            best_count = count;
            best = slot;
        }
    }
    if (!best || best_count < kLeastMatching) return std::nullopt;
    return Http::Receiver::PeerClassRecord{static_cast<std::int32_t>(*best), devices[*best].deviceType()};
}

}  // namespace Velmar::Center

#pragma once

#include "platform/neighbour_table.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Velmar::Http::Receiver {

// The DNS-SD service types senders browse for: audio, and screen mirroring.
inline constexpr char kRaopServiceType[] = "_raop._tcp";
inline constexpr char kAirplayServiceType[] = "_airplay._tcp";

struct TxtEntry {
    std::string key;
    std::string value;

    bool operator==(const TxtEntry&) const = default;
};

// What the receiver announces of itself: one instance name and TXT record per service, in the
// order senders read them.
struct Advertisement {
    std::string raop_name;
    std::string airplay_name;
    std::vector<TxtEntry> raop_txt;
    std::vector<TxtEntry> airplay_txt;
};

// The records for the Wi-Fi adapter's hardware address, the computer name, the installation's
// Ed25519 public key and its pairing identifier.
Advertisement makeAdvertisement(const platform::MacAddress& mac, std::string_view computer_name,
                                const std::array<std::uint8_t, 32>& public_key, std::string_view pairing_id);

}  // namespace Velmar::Http::Receiver

#pragma once

#include "universe/host/config_files.hpp"
#include "universe/transport/http/peer_table.hpp"

namespace Velmar::Kvm {

struct PeerTables {
    Velmar::Http::IPv4PeerTable v4;
    Velmar::Http::IPv6PeerTable v6;
};

// The HTTPS server's admission tables as a server PC starts them: every slot that holds a place
// enters its address pairs, a family only when both of its addresses are known and the client has
// acknowledged them (an address still waiting for its echo is not admitted).
PeerTables PeerTablesOfPlacedSlots(const Velmar::Host::ServerConfig& config);

}  // namespace Velmar::Kvm

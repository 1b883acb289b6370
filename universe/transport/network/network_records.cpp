#include "universe/transport/network/network_records.hpp"

namespace Velmar::Http {

PeerAddressRecord MakePeerAddressRecord(const core::PeerAddressBlock& record, std::uint16_t ownPort) {
    return {record.local_ipv4, record.local_ipv6, ownPort, record.pending};
}

}  // namespace Velmar::Http

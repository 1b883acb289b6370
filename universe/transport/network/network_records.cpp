#include "universe/transport/network/network_records.hpp"

#include "universe/transport/network/adapter_rules.hpp"

namespace Velmar::Http {

PeerAddressRecord MakePeerAddressRecord(const core::PeerAddressBlock& record, std::uint16_t ownPort) {
    return {record.local_ipv4, record.local_ipv6, ownPort, record.pending};
}

bool RecordHoldsAddress(const PeerAddressRecord& record) { return addressKnown(record.ipv4) || addressKnown(record.ipv6); }

}  // namespace Velmar::Http

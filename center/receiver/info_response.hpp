#pragma once

#include "center/receiver/http_response.hpp"

#include <cstdint>

namespace Velmar::Http::Receiver {

class ReceiverContext;

// The reply to GET /info: the receiver's capabilities as a binary property list, with the
// advertised identity (MAC, name, TXT record, public key) filled in.
class InfoResponse : public BodyResponse {
public:
    static constexpr std::uint64_t kFeatures = 0x1E5A7FFFF7;

    explicit InfoResponse(const ReceiverContext& context);
};

}  // namespace Velmar::Http::Receiver

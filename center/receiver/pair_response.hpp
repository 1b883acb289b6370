#pragma once

#include "center/receiver/http_response.hpp"

namespace Velmar::Http::Receiver {

struct HttpRequest;
struct ReceiverSession;

// The reply to POST /pair-setup (the receiver's public key) and to both steps of POST
// /pair-verify; the constructor runs the step on the session's pairing.
class PairResponse : public BodyResponse {
public:
    PairResponse(ReceiverSession& session, const HttpRequest& request, const std::string& path);

private:
    void HandlePairSetup(ReceiverSession& session, const HttpRequest& request);
    void HandlePairVerify(ReceiverSession& session, const HttpRequest& request);
    void AgreeKeys(ReceiverSession& session, const HttpRequest& request);
    void VerifySender(ReceiverSession& session, const HttpRequest& request);
};

}  // namespace Velmar::Http::Receiver

#pragma once

#include "center/receiver/http_response.hpp"

#include <plist/plist.h>

#include <memory>
#include <string>

namespace Velmar::Http::Receiver {

struct HttpRequest;
struct ReceiverSession;

// The reply to SETUP: with "eiv" and "ekey" the session's key, window and stream objects (those
// of an earlier keyed SETUP stopped and replaced) and its timing and event ports; with
// "streams" each named stream started and its ports. A binary property list on success.
class SetupResponse : public BodyResponse {
public:
    // `session` stays alive while its stream objects are replaced.
    SetupResponse(const std::shared_ptr<ReceiverSession>& session, const HttpRequest& request, const std::string& path);

private:
    // Each answers the failing status, 0 when done.
    std::uint32_t SetUpKeys(const std::shared_ptr<ReceiverSession>& session, plist_t request, plist_t reply);
    std::uint32_t StartStreams(ReceiverSession& session, plist_t streams, plist_t reply);
};

}  // namespace Velmar::Http::Receiver

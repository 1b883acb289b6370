#pragma once

#include "center/receiver/http_response.hpp"

namespace platform {
class SystemVolume;
}

namespace Velmar::Http::Receiver {

struct HttpRequest;
struct ReceiverSession;

// GET_PARAMETER and SET_PARAMETER of "text/parameters": the sender's volume in dB, -144 for
// silence and -30 to 0 otherwise, mapped onto the master volume's percent.
class ParamResponse : public BodyResponse {
public:
    ParamResponse(ReceiverSession& session, const HttpRequest& request, bool is_get);

    // The sender's level of a master volume, and the master volume of a sender's level.
    static double LevelOf(int percent);
    static int PercentOf(double level);
};

// Gets or sets the master volume in percent; 0 on success, -1 when the volume is out of reach.
int AccessSystemVolume(platform::SystemVolume* volume, bool set, int& percent);

}  // namespace Velmar::Http::Receiver

#pragma once

#include "center/receiver/session_streams.hpp"

namespace Velmar::Http::Receiver {

// The desktop program's stream objects: the timing client, the audio stream and the mirroring
// stream on real sockets.
struct ReceiverStreamFactory final : SessionStreamFactory {
    std::shared_ptr<RaopNtp> MakeTiming(std::shared_ptr<ReceiverSession> session) override;
    std::shared_ptr<RaopRtp> MakeAudio(std::shared_ptr<ReceiverSession> session) override;
    std::shared_ptr<RaopMirror> MakeMirror(std::shared_ptr<ReceiverSession> session) override;
};

}  // namespace Velmar::Http::Receiver

#include "center/receiver/receiver_stream_factory.hpp"

#include "center/receiver/audio_stream.hpp"
#include "center/receiver/mirror_stream.hpp"
#include "center/receiver/timing_client.hpp"

namespace Velmar::Http::Receiver {

std::shared_ptr<RaopNtp> ReceiverStreamFactory::MakeTiming(std::shared_ptr<ReceiverSession> session) {
    return TimingClient::create(std::move(session));
}

std::shared_ptr<RaopRtp> ReceiverStreamFactory::MakeAudio(std::shared_ptr<ReceiverSession> session) {
    return AudioStream::create(std::move(session));
}

std::shared_ptr<RaopMirror> ReceiverStreamFactory::MakeMirror(std::shared_ptr<ReceiverSession> session) {
    return MirrorStream::create(std::move(session));
}

}  // namespace Velmar::Http::Receiver

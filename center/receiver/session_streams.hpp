#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace Velmar::Http::Receiver {

struct ReceiverSession;

// The stream types of SETUP and TEARDOWN.
inline constexpr std::uint64_t kAudioStreamType = 96;
inline constexpr std::uint64_t kMirrorStreamType = 110;

using SessionKey = std::array<std::uint8_t, 16>;
using SharedSecret = std::array<std::uint8_t, 32>;

// The base of a sender session's three stream objects. Each keeps its session alive and counts
// as one of its streams until it is destroyed; a stopped object goes once its last pending
// handler has let it go.
class SessionStream {
public:
    explicit SessionStream(std::shared_ptr<ReceiverSession> session);
    virtual ~SessionStream();
    SessionStream(const SessionStream&) = delete;
    SessionStream& operator=(const SessionStream&) = delete;

protected:
    std::shared_ptr<ReceiverSession> session_;
};

// The timing client: exchanges clock samples with the sender's timing port.
class RaopNtp : public SessionStream {
public:
    using SessionStream::SessionStream;
    // Opens the local socket and begins; false when it cannot. `local_port` is the bound port.
    virtual bool Start(std::uint16_t sender_port, std::uint16_t& local_port) = 0;
    virtual void PostStop() = 0;
    // A time of the sender's clock (microseconds) on the local clock; callable from any thread.
    virtual std::int64_t ToLocalTime(std::int64_t sender_time) const = 0;
};

// The audio stream: its data and control sockets, decryption and reorder buffer.
class RaopRtp : public SessionStream {
public:
    using SessionStream::SessionStream;
    virtual void SetKeys(const SessionKey& key, const SessionKey& iv, const SharedSecret& secret) = 0;
    // 0 when both sockets listen; negative for a fault of the request, positive for one here.
    // `sender_control_port`, 0 when SETUP named none, is where resend requests go.
    virtual int Start(std::uint16_t sender_control_port, std::uint16_t& control_port, std::uint16_t& data_port) = 0;
    // With `release` the object also drops what it holds of the session's window.
    virtual void PostStop(bool release) = 0;
    // Drops what is buffered up to the sender's sequence number.
    virtual void Flush(std::uint16_t sequence) = 0;
};

// The mirroring stream: the listener the sender connects to for its screen.
class RaopMirror : public SessionStream {
public:
    using SessionStream::SessionStream;
    virtual void SetKeys(const SessionKey& key, const SharedSecret& secret) = 0;
    // As RaopRtp::Start; `data_port` is the listener's port.
    virtual int Start(std::uint64_t connection_id, std::uint16_t& data_port) = 0;
    virtual void PostStop(bool release) = 0;
};

// Makes a session's stream objects; a null result fails the SETUP that asked.
struct SessionStreamFactory {
    virtual ~SessionStreamFactory() = default;
    virtual std::shared_ptr<RaopNtp> MakeTiming(std::shared_ptr<ReceiverSession> session) = 0;
    virtual std::shared_ptr<RaopRtp> MakeAudio(std::shared_ptr<ReceiverSession> session) = 0;
    virtual std::shared_ptr<RaopMirror> MakeMirror(std::shared_ptr<ReceiverSession> session) = 0;
};

}  // namespace Velmar::Http::Receiver

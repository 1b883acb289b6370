#pragma once

#include "core/bytes.hpp"
#include "core/device.hpp"
#include "core/session_frame.hpp"
#include "platform/rfcomm.hpp"
#include "universe/transport/rfcomm/session_engine.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace Velmar::Rfcomm {

class Session;

// Who keeps a server's sessions: told when a session's socket closed and when the session ended.
class SessionOwner {
public:
    virtual ~SessionOwner() = default;
    // On the session's executor, once.
    virtual void RemoveSession(const std::shared_ptr<Session>& session) = 0;
    // From the session's destructor.
    virtual void SessionEnded(const Session* session) = 0;
};

// The RFCOMM session with one device of a slot: reads FE 4E frames and hands them to the engine,
// writes FE E4 frames one at a time in the order they were sent. Runs on the executor of its
// socket; every pending operation holds the session. A session of a slot without position sends
// no hello, reads into small buffers and acts only on BT_MSG_CLOSE.
class Session : public std::enable_shared_from_this<Session> {
public:
    // The most a session keeps of a BT_MSG_CLIPBOARD_TO_SERVER.
    static constexpr std::size_t kClipboardKept = 1023;

    struct Params {
        int slot = 0;
        int target_index = -1;  // the slot's HID report channel, -1 without position
        core::RadioAddress address{};
    };

    static std::shared_ptr<Session> create(SessionEngine& engine, std::weak_ptr<SessionOwner> owner,
                                           platform::RfcommSocket socket, Params params);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Sends the hello (when the slot has a position), marks the slot linked and starts reading.
    void Start();
    // Any thread: false when the session is closed; true when queued (an empty frame queues
    // nothing).
    bool SendRfcommMessage(core::ByteView frame);
    // Idempotent: closes the socket, tells the owner and unmarks the slot.
    void Shutdown();

    int slot() const { return params_.slot; }
    // The slot had a position when the session began: only then does it take the engine's frames.
    bool placed() const { return params_.target_index >= 0; }
    const core::RadioAddress& address() const { return params_.address; }

private:
    Session(SessionEngine& engine, std::weak_ptr<SessionOwner> owner, platform::RfcommSocket socket, Params params);

    void doRead();
    void onRead(std::error_code ec, std::size_t n, std::size_t buffer);
    // true asks to close the session.
    bool dispatch(const core::SessionFrame& frame);
    void queue(core::Bytes frame);
    void doWrite();
    void onWrite(std::error_code ec, std::size_t n);

    SessionEngine& engine_;
    std::weak_ptr<SessionOwner> owner_;
    platform::RfcommSocket socket_;
    const Params params_;
    std::atomic<bool> open_{true};
    core::SessionFrameReceiver receiver_{core::SessionDirection::ToServer, kClipboardKept};
    std::uint8_t device_kind_ = 0;  // of the last hello, 0 before the first
    // Two buffers alternate so that the next read runs while one is parsed.
    std::array<std::vector<std::uint8_t>, 2> read_buffers_;
    std::uint32_t read_count_ = 0;
    std::deque<core::Bytes> send_queue_;
    std::size_t front_written_ = 0;
};

}  // namespace Velmar::Rfcomm

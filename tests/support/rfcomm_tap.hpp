#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "core/session_frame.hpp"

#include <filesystem>
#include <memory>
#include <vector>

namespace tests {

// The bytes of a received frame as its sender put them on the link.
core::Bytes sessionFrameBytes(core::SessionDirection direction, const core::SessionFrame& frame);

// A listening RFCOMM channel of the shared Bluetooth world with the test in the middle: the
// channel's socket is moved aside and the tap listens in its place, passing every connection on
// to it unchanged. What crosses is read as session frames, in the order the tap passed them on,
// so a frame's answer always comes after it. The programs at both ends see nothing of it.
class RfcommTap {
public:
    struct Frame {
        core::SessionDirection direction;
        core::Bytes bytes;  // the whole frame as it crossed
    };

    // Taps the listening channel at that path of the world's rfcomm folder.
    static core::Result<std::unique_ptr<RfcommTap>> insert(const std::filesystem::path& channel);
    ~RfcommTap();
    RfcommTap(const RfcommTap&) = delete;
    RfcommTap& operator=(const RfcommTap&) = delete;

    std::vector<Frame> frames() const;
    // Sends bytes towards the listener on the newest connection, as its connecting side would.
    void sendToListener(core::Bytes bytes);

private:
    struct State;
    explicit RfcommTap(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

}  // namespace tests

#pragma once

#include "core/bytes.hpp"
#include "core/drag_report.hpp"
#include "platform/desktop.hpp"
#include "platform/ui/types.hpp"
#include "universe/engine/input/screen_layout.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace Velmar::Kvm {

// What the input object needs of the client engine. Everything is called on io context A.
class ClientInputPort {
public:
    virtual ~ClientInputPort() = default;

    virtual platform::Desktop& desktop() = 0;
    // The engine window, for the watch of local input; null when there is none.
    virtual platform::ui::Hwnd engineWindow() const = 0;
    virtual bool sendPipeEvent(std::uint8_t code, std::uint8_t parameter, core::ByteView payload) = 0;
    // Frames to the server: on the control channel, and on the Bluetooth session; false when the
    // link is down.
    virtual bool SendChannelBytes(core::ByteView bytes) = 0;
    virtual bool SendRfcommFrame(core::ByteView bytes) = 0;

    virtual std::uint8_t focus() const = 0;
    virtual void setFocus(std::uint8_t focus) = 0;
    virtual std::uint8_t linkFlags() const = 0;
    // Byte 59 of the selected server's record: bits 0 and 1 keep drags off the control channel.
    virtual std::uint8_t serverFlags() const = 0;
    // The server allows the return over the entry edge (flag bit 2 of the last focus-in).
    virtual bool edgeReturnAllowed() const = 0;
    // The server's last injected mouse record said it is still moving the pointer itself.
    virtual bool serverMouseMarked() const = 0;
    virtual std::uint8_t controlChannelByte() const = 0;
    virtual bool hasConsoleUserToken() const = 0;
    virtual bool stopping() const = 0;

    virtual void injectPrimaryButton(bool press, std::optional<platform::Point> point) = 0;
    virtual void injectSecondaryClick() = 0;
    // Bit 0 left, 1 right, 2 middle, 3 X1, 4 X2.
    virtual std::uint8_t mouseButtonState() const = 0;
    virtual bool buttonsSwapped() const = 0;
};

// The client PC's cursor while its server sends it input: where the cursor enters, the return to
// the server at the entry edge, the cursor parked at the edge while input is away and given back
// at the first local input, and drags that come in from the server. Everything runs on io
// context A; the timers hold the object weakly.
class ClientInput final : public std::enable_shared_from_this<ClientInput> {
public:
    // Transports of the input.
    static constexpr int kNetwork = 0, kBluetooth = 1;
    // Focus-in coordinates besides a place 0..0x7FFF along the entry edge.
    static constexpr std::uint16_t kOnlyUnclip = 0xFFFE, kMonitorCentre = 0xFFFF;
    // Incoming-drag states: 0 idle, 1 arrived, 2 held by the desktop program, 3 finishing, 4 a
    // return waits for the finish timer.
    static constexpr std::uint8_t kDragIdle = 0, kDragArrived = 1, kDragHeld = 2, kDragFinishing = 3,
                                  kDragReturning = 4;
    // States of a drag that this PC started: 0 none, 1 armed at the edge, 2 taken by the server's
    // desktop program.
    static constexpr std::uint8_t kOutgoingIdle = 0, kOutgoingArmed = 1, kOutgoingTaken = 2;
    // Ways to end an outgoing drag: quietly (only disarmed), without telling the desktop program
    // that nothing is dropped here, or with it.
    static constexpr int kEndQuietly = 0, kEndWithoutDropTarget = 1, kEndAndTell = 2;
    // Sent to the engine window: lParam 1 watch local input, 0 stop watching.
    static constexpr platform::ui::UINT kWatchLocalInput = 0x8000 + 8;

    struct Options {
        asio::any_io_executor executor;
        std::chrono::milliseconds edge_poll_interval{50};
        std::chrono::milliseconds incoming_drag{500};
        std::chrono::milliseconds finish{500};
        std::chrono::milliseconds refusal{400};
        std::chrono::milliseconds drag{500};
        std::chrono::milliseconds focus_restore{200};
        // Two drags need this much time between them.
        std::chrono::milliseconds drag_spacing{500};
        std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    };

    static std::shared_ptr<ClientInput> create(ClientInputPort& port, Options options);
    ClientInput(const ClientInput&) = delete;
    ClientInput& operator=(const ClientInput&) = delete;

    // Input now comes to this PC over the transport; the coordinate is along the edge of this PC
    // that faces the server at `position`.
    void OnFocusIn(int transport, bool move, std::uint16_t coordinate, std::uint8_t position, bool drag_continues,
                   bool edge_return);
    // The input left this PC by the server's choice: a cursor that was still in use is parked
    // where it is, else at the point of the return. With a drag handed over, this PC's drag went
    // on at the server: the cursor waits where it left.
    void OnFocusOut(bool cursor_in_use, bool drag_handed_over);
    // The server took the input back while this PC had it (its switch acknowledge comes before
    // the focus-out): the cursor is to park where the user left it, not where an earlier return did.
    void CompleteReturnSwitch();
    // Gives the input back to the server at the edge coordinate; false (and nothing changes)
    // while the link of the transport is down.
    bool SendReturnToServer(int transport, std::uint16_t edge_value, platform::Point point);
    void ReleaseCursor();
    // Local input while the cursor is parked: released once, later input changes nothing.
    void ReleaseParkedCursor();
    void ParkCursor();
    // The server let go of the buttons it held here: a drag carried to it is over, the cursor
    // stays parked.
    void OnReleaseInput();

    // A drag of the server's desktop enters this PC.
    void OnIncomingDrag(const core::DragReport& report);
    // The desktop program's report on that drag.
    void OnDragPosition(const core::DragReport& report);
    void EndIncomingDrag();
    bool SendDragReportToServer(const core::DragReport& report);
    // The desktop program's verdict on the drop of a drag that came in.
    void OnDropEffect(bool accepted);

    // A drag that this PC starts for the server, which saw its pointer reach this PC's edge with
    // a drag; the report's bytes are this PC's.
    void StartPeerDrag(const core::DragReport& report);
    // The server's answer on a drag that this PC started: taken, dropped there, or ended.
    void HandlePeerDragReport(const core::DragReport& report);
    void EndDrag(int mode);
    bool SendDragEndToServer();

    void StartEdgePoll();
    void StopEdgePoll();
    // The screen layout changed.
    void ReloadMonitorLayout();

    // The entry point of an edge coordinate on a screen for this PC's position at its server;
    // (0, 0) for a position that is no place.
    static platform::Point EntryPoint(const ScreenModel& screen, std::uint8_t position, std::uint16_t coordinate);
    // The edge bit of the return for a position (1 left, 2 right, 4 top, 8 bottom); 0 for none.
    static std::uint8_t ReturnEdgeBit(std::uint8_t position);

    std::uint8_t edgePollMask() const { return edge_poll_mask_; }
    std::uint8_t dragEdgeMask() const { return drag_edge_mask_; }
    bool edgePollRunning() const { return poll_running_; }
    std::uint8_t incomingDragState() const { return incoming_state_; }
    std::uint8_t outgoingDragState() const { return outgoing_state_; }
    bool dragCarried() const { return drag_carried_; }
    const core::DragReport& storedDragReport() const { return stored_report_; }
    platform::Point parkedPoint() const { return parked_point_; }
    // Where a focus-in with the monitor-centre coordinate puts the cursor: the centre of the monitor
    // where the cursor last left for the server, and before it ever left, of the one it is on.
    platform::Point monitorCentre() const;
    bool parked() const { return parked_; }

private:
    ClientInput(ClientInputPort& port, Options options);

    void EdgePoll();
    bool TestCursorEdge(bool bluetooth);
    // Starts a drag at the edge when the primary button alone is held there; whether a button is
    // held (with `query`: whether the primary one alone is not).
    bool BeginDragAtEdge(bool query, std::uint8_t edge, platform::Point point);
    // The outgoing drag is armed: the server must take it before the drag timer ends it.
    void armDrag();
    void onDragTimer(std::error_code ec);
    void onFocusRestoreTimer(std::error_code ec, std::uint8_t focus);
    void FinishIncomingDrag(bool expired);
    void DelayedReturn(bool expired, int transport, std::uint16_t edge_value, platform::Point point);
    void setCursorOnInputDesktop(platform::Point point);
    void watchLocalInput(bool watch, bool wait_for_window);
    // PIPE_EVT_CAPTURE_STATE with the point: 1 input here, 0 away with the cursor parked, 2 away
    // with the cursor kept.
    static constexpr std::uint8_t kCaptureRemoteParked = 0, kCaptureLocal = 1, kCaptureRemoteKeepingCursor = 2;
    void reportCursor(platform::Point point, std::uint8_t capture_state);
    platform::Point centreOfMonitorNearest(platform::Point point) const;

    template <class Handler>
    void arm(asio::steady_timer& timer, std::chrono::milliseconds delay, Handler handler);

    ClientInputPort& port_;
    Options options_;
    asio::steady_timer incoming_drag_timer_;
    asio::steady_timer finish_timer_;
    asio::steady_timer refusal_timer_;
    asio::steady_timer edge_poll_timer_;
    asio::steady_timer drag_timer_;
    asio::steady_timer focus_restore_timer_;

    ScreenModel screen_;
    std::optional<platform::Point> monitor_centre_;  // none until the cursor first left
    platform::Point parked_point_;
    bool parked_ = false;
    bool primary_pressed_ = false;
    bool raw_input_stopped_ = false;
    std::uint8_t edge_poll_mask_ = 0;
    std::uint8_t drag_edge_mask_ = 0;
    // The cursor has been off the return edge since input came in: a cursor that enters on that
    // edge does not send input straight back.
    bool return_edge_armed_ = false;
    bool poll_running_ = false;
    bool poll_stop_requested_ = false;
    std::uint8_t incoming_state_ = kDragIdle;
    std::uint8_t outgoing_state_ = kOutgoingIdle;
    // The primary button went down here and input went on to the server with it.
    bool drag_carried_ = false;
    // A focus-out came after this PC's drag was dropped at the server: the focus stays away.
    bool focus_restore_cancelled_ = false;
    std::chrono::steady_clock::time_point last_drag_action_{};
    core::DragReport stored_report_;
};

template <class Handler>
void ClientInput::arm(asio::steady_timer& timer, std::chrono::milliseconds delay, Handler handler) {
    timer.expires_after(delay);
    timer.async_wait([weak = weak_from_this(), handler = std::move(handler)](std::error_code ec) mutable {
        if (auto self = weak.lock()) handler(*self, ec);
    });
}

}  // namespace Velmar::Kvm

#pragma once

#include "core/bytes.hpp"
#include "core/pipe_frame.hpp"
#include "core/pipe_frame_parser.hpp"
#include "platform/event.hpp"
#include "platform/pipe.hpp"
#include "platform/registry.hpp"
#include "platform/registry_notification.hpp"
#include "platform/root.hpp"
#include "platform/ui/types.hpp"

#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Velmar::Center {

// The desktop program's end of the service pipe. It connects to the pipe of its own session,
// says hello and sends its session id, writes the commands of the whole program, turns each event
// of the engine program into a posted message or a WM_COPYDATA record of the hidden main window,
// reconnects every 2 s while the pipe is down, and while connected forwards the user's touchpad
// scroll direction and swapped mouse buttons. Everything but SendPipeCommand runs on the link strand.
class ServiceLink : public std::enable_shared_from_this<ServiceLink> {
public:
    enum class State : std::uint32_t { idle = 0, waiting = 1, connected = 2, closing = 3 };

    struct Options {
        std::chrono::milliseconds reconnect_delay{2000};
        std::chrono::milliseconds watch_retry{1000};
    };

    // main_window answers the hidden main window when a notification goes out (0 while none).
    static std::shared_ptr<ServiceLink> create(asio::strand<asio::any_io_executor> link_strand, platform::Root root,
                                               std::function<platform::ui::Hwnd()> main_window, Options options);
    ServiceLink(const ServiceLink&) = delete;
    ServiceLink& operator=(const ServiceLink&) = delete;

    // Any thread: one frame with part1 followed by part2. False, sending nothing, once no more
    // sends are allowed, while not connected, or for a payload without data; true means queued.
    bool SendPipeCommand(std::uint8_t code, std::uint8_t parameter, const std::uint8_t* part1 = nullptr,
                         std::size_t length1 = 0, const std::uint8_t* part2 = nullptr, std::size_t length2 = 0);
    void BeginConnect();
    void RequestStop();
    void setNoMoreSends() { no_more_sends_ = true; }
    State state() const { return state_.load(); }
    // The process at the engine end while connected (its pipe peer), 0 otherwise: messages that
    // claim to come from the engine program are checked against it.
    pid_t enginePid() const { return engine_pid_.load(); }

    // The WM_COPYDATA record of PIPE_EVT_SERVER_LIST: count, current index, the event's parameter,
    // four zero bytes, then eight bytes per known server.
    static core::Bytes BuildServerListRecord(core::ByteView payload, std::uint8_t parameter);
    static std::uint32_t maxHeapPayload(std::uint8_t code);

private:
    ServiceLink(asio::strand<asio::any_io_executor> link_strand, platform::Root root,
                std::function<platform::ui::Hwnd()> main_window, Options options);

    // A per-user registry value whose changes go to the engine program as a command parameter.
    struct ValueWatch {
        const char* key_path;
        const char* value_name;
        std::uint8_t command;
        std::uint8_t (*value_to_send)(const platform::Registry::Key& key, bool& readable);
        asio::steady_timer retry_timer;
        std::shared_ptr<platform::Event> changed;
        std::unique_ptr<platform::EventWaiter> wait;
        std::unique_ptr<platform::RegistryNotification> notification;
        bool armed = false;
        bool stopping = false;
        std::uint8_t last_value = 0;
    };

    bool Connect();
    void ScheduleReconnect();
    void OnDisconnected();
    void Close();
    void WriteNext();
    void StartRead();
    void onRead(std::error_code ec, std::size_t count);
    void DispatchNotification(const core::ParsedPipeFrame& frame);
    void post(platform::ui::UINT message, platform::ui::WParam wparam, platform::ui::LParam lparam);
    void sendCopyData(std::uintptr_t type, core::Bytes record, bool from_link_strand);
    void startWatch(ValueWatch& watch);
    void armWatch(ValueWatch& watch);
    void readWatch(ValueWatch& watch);
    void stopWatch(ValueWatch& watch);

    enum Busy : std::uint32_t { kWriting = 1, kReading = 2 };

    asio::strand<asio::any_io_executor> strand_;
    // The records sent to the window off the link strand, one at a time in the order read.
    asio::strand<asio::any_io_executor> copy_data_strand_;
    platform::Root root_;
    platform::Registry registry_;
    std::function<platform::ui::Hwnd()> main_window_;
    Options options_;
    asio::steady_timer reconnect_timer_;
    std::optional<platform::PipeStream> pipe_;
    std::array<std::vector<std::uint8_t>, 2> read_buffers_;
    std::deque<core::Bytes> send_queue_;
    std::atomic<bool> no_more_sends_{false};
    std::atomic<State> state_{State::idle};
    std::atomic<pid_t> engine_pid_{0};
    core::PipeFrameParser parser_;
    std::uint32_t busy_ = 0;
    std::uint32_t read_counter_ = 0;
    std::uint32_t session_id_;
    bool stopping_ = false;
    bool loss_reported_ = false;
    ValueWatch scroll_watch_;
    ValueWatch swap_watch_;
};

}  // namespace Velmar::Center

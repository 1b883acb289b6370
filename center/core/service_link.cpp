#include "center/core/service_link.hpp"

#include "center/core/messages.hpp"
#include "core/log.hpp"
#include "platform/os.hpp"
#include "platform/sessions.hpp"
#include "platform/ui/mouse_buttons.hpp"
#include "platform/ui/window_system.hpp"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

namespace Velmar::Center {
namespace {

constexpr const char* kServiceLinkArea = "link";
constexpr std::size_t kReadBufferSize = 512;

// The one frame after which the link closes itself: it is sent only at the program's end.
const core::Bytes kDisableAutostartFrame{0xEF, 0xCC, core::PipeCommand::PIPE_CMD_DISABLE_AUTOSTART, 0, 0, 0, 0};

std::uint8_t scrollValueToSend(const platform::Registry::Key& key, bool& readable) {
    const auto value = key.getDword("ScrollDirection");
    readable = value.has_value();
    return value && *value == 0 ? 1 : 0;
}

std::uint8_t swapValueToSend(const platform::Registry::Key& key, bool& readable) {
    // Read into a buffer of four bytes: a longer value fails the read.
    const auto data = key.getBinary("SwapMouseButtons");
    readable = data && data->size() <= 4;
    if (!readable) return 0;
    const bool text_zero = data->size() >= 2 && (*data)[0] == '0' && (*data)[1] == 0;
    // The same value is what this program's own windows know as SM_SWAPBUTTON.
    platform::ui::setMouseButtonsSwapped(!text_zero);
    return text_zero ? 0 : 1;
}

}  // namespace

std::shared_ptr<ServiceLink> ServiceLink::create(asio::strand<asio::any_io_executor> link_strand, platform::Root root,
                                                 std::function<platform::ui::Hwnd()> main_window, Options options) {
    return std::shared_ptr<ServiceLink>(new ServiceLink(std::move(link_strand), std::move(root), std::move(main_window), options));
}

ServiceLink::ServiceLink(asio::strand<asio::any_io_executor> link_strand, platform::Root root,
                         std::function<platform::ui::Hwnd()> main_window, Options options)
    : strand_(std::move(link_strand)),
      copy_data_strand_(strand_.get_inner_executor()),
      root_(std::move(root)),
      registry_(root_.registryDir()),
      main_window_(std::move(main_window)),
      options_(options),
      reconnect_timer_(strand_),
      parser_(core::kPipeMagicToCenter, core::kPipeInlinePayloadToCenter, &ServiceLink::maxHeapPayload),
      session_id_(platform::sessions::processSession()),
      scroll_watch_{"Software\\Microsoft\\Windows\\CurrentVersion\\PrecisionTouchPad", "ScrollDirection",
                    core::PipeCommand::PIPE_CMD_SCROLL_DIRECTION, &scrollValueToSend, asio::steady_timer(strand_),
                    platform::Event::create(platform::Event::Reset::manual, false), nullptr, nullptr},
      swap_watch_{"Control Panel\\Mouse", "SwapMouseButtons", core::PipeCommand::PIPE_CMD_SWAP_BUTTONS,
                  &swapValueToSend, asio::steady_timer(strand_),
                  platform::Event::create(platform::Event::Reset::manual, false), nullptr, nullptr} {}

std::uint32_t ServiceLink::maxHeapPayload(std::uint8_t code) {
    // Drag data is the only heap event; the engine program is trusted up to the frame's limit.
    return code == core::PipeEvent::PIPE_EVT_DRAG_DATA ? core::PipeFrameHeader::kMaxPayload : 0;
}

bool ServiceLink::SendPipeCommand(std::uint8_t code, std::uint8_t parameter, const std::uint8_t* part1,
                                  std::size_t length1, const std::uint8_t* part2, std::size_t length2) {
    if (no_more_sends_ || state_ != State::connected) return false;
    if (length1 + length2 != 0 && part1 == nullptr) return false;
    if (length2 != 0 && part2 == nullptr) return false;
    if (length1 + length2 > core::PipeFrameHeader::kMaxPayload) return false;
    core::Bytes payload(part1, part1 + length1);
    if (length2 != 0) payload.insert(payload.end(), part2, part2 + length2);
    auto frame = core::encodePipeFrame(core::kPipeMagicToEngine, code, parameter, payload);
    asio::post(strand_, [self = shared_from_this(), frame = std::move(frame)]() mutable {
        if (self->state_ != State::connected) return;
        self->send_queue_.push_back(std::move(frame));
        if (self->send_queue_.size() == 1) self->WriteNext();
    });
    return true;
}

void ServiceLink::BeginConnect() {
    asio::post(strand_, [self = shared_from_this()] {
        if (self->stopping_) return;
        self->state_ = State::waiting;
        if (!self->Connect()) self->ScheduleReconnect();
    });
}

bool ServiceLink::Connect() {
    const std::string name =
        fmt::format("\\\\.\\pipe\\{{D80D1A34-809A-420C-AA26-D3C494AC0649}}\\{}", session_id_);
    auto pipe = platform::connectPipe(strand_, root_, name);
    if (!pipe) return false;
    pipe_.emplace(std::move(*pipe));
    if (auto peer = platform::pipePeer(*pipe_)) engine_pid_ = peer->pid;
    state_ = State::connected;
    parser_.reset();
    for (auto& buffer : read_buffers_) buffer.assign(kReadBufferSize, 0);
    read_counter_ = 0;
    StartRead();

    std::uint8_t hello[8];
    core::storeLe64(hello, core::PIPE_ID_VALUE);
    std::uint8_t session[4];
    core::storeLe32(session, session_id_);
    SendPipeCommand(core::PipeCommand::PIPE_CMD_HELLO, 0, hello, sizeof hello);
    SendPipeCommand(core::PipeCommand::PIPE_CMD_SESSION_ID, 0, session, sizeof session);
    scroll_watch_.armed = false;
    swap_watch_.armed = false;
    core::log::info(kServiceLinkArea, "connected to the engine program");
    return true;
}

void ServiceLink::ScheduleReconnect() {
    reconnect_timer_.expires_after(options_.reconnect_delay);
    reconnect_timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](std::error_code ec) {
        if (ec || self->state_ != State::waiting) {
            self->OnDisconnected();
            return;
        }
        if (!self->Connect()) self->ScheduleReconnect();
    }));
}

void ServiceLink::OnDisconnected() {
    if (stopping_) {
        state_ = State::idle;
        return;
    }
    state_ = State::waiting;
    ScheduleReconnect();
}

void ServiceLink::RequestStop() {
    asio::post(strand_, [self = shared_from_this()] {
        self->stopping_ = true;
        switch (self->state_.load()) {
            case State::idle: break;
            case State::waiting:
                self->state_ = State::closing;
                self->reconnect_timer_.cancel();  // its handler ends the link
                break;
            case State::connected: self->Close(); break;
            case State::closing: break;
        }
    });
}

void ServiceLink::Close() {
    if (state_ == State::connected) {
        loss_reported_ = true;
        post(WM_VELMAR_LINK_STATE, 1, 0);
    }
    if (state_ != State::closing) {
        state_ = State::closing;
        engine_pid_ = 0;
        stopWatch(scroll_watch_);
        stopWatch(swap_watch_);
        std::error_code ignored;
        if (pipe_) pipe_->cancel(ignored);
    }
    // The last completion to arrive finishes the close.
    if (busy_ != 0) return;
    for (auto& buffer : read_buffers_) std::vector<std::uint8_t>().swap(buffer);
    send_queue_.clear();
    parser_.reset();
    if (pipe_) {
        std::error_code ignored;
        pipe_->close(ignored);
        pipe_.reset();
    }
    if (loss_reported_) {
        post(WM_VELMAR_LINK_STATE, 0, 0);
        loss_reported_ = false;
    }
    OnDisconnected();
}

void ServiceLink::WriteNext() {
    busy_ |= kWriting;
    asio::async_write(*pipe_, asio::buffer(send_queue_.front()),
                      asio::bind_executor(strand_, [self = shared_from_this()](std::error_code ec, std::size_t) {
                          self->busy_ &= ~kWriting;
                          if (!ec && self->send_queue_.front() == kDisableAutostartFrame) {
                              self->RequestStop();
                              return;
                          }
                          self->send_queue_.pop_front();
                          if (ec || self->state_ != State::connected) {
                              self->Close();
                              return;
                          }
                          if (!self->send_queue_.empty()) self->WriteNext();
                      }));
}

void ServiceLink::StartRead() {
    busy_ |= kReading;
    auto& buffer = read_buffers_[read_counter_ & 1];
    pipe_->async_read_some(asio::buffer(buffer),
                           asio::bind_executor(strand_, [self = shared_from_this()](std::error_code ec, std::size_t n) {
                               self->onRead(ec, n);
                           }));
}

void ServiceLink::onRead(std::error_code ec, std::size_t count) {
    busy_ &= ~kReading;
    ++read_counter_;
    if (ec || state_ != State::connected) {
        Close();
        return;
    }
    const auto& filled = read_buffers_[(read_counter_ - 1) & 1];
    StartRead();
    const auto status = parser_.feed(core::ByteView(filled.data(), count), [this](const core::ParsedPipeFrame& frame) {
        if (!frame.bad) DispatchNotification(frame);
    });
    if (status == core::PipeFrameParser::Status::oversized) Close();
}

void ServiceLink::post(platform::ui::UINT message, platform::ui::WParam wparam, platform::ui::LParam lparam) {
    const auto window = main_window_ ? main_window_() : platform::ui::Hwnd{};
    if (window && platform::ui::WindowSystem::exists()) platform::ui::system().postMessage(window, message, wparam, lparam);
}

void ServiceLink::sendCopyData(std::uintptr_t type, core::Bytes record, bool from_link_strand) {
    auto send = [main_window = main_window_, type, record = std::move(record)] {
        const auto window = main_window ? main_window() : platform::ui::Hwnd{};
        if (!window || !platform::ui::WindowSystem::exists()) return;
        platform::ui::CopyDataStruct data{type, static_cast<platform::ui::DWORD>(record.size()),
                                          record.empty() ? nullptr : record.data()};
        platform::ui::system().sendMessage(window, platform::ui::WM_COPYDATA, 0,
                                           reinterpret_cast<platform::ui::LParam>(&data));
    };
    // The status record keeps the link strand waiting until the window has it; the others go from
    // jobs of their own so the link reads on meanwhile, through a strand of their own: a drag's
    // file list must reach the window before the report that arms the drag with it.
    if (from_link_strand)
        send();
    else
        asio::post(copy_data_strand_, std::move(send));
}

void ServiceLink::DispatchNotification(const core::ParsedPipeFrame& frame) {
    using namespace core::PipeEvent;
    const auto& payload = frame.payload;
    // Events that read payload bytes act only when those bytes arrived with this frame.
    auto byte0 = [&]() -> std::optional<std::uint8_t> {
        return payload.empty() ? std::nullopt : std::optional<std::uint8_t>(payload[0]);
    };
    switch (frame.code) {
        case PIPE_EVT_HELLO:
            if (payload.size() < core::ServiceStatusBlock::kSize) return;
            if (payload[0] == static_cast<std::uint8_t>(core::OperatingMode::MODE_SERVER) &&
                platform::os::versionAtLeast(10, 0, 0))
                startWatch(scroll_watch_);
            startWatch(swap_watch_);
            sendCopyData(COPYDATA_STATUS, core::Bytes(payload.begin(), payload.end()), true);
            return;
        case PIPE_EVT_NETWORK_CHANGED: post(WM_VELMAR_NETWORK_CHANGED, 0, 0); return;
        case PIPE_EVT_SLOT_CHANGED:
            if (auto b = byte0()) post(WM_VELMAR_SLOT_CHANGED, frame.parameter, *b);
            return;
        case PIPE_EVT_PAIRING_STATE:
            if (auto b = byte0()) post(frame.parameter == 0 ? WM_VELMAR_PAIRING_STARTED : WM_VELMAR_PAIRING_DONE, 0, *b);
            return;
        case PIPE_EVT_CAPTURE_STATE: {
            if (payload.size() < 8) return;
            const auto x = core::loadLe32(payload.data()) & 0xFFFF;
            const auto y = core::loadLe32(payload.data() + 4) & 0xFFFF;
            post(WM_VELMAR_CAPTURE_STATE, frame.parameter, static_cast<platform::ui::LParam>(x | (y << 16)));
            return;
        }
        case PIPE_EVT_TARGET_CHANGED: post(WM_VELMAR_TARGET_CHANGED, 0, frame.parameter); return;
        case PIPE_EVT_SHOW_MM_KEYS: post(WM_VELMAR_SHOW_MM_KEYS, 0, 0); return;
        case PIPE_EVT_WINDOW_REQUEST: post(WM_VELMAR_WINDOW_REQUEST, 0, frame.parameter); return;
        case PIPE_EVT_DEVICE_STATE:
            if (auto b = byte0()) post(WM_VELMAR_DEVICE_STATE, frame.parameter, *b);
            return;
        case PIPE_EVT_ARROW_OVERLAY_SHOW: post(WM_VELMAR_ARROW_OVERLAY, 0, 0); return;
        case PIPE_EVT_ARROW_OVERLAY_SELECT: post(WM_VELMAR_ARROW_OVERLAY, 2, frame.parameter); return;
        case PIPE_EVT_ARROW_OVERLAY_HIDE: post(WM_VELMAR_ARROW_OVERLAY, 1, 0); return;
        case PIPE_EVT_CLIPBOARD_FILES_REQUEST: post(WM_VELMAR_CLIPBOARD_FILES_REQUEST, 0, frame.parameter); return;
        case PIPE_EVT_DEVICE_INFO: {
            if (payload.size() < 6) return;
            core::Bytes record(payload.begin(), payload.begin() + 6);
            record.push_back(frame.parameter);
            record.push_back(0);
            sendCopyData(COPYDATA_DEVICE_INFO, std::move(record), false);
            return;
        }
        case PIPE_EVT_SERVER_LIST:
            if (payload.size() < 6) return;
            sendCopyData(COPYDATA_SERVER_LIST, BuildServerListRecord(payload, frame.parameter), false);
            return;
        case PIPE_EVT_VERSION_MISMATCH: post(WM_VELMAR_VERSION_MISMATCH, 0, 0); return;
        case PIPE_EVT_CLIPBOARD_RICH_REQUEST: post(WM_VELMAR_CLIPBOARD_RICH_REQUEST, 0, 0); return;
        case PIPE_EVT_DRIVE_MOUNTED:
            if (auto b = byte0()) post(WM_VELMAR_DRIVE_MOUNTED, frame.parameter, *b);
            return;
        case PIPE_EVT_INSTALL_PROBLEM: post(WM_VELMAR_INSTALL_PROBLEM, 0, frame.parameter); return;
        case PIPE_EVT_DRAG_REPORT:
            if (payload.size() < 36) return;
            sendCopyData(COPYDATA_DRAG_REPORT, core::Bytes(payload.begin(), payload.begin() + 36), false);
            return;
        case PIPE_EVT_DROP_TARGET: post(WM_VELMAR_DROP_TARGET, 0, frame.parameter); return;
        case PIPE_EVT_DRAG_SOURCE_END: post(WM_VELMAR_DRAG_SOURCE_END, 0, 0); return;
        case PIPE_EVT_DRAG_SOURCE_RESET: post(WM_VELMAR_DRAG_SOURCE_RESET, 0, 0); return;
        case PIPE_EVT_DROP_TARGET_RESET: post(WM_VELMAR_DROP_TARGET_RESET, 0, 0); return;
        case PIPE_EVT_BLUETOOTH_CHANGED: post(WM_VELMAR_BLUETOOTH_CHANGED, 0, 0); return;
        case PIPE_EVT_DRAG_DATA: sendCopyData(COPYDATA_DRAG_DATA, core::Bytes(payload.begin(), payload.end()), false); return;
        default: return;
    }
}

core::Bytes ServiceLink::BuildServerListRecord(core::ByteView payload, std::uint8_t parameter) {
    const std::size_t groups = payload.size() / 6;
    const std::size_t known = groups == 0 ? 0 : groups - 1;
    const std::size_t entries = std::max<std::size_t>(known, 1);
    core::Bytes record(16 + 8 * entries, 0);
    core::storeLe32(record.data(), static_cast<std::uint32_t>(entries));
    core::storeLe32(record.data() + 8, parameter);
    std::uint32_t current_index = 0;
    for (std::size_t i = 0; i < known; ++i) {
        const auto entry = payload.subspan(6 * (i + 1), 6);
        std::copy(entry.begin(), entry.end(), record.begin() + static_cast<std::ptrdiff_t>(16 + 8 * i));
        if (std::equal(entry.begin(), entry.end(), payload.begin())) current_index = static_cast<std::uint32_t>(i);
    }
    core::storeLe32(record.data() + 4, current_index);
    return record;
}

void ServiceLink::startWatch(ValueWatch& watch) {
    watch.last_value = 0;
    watch.stopping = false;
    watch.armed = true;
    armWatch(watch);
}

void ServiceLink::armWatch(ValueWatch& watch) {
    if (watch.stopping) return;
    auto key = registry_.open(platform::Registry::Hive::currentUser, watch.key_path);
    std::unique_ptr<platform::RegistryNotification> notification;
    // The spent registration goes first: it is known by its descriptor's number, which the new
    // one may be given.
    watch.notification.reset();
    if (key) {
        readWatch(watch);
        watch.changed->reset();
        if (auto armed = key->notify(true, watch.changed)) notification = std::move(*armed);
    }
    if (!notification) {
        // The key is missing or cannot be watched: try again in a moment.
        watch.retry_timer.expires_after(options_.watch_retry);
        watch.retry_timer.async_wait(asio::bind_executor(strand_, [self = shared_from_this(), &watch](std::error_code ec) {
            if (!ec && !watch.stopping) self->armWatch(watch);
        }));
        return;
    }
    watch.notification = std::move(notification);
    watch.wait = std::make_unique<platform::EventWaiter>(strand_, watch.changed);
    watch.wait->asyncWait([self = shared_from_this(), &watch](std::error_code ec) {
        if (ec || watch.stopping) {
            watch.notification.reset();
            return;
        }
        self->armWatch(watch);
    });
}

void ServiceLink::readWatch(ValueWatch& watch) {
    auto key = registry_.open(platform::Registry::Hive::currentUser, watch.key_path);
    if (!key) return;
    bool readable = false;
    const std::uint8_t value = watch.value_to_send(*key, readable);
    if (!readable || value == watch.last_value) return;
    watch.last_value = value;
    SendPipeCommand(watch.command, value);
}

void ServiceLink::stopWatch(ValueWatch& watch) {
    if (!watch.armed) return;
    watch.armed = false;
    watch.stopping = true;
    watch.retry_timer.cancel();
    if (watch.wait) watch.wait->cancel();
}

}  // namespace Velmar::Center

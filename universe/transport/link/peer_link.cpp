#include "universe/transport/link/peer_link.hpp"

#include "core/log.hpp"

#include <asio/post.hpp>

namespace Velmar::Http {
namespace {

bool isZero(const auto& bytes) {
    for (const auto byte : bytes)
        if (byte != 0) return false;
    return true;
}

}  // namespace

PeerLink::PeerLink(PeerLinkEngine& engine, asio::any_io_executor retry_executor, PeerLinkSettings settings)
    : engine_(engine), settings_(std::move(settings)), retry_timer_(std::make_shared<asio::steady_timer>(std::move(retry_executor))) {}

PeerLink::~PeerLink() { Stop(); }

bool PeerLink::SetPeerAddress(const PeerAddress& address) {
    std::lock_guard lock(op_mutex_);
    if (state_.load() != State::idle) return false;
    std::optional<asio::ip::tcp::endpoint> v4, v6;
    if (!isZero(address.ipv4)) v4.emplace(asio::ip::address_v4(address.ipv4), address.port);
    if (!isZero(address.ipv6)) {
        const bool link_local = address.ipv6[0] == 0xFE && (address.ipv6[1] & 0xC0) == 0x80;
        v6.emplace(asio::ip::address_v6(address.ipv6, link_local ? address.ipv6_scope : 0), address.port);
    }
    if (!v4 && !v6) return false;
    target_ = ChannelTarget{};
    const bool v6_first = v6 && (!v4 || address.prefer_ipv6);
    target_.primary = v6_first ? *v6 : *v4;
    if (v4 && v6) target_.alternate = v6_first ? *v4 : *v6;
    target_.peer = address.peer;
    target_.index = address.index;
    state_.store(State::starting);
    if (!Start()) ArmReconnectTimer();
    return true;
}

bool PeerLink::Start() {
    try {
        stopping_ = std::make_shared<LinkStopSignal>();
        auto channel = settings_.channel;
        if (settings_.name_certificates) settings_.name_certificates(target_.peer, target_.index, channel);
        auto data = DataSockClient::create(engine_, context_, target_, channel, missed_heartbeats_);
        auto control = CtrlSockClient::create(engine_, context_, target_, channel, missed_heartbeats_, data, stopping_);
        control->PostConnect();
        data->PostConnect();
        {
            std::lock_guard lock(clients_mutex_);
            control_ = control;
            data_ = data;
        }
        context_.restart();
        thread_ = std::thread([this] { ThreadMain(); });
    } catch (const std::exception& e) {
        core::log::warn("link", "the link to the server could not start: {}", e.what());
        std::lock_guard lock(clients_mutex_);
        control_.reset();
        data_.reset();
        return false;
    }
    state_.store(State::running);
    return true;
}

void PeerLink::ArmReconnectTimer() {
    retry_timer_->expires_after(settings_.retry_delay);
    retry_timer_->async_wait([this](const std::error_code& error) {
        if (error) return;
        std::lock_guard lock(op_mutex_);
        if (state_.load() == State::starting && !Start()) ArmReconnectTimer();
    });
}

void PeerLink::ThreadMain() {
    // No work guard: the thread ends once both channels have stopped and nothing is pending.
    for (;;) {
        try {
            context_.run();
            return;
        } catch (const std::exception& e) {
            core::log::error("link", "a job of the link failed: {}", e.what());
        }
    }
}

void PeerLink::Stop() {
    std::lock_guard lock(op_mutex_);
    const State found = state_.exchange(State::stopping);
    if (found == State::running) {
        stopping_->raise();
        std::shared_ptr<CtrlSockClient> control;
        std::shared_ptr<DataSockClient> data;
        {
            std::lock_guard clients(clients_mutex_);
            control = std::move(control_);
            data = std::move(data_);
        }
        data->Stop();
        control->Stop();
        thread_.join();
    } else if (found == State::starting) {
        // The timer belongs to the retry executor; a retry that still runs finds the link idle.
        asio::post(retry_timer_->get_executor(), [timer = retry_timer_] { timer->cancel(); });
    }
    state_.store(State::idle);
}

bool PeerLink::connectedOver(std::uint8_t family) const {
    if (state_.load() != State::running) return false;
    std::lock_guard lock(clients_mutex_);
    return control_ && data_ && control_->remoteFamily() == family && data_->remoteFamily() == family;
}

std::shared_ptr<CtrlSockClient> PeerLink::controlClient() const {
    std::lock_guard lock(clients_mutex_);
    return control_;
}

std::shared_ptr<DataSockClient> PeerLink::dataClient() const {
    std::lock_guard lock(clients_mutex_);
    return data_;
}

}  // namespace Velmar::Http

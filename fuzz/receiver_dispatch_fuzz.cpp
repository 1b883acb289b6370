// Feeds arbitrary bodies to the receiver's routing as a sender that reached the step each body
// belongs to: the first byte picks a pair-verify body after step 1, a SETUP property list of a
// verified sender with stream objects, or a TEARDOWN property list after SETUP. Sanitizers
// catch what goes wrong; every request must be answered.
#include "center/receiver/dispatch.hpp"
#include "center/receiver/http_response.hpp"
#include "center/receiver/receiver_context.hpp"
#include "center/receiver/receiver_messages.hpp"
#include "center/receiver/receiver_session.hpp"
#include "center/receiver/request/http_request.hpp"
#include "center/receiver/session_streams.hpp"
#include "center/receiver/stream_key_step.hpp"

#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

using namespace Velmar::Http::Receiver;

class IdleNtp : public RaopNtp {
public:
    using RaopNtp::RaopNtp;
    bool Start(std::uint16_t, std::uint16_t& local_port) override {
        local_port = 7010;
        return true;
    }
    void PostStop() override {}
    std::int64_t ToLocalTime(std::int64_t sender_time) const override { return sender_time; }
};

class IdleRtp : public RaopRtp {
public:
    using RaopRtp::RaopRtp;
    void SetKeys(const SessionKey&, const SessionKey&, const SharedSecret&) override {}
    int Start(std::uint16_t, std::uint16_t& control_port, std::uint16_t& data_port) override {
        control_port = 6001;
        data_port = 6000;
        return 0;
    }
    void PostStop(bool) override {}
    void Flush(std::uint16_t) override {}
};

class IdleMirror : public RaopMirror {
public:
    using RaopMirror::RaopMirror;
    void SetKeys(const SessionKey&, const SharedSecret&) override {}
    int Start(std::uint64_t, std::uint16_t& data_port) override {
        data_port = 7100;
        return 0;
    }
    void PostStop(bool) override {}
};

struct IdleFactory : SessionStreamFactory {
    std::shared_ptr<RaopNtp> MakeTiming(std::shared_ptr<ReceiverSession> session) override {
        return std::make_shared<IdleNtp>(std::move(session));
    }
    std::shared_ptr<RaopRtp> MakeAudio(std::shared_ptr<ReceiverSession> session) override {
        return std::make_shared<IdleRtp>(std::move(session));
    }
    std::shared_ptr<RaopMirror> MakeMirror(std::shared_ptr<ReceiverSession> session) override {
        return std::make_shared<IdleMirror>(std::move(session));
    }
};

std::unique_ptr<HttpResponse> send(const SenderPeer& peer, const char* method, const char* path, core::Bytes body) {
    HttpRequest request;
    request.method = method;
    request.protocol = "RTSP/1.0";
    for (const char* c = path; *c; ++c) request.path.push_back(static_cast<char16_t>(*c));
    request.body = std::move(body);
    auto response = Dispatch(peer, request);
    if (!response) __builtin_trap();
    core::Bytes drawn(response->ContentLength());
    if (!response->ReadBody(drawn)) __builtin_trap();
    return response;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const bool ready = sodium_init() >= 0;
    if (!ready) __builtin_trap();
    asio::io_context io;
    asio::strand<asio::any_io_executor> strand(io.get_executor());
    ReceiverContext context(io, strand);
    InstallationKey key;
    const std::uint8_t seed[32] = {7};
    crypto_sign_seed_keypair(key.public_key.data(), key.secret_key.data(), seed);
    key.pairing_id = key.display_id = "00000000-0000-4000-8000-000000000000";
    context.setKey(key);
    context.random_bytes = [](std::span<std::uint8_t> out) {
        randombytes_buf(out.data(), out.size());
        return true;
    };
    context.stream_key_step = std::make_shared<TestStreamKeyStep>(SessionKey{});
    context.stream_factory = std::make_shared<IdleFactory>();
    context.send_to_main_window = [](platform::ui::UINT message, platform::ui::WParam, platform::ui::LParam lparam) {
        if (message == WM_VELMAR_MIRROR_CREATE) reinterpret_cast<ReceiverSession*>(lparam)->mirror_window = std::make_shared<int>();
    };
    const SenderPeer peer{context, nullptr, io, {}, {}, "192.0.2.7", -1};
    const core::Bytes body(data + 1, data + size);

    send(peer, "POST", "/pair-setup", core::Bytes(32));
    core::Bytes step_one(68, 0);
    step_one[0] = 1;
    step_one[4] = 9;  // the X25519 base point: a sender key of full order
    step_one[36] = 0x5A;
    send(peer, "POST", "/pair-verify", step_one);
    const auto session = context.sessions.find(peer.peer_address);
    switch (data[0] % 3) {
    case 0:
        send(peer, "POST", "/pair-verify", body);
        break;
    case 1:
        session->stage = 3;
        send(peer, "SETUP", "/1", body);
        break;
    default:
        session->stage = 4;
        send(peer, "TEARDOWN", "/", body);
        break;
    }
    for (const auto& owned : context.sessions.takeOwnedBy(nullptr)) owned->Release();
    return 0;
}

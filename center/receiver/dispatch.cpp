#include "center/receiver/dispatch.hpp"

#include "center/receiver/info_response.hpp"
#include "center/receiver/pair_response.hpp"
#include "center/receiver/pairing.hpp"
#include "center/receiver/param_response.hpp"
#include "center/receiver/receiver_context.hpp"
#include "center/receiver/receiver_session.hpp"
#include "center/receiver/request/http_request.hpp"
#include "center/receiver/rtsp_responses.hpp"
#include "center/receiver/setup_response.hpp"
#include "core/log.hpp"
#include "core/utf16.hpp"

namespace Velmar::Http::Receiver {
namespace {

constexpr char kArea[] = "receiver";
// Made by FindSession: one for each of the timing client, the audio and the mirroring stream.
constexpr std::uint32_t kSenderStreams = 3;

std::string utf8Path(const std::u16string& path) {
    core::Bytes utf16;
    utf16.reserve(path.size() * 2);
    for (const char16_t unit : path) {
        utf16.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        utf16.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return core::utf16LeToUtf8(utf16);
}

// Says why a SETUP found no session ready for it.
void logRefusedSetup(const SenderPeer& peer) {
    const auto session = peer.context.sessions.find(peer.peer_address);
    if (!session) return;
    std::lock_guard lock(session->exchange_mutex);
    if (session->pairing->state() == Pairing::State::verified && !peer.context.stream_key_step)
        core::log::info(kArea, "SETUP of {} refused: no stream key step for its sender", peer.peer_address);
    else
        core::log::info(kArea, "SETUP of {} refused: its sender is not verified", peer.peer_address);
}

}  // namespace

std::shared_ptr<ReceiverSession> FindSession(const SenderPeer& peer, std::uint32_t min_stage, const std::string& setup_id) {
    auto& sessions = peer.context.sessions;
    if (!setup_id.empty()) return sessions.findBySetupId(setup_id);
    if (auto session = sessions.find(peer.peer_address)) return session->stage >= min_stage ? session : nullptr;
    if (min_stage > 0) return nullptr;
    const auto key = peer.context.key();
    if (!key) return nullptr;
    auto session = std::make_shared<ReceiverSession>(peer.context, peer.io, peer.local_endpoint, peer.remote_endpoint,
                                                     peer.peer_address, peer.device_index);
    session->connection = peer.connection;
    session->close_connection = peer.close_connection;
    session->pairing = std::make_unique<Pairing>(*key);
    session->ExpectStreams(kSenderStreams);
    return sessions.insert(std::move(session));
}

std::unique_ptr<HttpResponse> Dispatch(const SenderPeer& peer, const HttpRequest& request) {
    const auto path = utf8Path(request.path);
    const std::string id = path.empty() ? path : path.substr(1);
    const auto& method = request.method;
    const auto reply = [](auto response) -> std::unique_ptr<HttpResponse> { return response; };
    const auto sessionReply = [&](std::uint32_t min_stage, const std::string& setup_id,
                                  auto make) -> std::unique_ptr<HttpResponse> {
        const auto session = FindSession(peer, min_stage, setup_id);
        if (!session) return std::make_unique<ErrorResponse>(404);
        std::lock_guard lock(session->exchange_mutex);
        return make(session);
    };

    if (method == "GET")
        return path == "/info" ? reply(std::make_unique<InfoResponse>(peer.context)) : std::make_unique<ErrorResponse>(404);
    if (method == "POST") {
        if (path == "/pair-setup" || path == "/pair-verify") {
            return sessionReply(path == "/pair-setup" ? 0 : 1, {}, [&](const auto& session) {
                return reply(std::make_unique<PairResponse>(*session, request, path));
            });
        }
        if (path == "/feedback") return std::make_unique<FeedbackResponse>();
        return std::make_unique<ErrorResponse>(404);
    }
    if (method == "OPTIONS") return std::make_unique<OptionsResponse>();
    if (method == "SETUP") {
        const auto session = FindSession(peer, 3, {});
        if (!session) {
            logRefusedSetup(peer);
            return std::make_unique<ErrorResponse>(500);
        }
        std::lock_guard lock(session->exchange_mutex);
        return std::make_unique<SetupResponse>(session, request, path);
    }
    if (method == "GET_PARAMETER" || method == "SET_PARAMETER") {
        const bool is_get = method == "GET_PARAMETER";
        return sessionReply(4, id, [&](const auto& session) {
            return reply(std::make_unique<ParamResponse>(*session, request, is_get));
        });
    }
    if (method == "RECORD")
        return sessionReply(4, id, [&](const auto&) { return reply(std::make_unique<RecordResponse>()); });
    if (method == "FLUSH")
        return sessionReply(4, id, [&](const auto& session) { return reply(std::make_unique<FlushResponse>(*session, request)); });
    if (method == "TEARDOWN")
        return sessionReply(4, id, [&](const auto& session) {
            return reply(std::make_unique<TeardownResponse>(*session, request));
        });
    return std::make_unique<ErrorResponse>(405);
}

}  // namespace Velmar::Http::Receiver

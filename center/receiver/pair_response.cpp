#include "center/receiver/pair_response.hpp"

#include "center/receiver/pairing.hpp"
#include "center/receiver/receiver_context.hpp"
#include "center/receiver/receiver_session.hpp"
#include "center/receiver/request/http_request.hpp"
#include "core/log.hpp"

#include <algorithm>

namespace Velmar::Http::Receiver {
namespace {

constexpr char kArea[] = "receiver";
constexpr std::size_t kSetupLength = 32;
constexpr std::size_t kVerifyLength = 68;
constexpr std::size_t kStepHeader = 4;
constexpr std::uint8_t kFirstStep = 1;
constexpr std::uint8_t kSecondStep = 0;
constexpr char kOctetStream[] = "application/octet-stream";

template <std::size_t N>
std::array<std::uint8_t, N> slice(const core::Bytes& body, std::size_t offset) {
    std::array<std::uint8_t, N> out{};
    std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
    return out;
}

}  // namespace

PairResponse::PairResponse(ReceiverSession& session, const HttpRequest& request, const std::string& path) {
    if (path == "/pair-setup") HandlePairSetup(session, request);
    else if (path == "/pair-verify") HandlePairVerify(session, request);
    else status_ = 404;
}

void PairResponse::HandlePairSetup(ReceiverSession& session, const HttpRequest& request) {
    if (request.body.size() != kSetupLength) {
        status_ = 400;
        return;
    }
    const auto& key = session.pairing->publicKey();
    setBody(core::Bytes(key.begin(), key.end()));
    headers["Content-Type"] = kOctetStream;
    session.pairing->Restart();
    session.stage = 1;
}

void PairResponse::HandlePairVerify(ReceiverSession& session, const HttpRequest& request) {
    const auto& body = request.body;
    const auto state = session.pairing->state();
    if (state == Pairing::State::setupAnswered) {
        if (body.size() < kStepHeader) {
            status_ = 400;
        } else if (body[0] == kFirstStep || body[0] == kSecondStep) {
            // A second step before the first one has nothing to verify against.
            if (body.size() != kVerifyLength || body[0] == kSecondStep) status_ = 400;
            else AgreeKeys(session, request);
        }
    } else if (state == Pairing::State::keysAgreed && !body.empty() && body[0] == kSecondStep) {
        if (body.size() != kVerifyLength) status_ = 400;
        else VerifySender(session, request);
    }
    // Anything else does not fit the pairing's state: 200 without body, nothing changed.
}

void PairResponse::AgreeKeys(ReceiverSession& session, const HttpRequest& request) {
    Pairing::Signature signature{};
    const auto result = session.pairing->AgreeKeys(slice<32>(request.body, 4), slice<32>(request.body, 36),
                                                   session.context.random_bytes, signature);
    switch (result) {
    case Pairing::StepResult::done: break;
    case Pairing::StepResult::refusedPeerKey:
        core::log::warn(kArea, "sender {} offered a key of low order", session.peer_address);
        status_ = 400;
        return;
    case Pairing::StepResult::noRandom:
        core::log::error(kArea, "no random bytes for the pairing of {}", session.peer_address);
        status_ = 500;
        return;
    case Pairing::StepResult::failed:
        status_ = 500;
        return;
    }
    const auto& own = session.pairing->ownX25519Key();
    core::Bytes reply(own.begin(), own.end());
    reply.insert(reply.end(), signature.begin(), signature.end());
    setBody(std::move(reply));
    headers["Content-Type"] = kOctetStream;
    session.stage = 2;
}

void PairResponse::VerifySender(ReceiverSession& session, const HttpRequest& request) {
    if (!session.pairing->VerifyPeerSignature(slice<64>(request.body, 4))) {
        core::log::info(kArea, "sender {} failed pair-verify", session.peer_address);
        status_ = 400;
        return;
    }
    headers["Content-Type"] = kOctetStream;
    if (session.context.stream_key_step) {
        session.stage = 3;
    } else {
        core::log::info(kArea, "sender {} paired; without a stream key step it cannot set up streams",
                        session.peer_address);
    }
}

}  // namespace Velmar::Http::Receiver

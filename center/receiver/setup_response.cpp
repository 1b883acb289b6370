#include "center/receiver/setup_response.hpp"

#include "center/receiver/pairing.hpp"
#include "center/receiver/plist_node.hpp"
#include "center/receiver/receiver_context.hpp"
#include "center/receiver/receiver_messages.hpp"
#include "center/receiver/receiver_session.hpp"
#include "center/receiver/request/http_request.hpp"
#include "center/receiver/session_streams.hpp"
#include "center/receiver/stream_key_step.hpp"
#include "core/log.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

namespace Velmar::Http::Receiver {
namespace {

constexpr char kArea[] = "receiver";
constexpr std::size_t kEivLength = 16;
constexpr std::size_t kEkeyLength = 72;

// A dictionary's data item; null when missing or of another type.
plist_t dataItem(plist_t dictionary, const char* key) {
    const plist_t item = plist_dict_get_item(dictionary, key);
    return item && plist_get_node_type(item) == PLIST_DATA ? item : nullptr;
}

core::Bytes dataOf(plist_t item) {
    char* bytes = nullptr;
    std::uint64_t length = 0;
    plist_get_data_val(item, &bytes, &length);
    core::Bytes out(reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(bytes) + length);
    std::free(bytes);
    return out;
}

void setUnsigned(plist_t dictionary, const char* key, std::uint64_t value) {
    plist_dict_set_item(dictionary, key, plist_new_uint(value));
}

// A stream's start result: negative for a fault of the request, positive for one here.
std::uint32_t startStatus(int result) { return result < 0 ? 400 : 500; }

}  // namespace

SetupResponse::SetupResponse(const std::shared_ptr<ReceiverSession>& session, const HttpRequest& request,
                             const std::string& path) {
    const auto root = readBinaryDictionary(request.body);
    if (!root) {
        status_ = 400;
        return;
    }
    PlistNode reply(plist_new_dict());
    if (!reply) {
        status_ = 500;
        return;
    }
    if (const auto failed = SetUpKeys(session, root.get(), reply.get())) {
        status_ = failed;
        return;
    }
    if (const plist_t streams = arrayItem(root.get(), "streams")) {
        if (const auto failed = StartStreams(*session, streams, reply.get())) {
            status_ = failed;
            return;
        }
    }
    setBody(writeBinary(reply.get()));
    headers["Content-Type"] = "application/x-apple-binary-plist";
    session->stage = 4;
    session->setSetupId(path.empty() ? path : path.substr(1));
}

std::uint32_t SetupResponse::SetUpKeys(const std::shared_ptr<ReceiverSession>& session, plist_t request, plist_t reply) {
    const plist_t eiv_item = dataItem(request, "eiv");
    const plist_t ekey_item = dataItem(request, "ekey");
    if (!eiv_item || !ekey_item) return 0;
    const auto eiv = dataOf(eiv_item);
    const auto ekey = dataOf(ekey_item);
    if (eiv.size() != kEivLength || ekey.size() != kEkeyLength) return 500;
    auto& context = session->context;
    // Only a sender that proved its key may have its stream key taken.
    if (!context.stream_key_step || session->pairing->state() != Pairing::State::verified) return 500;
    auto key = context.stream_key_step->SessionKeyOf(*session->pairing, ekey);
    if (!key) {
        core::log::info(kArea, "sender {} sent a stream key this receiver cannot read", session->peer_address);
        return 500;
    }
    SessionKey iv{};
    std::copy(eiv.begin(), eiv.end(), iv.begin());
    const auto sender_timing_port = static_cast<std::uint16_t>(unsignedItem(request, "timingPort").value_or(0));
    const auto lparam = reinterpret_cast<platform::ui::LParam>(session.get());
    if (context.send_to_main_window) context.send_to_main_window(WM_VELMAR_MIRROR_CREATE, 0, lparam);
    if (!session->mirror_window || !context.stream_factory) {
        sodium_memzero(key->data(), key->size());
        return 500;
    }

    // The new objects count before the replaced ones go, so the count never passes 0 while the
    // session lives; each replaced one is stopped so that its sockets close.
    auto& factory = *context.stream_factory;
    auto timing = factory.MakeTiming(session);
    auto audio = factory.MakeAudio(session);
    auto mirror = factory.MakeMirror(session);
    const auto old_timing = std::exchange(session->timing, timing);
    const auto old_audio = std::exchange(session->audio, audio);
    const auto old_mirror = std::exchange(session->mirror, mirror);
    if (old_mirror) old_mirror->PostStop(true);
    if (old_audio) old_audio->PostStop(true);
    if (old_timing) old_timing->PostStop();
    if (context.make_stream) session->stream = context.make_stream(*session);

    std::uint32_t failed = 0;
    std::uint16_t local_timing_port = 0;
    if (!timing || !audio || !mirror || !timing->Start(sender_timing_port, local_timing_port)) {
        failed = 500;
    } else {
        audio->SetKeys(*key, iv, session->pairing->sharedSecret());
        mirror->SetKeys(*key, session->pairing->sharedSecret());
        std::uint8_t started = 1;
        if (context.send_to_main_window)
            context.send_to_main_window(WM_VELMAR_MIRROR_START, reinterpret_cast<platform::ui::WParam>(&started), lparam);
        if (started == 0) failed = 500;
    }
    sodium_memzero(key->data(), key->size());
    if (failed) return failed;
    setUnsigned(reply, "timingPort", local_timing_port);
    setUnsigned(reply, "eventPort", session->local_endpoint.port());
    return 0;
}

std::uint32_t SetupResponse::StartStreams(ReceiverSession& session, plist_t streams, plist_t reply) {
    const plist_t started = plist_new_array();
    plist_dict_set_item(reply, "streams", started);
    const std::uint32_t count = plist_array_get_size(streams);
    for (std::uint32_t i = 0; i < count; ++i) {
        const plist_t element = plist_array_get_item(streams, i);
        const bool dictionary = plist_get_node_type(element) == PLIST_DICT;
        const auto type = dictionary ? unsignedItem(element, "type").value_or(0) : 0;
        PlistNode entry(plist_new_dict());
        if (type == kAudioStreamType && session.audio) {
            std::uint16_t control_port = 0;
            std::uint16_t data_port = 0;
            const auto sender_control_port = static_cast<std::uint16_t>(unsignedItem(element, "controlPort").value_or(0));
            if (const int result = session.audio->Start(sender_control_port, control_port, data_port))
                return startStatus(result);
            setUnsigned(entry.get(), "dataPort", data_port);
            setUnsigned(entry.get(), "controlPort", control_port);
        } else if (type == kMirrorStreamType && session.mirror) {
            std::uint16_t data_port = 0;
            const auto id = unsignedItem(element, "streamConnectionID").value_or(0);
            if (const int result = session.mirror->Start(id, data_port)) return startStatus(result);
            setUnsigned(entry.get(), "dataPort", data_port);
        } else {
            // An unknown type, or a stream no keyed SETUP made an object for.
            return 400;
        }
        setUnsigned(entry.get(), "type", type);
        plist_array_append_item(started, entry.release());
    }
    return 0;
}

}  // namespace Velmar::Http::Receiver
